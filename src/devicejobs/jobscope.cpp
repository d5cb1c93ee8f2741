#include "devicejobs/jobscope.h"

#include "devicejobs/jobtree.h"
#include "platform/sessionbus.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QRandomGenerator>
#include <QTimer>

QDBusArgument &operator<<(QDBusArgument &argument, const jobscope::Property &property)
{
    argument.beginStructure();
    argument << property.name << property.value;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, jobscope::Property &property)
{
    argument.beginStructure();
    argument >> property.name >> property.value;
    argument.endStructure();
    return argument;
}

namespace {

// The auxiliary units of StartTransientUnit, "a(sa(sv))": none are asked for.
struct AuxUnit {
    QString name;
    QList<jobscope::Property> properties;
};

} // namespace

Q_DECLARE_METATYPE(AuxUnit)

namespace {

QDBusArgument &operator<<(QDBusArgument &argument, const AuxUnit &unit)
{
    argument.beginStructure();
    argument << unit.name << unit.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, AuxUnit &unit)
{
    argument.beginStructure();
    argument >> unit.name >> unit.properties;
    argument.endStructure();
    return argument;
}

constexpr char systemdService[] = "org.freedesktop.systemd1";
constexpr char systemdPath[] = "/org/freedesktop/systemd1";
constexpr char systemdManager[] = "org.freedesktop.systemd1.Manager";
// How often, and how many times, the leader's cgroup is looked at after the scope was started.
constexpr int cgroupLookMs = 50;
constexpr int maxCgroupLooks = 40;

void registerTypes()
{
    static const bool done = [] {
        qDBusRegisterMetaType<jobscope::Property>();
        qDBusRegisterMetaType<QList<jobscope::Property>>();
        qDBusRegisterMetaType<AuxUnit>();
        qDBusRegisterMetaType<QList<AuxUnit>>();
        return true;
    }();
    (void)done;
}

QDBusMessage managerCall(const char *method)
{
    QDBusMessage message = QDBusMessage::createMethodCall(QLatin1String(systemdService), QLatin1String(systemdPath),
                                                          QLatin1String(systemdManager), QLatin1String(method));
    // Where no user manager runs, the bus says so at once rather than trying to start one.
    message.setAutoStartService(false);
    return message;
}

} // namespace

namespace jobscope {

QString unitName(const QString &jobId, quint32 random)
{
    QString id;
    for (const QChar c : jobId) {
        if (id.size() >= 64)
            break;
        const char16_t u = c.unicode();
        const bool plain = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
                           || u == u'_';
        id += plain ? c : QChar(u'_');
    }
    if (id.isEmpty())
        id = QStringLiteral("run");
    return QStringLiteral("vantrel-job-%1-%2.scope").arg(id).arg(random, 8, 16, QChar(u'0'));
}

QDBusMessage startMessage(const QString &unit, qint64 pid, int stopTimeoutMs)
{
    registerTypes();
    const QList<Property> properties{
        {QStringLiteral("Description"), QDBusVariant(QStringLiteral("Device job"))},
        {QStringLiteral("PIDs"), QDBusVariant(QVariant::fromValue(QList<uint>{uint(pid)}))},
        {QStringLiteral("TimeoutStopUSec"),
         QDBusVariant(QVariant::fromValue(quint64(std::max(stopTimeoutMs, 0)) * 1000))},
        {QStringLiteral("CollectMode"), QDBusVariant(QStringLiteral("inactive-or-failed"))},
    };
    QDBusMessage message = managerCall("StartTransientUnit");
    message << unit << QStringLiteral("fail") << QVariant::fromValue(properties)
            << QVariant::fromValue(QList<AuxUnit>());
    return message;
}

QDBusMessage stopMessage(const QString &unit)
{
    QDBusMessage message = managerCall("StopUnit");
    message << unit << QStringLiteral("replace");
    return message;
}

QByteArray cgroupOf(qint64 pid, const QString &unit)
{
    QFile file(QStringLiteral("/proc/%1/cgroup").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // The unified hierarchy's line: "0::<path>".
    const QList<QByteArray> lines = file.read(64 * 1024).split('\n');
    for (const QByteArray &line : lines) {
        if (!line.startsWith("0::/"))
            continue;
        const QByteArray cgroup = line.mid(3);
        if (cgroup.endsWith('/' + unit.toLatin1()))
            return cgroup;
    }
    return {};
}

} // namespace jobscope

JobScope::JobScope(const QString &jobId, qint64 leader, int stopTimeoutMs, QObject *parent)
    : QObject(parent), m_unit(jobscope::unitName(jobId, QRandomGenerator::system()->generate())), m_leader(leader),
      m_stopTimeoutMs(stopTimeoutMs)
{
    if (leader <= 1 || !sessionbus::available())
        return;
    sessionbus::whenReady(this, [this](const QDBusConnection &bus) { ask(bus); });
}

JobScope::~JobScope()
{
    if (!m_cgroup.isEmpty())
        jobtree::unwatchCgroup(m_cgroup);
    // Not waited for. Past the application's end Qt's D-Bus machinery is gone with it.
    if (m_bus && QCoreApplication::instance())
        m_bus->send(jobscope::stopMessage(m_unit));
}

void JobScope::ask(const QDBusConnection &bus)
{
    if (!bus.isConnected())
        return;
    m_bus = bus;
    auto *watcher =
        new QDBusPendingCallWatcher(bus.asyncCall(jobscope::startMessage(m_unit, m_leader, m_stopTimeoutMs)), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        // No user manager, or it refused (the client runs outside what it manages): the group and
        // the marker hold the job, as everywhere.
        if (watcher->isError())
            return;
        m_look = new QTimer(this);
        m_look->setInterval(cgroupLookMs);
        connect(m_look, &QTimer::timeout, this, &JobScope::lookForCgroup);
        m_look->start();
        lookForCgroup();
    });
}

void JobScope::lookForCgroup()
{
    m_cgroup = jobscope::cgroupOf(m_leader, m_unit);
    if (m_cgroup.isEmpty() && ++m_looks < maxCgroupLooks)
        return;
    m_look->stop();
    if (m_cgroup.isEmpty())
        return;
    jobtree::watchCgroup(m_cgroup);
    emit held();
}

int JobScope::signal(int sig)
{
    return m_cgroup.isEmpty() ? 0 : jobtree::signalCgroup(m_cgroup, sig);
}

bool JobScope::alive()
{
    return signal(0) > 0;
}
