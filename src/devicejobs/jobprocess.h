#pragma once
// One child of a device job, in a process group of its own and with a marker in its environment
// that everything it starts keeps (jobtree.h), reporting through signals on the GUI thread
// (nothing waits on it). Stop and the time limit send SIGTERM to the whole tree, the group and
// every marked process, and SIGKILL once the grace has passed. When the child itself exits, what
// it left behind (a command's background process holding the output pipes, a daemon that left the
// group) is ended the same way, so a run never hangs on it and nothing of it stays.
//
// Where a systemd user manager runs, the child also goes into a scope of its own (jobscope.h), and
// the tree includes every process of the scope, whatever it did to its group and environment.
//
// The object outlives its run until its tree is gone, then deletes itself; destroying it earlier
// kills the tree at once.

#include <QByteArray>
#include <QObject>
#include <QProcess>
#include <QStringList>
#include <QTimer>

#include <optional>

class JobScope;

class JobProcess : public QObject {
    Q_OBJECT
public:
    explicit JobProcess(QObject *parent = nullptr);
    ~JobProcess() override;

    // Before start: the bytes the child reads on stdin (written while its output is read, then the
    // pipe is closed); without them stdin is the null device.
    void setInput(const QByteArray &bytes);
    // Before start: a chunk of a stream is delivered only while at most cap bytes of that stream
    // were; past that the stream is still read, so the child never blocks on a full pipe, and its
    // chunks are dropped unheard. Unlimited by default.
    void setOutputCaps(qsizetype outCap, qsizetype errCap);
    // Before start: the job's id, which names its scope (any text: it is sanitised there).
    void setJobId(const QString &id) { m_jobId = id; }

    // Launches program with args in folder. From the launch, a child
    // still running after timeLimitMs is terminated; every terminate turns into SIGKILL after graceMs.
    void start(const QString &program, const QStringList &args, const QString &folder,
               const QProcessEnvironment &environment, int timeLimitMs, int graceMs);
    // SIGTERM to the tree now (or as soon as the child has started), SIGKILL after the grace.
    void terminate();

    // The group's id (the child's pid) from the start until the group is known to be gone, else 0.
    qint64 processGroup() const { return m_pgid; }
    // The value of jobtree::markerVariable every process of this run carries.
    const QByteArray &marker() const { return m_marker; }
    bool hasEnded() const { return m_ended; }
    // The scope that holds the run, once asked for (nullptr before, and once the tree is gone).
    JobScope *scope() const { return m_scope; }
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
    void deliver(const QByteArray &chunk, bool isError);
    void signalTree(int sig);
    void graceOver();
    void endTree();
    // Whether anything of the tree is left; reaps what of it was adopted and has ended.
    bool treeLeft();
    void sweep();
    void treeGone();
    void deleteWhenDone();

    QProcess *m_process = nullptr;
    JobScope *m_scope = nullptr;
    QString m_jobId;
    QTimer m_limit;
    QTimer m_kill;
    QTimer m_sweep;
    qint64 m_pgid = 0;
    qint64 m_ownPid = 0;
    QByteArray m_marker;
    int m_graceMs = 0;
    int m_sweeps = 0;
    qsizetype m_outCap = -1;
    qsizetype m_errCap = -1;
    qsizetype m_outSeen = 0;
    qsizetype m_errSeen = 0;
    bool m_terminateOnStart = false;
    bool m_ended = false;
    bool m_killed = false;
    bool m_gone = false; // nothing of the tree is left
    bool m_crashed = false;
    bool m_timedOut = false;
    std::optional<QByteArray> m_input;
};
