#pragma once
// The one request path of the client: every JSON call to the service, the upload and the
// response check that turns failures into APIError.

#include "client/apierror.h"
#include "client/decode.h"
#include "client/models.h"
#include "client/sentat.h"

#include <QByteArray>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;

class ApiClient : public QObject {
    Q_OBJECT
public:
    // Replies larger than this are refused rather than held in memory.
    static constexpr qint64 maxReplyBytes = 64 * 1024 * 1024;
    static constexpr int timeoutMs = 60'000;

    explicit ApiClient(QNetworkAccessManager *network, QObject *parent = nullptr);
    // Aborts what is still in flight, so every waiting caller resumes with an error and
    // nothing waits on a reply that will never come.
    ~ApiClient() override;

    // Requests sent and not finished.
    int inFlight() const { return int(m_inFlight.size()); }

    QNetworkAccessManager *network() const { return m_network; }

    struct RawReply {
        QByteArray body;
        HttpResponse response;
        SentAt sentAt;
    };

    // Sends one request with the headers every call carries; a body goes out as JSON. Fails
    // only when no reply came (or it was too large); any status is a RawReply. The request is
    // aborted when `cancelWith`, if given, is destroyed first.
    QCoro::Task<Result<RawReply>> send(QString path, QByteArray method, std::optional<QByteArray> jsonBody,
                                       QObject *cancelWith = nullptr);

    template <class T>
    QCoro::Task<Result<Reply<T>>> request(QString path, QByteArray method = "GET",
                                          std::optional<QJsonObject> body = std::nullopt, QObject *cancelWith = nullptr)
    {
        std::optional<QByteArray> bytes;
        if (body) {
            bytes = jsonText(*body);
            if (bytes->isEmpty())
                co_return Error::encode(QStringLiteral("The request body cannot be written as JSON."));
        }
        auto raw = co_await send(path, std::move(method), std::move(bytes), cancelWith);
        if (!raw)
            co_return raw.error();
        co_return decodeResponse<T>(raw->body, raw->response, path, raw->sentAt);
    }

    // The response check: a 2xx reply decodes into T (snake_case keys converted), anything
    // else is APIError. A 401 outside the two sign-in paths emits unauthorized() first, with
    // `sentAt`, when its request went out.
    template <class T>
    Result<Reply<T>> decodeResponse(const QByteArray &body, const HttpResponse &response, const QString &path,
                                    SentAt sentAt)
    {
        if (response.status >= 200 && response.status <= 299) {
            QString problem;
            auto value = decodeJsonText<T>(body, replyKeyStyle<T>, &problem);
            if (!value)
                return Error::decode(problem);
            return Reply<T>{std::move(*value), response};
        }
        return failure(body, response.status, path, sentAt);
    }

    // The APIError for a reply outside 200..299 (see decodeResponse).
    APIError failure(const QByteArray &body, int status, const QString &path, SentAt sentAt);

    // Posts one file as a multipart form to "/api/uploads" and returns the attachment the
    // service made of it. progress is called with the sent fraction of the body. The request is
    // aborted when `cancelWith` is destroyed.
    QCoro::Task<Result<Attachment>> upload(QByteArray data, QString filename, QString mime,
                                           std::function<void(double)> progress = {}, QObject *cancelWith = nullptr);

    // The upload body: one part named "file". The filename and mime cannot change the part's
    // headers: control characters are removed, quotes and backslashes escaped, and a mime that is not
    // a plain type/subtype becomes application/octet-stream.
    static QByteArray multipartBody(const QByteArray &boundary, const QString &filename, const QString &mime,
                                    const QByteArray &data);
    static QString safeFilename(const QString &filename);
    // Sent bytes over expected bytes; an unknown (zero or negative) total divides by one.
    static double uploadFraction(qint64 sent, qint64 total);
    static QString safeMime(const QString &mime);
    static QByteArray newBoundary();

signals:
    // The service no longer knows the session a request sent at `sentAt` carried; emitted before
    // the failing call returns.
    void unauthorized(SentAt sentAt);

private:
    QNetworkRequest makeRequest(const QUrl &url) const;
    // Sends a request that changes something so that Qt cannot send it a second time.
    QNetworkReply *sendOnce(QNetworkRequest request, const QByteArray &method, QByteArray body);
    QCoro::Task<Result<RawReply>> finish(QNetworkReply *reply);

    QPointer<QNetworkAccessManager> m_network;
    QList<QPointer<QNetworkReply>> m_inFlight;
};
