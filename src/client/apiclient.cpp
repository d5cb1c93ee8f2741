#include "client/apiclient.h"

#include "client/origin.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUuid>

#include <QCoroNetworkReply>

#include <algorithm>
#include <cstring>
#include <memory>

namespace {

// A request body that can be read once. Qt's HTTP layer sends a request again when its
// connection closes before the first byte of a reply, which for a change the service has
// already made makes it twice. To send again it must rewind the body; this one cannot
// rewind, so the second send fails (ContentReSendError) and the caller sees the failure.
class OneShotBody : public QIODevice {
public:
    explicit OneShotBody(QByteArray data) : m_data(std::move(data)) { open(QIODevice::ReadOnly); }

    bool isSequential() const override { return true; }
    bool reset() override { return false; }
    qint64 bytesAvailable() const override { return m_data.size() - m_read + QIODevice::bytesAvailable(); }

protected:
    qint64 readData(char *out, qint64 max) override
    {
        if (m_read == m_data.size())
            return -1;
        const qint64 n = std::min<qint64>(max, m_data.size() - m_read);
        std::memcpy(out, m_data.constData() + m_read, size_t(n));
        m_read += n;
        return n;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    QByteArray m_data;
    qint64 m_read = 0;
};

// GET and HEAD change nothing, so Qt may send them again; anything else goes out once.
bool changesSomething(const QByteArray &method)
{
    return method != "GET" && method != "HEAD";
}

} // namespace

ApiClient::ApiClient(QNetworkAccessManager *network, QObject *parent) : QObject(parent), m_network(network) {}

ApiClient::~ApiClient()
{
    const auto replies = m_inFlight;
    for (const QPointer<QNetworkReply> &reply : replies)
        if (reply)
            reply->abort();
}

QNetworkRequest ApiClient::makeRequest(const QUrl &url) const
{
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMs);
    request.setRawHeader("X-Timezone", QTimeZone::systemTimeZoneId());
    request.setRawHeader("X-Device", deviceHeader().toLatin1());
    return request;
}

QCoro::Task<Result<ApiClient::RawReply>> ApiClient::send(QString path, QByteArray method,
                                                         std::optional<QByteArray> jsonBody, QObject *cancelWith)
{
    const QUrl url = serviceUrl(path);
    if (!url.isValid())
        co_return Error::transport(QNetworkReply::ProtocolInvalidOperationError,
                                   QStringLiteral("The request address is not valid."));
    if (!m_network)
        co_return Error::transport(QNetworkReply::OperationCanceledError, QStringLiteral("cancelled"));
    QNetworkRequest request = makeRequest(url);
    if (jsonBody)
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply *reply = nullptr;
    if (changesSomething(method))
        // Without a body it goes out with a zero length: servers refuse a bodiless POST without one.
        reply = sendOnce(request, method, jsonBody.value_or(QByteArray()));
    else if (jsonBody)
        reply = m_network->sendCustomRequest(request, method, *jsonBody);
    else
        reply = m_network->sendCustomRequest(request, method);
    // Nothing has suspended yet, so the caller's object is still there.
    if (cancelWith)
        QObject::connect(cancelWith, &QObject::destroyed, reply, &QNetworkReply::abort);
    co_return co_await finish(reply);
}

QNetworkReply *ApiClient::sendOnce(QNetworkRequest request, const QByteArray &method, QByteArray body)
{
    // A known length lets Qt stream the body instead of copying it into a buffer it could rewind.
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    auto *device = new OneShotBody(std::move(body));
    QNetworkReply *reply = m_network->sendCustomRequest(request, method, device);
    device->setParent(reply);
    return reply;
}

QCoro::Task<Result<ApiClient::RawReply>> ApiClient::finish(QNetworkReply *rawReply)
{
    std::unique_ptr<QNetworkReply, void (*)(QNetworkReply *)> reply(rawReply,
                                                                    [](QNetworkReply *r) { r->deleteLater(); });
    QPointer<ApiClient> self(this);
    // The reply was made just now, and with it the request and the cookies it carries.
    const SentAt sentAt = SentAt::clock::now();
    m_inFlight << QPointer<QNetworkReply>(rawReply);
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [r = reply.get(), tooLarge](qint64 received, qint64) {
        if (received > maxReplyBytes && !*tooLarge) {
            *tooLarge = true;
            r->abort();
        }
    });
    co_await reply.get();
    if (self)
        self->m_inFlight.removeAll(QPointer<QNetworkReply>(rawReply));

    if (*tooLarge)
        co_return Error::transport(QNetworkReply::UnknownContentError, QStringLiteral("The reply is too large."));
    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An HTTP status means the service answered, whatever Qt thinks of it; only a failure
    // without one is a transport error.
    if (!statusAttr.isValid()) {
        // The connection closed before the reply and the body could not go out again (see
        // OneShotBody): to the caller that is the closed connection.
        if (reply->error() == QNetworkReply::ContentReSendError)
            co_return Error::transport(QNetworkReply::RemoteHostClosedError,
                                       QStringLiteral("The connection closed before the service answered."));
        const auto code = reply->error() == QNetworkReply::NoError ? QNetworkReply::UnknownNetworkError
                                                                   : reply->error();
        co_return Error::transport(code, reply->errorString());
    }
    if (reply->error() == QNetworkReply::OperationCanceledError || reply->error() == QNetworkReply::TimeoutError)
        co_return Error::transport(reply->error(), reply->errorString());
    RawReply out;
    out.sentAt = sentAt;
    out.response.status = statusAttr.toInt();
    out.response.headers = reply->rawHeaderPairs();
    out.body = reply->readAll();
    co_return out;
}

APIError ApiClient::failure(const QByteArray &body, int status, const QString &path, SentAt sentAt)
{
    const bool signInPath = path == QLatin1String("/auth/password") || path == QLatin1String("/auth/verify");
    if (status == 401 && !signInPath)
        emit unauthorized(sentAt);

    APIError error;
    error.status = status;
    const auto parsed = JSON::parseValue(body);
    const QJsonObject object = parsed && parsed->isObject() ? parsed->toObject() : QJsonObject();
    const QJsonValue message = object.value(QLatin1String("error"));
    error.message = message.isString() ? message.toString() : httpStatusText(status);
    if (error.message == QLatin1String("unauthorized")) {
        if (path == QLatin1String("/auth/password"))
            error.message = QStringLiteral("Wrong email or password.");
        else if (path == QLatin1String("/auth/verify"))
            error.message = QStringLiteral("Wrong or expired code.");
    }
    const QJsonValue code = object.value(QLatin1String("code"));
    if (code.isString())
        error.code = code.toString();
    const QJsonValue retryable = object.value(QLatin1String("retryable"));
    error.retryable = retryable.isBool() && retryable.toBool();
    return error;
}

double ApiClient::uploadFraction(qint64 sent, qint64 total)
{
    return double(sent) / double(std::max<qint64>(total, 1));
}

QString ApiClient::safeFilename(const QString &filename)
{
    QString out;
    out.reserve(filename.size());
    for (const QChar ch : filename) {
        // A name from outside: no control character (line breaks above all) reaches the header.
        if (ch.category() == QChar::Other_Control || ch == u'\u2028' || ch == u'\u2029')
            continue;
        if (ch == u'"' || ch == u'\\')
            out.append(u'\\');
        out.append(ch);
    }
    return out;
}

QString ApiClient::safeMime(const QString &mime)
{
    static const QRegularExpression token(
        QStringLiteral("^[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]{0,126}/[A-Za-z0-9][A-Za-z0-9!#$&^_.+-]{0,126}$"));
    return token.match(mime).hasMatch() ? mime : QStringLiteral("application/octet-stream");
}

QByteArray ApiClient::newBoundary()
{
    return "vantrel-" + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toLatin1();
}

QByteArray ApiClient::multipartBody(const QByteArray &boundary, const QString &filename, const QString &mime,
                                    const QByteArray &data)
{
    QByteArray head = "--" + boundary + "\r\n";
    head += "Content-Disposition: form-data; name=\"file\"; filename=\"";
    head += safeFilename(filename).toUtf8();
    head += "\"\r\n";
    head += "Content-Type: " + safeMime(mime).toUtf8() + "\r\n\r\n";
    const QByteArray tail = "\r\n--" + boundary + "--\r\n";
    QByteArray body;
    body.reserve(head.size() + data.size() + tail.size());
    body.append(head).append(data).append(tail);
    return body;
}

QCoro::Task<Result<Attachment>> ApiClient::upload(QByteArray data, QString filename, QString mime,
                                                  std::function<void(double)> progress, QObject *cancelWith)
{
    const QString path = QStringLiteral("/api/uploads");
    if (!m_network)
        co_return Error::transport(QNetworkReply::OperationCanceledError, QStringLiteral("cancelled"));
    const QByteArray boundary = newBoundary();
    QNetworkRequest request = makeRequest(serviceUrl(path));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("multipart/form-data; boundary=" + boundary));
    QNetworkReply *reply = sendOnce(request, "POST", multipartBody(boundary, filename, mime, data));
    data.clear(); // the body holds the one copy now
    if (cancelWith)
        QObject::connect(cancelWith, &QObject::destroyed, reply, &QNetworkReply::abort);
    if (progress) {
        QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [progress](qint64 sent, qint64 total) {
            // Qt closes every upload with a (0, 0) report that would read as progress falling
            // back to nothing; it carries no news.
            if (sent == 0 && total == 0)
                return;
            progress(uploadFraction(sent, total));
        });
    }
    auto raw = co_await finish(reply);
    if (!raw)
        co_return raw.error();
    auto decoded = decodeResponse<QList<Attachment>>(raw->body, raw->response, path, raw->sentAt);
    if (!decoded)
        co_return decoded.error();
    const QList<Attachment> &list = decoded->value;
    if (list.isEmpty() || !list.first().id)
        co_return APIError{0, QStringLiteral("Upload failed"), std::nullopt, false};
    co_return list.first();
}
