#pragma once
// A job in a scope of its own, where a systemd user manager runs: its processes are then found by
// their cgroup, whatever they do to their group and environment, and go with the job. The scope is
// asked for without waiting (the job runs meanwhile, held by its group and marker as everywhere);
// where no user manager answers, nothing changes and nothing is said.

#include <QByteArray>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace jobscope {

// One property of a transient unit, an "(sv)" of StartTransientUnit.
struct Property {
    QString name;
    QDBusVariant value;
};

// "vantrel-job-<id>-<random>.scope", the id (outside input) cut to 64 characters of [A-Za-z0-9_],
// anything else becoming "_"; `random` as 8 hex digits keeps two runs of one job apart.
QString unitName(const QString &jobId, quint32 random);

// The user manager's calls: a scope named `unit` holding `pid`, which stops its processes with
// SIGTERM and then, after stopTimeoutMs, SIGKILL; the stop of the scope.
QDBusMessage startMessage(const QString &unit, qint64 pid, int stopTimeoutMs);
QDBusMessage stopMessage(const QString &unit);

// The cgroup (path under /sys/fs/cgroup) of a process as /proc/<pid>/cgroup gives it, when its leaf
// is `unit`; empty otherwise.
QByteArray cgroupOf(qint64 pid, const QString &unit);

} // namespace jobscope

Q_DECLARE_METATYPE(jobscope::Property)

class QTimer;

class JobScope : public QObject {
    Q_OBJECT
public:
    // Asks for the scope of the leader of a just-started job. Call on the GUI thread.
    JobScope(const QString &jobId, qint64 leader, int stopTimeoutMs, QObject *parent = nullptr);
    // Stops the scope (without waiting) and tells the watchdog it is no longer the job's.
    ~JobScope() override;

    const QString &unit() const { return m_unit; }
    // The scope's cgroup once the leader is known to be in it, else empty.
    const QByteArray &cgroup() const { return m_cgroup; }
    // Sends sig to every process in the scope; how many there were (0 before it is known).
    int signal(int sig);
    bool alive();

signals:
    // The leader is in the scope; cgroup() is set.
    void held();

private:
    void ask(const QDBusConnection &bus);
    void lookForCgroup();

    QString m_unit;
    qint64 m_leader = 0;
    int m_stopTimeoutMs = 0;
    int m_looks = 0;
    QByteArray m_cgroup;
    QTimer *m_look = nullptr;
    std::optional<QDBusConnection> m_bus; // once the scope was asked for
};
