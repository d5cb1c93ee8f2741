// The global shortcut held by the desktop portal, against a fake portal on a bus daemon of the
// test's own (so neither another test's fake nor a real portal can answer): the probe's choice,
// the trigger asked for each choice, which activations count, and what a new choice, "off" and a
// late answer do.

#include "platform/globalshortcutfake.h"
#include "platform/portalglobalshortcut.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QPointer>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString portalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString portalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString shortcutsInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// Where the portal puts a caller's objects, worked out here on its own.
QString objectPath(const QString &kind, const QString &caller, const QString &token)
{
    QString sender = caller.mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return portalPath + QLatin1Char('/') + kind + QLatin1Char('/') + sender + QLatin1Char('/') + token;
}

// One entry of the portal's a(sa{sv}) shortcut lists.
struct Entry {
    QString id;
    QVariantMap options;
};

QDBusArgument &operator<<(QDBusArgument &arg, const Entry &entry)
{
    arg.beginStructure();
    arg << entry.id << entry.options;
    arg.endStructure();
    return arg;
}

const QDBusArgument &operator>>(const QDBusArgument &arg, Entry &entry)
{
    arg.beginStructure();
    arg >> entry.id >> entry.options;
    arg.endStructure();
    return arg;
}

} // namespace

// The portal's GlobalShortcuts as far as the backend uses it. Answers each call's Response before
// its reply (the order a client must be ready for), or holds the answers for the test to give.
class FakeShortcutsPortal : public QDBusVirtualObject {
    Q_OBJECT
public:
    struct Bound {
        QString session;
        QString id;
        QString description;
        QString trigger;
        QString parentWindow;
    };
    struct Held {
        QString request;
        QVariantMap results;
    };

    explicit FakeShortcutsPortal(const QDBusConnection &bus) : m_bus(bus) {}

    bool offersShortcuts = true;
    bool holdAnswers = false;
    bool handleAsObjectPath = false;
    QStringList sessions; // each CreateSession's session, in order
    QList<Bound> binds;
    QStringList closes;
    QList<Held> held;

    void reset()
    {
        offersShortcuts = true;
        holdAnswers = false;
        handleAsObjectPath = false;
        sessions.clear();
        binds.clear();
        closes.clear();
        held.clear();
    }

    // Gives the held answer of `request` (0: granted).
    void answer(const Held &h, uint response = 0)
    {
        QDBusMessage signal = QDBusMessage::createSignal(h.request, QStringLiteral("org.freedesktop.portal.Request"),
                                                         QStringLiteral("Response"));
        signal << response << h.results;
        QVERIFY(m_bus.send(signal));
    }

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        if (message.interface() == QLatin1String("org.freedesktop.DBus.Properties") && member == QLatin1String("Get")) {
            if (offersShortcuts && args.size() == 2 && args.at(0).toString() == shortcutsInterface
                && args.at(1).toString() == QLatin1String("version"))
                connection.send(message.createReply(QVariant::fromValue(QDBusVariant(uint(1)))));
            else
                connection.send(message.createErrorReply(QDBusError::InvalidArgs, QStringLiteral("No such interface")));
            return true;
        }
        if (message.interface() == shortcutsInterface && member == QLatin1String("CreateSession")) {
            const QVariantMap options = qdbus_cast<QVariantMap>(args.value(0));
            const QString request = objectPath(QStringLiteral("request"), message.service(),
                                               options.value(QStringLiteral("handle_token")).toString());
            const QString session = objectPath(QStringLiteral("session"), message.service(),
                                               options.value(QStringLiteral("session_handle_token")).toString());
            sessions << session;
            const QVariant handle = handleAsObjectPath ? QVariant::fromValue(QDBusObjectPath(session))
                                                       : QVariant(session);
            respond(request, {{QStringLiteral("session_handle"), handle}});
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            return true;
        }
        if (message.interface() == shortcutsInterface && member == QLatin1String("BindShortcuts") && args.size() == 4) {
            const QString session = args.at(0).value<QDBusObjectPath>().path();
            const QDBusArgument list = args.at(1).value<QDBusArgument>();
            list.beginArray();
            while (!list.atEnd()) {
                QString id;
                QVariantMap options;
                list.beginStructure();
                list >> id >> options;
                list.endStructure();
                binds << Bound{session, id, options.value(QStringLiteral("description")).toString(),
                               options.value(QStringLiteral("preferred_trigger")).toString(), args.at(2).toString()};
            }
            list.endArray();
            const QVariantMap options = qdbus_cast<QVariantMap>(args.at(3));
            const QString request = objectPath(QStringLiteral("request"), message.service(),
                                               options.value(QStringLiteral("handle_token")).toString());
            respond(request, {});
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(request))));
            return true;
        }
        if (message.interface() == QLatin1String("org.freedesktop.portal.Session")
            && member == QLatin1String("Close")) {
            closes << message.path();
            connection.send(message.createReply());
            return true;
        }
        return false;
    }

private:
    void respond(const QString &request, const QVariantMap &results)
    {
        if (holdAnswers)
            held << Held{request, results};
        else
            answer(Held{request, results});
    }

    QDBusConnection m_bus;
};

class TestPortalGlobalShortcut : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    QProcess daemon;
    QString address;
    std::optional<QDBusConnection> clientBus;
    std::optional<QDBusConnection> portalBus;
    std::optional<QDBusConnection> rogueBus;
    FakeShortcutsPortal *portal = nullptr;

    QDBusConnection client() const { return *clientBus; }

    // Everything each side sent has been routed by the daemon and taken by its receiver: the daemon
    // answers a blocking call only after routing what its caller sent before, and the answer comes
    // in after what was routed to the caller before.
    void settle()
    {
        for (const QDBusConnection &bus : {*clientBus, *portalBus, *rogueBus, *clientBus})
            QVERIFY(bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.DBus")).value());
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    void sendActivated(const QDBusConnection &from, const QString &session, const QString &id,
                       const QString &member = QStringLiteral("Activated"))
    {
        QDBusMessage signal = QDBusMessage::createSignal(portalPath, shortcutsInterface, member);
        signal << QVariant::fromValue(QDBusObjectPath(session)) << id << qulonglong(1234) << QVariantMap();
        QVERIFY(from.send(signal));
    }

    // A backend bound to `choice`, its session granted and its shortcut bound.
    std::unique_ptr<PortalGlobalShortcut> boundBackend(const QString &choice)
    {
        auto backend = std::make_unique<PortalGlobalShortcut>(client(), portalBus->baseService());
        backend->bind(choice);
        [&] { QTRY_COMPARE(backend->boundChoice(), choice); }();
        return backend;
    }

private slots:
    void initTestCase()
    {
        const QString exe = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (exe.isEmpty())
            QSKIP("needs dbus-daemon");
        qDBusRegisterMetaType<Entry>();
        qDBusRegisterMetaType<QList<Entry>>();
        // A bus of our own that starts no services: only the fake below can answer as the portal.
        QFile config(dir.filePath(QStringLiteral("bus.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(
            QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig><type>session</type><listen>unix:dir=%1</listen>"
                           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n")
                .arg(dir.path())
                .toUtf8());
        config.close();
        daemon.start(exe, {QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                           QStringLiteral("--print-address=1")});
        QVERIFY(daemon.waitForStarted());
        while (!daemon.canReadLine())
            QVERIFY(daemon.waitForReadyRead());
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        clientBus = QDBusConnection::connectToBus(address, QStringLiteral("client"));
        portalBus = QDBusConnection::connectToBus(address, QStringLiteral("portal"));
        rogueBus = QDBusConnection::connectToBus(address, QStringLiteral("rogue"));
        QVERIFY(clientBus->isConnected() && portalBus->isConnected() && rogueBus->isConnected());
        portal = new FakeShortcutsPortal(*portalBus);
        QVERIFY(portalBus->registerVirtualObject(portalPath, portal, QDBusConnection::SubPath));
        QVERIFY(portalBus->registerService(portalService));
    }

    void cleanupTestCase()
    {
        if (portalBus) {
            portalBus->unregisterObject(portalPath, QDBusConnection::UnregisterTree);
            QDBusConnection::disconnectFromBus(QStringLiteral("client"));
            QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
            QDBusConnection::disconnectFromBus(QStringLiteral("rogue"));
        }
        delete portal;
        if (daemon.state() != QProcess::NotRunning) {
            daemon.terminate();
            daemon.waitForFinished();
        }
    }

    void cleanup()
    {
        // What the last test's backend said as it went (its session's Close) counts for that test.
        settle();
    }

    void init()
    {
        portal->reset();
        if (!portalBus->interface()->isServiceRegistered(portalService).value())
            QVERIFY(portalBus->registerService(portalService));
    }

    void probe_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<QString>("expected");
        QTest::newRow("portal with GlobalShortcuts") << "portal"
                                                     << "portal";
        QTest::newRow("portal without them") << "no interface"
                                             << "fake";
        QTest::newRow("no portal") << "no portal"
                                   << "fake";
        QTest::newRow("no session bus") << "no bus"
                                        << "fake";
    }
    void probe()
    {
        QFETCH(QString, setup);
        QFETCH(QString, expected);
        portal->offersShortcuts = setup != QLatin1String("no interface");
        if (setup == QLatin1String("no portal"))
            QVERIFY(portalBus->unregisterService(portalService));
        const QDBusConnection bus = setup == QLatin1String("no bus")
                                        ? QDBusConnection::connectToBus(QStringLiteral("unix:path=")
                                                                            + dir.filePath(QStringLiteral("none")),
                                                                        QStringLiteral("nobus"))
                                        : client();
        QPointer<GlobalShortcutFake> local;
        DesktopGlobalShortcut shortcut(bus, [&](QObject *parent) {
            local = new GlobalShortcutFake(parent);
            return static_cast<GlobalShortcut *>(local.data());
        });
        QSignalSpy finished(&shortcut, &DesktopGlobalShortcut::probeFinished);
        // Until the portal has answered, the local shortcut holds the choice.
        QCOMPARE(shortcut.backend(), QStringLiteral("fake"));
        shortcut.bind(QStringLiteral("ctrl"));
        QCOMPARE(local->binds, QStringList{"ctrl"});
        QVERIFY(shortcut.probed() || finished.wait());
        QCOMPARE(shortcut.backend(), expected);
        if (expected == QLatin1String("portal")) {
            QVERIFY(!local); // gone, and its chord with it
            QTRY_COMPARE(shortcut.boundChoice(), QStringLiteral("ctrl"));
            QCOMPARE(portal->binds.size(), 1);
            QCOMPARE(portal->binds.at(0).trigger, QStringLiteral("CTRL+space"));
            QCOMPARE(static_cast<PortalGlobalShortcut *>(shortcut.current())->owner(), portalBus->baseService());
        } else {
            QVERIFY(local);
            QCOMPARE(shortcut.boundChoice(), QStringLiteral("ctrl"));
            QVERIFY(portal->sessions.isEmpty());
        }
        if (setup == QLatin1String("no bus"))
            QDBusConnection::disconnectFromBus(QStringLiteral("nobus"));
    }

    void preferredTrigger_data()
    {
        QTest::addColumn<QString>("choice");
        QTest::addColumn<QString>("trigger");
        QTest::newRow("opt") << "opt"
                             << "ALT+space";
        QTest::newRow("ctrl") << "ctrl"
                              << "CTRL+space";
        QTest::newRow("optShift") << "optShift"
                                  << "ALT+SHIFT+space";
        QTest::newRow("cmdShift") << "cmdShift"
                                  << "SHIFT+LOGO+space";
        QTest::newRow("off") << "off"
                             << "";
        QTest::newRow("an id outside the table") << "altShift"
                                                 << "";
    }
    void preferredTrigger()
    {
        QFETCH(QString, choice);
        QFETCH(QString, trigger);
        PortalGlobalShortcut backend(client(), portalBus->baseService());
        QVERIFY(backend.bind(choice));
        if (trigger.isEmpty()) {
            settle();
            QVERIFY(portal->sessions.isEmpty());
            QCOMPARE(backend.boundChoice(), QString());
            return;
        }
        QTRY_COMPARE(backend.boundChoice(), choice);
        QCOMPARE(portal->sessions.size(), 1);
        QCOMPARE(backend.session(), portal->sessions.at(0));
        QCOMPARE(portal->binds.size(), 1);
        const FakeShortcutsPortal::Bound bound = portal->binds.at(0);
        QCOMPARE(bound.session, portal->sessions.at(0));
        QCOMPARE(bound.id, QStringLiteral("quick-ask"));
        QVERIFY(!bound.description.isEmpty());
        QCOMPARE(bound.trigger, trigger);
        QCOMPARE(bound.parentWindow, QString());
    }

    void theSessionHandleMayComeAsAnObjectPath()
    {
        portal->handleAsObjectPath = true;
        auto backend = boundBackend(QStringLiteral("opt"));
        QCOMPARE(portal->binds.at(0).session, portal->sessions.at(0));
    }

    void eachActivationTogglesOnce()
    {
        auto backend = boundBackend(QStringLiteral("optShift"));
        QSignalSpy activated(backend.get(), &GlobalShortcut::activated);
        const QString session = backend->session();
        sendActivated(*portalBus, session, QStringLiteral("quick-ask"));
        QTRY_COMPARE(activated.size(), 1);
        sendActivated(*portalBus, session, QStringLiteral("quick-ask"), QStringLiteral("Deactivated"));
        settle();
        QCOMPARE(activated.size(), 1);

        // The user gave it other keys in the desktop's own settings: it still toggles.
        QDBusMessage changed = QDBusMessage::createSignal(portalPath, shortcutsInterface,
                                                          QStringLiteral("ShortcutsChanged"));
        const QList<Entry> now{{QStringLiteral("quick-ask"),
                                {{QStringLiteral("description"), QStringLiteral("Show or hide Quick Ask")},
                                 {QStringLiteral("trigger_description"), QStringLiteral("Ctrl+Alt+Q")}}}};
        changed << QVariant::fromValue(QDBusObjectPath(session)) << QVariant::fromValue(now);
        QVERIFY(portalBus->send(changed));
        sendActivated(*portalBus, session, QStringLiteral("quick-ask"));
        QTRY_COMPARE(activated.size(), 2);

        // A flood is as many toggles as activations, no more.
        for (int i = 0; i < 50; ++i)
            sendActivated(*portalBus, session, QStringLiteral("quick-ask"));
        QTRY_COMPARE(activated.size(), 52);
        settle();
        QCOMPARE(activated.size(), 52);
    }

    void activationsNotOursAreIgnored_data()
    {
        QTest::addColumn<QString>("what");
        QTest::newRow("from another sender") << "sender";
        QTest::newRow("for another session") << "session";
        QTest::newRow("for another id") << "id";
    }
    void activationsNotOursAreIgnored()
    {
        QFETCH(QString, what);
        auto backend = boundBackend(QStringLiteral("optShift"));
        QSignalSpy activated(backend.get(), &GlobalShortcut::activated);
        const QString session = backend->session();
        const QString other = objectPath(QStringLiteral("session"), clientBus->baseService(), QStringLiteral("other"));
        sendActivated(what == QLatin1String("sender") ? *rogueBus : *portalBus,
                      what == QLatin1String("session") ? other : session,
                      what == QLatin1String("id") ? QStringLiteral("quick-ask-2") : QStringLiteral("quick-ask"));
        settle();
        QCOMPARE(activated.size(), 0);
        sendActivated(*portalBus, session, QStringLiteral("quick-ask"));
        QTRY_COMPARE(activated.size(), 1);
    }

    void answersFromAnotherSenderAreIgnored()
    {
        portal->holdAnswers = true;
        PortalGlobalShortcut backend(client(), portalBus->baseService());
        backend.bind(QStringLiteral("ctrl"));
        QTRY_COMPARE(portal->held.size(), 1);
        // Someone else answers first, naming a session of its choosing.
        const QString forged = objectPath(QStringLiteral("session"), rogueBus->baseService(), QStringLiteral("s"));
        QDBusMessage signal = QDBusMessage::createSignal(portal->held.at(0).request,
                                                         QStringLiteral("org.freedesktop.portal.Request"),
                                                         QStringLiteral("Response"));
        signal << uint(0) << QVariantMap{{QStringLiteral("session_handle"), forged}};
        QVERIFY(rogueBus->send(signal));
        settle();
        QCOMPARE(backend.session(), QString());
        QVERIFY(portal->binds.isEmpty());

        portal->answer(portal->held.takeFirst());
        QTRY_COMPARE(portal->binds.size(), 1);
        QCOMPARE(portal->binds.at(0).session, portal->sessions.at(0));
    }

    void aNewChoiceClosesTheOldSessionAndBindsTheNew()
    {
        auto backend = boundBackend(QStringLiteral("optShift"));
        QSignalSpy activated(backend.get(), &GlobalShortcut::activated);
        const QString first = backend->session();
        QVERIFY(backend->bind(QStringLiteral("ctrl")));
        QCOMPARE(backend->boundChoice(), QString());
        QTRY_COMPARE(backend->boundChoice(), QStringLiteral("ctrl"));
        QCOMPARE(portal->closes, QStringList{first});
        QCOMPARE(portal->sessions.size(), 2);
        const QString second = portal->sessions.at(1);
        QCOMPARE(backend->session(), second);
        QCOMPARE(portal->binds.size(), 2);
        QCOMPARE(portal->binds.at(1).session, second);
        QCOMPARE(portal->binds.at(1).trigger, QStringLiteral("CTRL+space"));

        sendActivated(*portalBus, first, QStringLiteral("quick-ask"));
        settle();
        QCOMPARE(activated.size(), 0);
        sendActivated(*portalBus, second, QStringLiteral("quick-ask"));
        QTRY_COMPARE(activated.size(), 1);
    }

    void offClosesAndBindsNothing()
    {
        auto backend = boundBackend(QStringLiteral("cmdShift"));
        QSignalSpy activated(backend.get(), &GlobalShortcut::activated);
        const QString session = backend->session();
        QVERIFY(backend->bind(QStringLiteral("off")));
        QCOMPARE(backend->boundChoice(), QString());
        QCOMPARE(backend->session(), QString());
        QTRY_COMPARE(portal->closes, QStringList{session});
        settle();
        QCOMPARE(portal->sessions.size(), 1);
        QCOMPARE(portal->binds.size(), 1);
        sendActivated(*portalBus, session, QStringLiteral("quick-ask"));
        settle();
        QCOMPARE(activated.size(), 0);
    }

    void aLateAnswerAfterTheChoiceChangedIsDropped()
    {
        portal->holdAnswers = true;
        PortalGlobalShortcut backend(client(), portalBus->baseService());
        backend.bind(QStringLiteral("optShift"));
        QTRY_COMPARE(portal->held.size(), 1);
        backend.bind(QStringLiteral("ctrl"));
        QTRY_COMPARE(portal->held.size(), 2);

        // The first session arrives after the choice moved on: nothing is bound in it, and it goes.
        portal->answer(portal->held.takeFirst());
        QTRY_COMPARE(portal->closes, QStringList{portal->sessions.at(0)});
        QVERIFY(portal->binds.isEmpty());
        QCOMPARE(backend.session(), QString());

        portal->answer(portal->held.takeFirst());
        QTRY_COMPARE(portal->held.size(), 1); // the bind's answer, held
        QCOMPARE(backend.session(), portal->sessions.at(1));
        QCOMPARE(portal->binds.size(), 1);
        QCOMPARE(portal->binds.at(0).session, portal->sessions.at(1));
        QCOMPARE(portal->binds.at(0).trigger, QStringLiteral("CTRL+space"));

        // The same for a bind answered after the next choice.
        const FakeShortcutsPortal::Held lateBind = portal->held.takeFirst();
        backend.bind(QStringLiteral("opt"));
        QTRY_COMPARE(portal->held.size(), 1);
        portal->answer(lateBind);
        settle();
        QCOMPARE(backend.boundChoice(), QString());
        portal->answer(portal->held.takeFirst());
        QTRY_COMPARE(portal->held.size(), 1);
        portal->answer(portal->held.takeFirst());
        QTRY_COMPARE(backend.boundChoice(), QStringLiteral("opt"));
        QCOMPARE(backend.session(), portal->sessions.at(2));
    }

    void aDeclinedBindHoldsNothing()
    {
        portal->holdAnswers = true;
        PortalGlobalShortcut backend(client(), portalBus->baseService());
        backend.bind(QStringLiteral("opt"));
        QTRY_COMPARE(portal->held.size(), 1);
        portal->answer(portal->held.takeFirst());
        QTRY_COMPARE(portal->held.size(), 1);
        portal->answer(portal->held.takeFirst(), 1); // the user said no
        QTRY_COMPARE(portal->closes, QStringList{portal->sessions.at(0)});
        QCOMPARE(backend.session(), QString());
        QCOMPARE(backend.boundChoice(), QString());
        // Refused, by the desktop rather than for a chord another program holds, and not to be
        // asked again until the choice changes.
        QVERIFY(backend.refused());
        QCOMPARE(backend.refusal(), GlobalShortcut::Refusal::notAllowed);
        QVERIFY(!backend.mayRetry());
        backend.bind(QStringLiteral("ctrl"));
        QVERIFY(!backend.refused());
    }

    // Where the portal will not hold the chord, an X11 session's grab takes over (here the
    // recording local shortcut stands for it); where nothing else can hold one, the refusal stands.
    void aDeclinedPortalFallsBackToTheLocalGrab_data()
    {
        QTest::addColumn<bool>("localGrab");
        QTest::newRow("X11 session") << true;
        QTest::newRow("no X11") << false;
    }
    void aDeclinedPortalFallsBackToTheLocalGrab()
    {
        QFETCH(bool, localGrab);
        portal->holdAnswers = true;
        QPointer<GlobalShortcutFake> local;
        int made = 0;
        DesktopGlobalShortcut shortcut(client(), [&](QObject *parent) {
            ++made;
            if (!localGrab)
                return createLocalGlobalShortcut(parent); // offscreen: one that holds nothing
            local = new GlobalShortcutFake(parent);
            return static_cast<GlobalShortcut *>(local.data());
        });
        QSignalSpy finished(&shortcut, &DesktopGlobalShortcut::probeFinished);
        shortcut.bind(QStringLiteral("ctrl"));
        QVERIFY(shortcut.probed() || finished.wait());
        QCOMPARE(shortcut.backend(), QStringLiteral("portal"));
        QTRY_COMPARE(portal->held.size(), 1);
        portal->answer(portal->held.takeFirst());
        QTRY_COMPARE(portal->held.size(), 1);
        portal->answer(portal->held.takeFirst(), 1); // the user said no
        if (localGrab) {
            QTRY_COMPARE(shortcut.backend(), QStringLiteral("fake"));
            QCOMPARE(made, 2);
            QCOMPARE(local->binds, QStringList{"ctrl"});
            QCOMPARE(shortcut.boundChoice(), QStringLiteral("ctrl"));
            QVERIFY(!shortcut.refused());
            // For good: a new choice goes to the grab, not to the portal.
            shortcut.bind(QStringLiteral("opt"));
            QCOMPARE(local->binds, (QStringList{"ctrl", "opt"}));
            QCOMPARE(portal->sessions.size(), 1);
        } else {
            QTRY_VERIFY(shortcut.refused());
            QCOMPARE(shortcut.refusal(), GlobalShortcut::Refusal::notAllowed);
            QCOMPARE(shortcut.backend(), QStringLiteral("portal"));
            QVERIFY(!shortcut.mayRetry());
            QCOMPARE(shortcut.boundChoice(), QString());
        }
    }

    void aNewPortalGetsTheChoiceAnew()
    {
        auto backend = boundBackend(QStringLiteral("optShift"));
        QSignalSpy activated(backend.get(), &GlobalShortcut::activated);
        const QString old = backend->session();
        // The portal restarts under another unique name; the old one's word counts no more.
        QVERIFY(portalBus->unregisterService(portalService));
        QTRY_COMPARE(backend->owner(), QString());
        QCOMPARE(backend->session(), QString());
        sendActivated(*portalBus, old, QStringLiteral("quick-ask"));
        settle();
        QCOMPARE(activated.size(), 0);

        QDBusConnection restarted = QDBusConnection::connectToBus(address, QStringLiteral("restarted"));
        FakeShortcutsPortal second(restarted);
        QVERIFY(restarted.registerVirtualObject(portalPath, &second, QDBusConnection::SubPath));
        QVERIFY(restarted.registerService(portalService));
        QTRY_COMPARE(backend->boundChoice(), QStringLiteral("optShift"));
        QCOMPARE(backend->owner(), restarted.baseService());
        QCOMPARE(second.binds.size(), 1);
        QCOMPARE(second.binds.at(0).trigger, QStringLiteral("ALT+SHIFT+space"));
        sendActivated(*portalBus, backend->session(), QStringLiteral("quick-ask"));
        settle();
        QCOMPARE(activated.size(), 0);
        sendActivated(restarted, backend->session(), QStringLiteral("quick-ask"));
        QTRY_COMPARE(activated.size(), 1);

        QVERIFY(restarted.unregisterService(portalService));
        restarted.unregisterObject(portalPath, QDBusConnection::UnregisterTree);
        QDBusConnection::disconnectFromBus(QStringLiteral("restarted"));
    }
};

QTEST_GUILESS_MAIN(TestPortalGlobalShortcut)
#include "tst_portalglobalshortcut.moc"
