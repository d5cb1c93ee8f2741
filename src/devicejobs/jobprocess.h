#pragma once
// One child of a device job, in a process group of its own, reporting through signals on the GUI
// thread (nothing waits on it). Stop and the time limit send SIGTERM to the whole group and SIGKILL
// once the grace has passed. When the child itself exits, what it left behind in its group (a
// command's background process holding the output pipes) is ended the same way, so a run never
// hangs on it and nothing of it stays.
//
// The object outlives its run until its group is gone, then deletes itself; destroying it earlier
// kills the group at once.

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <optional>

class JobProcess : public QObject {
    Q_OBJECT
public:
    explicit JobProcess(QObject *parent = nullptr);
    ~JobProcess() override;

    // Before start: the bytes the child reads on stdin (written while its output is read, then the
    // pipe is closed); without them stdin is the null device.
    void setInput(const QByteArray &bytes);
    // Before start: stderr goes to this file (which should exist) rather than a pipe.
    void setErrorFile(const QString &path);

    // Launches program with args in folder. From the launch, a child
    // still running after timeLimitMs is terminated; every terminate turns into SIGKILL after graceMs.
    void start(const QString &program, const QStringList &args, const QString &folder,
               const QProcessEnvironment &environment, int timeLimitMs, int graceMs);
    // SIGTERM to the group now (or as soon as the child has started), SIGKILL after the grace.
    void terminate();

    // The group's id (the child's pid) from the start until the group is known to be gone, else 0.
    qint64 processGroup() const { return m_pgid; }
    bool hasEnded() const { return m_ended; }
    // After ended(): whether a signal ended the child, and whether the time limit had fired.
    bool crashed() const { return m_crashed; }
    bool timedOut() const { return m_timedOut; }

signals:
    void started();
    void output(const QByteArray &chunk, bool isError);
    // The child never ran (missing folder, program not executable). Nothing else follows.
    void failedToStart(const QString &message);
    // The child exited: its exit status, or the number of the signal that ended it. All its output
    // has been delivered before.
    void ended(int status);

private:
    void onStarted();
    void onError(QProcess::ProcessError error);
    void onFinished(int code, QProcess::ExitStatus status);
    void readOutput();
    void graceOver();
    void endGroup();
    void deleteWhenDone();

    QProcess *m_process = nullptr;
    QTimer m_limit;
    QTimer m_kill;
    qint64 m_pgid = 0;
    int m_graceMs = 0;
    bool m_terminateOnStart = false;
    bool m_ended = false;
    bool m_crashed = false;
    bool m_timedOut = false;
    std::optional<QByteArray> m_input;
    QString m_errorFile;
};
