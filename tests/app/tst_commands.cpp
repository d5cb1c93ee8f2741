// The main window's commands and the application around it: which commands are enabled in each
// phase, "Summarise Thread" only with a language model, "Search…" opening this window's palette,
// "Sign Out…" ending the session and its board stream, the update-channel rule, and the
// application's start (appearance, stores, windows).

#include "app/appstores.h"
#include "app/mainsplit.h"
#include "app/mainwindow.h"
#include "app/navigator.h"
#include "app/rootview.h"
#include "app/updatechannel.h"
#include "app/vantrelapp.h"
#include "devicejobs/devicejobstore.h"
#include "inbox/inboxstore.h"
#include "platform/badge.h"
#include "platform/preferences.h"
#include "ui/theme.h"

#include "appfixture.h"

#include <QAction>
#include <QJsonArray>
#include <QMenu>
#include <QMessageBox>

using namespace appfixture;
using SReply = standin::Reply;
using Phase = Session::Phase;
Q_DECLARE_METATYPE(standin::Reply)

class TestCommands : public QObject {
    Q_OBJECT
    Service service;
    Session *session = nullptr;
    Navigator *nav = nullptr;
    InboxStore *inbox = nullptr;
    AppStores *stores = nullptr;

    // Whether the windows' language model can summarise.
    bool model = false;

    std::unique_ptr<MacMainWindow> makeWindow()
    {
        AppServices services;
        services.languageModelAvailable = [this] { return model; };
        auto window = std::make_unique<MacMainWindow>(session, nav, stores, services);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        return window;
    }

    void signInToDemo()
    {
        Service::giveDemoCookie(session);
        wait(session->boot());
        QCOMPARE(session->phase(), Phase::ready);
    }

private slots:
    void initTestCase()
    {
        // The demo's later tool approval would move the badge and the board mid-test on a slow machine.
        standin::demo::laterApprovalMs = 600000;
        QVERIFY(service.start());
        // The menu's sign-out acts on the shared session, so these tests use it.
        session = Session::instance();
        nav = new Navigator(this);
        inbox = new InboxStore(session, this);
        stores = new AppStores(session, inbox, nullptr, this);
    }

    void init()
    {
        service.reset();
        model = false;
        session->cookieJar()->deleteCookiesFor(serviceOrigin());
        session->setPhase(Phase::loading);
    }

    void enablingByPhase_data()
    {
        QTest::addColumn<SReply>("me");
        QTest::addColumn<int>("phase");
        QTest::newRow("offline") << dropped() << int(Phase::offline);
        QTest::newRow("signed out") << SReply::error(401, "unauthorized") << int(Phase::signedOut);
        QTest::newRow("no organisation") << SReply::json(R"({"user":{"id":"u1","email":"a@b.test"}})") << int(Phase::noOrg);
        QTest::newRow("ready") << SReply::json("", 0) << int(Phase::ready);
    }

    void enablingByPhase()
    {
        QFETCH(SReply, me);
        QFETCH(int, phase);
        if (me.status)
            service.server.on("GET", "/auth/me", me);
        else
            Service::giveDemoCookie(session);

        auto window = makeWindow();
        // While loading nothing but the always-on commands is enabled.
        QCOMPARE(window->rootView()->shownPhase(), Phase::loading);
        QVERIFY(!window->signOutAction()->isEnabled());
        QVERIFY(!window->searchAction()->isEnabled());
        QVERIFY(window->checkForUpdatesAction()->isEnabled());

        QTRY_COMPARE(int(window->rootView()->shownPhase()), phase);
        const bool ready = Phase(phase) == Phase::ready;
        QCOMPARE(window->signOutAction()->isEnabled(), ready);
        QCOMPARE(window->searchAction()->isEnabled(), ready);
        QVERIFY(window->checkForUpdatesAction()->isEnabled());
        QVERIFY(window->settingsAction()->isEnabled());
        QCOMPARE(window->signOutAction()->text(), QStringLiteral("Sign Out\u2026"));
        QCOMPARE(window->checkForUpdatesAction()->text(), QStringLiteral("Check for Updates\u2026"));
        QCOMPARE(window->searchAction()->text(), QStringLiteral("Search\u2026"));
        QCOMPARE(window->searchAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_K));
        QVERIFY(window->goMenu()->actions().contains(window->searchAction()));
        QVERIFY(window->appMenu()->actions().contains(window->signOutAction()));
    }

    void summariseNeedsTheModel()
    {
        signInToDemo();
        auto window = makeWindow();
        QTRY_VERIFY(window->mainSplit());
        QVERIFY(!window->viewMenu()->actions().contains(window->summariseAction()));
        QVERIFY(!window->viewMenu()->menuAction()->isVisible());

        model = true;
        window->updateCommands();
        QVERIFY(window->viewMenu()->actions().contains(window->summariseAction()));
        QCOMPARE(window->summariseAction()->text(), QStringLiteral("Summarise Thread"));
        QCOMPARE(window->summariseAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_S));
        QVERIFY(!window->summariseAction()->isEnabled()); // no chat publishes the flag

        // A chat that publishes its flag enables the command, which sets the flag.
        QWidget *detail = window->mainSplit()->detail();
        detail->setProperty("summarise", false);
        window->updateCommands();
        QVERIFY(window->summariseAction()->isEnabled());
        window->summariseAction()->trigger();
        QCOMPARE(detail->property("summarise").toBool(), true);

        model = false;
        window->updateCommands();
        QVERIFY(!window->viewMenu()->actions().contains(window->summariseAction()));
    }

    void searchOpensThisWindowsPalette()
    {
        signInToDemo();
        auto window = makeWindow();
        auto other = makeWindow();
        QTRY_VERIFY(window->mainSplit() && other->mainSplit());
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        QTest::keyClick(window.get(), Qt::Key_K, Qt::ControlModifier);
        QVERIFY(window->mainSplit()->palette());
        QVERIFY(!other->mainSplit()->palette());
    }

    void signOutEndsTheSessionAndItsStream()
    {
        signInToDemo();
        auto window = makeWindow();
        QTRY_VERIFY(window->mainSplit());
        // The phase-keyed start loads the needs, shows their count and opens the board stream.
        QTRY_COMPARE(service.server.openStreams("board"), 1);
        // Two tool approvals, the access request, two questions and the mention.
        QTRY_COMPARE(Badge::instance()->count(), 6);

        window->signOutAction()->trigger();
        QTRY_COMPARE(session->phase(), Phase::signedOut);
        QCOMPARE(service.count("POST", "/auth/logout"), 1);
        QCOMPARE(window->rootView()->shownPhase(), Phase::signedOut);
        QVERIFY(!window->signOutAction()->isEnabled());
        QCOMPARE(Badge::instance()->count(), 0);
        QTRY_COMPARE(service.server.openStreams("board"), 0);
    }

    void aWindowThatIsNotPaintedStillStartsItsStores()
    {
        auto window = makeWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTRY_COMPARE(window->rootView()->shownPhase(), Phase::signedOut);
        // The start waits for the next picture, which a window with updates off never makes.
        window->setUpdatesEnabled(false);
        Service::giveDemoCookie(session);
        wait(session->boot());
        QCOMPARE(session->phase(), Phase::ready);
        QTRY_COMPARE(service.server.openStreams("board"), 1);
        window.reset();
        session->setPhase(Phase::loading);
        QTRY_COMPARE(service.server.openStreams("board"), 0);
    }

    void theFirstWindowTakesOverTheLaunchBoot()
    {
        std::unique_ptr<Session> fresh(service.newSession(QStringLiteral("launch")));
        Service::giveDemoCookie(fresh.get());
        service.server.clearRequests();
        {
            VantrelMacApp app(fresh.get(), nav);
            QVERIFY(fresh->launchBootRunning());
            MacMainWindow *window = app.openMainWindow();
            QTRY_VERIFY(window->mainSplit());
            QCOMPARE(service.count("GET", "/auth/me"), 1);
            // A second window asks again, as every root view does when it appears.
            MacMainWindow *second = app.openMainWindow();
            QTRY_COMPARE(service.count("GET", "/auth/me"), 2);
            QTRY_VERIFY(second->mainSplit());
            // Both sidebars finish loading before the store goes.
            QTRY_COMPARE(service.count("GET", "/api/me/prefs") >= 2 && fresh->api()->inFlight() == 0, true);
        }
        QTRY_COMPARE(service.server.openStreams("board"), 0);
    }

    void closingTheLastWindowEndsTheBoardStream()
    {
        signInToDemo();
        VantrelMacApp app(session, nav);
        // As with a tray entry: the app outlives its windows.
        qApp->setQuitOnLastWindowClosed(false);
        MacMainWindow *window = app.openMainWindow();
        QTRY_COMPARE(service.server.openStreams("board"), 1);
        MacMainWindow *second = app.openMainWindow();
        QTRY_VERIFY(second->mainSplit());

        // One window left still follows the board.
        second->close();
        QTRY_COMPARE(app.mainWindows().size(), 1);
        QTRY_COMPARE(service.server.openStreams("board"), 1);

        window->close();
        QTRY_COMPARE(app.mainWindows().size(), 0);
        QTRY_COMPARE(service.server.openStreams("board"), 0);

        QVERIFY(app.showMainWindow());
        QTRY_COMPARE(service.server.openStreams("board"), 1);
        for (MacMainWindow *w : app.mainWindows())
            delete w;
        QTRY_COMPARE(service.server.openStreams("board"), 0);
        qApp->setQuitOnLastWindowClosed(true);
    }

    // The stores run once per phase, not once per window: a second window neither reconnects the
    // board (which would forget the working bots and reload every list) nor registers again.
    void aSecondWindowLeavesTheBoardAlone()
    {
        signInToDemo();
        VantrelMacApp app(session, nav);
        MacMainWindow *first = app.openMainWindow();
        QTRY_VERIFY(first->mainSplit());
        QTRY_COMPARE(service.server.openStreams("board"), 1);
        // Settled: the device has registered and taken the demo's jobs, what the board's open
        // reloads has come in, and nothing else is on its way.
        QTRY_COMPARE_WITH_TIMEOUT(app.deviceJobs()->waitingJobs().size(), 2, 20000);
        QTRY_VERIFY(session->pending().isEmpty() && session->api()->inFlight() == 0);
        service.server.pushEvent("board", "presence", R"({"data":{"bot_id":"b-atlas","state":"working"}})");
        QTRY_VERIFY(session->workingBots().contains(QStringLiteral("b-atlas")));
        const int needsLoads = service.count("GET", "/api/inbox");
        const int registrations = service.count("POST", "/api/devices");
        const qint64 threads = session->threadsVersion();
        const qint64 bots = session->botsVersion();

        MacMainWindow *second = app.openMainWindow();
        QTRY_VERIFY(second->mainSplit());
        QTRY_VERIFY(session->api()->inFlight() == 0);
        QCOMPARE(service.count("GET", "/api/events?board=1"), 1);
        QCOMPARE(service.server.openStreams("board"), 1);
        QVERIFY(session->workingBots().contains(QStringLiteral("b-atlas")));
        QVERIFY(session->pending().isEmpty());
        QCOMPARE(service.count("GET", "/api/inbox"), needsLoads);
        QCOMPARE(service.count("POST", "/api/devices"), registrations);
        QCOMPARE(session->threadsVersion(), threads);
        QCOMPARE(session->botsVersion(), bots);

        delete second;
        delete first;
        QTRY_COMPARE(service.server.openStreams("board"), 0);
    }

    // The app's device-job store starts with its window: the device registers and the demo's echo
    // job, then its failing one, wait in the store for the user; signing out empties it.
    void theAppTakesDeviceJobs()
    {
        signInToDemo();
        VantrelMacApp app(session, nav);
        MacMainWindow *window = app.openMainWindow();
        DeviceJobStore *jobs = app.deviceJobs();
        QTRY_COMPARE(jobs->waitingJobs().size(), 2);
        QCOMPARE(jobs->waitingJobs().first().id, QString::fromLatin1(standin::demo::echoJob));
        QCOMPARE(jobs->waitingJobs().last().id, QString::fromLatin1(standin::demo::failingJob));
        QCOMPARE(service.count("POST", "/api/devices"), 1);
        wait(session->signOut());
        QVERIFY(jobs->jobs().isEmpty());
        delete window;
        QTRY_COMPARE(service.server.openStreams("board"), 0);
    }

    void updateChannels_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<bool>("beta");
        QTest::newRow("beta") << QJsonValue(QStringLiteral("beta")) << true;
        QTest::newRow("letter case") << QJsonValue(QStringLiteral("Beta")) << false;
        QTest::newRow("spaces") << QJsonValue(QStringLiteral(" beta ")) << false;
        QTest::newRow("production") << QJsonValue(QStringLiteral("production")) << false;
        QTest::newRow("not text") << QJsonValue(QJsonArray{QStringLiteral("beta")}) << false;
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << false;
    }

    void updateChannels()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(bool, beta);
        Preferences prefs(service.home.filePath(QStringLiteral("channel.json")));
        if (stored.isUndefined())
            prefs.remove(QStringLiteral("updateChannel"));
        else
            prefs.setValue(QStringLiteral("updateChannel"), stored);
        const QSet<QString> expected = beta ? QSet<QString>{QStringLiteral("beta")} : QSet<QString>{};
        QCOMPARE(UpdateChannel::allowedChannels(prefs), expected);

        int checks = 0;
        AppServices services;
        services.checkForUpdates = [&] { ++checks; };
        MacMainWindow window(session, nav, stores, services);
        window.checkForUpdatesAction()->trigger();
        QCOMPARE(checks, 1);
    }

    void checkingWithoutAFeedSaysSo()
    {
        MacMainWindow window(session, nav, stores);
        window.show();
        window.checkForUpdatesAction()->trigger();
        QMessageBox *box = nullptr;
        QTRY_VERIFY((box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget())));
        QCOMPARE(box->text(), QStringLiteral("This build of Vantrel has no update feed to check."));
        box->accept();
    }

    void applicationStart()
    {
        Preferences::instance()->setValue(QStringLiteral("theme"), QStringLiteral("dark"));
        {
            VantrelMacApp app(session, nav);
            QCOMPARE(VantrelMacApp::instance(), &app);
            QCOMPARE(Theme::side(), Theme::Side::Dark);
            // No desktop tray here: no tray entry, and closing the last window quits.
            QVERIFY(!app.tray());
            QVERIFY(qApp->quitOnLastWindowClosed());
            QCOMPARE(app.inbox(), app.inbox());

            MacMainWindow *window = app.openMainWindow();
            QCOMPARE(window->objectName(), QStringLiteral("main"));
            QCOMPARE(window->minimumSize(), QSize(960, 640));
            QCOMPARE(app.mainWindows().size(), 1);
            window->settingsAction()->trigger();
            QVERIFY(app.settingsWindow());
            QCOMPARE(app.settingsWindow()->windowTitle(), QStringLiteral("Settings"));
            QVERIFY(app.settingsWindow()->isVisible());
            QCOMPARE(app.showSettings(), app.settingsWindow()); // one settings window

            window->close();
            QTRY_COMPARE(app.mainWindows().size(), 0);
            QVERIFY(app.showMainWindow());
            QCOMPARE(app.mainWindows().size(), 1);
        }
        QVERIFY(!VantrelMacApp::instance());
        Preferences::instance()->setValue(QStringLiteral("theme"), QStringLiteral("light"));
        Theme::applyAppearance(QStringLiteral("light"));
    }
};

QTEST_MAIN(TestCommands)
#include "tst_commands.moc"
