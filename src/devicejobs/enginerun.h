#pragma once
// One answer of a coding-agent tool: a one-shot run in a fresh private folder of the temporary
// folder, or a turn of a Claude Code session in one of the user's folders. The run works through
// signals on the GUI thread; only the tool's lookup runs on a pool thread. It ends with a pair of
// texts, exactly one of them non-empty: the answer, or what went wrong.
//
// The child runs in a process group of its own with its engine's environment; its time limit
// ends everything it started. Its standard output is kept up to outputCap and its standard error
// up to errorCap (the rest of each is read and dropped, so it never blocks and nothing grows).

#include "platform/boundtask.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

class JobProcess;

struct EngineAnswer {
    QString output;
    QString error;
};

// A one-shot run's request.
struct OnceRequest {
    QString engine;
    QString model;
    QString system;
    QString prompt;
};

// A session turn's request.
struct SessionRequest {
    QString cwd;        // as typed; a leading "~" is the home folder
    QString permission; // "full" or "edits"
    QString sessionId;
    bool resume = false;
    QString prompt;
};

class EngineRun : public QObject {
    Q_OBJECT
public:
    // Unscaled limits in milliseconds; the runs take them multiplied by the time scale.
    static constexpr int onceLimitMs = 120'000;
    static constexpr int sessionLimitMs = 1'800'000;
    static constexpr int killGraceMs = 5'000;
    static constexpr int lookupLimitMs = 10'000;
    static constexpr qsizetype outputCap = 8 * 1024 * 1024;
    static constexpr qsizetype errorCap = 64 * 1024;
    // Bytes of UTF-8 kept of a session's result text.
    static constexpr qsizetype sessionResultCap = 30'000;

    // Starts at once; finished() follows, always later than the call. Deleting the run ends its
    // child's group and nothing is emitted.
    static EngineRun *once(const OnceRequest &request, QObject *parent = nullptr);
    static EngineRun *session(const SessionRequest &request, QObject *parent = nullptr);
    ~EngineRun() override;

    // The arguments of a one-shot run, or none for an engine this version does not know.
    static std::optional<QStringList> onceArguments(const OnceRequest &request, const QString &runFolder,
                                                    const QString &answerFile);
    // The arguments of a session turn (permission "full" or "edits").
    static QStringList sessionArguments(const SessionRequest &request);
    static bool isUuidText(const QString &text);
    // The private folder of a one-shot run in the temporary folder `tmp`.
    static QString runFolderIn(const QString &tmp, const QString &engine);
    // Removes from `tmp` the run folders a crash left behind: only folders named as runFolderIn()
    // names them, owned by this user, not links, and last changed more than maxAgeMs ago. Nothing
    // is followed through a link on the way down. Returns how many went.
    static int removeLeftovers(const QString &tmp, qint64 maxAgeMs);

signals:
    void finished(const EngineAnswer &answer);

private:
    explicit EngineRun(QObject *parent);
    BoundTask runOnce(OnceRequest request);
    BoundTask runSession(SessionRequest request);
    QCoro::Task<std::optional<QString>> lookUp(QString engine);
    // Launches the tool; its end (or failure to start) finishes the run.
    void launch(const QString &engine, const QString &program, const QStringList &args, const QString &folder,
                const std::optional<QByteArray> &input, int limitMs);
    void end(const EngineAnswer &answer);
    // What the tool wrote to standard error (at most errorCap bytes of it), trimmed.
    QString errorText() const;

    void finishOnce(int status, bool launched, const QString &launchError);
    void finishSession(int status, bool launched, const QString &launchError);

    bool m_session = false;
    OnceRequest m_once;
    SessionRequest m_turn;
    QString m_runFolder;
    QString m_answerFile;
    QPointer<JobProcess> m_process;
    QByteArray m_out;
    QByteArray m_err;
    bool m_crashed = false;
    bool m_timedOut = false;
    bool m_done = false;
};
