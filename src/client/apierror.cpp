#include "client/apierror.h"

QString httpStatusText(int status)
{
    switch (status) {
    case 100:
        return QStringLiteral("continue");
    case 101:
        return QStringLiteral("switching protocols");
    case 200:
        return QStringLiteral("no error");
    case 201:
        return QStringLiteral("created");
    case 202:
        return QStringLiteral("accepted");
    case 203:
        return QStringLiteral("non-authoritative information");
    case 204:
        return QStringLiteral("no content");
    case 205:
        return QStringLiteral("reset content");
    case 206:
        return QStringLiteral("partial content");
    case 300:
        return QStringLiteral("multiple choices");
    case 301:
        return QStringLiteral("moved permanently");
    case 302:
        return QStringLiteral("found");
    case 303:
        return QStringLiteral("see other");
    case 304:
        return QStringLiteral("not modified");
    case 305:
        return QStringLiteral("needs proxy");
    case 307:
        return QStringLiteral("temporarily redirected");
    case 308:
        return QStringLiteral("permanently redirected");
    case 400:
        return QStringLiteral("bad request");
    case 401:
        return QStringLiteral("unauthorized");
    case 402:
        return QStringLiteral("payment required");
    case 403:
        return QStringLiteral("forbidden");
    case 404:
        return QStringLiteral("not found");
    case 405:
        return QStringLiteral("method not allowed");
    case 406:
        return QStringLiteral("unacceptable");
    case 407:
        return QStringLiteral("proxy authentication required");
    case 408:
        return QStringLiteral("request timed out");
    case 409:
        return QStringLiteral("conflict");
    case 410:
        return QStringLiteral("no longer exists");
    case 411:
        return QStringLiteral("length required");
    case 412:
        return QStringLiteral("precondition failed");
    case 413:
        return QStringLiteral("request too large");
    case 414:
        return QStringLiteral("requested URL too long");
    case 415:
        return QStringLiteral("unsupported media type");
    case 416:
        return QStringLiteral("requested range not satisfiable");
    case 417:
        return QStringLiteral("expectation failed");
    case 422:
        return QStringLiteral("unprocessable entity");
    case 423:
        return QStringLiteral("locked");
    case 428:
        return QStringLiteral("precondition required");
    case 429:
        return QStringLiteral("too many requests");
    case 431:
        return QStringLiteral("request header fields too large");
    case 500:
        return QStringLiteral("internal server error");
    case 501:
        return QStringLiteral("unimplemented");
    case 502:
        return QStringLiteral("bad gateway");
    case 503:
        return QStringLiteral("service unavailable");
    case 504:
        return QStringLiteral("gateway timed out");
    case 505:
        return QStringLiteral("unsupported version");
    case 511:
        return QStringLiteral("network authentication required");
    default:
        break;
    }
    if (status >= 100 && status < 200)
        return QStringLiteral("informational");
    if (status >= 200 && status < 300)
        return QStringLiteral("success");
    if (status >= 300 && status < 400)
        return QStringLiteral("redirected");
    if (status >= 400 && status < 500)
        return QStringLiteral("client error");
    if (status >= 500 && status < 600)
        return QStringLiteral("server error");
    return QStringLiteral("server error");
}

Error Error::transport(QNetworkReply::NetworkError code, const QString &text)
{
    Error e(Kind::Transport, text);
    e.m_network = code;
    return e;
}

Error Error::decode(const QString &text)
{
    return Error(Kind::Decode, text);
}

Error Error::encode(const QString &text)
{
    return Error(Kind::Encode, text);
}

QByteArray HttpResponse::header(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    return {};
}

bool HttpResponse::hasHeader(const QByteArray &name) const
{
    for (const auto &h : headers)
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}
