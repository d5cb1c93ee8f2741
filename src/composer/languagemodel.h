#pragma once
// The language model that drafts replies and summarises threads, on the user's own machine.
//
// Linux has no system model, so the model is a local server that speaks the OpenAI-style chat
// completions protocol (what llama.cpp, Ollama, LM Studio and the like serve). Nothing of a thread
// may leave the machine: the server's address is accepted only on a loopback host.
//
// A reply is a stream of growing snapshots, each the whole text so far. It belongs to the object
// that asked for it: destroying that object (or the reply) stops the request, and nothing of it
// arrives afterwards.

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

class HttpStream;

class ModelReply : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    QString text() const { return m_text; }
    bool isDone() const { return m_done; }
    bool hasFailed() const { return m_failed; }

    // For implementations: each ends the reply at most once.
    void deliver(const QString &text);
    void finish();
    void fail(const QString &reason);

signals:
    // The whole reply so far.
    void snapshot(const QString &text);
    void finished();
    void failed(const QString &reason);

private:
    QString m_text;
    bool m_done = false;
    bool m_failed = false;
};

class LanguageModel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual bool isAvailable() const = 0;
    // A fresh session with no history: the instructions, then the one prompt, with the model's
    // default generation settings. The reply is a child of `owner`.
    virtual ModelReply *respond(const QString &instructions, const QString &prompt, QObject *owner) = 0;

signals:
    void availabilityChanged(bool available);
};

class LocalModelServer : public LanguageModel {
    Q_OBJECT
public:
    // An answer's text is cut off here (about 16,000 tokens); going over fails the reply. The
    // stream that carries it is bounded much higher, and a body that is not streamed between.
    // A model list over its cap fails the probe.
    static constexpr qsizetype maxAnswerChars = qsizetype(64) * 1024;
    static constexpr qsizetype maxStreamBytes = qsizetype(32) << 20;
    static constexpr qsizetype maxBodyBytes = qsizetype(1) << 20;
    static constexpr qsizetype maxModelListBytes = qsizetype(1) << 20;
    // What a connection holds unread, per request; beyond it the server waits for us, so a flood
    // is cut after little more than a cap's worth has crossed the loopback.
    static constexpr qint64 readBufferBytes = qint64(64) * 1024;
    // An answer fails when no content came for idleTimeoutMs, or when it is not complete after
    // deadlineMs. The model list is given up after probeTimeoutMs and asked again after
    // probeRetryMs, doubling up to probeRetryMaxMs, until it names a model. Each is scaled by the
    // time scale.
    static constexpr int idleTimeoutMs = 120 * 1000;
    static constexpr int deadlineMs = 5 * 60 * 1000;
    static constexpr int probeTimeoutMs = 15 * 1000;
    static constexpr int probeRetryMs = 5 * 1000;
    static constexpr int probeRetryMaxMs = 5 * 60 * 1000;

    // The base URL ("http://127.0.0.1:8080/v1"): http or https on a loopback host, without user
    // name, password, query or fragment. Empty, with *problem set, when it is not acceptable.
    static QUrl baseUrlFrom(const QString &value, QString *problem = nullptr);
    // From VANTREL_LOCAL_MODEL and VANTREL_LOCAL_MODEL_NAME; none when unset or refused.
    static LocalModelServer *fromEnvironment(QObject *parent = nullptr);

    // `base` must come from baseUrlFrom(). An empty `modelName` takes the first model listed.
    explicit LocalModelServer(const QUrl &base, const QString &modelName = {}, QObject *parent = nullptr);

    // Asks the server for its models; the model is available once it answers with one. Until
    // then it asks again, later each time.
    void probe();
    bool isProbing() const { return !m_probe.isNull(); }
    bool isRetrying() const { return m_retry.isActive(); }
    bool isAvailable() const override { return m_available; }
    QString model() const { return m_model; }
    QUrl baseUrl() const { return m_base; }
    ModelReply *respond(const QString &instructions, const QString &prompt, QObject *owner) override;

private:
    QUrl endpoint(const QString &name) const;
    void setAvailable(bool available);
    // A time limit scaled by the time scale, at least 1 ms.
    static int scaled(int ms);
    // Takes what the probe's answer brought; ends the probe once the list is in or it failed.
    void readProbe();
    // Ends the probe in flight: `model` found, or none (then a retry is due).
    void endProbe(const QString &model);

    QUrl m_base;
    QString m_wanted;
    QString m_model;
    bool m_available = false;
    int m_failedProbes = 0;
    QPointer<HttpStream> m_probe;
    QByteArray m_probeBody;
    // A list that never completes (a server still loading, or one that streams it forever)
    // ends here.
    QTimer m_probeTimeout;
    QTimer m_retry;
};
