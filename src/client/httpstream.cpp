#include "client/httpstream.h"

#include "client/origin.h"

#include <QHostAddress>
#include <QLocale>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>

#include <algorithm>

namespace {

// How much of the connection one step takes in: the unframed bytes of one read are what the
// stream holds beyond the socket's own buffer.
constexpr qint64 pieceBytes = 16 * 1024;

QNetworkReply::NetworkError networkError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError:
        return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError:
        return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError:
        return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError:
        return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::ProxyAuthenticationRequiredError:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case QAbstractSocket::ProxyConnectionRefusedError:
        return QNetworkReply::ProxyConnectionRefusedError;
    case QAbstractSocket::ProxyConnectionClosedError:
        return QNetworkReply::ProxyConnectionClosedError;
    case QAbstractSocket::ProxyConnectionTimeoutError:
        return QNetworkReply::ProxyTimeoutError;
    case QAbstractSocket::ProxyNotFoundError:
        return QNetworkReply::ProxyNotFoundError;
    case QAbstractSocket::ProxyProtocolError:
        return QNetworkReply::UnknownProxyError;
    default:
        return QNetworkReply::UnknownNetworkError;
    }
}

// What Qt's HTTP stack puts in when a request names no language.
QByteArray acceptLanguage()
{
    const QString locale = QLocale::system().name().replace(u'_', u'-');
    if (locale == u"C")
        return "en,*";
    if (locale.startsWith(u"en-"))
        return (locale + QStringLiteral(",*")).toLatin1();
    return (locale + QStringLiteral(",en,*")).toLatin1();
}

bool sameOrigin(const QUrl &a, const QUrl &b)
{
    return a.scheme() == b.scheme() && a.host() == b.host() && a.port(-1) == b.port(-1);
}

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool isToken(QByteArrayView name)
{
    if (name.isEmpty())
        return false;
    for (const char c : name) {
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
        if (!alnum && !QByteArrayView("!#$%&'*+-.^_`|~").contains(c))
            return false;
    }
    return true;
}

// A value that cannot end its line early or cut the head short.
bool isFieldValue(QByteArrayView value)
{
    return !value.contains('\r') && !value.contains('\n') && !value.contains('\0');
}

// The fields the stream writes itself, and those that change how the connection or the body's
// framing works: a caller's copy would contradict what the stream sends or expects.
bool isOwnField(QByteArrayView name)
{
    for (const char *own :
         {"host", "cookie", "content-type", "content-length", "transfer-encoding", "connection", "accept-encoding",
          "accept-language", "user-agent", "expect", "upgrade", "te", "trailer", "keep-alive", "proxy-connection"}) {
        if (name.compare(QByteArrayView(own), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Why the request cannot go out as given; empty when it can.
QString refusal(const HttpStream::Request &request)
{
    if (request.post && (request.contentType.isEmpty() || !isFieldValue(request.contentType)))
        return QStringLiteral("A request with a body needs a sound content type.");
    for (const auto &[name, value] : request.fields) {
        if (!isToken(name) || isOwnField(name) || !isFieldValue(value))
            return QStringLiteral("The request has a header field that cannot be sent.");
    }
    return {};
}

} // namespace

HttpStream::HttpStream(const QUrl &url, QNetworkCookieJar *cookies, qint64 readBufferBytes, QObject *parent)
    : HttpStream(url, Request(), cookies, readBufferBytes, parent)
{
}

HttpStream::HttpStream(const QUrl &url, Request request, QNetworkCookieJar *cookies, qint64 readBufferBytes,
                       QObject *parent)
    : QObject(parent), m_request(std::move(request)), m_cookies(cookies),
      m_readBufferBytes(std::max<qint64>(readBufferBytes, pieceBytes))
{
    const QString problem = refusal(m_request);
    if (!problem.isEmpty()) {
        m_url = url;
        fail(QNetworkReply::ProtocolInvalidOperationError, problem);
        return;
    }
    connectTo(url);
}

HttpStream::~HttpStream()
{
    dropSocket();
}

std::optional<int> HttpStream::status() const
{
    return m_accepted ? std::optional<int>(m_parser.response().status) : std::nullopt;
}

bool HttpStream::isFinished() const
{
    return m_body.isEmpty() && (m_stage == Stage::Ended || m_stage == Stage::Failed);
}

void HttpStream::abort()
{
    if (m_stage == Stage::Ended || m_stage == Stage::Failed) {
        dropSocket();
        return;
    }
    m_body.clear();
    fail(QNetworkReply::OperationCanceledError, QStringLiteral("The request was cancelled."));
}

void HttpStream::connectTo(const QUrl &url)
{
    dropSocket();
    m_url = url.adjusted(QUrl::RemoveFragment | QUrl::RemoveUserInfo);
    m_parser = HttpResponseParser();
    m_body.clear();
    m_accepted = false;
    m_closed = false;
    m_hasSocketError = false;
    m_stage = Stage::Connecting;

    const bool tls = m_url.scheme() == u"https";
    if (!m_url.isValid() || m_url.host().isEmpty()
        || (!tls && !(m_url.scheme() == u"http" && isLoopbackHost(m_url.host())))) {
        fail(QNetworkReply::ProtocolUnknownError, QStringLiteral("Only https, or http to this computer, can be used."));
        return;
    }
    QAbstractSocket *socket = tls ? new QSslSocket(this) : new QTcpSocket(this);
    m_socket = socket;
    if (m_request.direct)
        socket->setProxy(QNetworkProxy::NoProxy);
    socket->setReadBufferSize(m_readBufferBytes);
    connect(socket, &QAbstractSocket::readyRead, this, &HttpStream::onReadyRead);
    connect(socket, &QAbstractSocket::errorOccurred, this, &HttpStream::onSocketError);
    connect(socket, &QAbstractSocket::disconnected, this, &HttpStream::onClosed);
    const quint16 port = quint16(m_url.port(tls ? 443 : 80));
    if (auto *ssl = qobject_cast<QSslSocket *>(socket)) {
        // The system's peer verification; an error ends the handshake, nothing ignores it.
        connect(ssl, &QSslSocket::encrypted, this, &HttpStream::sendRequest);
        ssl->connectToHostEncrypted(m_url.host(), port);
    } else {
        connect(socket, &QAbstractSocket::connected, this, &HttpStream::sendRequest);
        socket->connectToHost(m_url.host(), port);
    }
}

void HttpStream::sendRequest()
{
    if (m_stage != Stage::Connecting || !m_socket)
        return;
    QUrl target = m_url;
    if (target.path().isEmpty())
        target.setPath(QStringLiteral("/"));
    QByteArray host = m_url.host(QUrl::FullyEncoded).toLatin1();
    if (QHostAddress(m_url.host()).protocol() == QAbstractSocket::IPv6Protocol)
        host = '[' + host + ']';
    if (m_url.port() != -1)
        host += ':' + QByteArray::number(m_url.port());

    QByteArray request = (m_request.post ? "POST " : "GET ")
                         + target.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment
                                            | QUrl::NormalizePathSegments)
                         + " HTTP/1.1\r\nHost: " + host + "\r\n";
    // Qt's order: the request's own fields, then the body's length, then the cookies.
    if (m_request.post)
        request += "Content-Type: " + m_request.contentType + "\r\n";
    for (const auto &[name, value] : std::as_const(m_request.fields))
        request += name + ": " + value + "\r\n";
    if (m_request.post)
        request += "Content-Length: " + QByteArray::number(m_request.body.size()) + "\r\n";
    if (m_cookies) {
        QByteArray cookies;
        for (const QNetworkCookie &cookie : m_cookies->cookiesForUrl(m_url)) {
            const QByteArray pair = cookie.toRawForm(QNetworkCookie::NameAndValueOnly);
            // A jar filled from elsewhere must not be able to add lines to the request.
            if (pair.contains('\r') || pair.contains('\n') || pair.contains('\0'))
                continue;
            if (!cookies.isEmpty())
                cookies += "; ";
            cookies += pair;
        }
        if (!cookies.isEmpty())
            request += "Cookie: " + cookies + "\r\n";
    }
    request += "Connection: Keep-Alive\r\nAccept-Language: " + acceptLanguage() + "\r\nUser-Agent: Mozilla/5.0\r\n\r\n";
    if (m_request.post)
        request += std::exchange(m_request.body, {}); // a POST is never sent again
    m_stage = Stage::Head;
    m_socket->write(request);
}

void HttpStream::onReadyRead()
{
    if (m_stage == Stage::Head) {
        if (readHead())
            emit progressed();
    } else if (m_stage == Stage::Body) {
        emit progressed();
    }
}

void HttpStream::onSocketError(QAbstractSocket::SocketError error)
{
    if (!m_hasSocketError) {
        m_hasSocketError = true;
        m_socketError = error;
        m_socketErrorString = m_socket ? m_socket->errorString() : QString();
    }
    // Errors that end the connection come before or instead of disconnected().
    if (m_socket && m_socket->state() == QAbstractSocket::UnconnectedState)
        onClosed();
}

void HttpStream::onClosed()
{
    if (m_closed)
        return;
    m_closed = true;
    if (m_stage == Stage::Connecting) {
        const auto code = m_hasSocketError ? networkError(m_socketError) : QNetworkReply::RemoteHostClosedError;
        fail(code,
             m_hasSocketError ? m_socketErrorString : QStringLiteral("The connection closed before it was open."));
        emit progressed();
        return;
    }
    if (m_stage == Stage::Head)
        readHead();
    if (m_stage == Stage::Head || m_stage == Stage::Body || m_stage == Stage::Failed)
        emit progressed(); // a body's end is found by reading what is left
}

bool HttpStream::readHead()
{
    while (m_stage == Stage::Head && m_socket) {
        if (m_socket->bytesAvailable() > 0) {
            const QByteArray raw = m_socket->read(pieceBytes);
            m_parser.feed(raw, m_body);
        } else if (m_closed) {
            m_parser.finish();
        } else {
            return false;
        }
        // The same read may bring the head and what follows it, an error of the body included:
        // that is the body's, for read() to report.
        if (m_parser.headComplete())
            return headReceived();
        if (m_parser.error() != HttpResponseParser::Error::None) {
            const bool cut = m_parser.error() == HttpResponseParser::Error::Truncated;
            if (cut && m_hasSocketError && m_socketError != QAbstractSocket::RemoteHostClosedError)
                fail(networkError(m_socketError), m_socketErrorString);
            else
                fail(cut ? QNetworkReply::RemoteHostClosedError : QNetworkReply::ProtocolFailure,
                     m_parser.errorString());
            return true;
        }
    }
    return false;
}

bool HttpStream::headReceived()
{
    storeCookies();
    const HttpResponse &response = m_parser.response();
    const QByteArray location = response.header("location");
    if (isRedirect(response.status) && !location.isEmpty()) {
        if (m_request.post) {
            fail(QNetworkReply::ProtocolInvalidOperationError,
                 QStringLiteral("The server redirected a request that carried a body."));
            return true;
        }
        const QUrl next = m_url.resolved(QUrl::fromEncoded(location));
        if (!next.isValid() || !sameOrigin(next, m_url)) {
            fail(QNetworkReply::InsecureRedirectError,
                 QStringLiteral("The server sent the request away from its origin."));
            return true;
        }
        if (++m_redirects > maxRedirects) {
            fail(QNetworkReply::TooManyRedirectsError,
                 QStringLiteral("The server redirected the request too many times."));
            return true;
        }
        connectTo(next);
        return m_stage == Stage::Failed;
    }
    // No Accept-Encoding went out: a body in any coding but identity cannot be read.
    if (response.status / 100 == 2) {
        const QByteArray coding = response.header("content-encoding").trimmed();
        if (!coding.isEmpty() && coding.compare("identity", Qt::CaseInsensitive) != 0) {
            fail(QNetworkReply::UnknownContentError,
                 QStringLiteral("The server sent the body in an encoding that was not asked for."));
            return true;
        }
    }
    m_accepted = true;
    m_stage = Stage::Body;
    settle();
    return true;
}

void HttpStream::storeCookies()
{
    if (!m_cookies)
        return;
    QList<QNetworkCookie> cookies;
    for (const auto &[name, value] : m_parser.response().headers) {
        if (name.compare("set-cookie", Qt::CaseInsensitive) == 0)
            cookies += QNetworkCookie::parseCookies(value);
    }
    if (!cookies.isEmpty())
        m_cookies->setCookiesFromUrl(cookies, m_url);
}

QByteArray HttpStream::read(qint64 maxBytes)
{
    if (maxBytes <= 0)
        return {};
    while (m_body.isEmpty() && m_stage == Stage::Body) {
        settle();
        if (m_stage != Stage::Body)
            break;
        if (m_socket && m_socket->bytesAvailable() > 0) {
            const QByteArray raw = m_socket->read(std::min(maxBytes, pieceBytes));
            m_parser.feed(raw, m_body);
        } else if (m_closed) {
            // A close that was an error of its own is one whatever the framing says.
            if (m_hasSocketError && m_socketError != QAbstractSocket::RemoteHostClosedError) {
                fail(networkError(m_socketError), m_socketErrorString);
                break;
            }
            m_parser.finish();
        } else {
            break;
        }
    }
    QByteArray out;
    if (m_body.size() <= maxBytes) {
        out = std::exchange(m_body, {});
    } else {
        out = m_body.first(qsizetype(maxBytes));
        m_body.remove(0, qsizetype(maxBytes));
    }
    settle();
    return out;
}

void HttpStream::settle()
{
    if (m_stage != Stage::Body || !m_body.isEmpty())
        return;
    if (m_parser.isDone()) {
        m_stage = Stage::Ended;
        dropSocket();
    } else if (m_parser.error() == HttpResponseParser::Error::Truncated) {
        fail(QNetworkReply::RemoteHostClosedError, m_parser.errorString());
    } else if (m_parser.error() != HttpResponseParser::Error::None) {
        fail(QNetworkReply::ProtocolFailure, m_parser.errorString());
    }
}

void HttpStream::fail(QNetworkReply::NetworkError error, const QString &text)
{
    // The body that came before a failure is sound; bytes of an answer never accepted are not.
    if (!m_accepted)
        m_body.clear();
    m_stage = Stage::Failed;
    m_error = error;
    m_errorString = text;
    dropSocket();
}

void HttpStream::dropSocket()
{
    if (!m_socket)
        return;
    QAbstractSocket *socket = std::exchange(m_socket, nullptr);
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    // Possibly inside one of its own signals.
    socket->deleteLater();
}
