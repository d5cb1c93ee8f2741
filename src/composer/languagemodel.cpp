#include "composer/languagemodel.h"

#include "client/httpstream.h"
#include "client/origin.h"
#include "platform/timescale.h"
#include "session/sseparser.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// How every request to the model server goes: never through a proxy (the transcript stays on
// this machine), with no cookie jar (none is kept, none is sent), and no redirect followed (one
// could take the transcript elsewhere; a POST's fails).
HttpStream *modelRequest(const QUrl &url, HttpStream::Request request, QObject *parent)
{
    request.direct = true;
    return new HttpStream(url, std::move(request), nullptr, LocalModelServer::readBufferBytes, parent);
}

// Lets go of a stream, possibly from inside one of its signals.
void release(HttpStream *stream, QObject *reader)
{
    if (!stream)
        return;
    stream->disconnect(reader);
    stream->abort();
    stream->setParent(nullptr);
    stream->deleteLater();
}

// Reads one streamed chat completion into its ModelReply: the SSE events, or a whole JSON body
// from a server that does not stream. The connection holds at most the read buffer unread, so a
// server pouring out an answer waits for us; the answer's text has its own cap; its time an
// overall deadline and an idle limit that only content resets, so a server that sends nothing
// but keep-alives ends too.
class CompletionRead : public QObject {
public:
    CompletionRead(HttpStream *stream, ModelReply *out, int idleMs, int deadlineMs)
        : QObject(out), m_stream(stream), m_out(out)
    {
        stream->setParent(this);
        m_idle.setSingleShot(true);
        m_idle.setInterval(idleMs);
        connect(&m_idle, &QTimer::timeout, this, [this] { end(QStringLiteral("The model stopped answering")); });
        m_deadline.setSingleShot(true);
        m_deadline.setInterval(deadlineMs);
        connect(&m_deadline, &QTimer::timeout, this, [this] { end(QStringLiteral("The model took too long")); });
        connect(stream, &HttpStream::progressed, this, &CompletionRead::read);
        m_idle.start();
        m_deadline.start();
        // A request refused before it went out says nothing: look once the caller holds the reply.
        QMetaObject::invokeMethod(this, &CompletionRead::read, Qt::QueuedConnection);
    }

    ~CompletionRead() override { release(std::exchange(m_stream, nullptr), this); }

private:
    void read()
    {
        if (m_ended || !m_stream)
            return;
        const std::optional<int> status = m_stream->status();
        if (!status) {
            if (m_stream->isFinished())
                end(m_stream->errorString().isEmpty() ? QStringLiteral("The model server could not be reached")
                                                      : m_stream->errorString());
            return;
        }
        if (*status < 200 || *status >= 300) {
            // The error body is not the answer.
            end(QStringLiteral("The model server answered %1").arg(*status));
            return;
        }
        // A snapshot's reader may drop the whole reply.
        const QPointer<CompletionRead> alive(this);
        // What the connection holds, no more: the rest waits in the server until we come back.
        for (QByteArray chunk = m_stream->read(LocalModelServer::readBufferBytes); !chunk.isEmpty();
             chunk = m_stream->read(LocalModelServer::readBufferBytes)) {
            take(chunk);
            if (!alive || m_ended)
                return;
        }
        if (m_stream->isFinished())
            done();
    }

    void take(const QByteArray &chunk)
    {
        m_bytes += chunk.size();
        if (m_bytes > LocalModelServer::maxStreamBytes) {
            end(tooLong());
            return;
        }
        const QByteArray type = m_stream->response().header("content-type").toLower();
        if (!type.contains("text/event-stream")) {
            // The whole answer in one body: its bytes are the content arriving.
            if (m_body.size() + chunk.size() > LocalModelServer::maxBodyBytes) {
                end(tooLong());
                return;
            }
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
        const QPointer<CompletionRead> alive(this);
        for (const SSEParser::Event &event : std::as_const(events)) {
            takeEvent(event.dataView());
            if (!alive || m_ended)
                return;
        }
    }

    void takeEvent(QByteArrayView data)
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
        const QString piece =
            choice.value(QLatin1String("delta")).toObject().value(QLatin1String("content")).toString();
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

    // The answer is in, or its connection ended.
    void done()
    {
        if (m_stream->error() != QNetworkReply::NoError && !m_complete) {
            end(m_stream->errorString());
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
        release(std::exchange(m_stream, nullptr), this);
        const QPointer<ModelReply> out = m_out;
        if (reason.isEmpty())
            out->finish();
        else
            out->fail(reason);
    }

    static QString tooLong() { return QStringLiteral("The model's answer is too long"); }

    HttpStream *m_stream;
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
    : LanguageModel(parent), m_base(base), m_wanted(modelName)
{
    m_probeTimeout.setSingleShot(true);
    connect(&m_probeTimeout, &QTimer::timeout, this, [this] {
        if (m_probe)
            endProbe({});
    });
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

int LocalModelServer::scaled(int ms)
{
    return std::max(1, timescale::ms(ms));
}

void LocalModelServer::probe()
{
    if (m_probe)
        return;
    m_retry.stop();
    m_probeBody.clear();
    m_probe = modelRequest(endpoint(QStringLiteral("models")), {}, this);
    connect(m_probe, &HttpStream::progressed, this, &LocalModelServer::readProbe);
    m_probeTimeout.start(scaled(probeTimeoutMs));
    // A request refused before it went out says nothing.
    QMetaObject::invokeMethod(this, &LocalModelServer::readProbe, Qt::QueuedConnection);
}

void LocalModelServer::readProbe()
{
    if (!m_probe)
        return;
    const std::optional<int> status = m_probe->status();
    if (!status) {
        if (m_probe->isFinished())
            endProbe({});
        return;
    }
    if (*status < 200 || *status >= 300) {
        endProbe({});
        return;
    }
    // Only what the connection holds; a list that runs over its cap is not read further.
    for (QByteArray chunk = m_probe->read(readBufferBytes); !chunk.isEmpty(); chunk = m_probe->read(readBufferBytes)) {
        if (m_probeBody.size() + chunk.size() > maxModelListBytes) {
            endProbe({});
            return;
        }
        m_probeBody += chunk;
    }
    if (!m_probe->isFinished())
        return;
    if (m_probe->error() != QNetworkReply::NoError) {
        endProbe({});
        return;
    }
    QString first;
    const QJsonArray models = QJsonDocument::fromJson(m_probeBody).object().value(QLatin1String("data")).toArray();
    for (const QJsonValue &m : models) {
        first = m.toObject().value(QLatin1String("id")).toString();
        if (!first.isEmpty())
            break;
    }
    endProbe(m_wanted.isEmpty() ? first : m_wanted);
}

void LocalModelServer::endProbe(const QString &model)
{
    release(std::exchange(m_probe, nullptr), this);
    m_probeTimeout.stop();
    m_probeBody = QByteArray();
    if (!model.isEmpty()) {
        m_model = model;
        m_failedProbes = 0;
        setAvailable(true);
        return;
    }
    // A server still starting, or loading its model, is asked again later, less often each time.
    const int wait = std::min(probeRetryMaxMs, probeRetryMs << std::min(m_failedProbes, 6));
    ++m_failedProbes;
    m_retry.start(scaled(wait));
    setAvailable(false);
}

ModelReply *LocalModelServer::respond(const QString &instructions, const QString &prompt, QObject *owner)
{
    auto *out = new ModelReply(owner);
    QJsonObject body{
        {QStringLiteral("model"), m_model},
        {QStringLiteral("stream"), true},
        {QStringLiteral("messages"), QJsonArray{QJsonObject{{QStringLiteral("role"), QStringLiteral("system")},
                                                            {QStringLiteral("content"), instructions}},
                                                QJsonObject{{QStringLiteral("role"), QStringLiteral("user")},
                                                            {QStringLiteral("content"), prompt}}}},
    };
    HttpStream::Request request;
    request.post = true;
    request.contentType = "application/json";
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    request.fields = {{"Accept", "text/event-stream"}};
    new CompletionRead(modelRequest(endpoint(QStringLiteral("chat/completions")), std::move(request), nullptr), out,
                       scaled(idleTimeoutMs), scaled(deadlineMs));
    return out;
}
