#include "composer/languagemodel.h"

#include "client/origin.h"
#include "session/sseparser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QNetworkRequest>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

namespace {

// The model server is no place for cookies: none is kept, none is sent.
class NoCookies : public QNetworkCookieJar {
public:
    using QNetworkCookieJar::QNetworkCookieJar;
    QList<QNetworkCookie> cookiesForUrl(const QUrl &) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie> &, const QUrl &) override { return false; }
};

QNetworkRequest plainRequest(const QUrl &url)
{
    QNetworkRequest request(url);
    // A redirect could take the transcript off this machine.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    return request;
}

// Reads one streamed chat completion into its ModelReply: the SSE events, or a whole JSON body
// from a server that does not stream. What the network layer holds for it is bounded by the
// reply's read buffer; the answer's text by its own cap; its time by an overall deadline and an
// idle limit that only content resets, so a server that sends nothing but keep-alives ends too.
class CompletionRead : public QObject {
public:
    CompletionRead(QNetworkReply *reply, ModelReply *out, int idleMs, int deadlineMs)
        : QObject(out), m_reply(reply), m_out(out)
    {
        reply->setParent(this);
        reply->setReadBufferSize(LocalModelServer::readBufferBytes);
        m_idle.setSingleShot(true);
        m_idle.setInterval(idleMs);
        connect(&m_idle, &QTimer::timeout, this, [this] { end(QStringLiteral("The model stopped answering")); });
        m_deadline.setSingleShot(true);
        m_deadline.setInterval(deadlineMs);
        connect(&m_deadline, &QTimer::timeout, this, [this] { end(QStringLiteral("The model took too long")); });
        connect(reply, &QNetworkReply::readyRead, this, &CompletionRead::read);
        connect(reply, &QNetworkReply::finished, this, &CompletionRead::done);
        m_idle.start();
        m_deadline.start();
    }

    ~CompletionRead() override
    {
        if (m_reply) {
            m_reply->disconnect(this);
            m_reply->abort();
        }
    }

private:
    bool statusOk() const
    {
        const int status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        return status >= 200 && status < 300;
    }

    void read()
    {
        if (m_ended)
            return;
        // At most the read buffer at a time.
        const QByteArray chunk = m_reply->readAll();
        m_bytes += chunk.size();
        if (m_bytes > LocalModelServer::maxStreamBytes) {
            end(tooLong());
            return;
        }
        if (!statusOk()) {
            return; // the error body is not the answer; finished() reports the status
        }
        const QString type = m_reply->header(QNetworkRequest::ContentTypeHeader).toString();
        if (!type.contains(QLatin1String("text/event-stream"), Qt::CaseInsensitive)) {
            // The whole answer in one body: its bytes are the content arriving.
            if (m_body.size() + chunk.size() > LocalModelServer::maxBodyBytes) {
                end(tooLong());
                return;
            }
            if (!chunk.isEmpty())
                m_idle.start();
            m_body += chunk;
            return;
        }
        m_streaming = true;
        QList<SSEParser::Event> events;
        if (m_parser.feed(chunk, events) != SSEParser::Error::None) {
            end(m_parser.errorString());
            return;
        }
        // A snapshot's reader may drop the whole reply.
        const QPointer<CompletionRead> alive(this);
        for (const SSEParser::Event &event : std::as_const(events)) {
            take(event.dataView());
            if (!alive || m_ended)
                return;
        }
    }

    void take(QByteArrayView data)
    {
        if (data.trimmed() == "[DONE]") {
            end({});
            return;
        }
        const QJsonDocument doc = QJsonDocument::fromJson(data.toByteArray());
        if (!doc.isObject())
            return; // comments and keep-alives
        const QJsonObject object = doc.object();
        if (object.contains(QLatin1String("error"))) {
            end(QStringLiteral("The model reported an error"));
            return;
        }
        const QJsonObject choice = object.value(QLatin1String("choices")).toArray().first().toObject();
        const QString piece = choice.value(QLatin1String("delta")).toObject().value(QLatin1String("content")).toString();
        if (!piece.isEmpty()) {
            // Only content shows the model is still at work; keep-alives and empty chunks do not.
            if (m_text.size() + piece.size() > LocalModelServer::maxAnswerChars) {
                end(tooLong());
                return;
            }
            m_idle.start();
            m_text += piece;
            m_out->deliver(m_text);
        }
        const QJsonValue reason = choice.value(QLatin1String("finish_reason"));
        if (reason.isString() && !reason.toString().isEmpty())
            m_complete = true;
    }

    void done()
    {
        if (m_ended)
            return;
        const QPointer<CompletionRead> alive(this);
        read();
        if (!alive || m_ended)
            return;
        if (m_reply->error() != QNetworkReply::NoError && !m_complete) {
            end(m_reply->errorString());
            return;
        }
        if (!statusOk()) {
            end(QStringLiteral("The model server answered %1")
                    .arg(m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt()));
            return;
        }
        if (!m_streaming) {
            const QJsonObject message = QJsonDocument::fromJson(m_body)
                                            .object()
                                            .value(QLatin1String("choices"))
                                            .toArray()
                                            .first()
                                            .toObject()
                                            .value(QLatin1String("message"))
                                            .toObject();
            if (!message.value(QLatin1String("content")).isString()) {
                end(QStringLiteral("The model's answer could not be read"));
                return;
            }
            if (message.value(QLatin1String("content")).toString().size() > LocalModelServer::maxAnswerChars) {
                end(tooLong());
                return;
            }
            m_out->deliver(message.value(QLatin1String("content")).toString());
            end({});
            return;
        }
        // A stream that closes before its end marker was cut off.
        end(m_complete ? QString() : QStringLiteral("The model's answer ended early"));
    }

    // An empty reason is success.
    void end(const QString &reason)
    {
        if (m_ended)
            return;
        m_ended = true;
        m_idle.stop();
        m_deadline.stop();
        if (m_reply) {
            m_reply->disconnect(this);
            if (!m_reply->isFinished())
                m_reply->abort();
            m_reply->deleteLater();
        }
        const QPointer<ModelReply> out = m_out;
        if (reason.isEmpty())
            out->finish();
        else
            out->fail(reason);
    }

    static QString tooLong() { return QStringLiteral("The model's answer is too long"); }

    QPointer<QNetworkReply> m_reply;
    ModelReply *m_out;
    QTimer m_idle;
    QTimer m_deadline;
    SSEParser m_parser;
    QString m_text;
    QByteArray m_body;
    qsizetype m_bytes = 0;
    bool m_streaming = false;
    bool m_complete = false;
    bool m_ended = false;
};

} // namespace

// ---- ModelReply ------------------------------------------------------------------------------------

void ModelReply::deliver(const QString &text)
{
    if (m_done || m_failed || text == m_text)
        return;
    m_text = text;
    emit snapshot(m_text);
}

void ModelReply::finish()
{
    if (m_done || m_failed)
        return;
    m_done = true;
    emit finished();
}

void ModelReply::fail(const QString &reason)
{
    if (m_done || m_failed)
        return;
    m_failed = true;
    emit failed(reason);
}

// ---- LocalModelServer ----------------------------------------------------------------------------

QUrl LocalModelServer::baseUrlFrom(const QString &value, QString *problem)
{
    const auto refuse = [&](const char *why) {
        if (problem)
            *problem = QLatin1String(why);
        return QUrl();
    };
    const QUrl url(value.trimmed(), QUrl::StrictMode);
    if (value.trimmed().isEmpty() || !url.isValid())
        return refuse("not a URL");
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return refuse("the scheme must be http or https");
    if (url.host().isEmpty() || !isLoopbackHost(url.host()))
        return refuse("the model server must be on this machine (a loopback host)");
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return refuse("no user name, password, query or fragment");
    QUrl base = url;
    base.setScheme(scheme);
    QString path = base.path();
    while (path.endsWith(QLatin1Char('/')))
        path.chop(1);
    base.setPath(path);
    return base;
}

LocalModelServer *LocalModelServer::fromEnvironment(QObject *parent)
{
    const QString value = qEnvironmentVariable("VANTREL_LOCAL_MODEL");
    if (value.isEmpty())
        return nullptr;
    QString problem;
    const QUrl base = baseUrlFrom(value, &problem);
    if (base.isEmpty()) {
        qWarning("VANTREL_LOCAL_MODEL is not used: %s", qPrintable(problem));
        return nullptr;
    }
    return new LocalModelServer(base, qEnvironmentVariable("VANTREL_LOCAL_MODEL_NAME").trimmed(), parent);
}

LocalModelServer::LocalModelServer(const QUrl &base, const QString &modelName, QObject *parent)
    : LanguageModel(parent), m_base(base), m_wanted(modelName), m_network(new QNetworkAccessManager(this))
{
    // Its own network: never a proxy (the transcript stays on this machine) and never the
    // service's cookies.
    m_network->setProxy(QNetworkProxy::NoProxy);
    m_network->setCookieJar(new NoCookies(m_network));
    m_network->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    m_network->setStrictTransportSecurityEnabled(false);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &LocalModelServer::probe);
}

QUrl LocalModelServer::endpoint(const QString &name) const
{
    QUrl url = m_base;
    url.setPath(m_base.path() + QLatin1Char('/') + name);
    return url;
}

void LocalModelServer::setAvailable(bool available)
{
    if (available == m_available)
        return;
    m_available = available;
    emit availabilityChanged(available);
}

int LocalModelServer::scaled(int ms) const
{
    return int(std::clamp(std::lround(ms * m_timeScale), 1L, long(std::numeric_limits<int>::max())));
}

void LocalModelServer::setTimeScale(double scale)
{
    m_timeScale = std::isfinite(scale) && scale > 0 ? scale : 1.0;
}

void LocalModelServer::probe()
{
    if (m_probe)
        return;
    m_retry.stop();
    QNetworkReply *reply = m_network->get(plainRequest(endpoint(QStringLiteral("models"))));
    m_probe = reply;
    // A list that runs over its cap stops being read, so it cannot finish by itself: the body
    // is checked as it comes, and the time limit ends a list that never completes.
    reply->setReadBufferSize(readBufferBytes);
    auto body = std::make_shared<QByteArray>();
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, body] {
        body->append(reply->readAll());
        if (body->size() > maxModelListBytes)
            endProbe(reply, {});
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, body] {
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        body->append(reply->readAll());
        if (reply->error() != QNetworkReply::NoError || status < 200 || status >= 300
            || body->size() > maxModelListBytes) {
            endProbe(reply, {});
            return;
        }
        QString first;
        const QJsonArray models = QJsonDocument::fromJson(*body).object().value(QLatin1String("data")).toArray();
        for (const QJsonValue &m : models) {
            first = m.toObject().value(QLatin1String("id")).toString();
            if (!first.isEmpty())
                break;
        }
        endProbe(reply, m_wanted.isEmpty() ? first : m_wanted);
    });
    QTimer::singleShot(scaled(probeTimeoutMs), reply, [this, reply] { endProbe(reply, {}); });
}

void LocalModelServer::endProbe(QNetworkReply *reply, const QString &model)
{
    if (reply != m_probe)
        return;
    m_probe = nullptr;
    reply->disconnect(this);
    if (!reply->isFinished())
        reply->abort();
    reply->deleteLater();
    if (!model.isEmpty()) {
        m_model = model;
        m_failedProbes = 0;
        setAvailable(true);
        return;
    }
    setAvailable(false);
    // A server still starting, or loading its model, is asked again later, less often each time.
    const int wait = std::min(probeRetryMaxMs, probeRetryMs << std::min(m_failedProbes, 6));
    ++m_failedProbes;
    m_retry.start(scaled(wait));
}

ModelReply *LocalModelServer::respond(const QString &instructions, const QString &prompt, QObject *owner)
{
    auto *out = new ModelReply(owner);
    QJsonObject body{
        {QStringLiteral("model"), m_model},
        {QStringLiteral("stream"), true},
        {QStringLiteral("messages"),
         QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                {QStringLiteral("content"), instructions}},
                    QJsonObject{{QStringLiteral("role"), QStringLiteral("user")}, {QStringLiteral("content"), prompt}}}},
    };
    QNetworkRequest request = plainRequest(endpoint(QStringLiteral("chat/completions")));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    request.setRawHeader("Accept", "text/event-stream");
    QNetworkReply *reply = m_network->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact));
    new CompletionRead(reply, out, scaled(idleTimeoutMs), scaled(deadlineMs));
    return out;
}
