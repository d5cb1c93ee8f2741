// The main window's commands and the application around it: the menus as desktops lay them out,
// which commands are enabled in each phase, the Edit commands on the focused field, "Bot Info"
// opening the chat's sheet, "Summarise Thread" only with a language model, "Search…" opening this
// window's palette,
// "Sign Out…" ending the session and its board stream, a closed window's late boot leaving the next
// sign-in alone, the update-channel rule, and the application's start (appearance, stores, windows).

#include "app/appstores.h"
#include "app/mainsplit.h"
#include "app/mainwindow.h"
#include "app/navigator.h"
#include "app/rootview.h"
#include "app/signinview.h"
#include "app/updatechannel.h"
#include "app/vantrelapp.h"
#include "devicejobs/devicejobstore.h"
#include "devicejobs/jobcards.h"
#include "inbox/inboxstore.h"
#include "platform/badge.h"
#include "platform/preferences.h"
#include "platform/timescale.h"
#include "ui/theme.h"

#include "appfixture.h"
#include "chat/macbotinfo.h"
#include "chat/macchatview.h"
#include "support/answergate.h"
#include "support/testsupport.h"

#include <QAction>
#include <QClipboard>
#include <QJsonArray>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QScopeGuard>
#include <QScreen>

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

    std::unique_ptr<MainWindow> makeWindow()
    {
        AppServices services;
        services.languageModelAvailable = [this] { return model; };
        auto window = std::make_unique<MainWindow>(session, nav, stores, services);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        return window;
    }

    void signInToDemo()
    {
        Service::giveDemoCookie(session);
        wait(session->account()->boot());
        QCOMPARE(session->phase(), Phase::ready);
    }

    // Nothing of an earlier test is on its way: its windows are gone, and every request they or
    // the session made has had its answer, every stream has closed and no launch boot waits.
    bool settled() const
    {
        deliverQueued();
        return session->api()->inFlight() == 0 && !session->account()->launchBootRunning()
               && service.server.openStreams() == 0;
    }

private slots:
    void initTestCase()
    {
        // The demo's later tool approval would move the badge and the board mid-test on a slow machine.
        standin::demo::laterApprovalMs = 600000;
        QVERIFY(service.start());
        // A session that lives as long as the process, as the app's does: a window's launch boot
        // waits on it to the end.
        session = Session::instance();
        nav = new Navigator(this);
        inbox = new InboxStore(session, this);
        stores = new AppStores(session, inbox, nullptr, this);
    }

    void init()
    {
        // The session lives on from test to test: an answer still on its way would land in this
        // one, from a stand-in scripted for the last, or after this test's sign-in.
        QTRY_VERIFY_WITH_TIMEOUT(settled(), 20000);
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
        QTest::newRow("no organisation") << SReply::json(R"({"user":{"id":"u1","email":"a@b.test"}})")
                                         << int(Phase::noOrg);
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

        QVERIFY(!window->newChatAction()->isEnabled());

        QTRY_COMPARE(int(window->rootView()->shownPhase()), phase);
        const bool ready = Phase(phase) == Phase::ready;
        QCOMPARE(window->signOutAction()->isEnabled(), ready);
        QCOMPARE(window->searchAction()->isEnabled(), ready);
        QCOMPARE(window->newChatAction()->isEnabled(), ready);
        QVERIFY(!window->botInfoAction()->isEnabled()); // no chat is open
        QVERIFY(window->quitAction()->isEnabled());
        QVERIFY(window->checkForUpdatesAction()->isEnabled());
        QVERIFY(window->settingsAction()->isEnabled());
        QCOMPARE(window->signOutAction()->text(), QStringLiteral("Sign Out\u2026"));
        QCOMPARE(window->checkForUpdatesAction()->text(), QStringLiteral("Check for Updates\u2026"));
        QCOMPARE(window->searchAction()->text(), QStringLiteral("Search\u2026"));
        QCOMPARE(window->searchAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_K));
        QVERIFY(window->goMenu()->actions().contains(window->searchAction()));
        QVERIFY(window->fileMenu()->actions().contains(window->signOutAction()));
    }

    // File and Edit as desktops have them, no menu named after the app, and every shortcut the
    // window answers to named in a menu.
    void menusFollowTheDesktop()
    {
        auto window = makeWindow();
        QStringList titles;
        for (QAction *menu : window->menuBar()->actions())
            if (menu->isVisible())
                titles << menu->text();
        QCOMPARE(titles, (QStringList{"&File", "&Edit", "&View", "&Go"}));

        const auto items = [](QMenu *menu) {
            QStringList out;
            for (QAction *a : menu->actions())
                out << (a->isSeparator() ? QStringLiteral("-") : a->text());
            return out;
        };
        QCOMPARE(items(window->fileMenu()), (QStringList{"New Chat", "-", "Settings\u2026", "Check for Updates\u2026",
                                                         "-", "Sign Out\u2026", "-", "Quit"}));
        QCOMPARE(window->newChatAction()->shortcut(), QKeySequence(QKeySequence::New));
        const QKeySequence quit = QKeySequence(QKeySequence::Quit).isEmpty() ? QKeySequence(Qt::CTRL | Qt::Key_Q)
                                                                             : QKeySequence(QKeySequence::Quit);
        QCOMPARE(window->quitAction()->shortcut(), quit);
        QCOMPARE(items(window->editMenu()),
                 (QStringList{"Undo", "Redo", "-", "Cut", "Copy", "Paste", "-", "Select All"}));
        const QList<std::pair<QAction *, QKeySequence::StandardKey>> keys{
            {window->undoAction(), QKeySequence::Undo},   {window->redoAction(), QKeySequence::Redo},
            {window->cutAction(), QKeySequence::Cut},     {window->copyAction(), QKeySequence::Copy},
            {window->pasteAction(), QKeySequence::Paste}, {window->selectAllAction(), QKeySequence::SelectAll}};
        for (const auto &[action, key] : keys)
            QCOMPARE(action->shortcut(), QKeySequence(key));
        QVERIFY(window->viewMenu()->actions().contains(window->botInfoAction()));
        QCOMPARE(window->botInfoAction()->text(), QStringLiteral("Bot Info"));
        QCOMPARE(window->botInfoAction()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_I));

        // What a user sees of the two new menus.
        for (QMenu *menu : {window->fileMenu(), window->editMenu()}) {
            menu->popup(window->mapToGlobal(QPoint(10, 10)));
            QVERIFY(QTest::qWaitForWindowExposed(menu));
            const QString name = menu == window->fileMenu() ? QStringLiteral("file") : QStringLiteral("edit");
            QVERIFY(menu->grab().save(
                QDir(testsupport::artifactsDir()).filePath(QStringLiteral("menus-%1.png").arg(name))));
            menu->hide();
        }
    }

    // The Edit commands act on the field that has focus, as far as it can take them, and never
    // copy a password out.
    void editActsOnTheFocusedField()
    {
        auto window = makeWindow();
        QTRY_COMPARE(window->rootView()->shownPhase(), Phase::signedOut);
        auto *signIn = window->findChild<MacSignInView *>();
        QVERIFY(signIn);
        QLineEdit *email = signIn->emailField();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        email->setFocus();
        QTRY_VERIFY(email->hasFocus());
        email->clear();
        window->updateEditCommands();
        QVERIFY(!window->undoAction()->isEnabled());
        QVERIFY(!window->copyAction()->isEnabled());
        QVERIFY(!window->selectAllAction()->isEnabled());

        QTest::keyClicks(email, QStringLiteral("demo@vantrel.test"));
        window->editMenu()->aboutToShow();
        QVERIFY(window->undoAction()->isEnabled());
        QVERIFY(!window->cutAction()->isEnabled()); // nothing selected
        window->selectAllAction()->trigger();
        QCOMPARE(email->selectedText(), QStringLiteral("demo@vantrel.test"));
        QVERIFY(window->copyAction()->isEnabled() && window->cutAction()->isEnabled());
        window->copyAction()->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("demo@vantrel.test"));
        window->cutAction()->trigger();
        QCOMPARE(email->text(), QString());
        QVERIFY(window->pasteAction()->isEnabled());
        window->undoAction()->trigger();
        QCOMPARE(email->text(), QStringLiteral("demo@vantrel.test"));
        QVERIFY(window->redoAction()->isEnabled());
        window->redoAction()->trigger();
        QCOMPARE(email->text(), QString());
        window->pasteAction()->trigger();
        QCOMPARE(email->text(), QStringLiteral("demo@vantrel.test"));

        // A password field selects but neither copies nor cuts.
        QLineEdit *password = signIn->passwordField();
        password->setFocus();
        QTRY_VERIFY(password->hasFocus());
        QTest::keyClicks(password, QStringLiteral("secret"));
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
        window->editMenu()->aboutToShow();
        window->selectAllAction()->trigger();
        QVERIFY(password->hasSelectedText());
        QVERIFY(!window->copyAction()->isEnabled());
        QVERIFY(!window->cutAction()->isEnabled());
        window->copyAction()->trigger();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
        password->clear();

        // Away from any field, nothing is enabled.
        window->rootView()->setFocus();
        QTRY_VERIFY(!password->hasFocus());
        window->updateEditCommands();
        for (QAction *a : {window->undoAction(), window->redoAction(), window->cutAction(), window->copyAction(),
                           window->pasteAction(), window->selectAllAction()})
            QVERIFY2(!a->isEnabled(), qPrintable(a->text()));
    }

    void botInfoOpensTheChatsSheet()
    {
        signInToDemo();
        auto window = makeWindow();
        QTRY_VERIFY(window->mainSplit());
        QVERIFY(!window->botInfoAction()->isEnabled());
        nav->setSelection(MacSelection::bot(QStringLiteral("b-atlas")));
        MacChatView *chat = nullptr;
        QTRY_VERIFY((chat = qobject_cast<MacChatView *>(window->mainSplit()->detail())) && chat->conversation()->bot());
        window->viewMenu()->aboutToShow();
        QVERIFY(window->botInfoAction()->isEnabled());
        window->botInfoAction()->trigger();
        QVERIFY(chat->showInfo());
        MacBotInfo *sheet = nullptr;
        QTRY_VERIFY((sheet = window->findChild<MacBotInfo *>()) && sheet->isVisible());
        sheet->close();
        QTRY_VERIFY(!chat->showInfo());
        nav->setSelection(std::nullopt);
        QTRY_VERIFY(!qobject_cast<MacChatView *>(window->mainSplit()->detail()));
        QVERIFY(!window->botInfoAction()->isEnabled());
    }

    void summariseNeedsTheModel()
    {
        signInToDemo();
        auto window = makeWindow();
        QTRY_VERIFY(window->mainSplit());
        QVERIFY(!window->viewMenu()->actions().contains(window->summariseAction()));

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

    // A window that asked who is signed in goes before the answer comes; the next sign-in keeps
    // its session whatever that late answer says (signed out, or an answer from a stand-in
    // scripted for something else).
    void aClosedWindowsLateBootLeavesTheNextSignInAlone_data()
    {
        QTest::addColumn<SReply>("answer");
        QTest::newRow("401") << SReply::error(401, "unauthorized");
        QTest::newRow("no user") << SReply::json("{}");
        QTest::newRow("404") << SReply::error(404, "not found");
    }
    void aClosedWindowsLateBootLeavesTheNextSignInAlone()
    {
        QFETCH(SReply, answer);
        const auto gate = testsupport::closedGate();
        const auto release = qScopeGuard([gate] { gate->open(); });
        service.server.on("GET", "/auth/me", testsupport::heldBy(gate, answer));
        makeWindow().reset();
        QTRY_VERIFY(gate->reached());

        // The stand-in is the demo again, as for the next test, and the next sign-in follows.
        service.reset();
        signInToDemo();
        gate->open();
        QTRY_VERIFY(gate->answered() && session->api()->inFlight() == 0);
        QCOMPARE(session->phase(), Phase::ready);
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
        wait(session->account()->boot());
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
            QVERIFY(fresh->account()->launchBootRunning());
            MainWindow *window = app.openMainWindow();
            QTRY_VERIFY(window->mainSplit());
            QCOMPARE(service.count("GET", "/auth/me"), 1);
            // A second window asks again, as every root view does when it appears.
            MainWindow *second = app.openMainWindow();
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
        MainWindow *window = app.openMainWindow();
        QTRY_COMPARE(service.server.openStreams("board"), 1);
        MainWindow *second = app.openMainWindow();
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
        for (MainWindow *w : app.mainWindows())
            delete w;
        QTRY_COMPARE(service.server.openStreams("board"), 0);
        qApp->setQuitOnLastWindowClosed(true);
    }

    // The stores run once per phase, not once per window: a second window neither reconnects the
    // board (which would forget the working bots and reload every list) nor registers again.
    void aSecondWindowLeavesTheBoardAlone()
    {
        // At the fixture's pace the registration's renewal comes every 3 s, which a loaded machine
        // takes for this test; at full pace it is minutes away.
        timescale::setFactor(1);
        const auto pace = qScopeGuard([] { timescale::setFactor(0.01); });
        signInToDemo();
        VantrelMacApp app(session, nav);
        MainWindow *first = app.openMainWindow();
        QTRY_VERIFY(first->mainSplit());
        QTRY_COMPARE(service.server.openStreams("board"), 1);
        // Settled: the device has registered and taken the demo's jobs, what the board's open
        // reloads has come in, and nothing else is on its way.
        QTRY_COMPARE_WITH_TIMEOUT(app.deviceJobs()->waitingJobs().size(), 2, 20000);
        QTRY_VERIFY(session->board()->pending().isEmpty() && session->api()->inFlight() == 0);
        service.server.pushEvent("board", "presence", R"({"data":{"bot_id":"b-atlas","state":"working"}})");
        QTRY_VERIFY(session->board()->workingBots().contains(QStringLiteral("b-atlas")));
        const int needsLoads = service.count("GET", "/api/inbox");
        const int registrations = service.count("POST", "/api/devices");
        const qint64 threads = session->board()->threadsVersion();
        const qint64 bots = session->board()->botsVersion();

        MainWindow *second = app.openMainWindow();
        QTRY_VERIFY(second->mainSplit());
        QTRY_VERIFY(session->api()->inFlight() == 0);
        QCOMPARE(service.count("GET", "/api/events?board=1"), 1);
        QCOMPARE(service.server.openStreams("board"), 1);
        QVERIFY(session->board()->workingBots().contains(QStringLiteral("b-atlas")));
        QVERIFY(session->board()->pending().isEmpty());
        QCOMPARE(service.count("GET", "/api/inbox"), needsLoads);
        QCOMPARE(service.count("POST", "/api/devices"), registrations);
        QCOMPARE(session->board()->threadsVersion(), threads);
        QCOMPARE(session->board()->botsVersion(), bots);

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
        MainWindow *window = app.openMainWindow();
        DeviceJobStore *jobs = app.deviceJobs();
        QTRY_COMPARE(jobs->waitingJobs().size(), 2);
        QCOMPARE(jobs->waitingJobs().first().id, QString::fromLatin1(standin::demo::echoJob));
        QCOMPARE(jobs->waitingJobs().last().id, QString::fromLatin1(standin::demo::failingJob));
        QCOMPARE(service.count("POST", "/api/devices"), 1);
        wait(session->account()->signOut());
        QVERIFY(jobs->jobs().isEmpty());
        delete window;
        QTRY_COMPARE(service.server.openStreams("board"), 0);
    }

    // Show on a device job's notification brings a window forward at the job's chat, where its
    // card is: the chat of its thread, or for a job of no thread a new chat of its bot.
    void showingADeviceJobOpensItsChat()
    {
        signInToDemo();
        VantrelMacApp app(session, nav);
        MainWindow *window = app.openMainWindow();
        DeviceJobStore *jobs = app.deviceJobs();
        QTRY_COMPARE(jobs->waitingJobs().size(), 2);
        const DeviceJob echo = jobs->waitingJobs().first();
        QVERIFY(echo.botId && echo.threadId);
        QVERIFY(!window->mainSplit()->opened());
        emit jobs->showRequested(JobKey{JobKind::shell, echo.id});
        QCOMPARE(app.mainWindows(), QList<MainWindow *>{window});
        QVERIFY(window->mainSplit()->opened());
        QCOMPARE(*window->mainSplit()->opened(), (MainSplit::Opened{*echo.botId, *echo.threadId}));
        QCOMPARE(nav->selection(), std::optional<MacSelection>(MacSelection::bot(*echo.botId)));

        const DeviceJob failing = jobs->waitingJobs().last();
        QVERIFY(failing.botId && !failing.threadId);
        emit jobs->showRequested(JobKey{JobKind::shell, failing.id});
        QVERIFY(!window->mainSplit()->opened());
        QVERIFY(window->mainSplit()->newThread());
        QCOMPARE(nav->selection(), std::optional<MacSelection>(MacSelection::bot(*failing.botId)));
        auto *chat = qobject_cast<MacChatView *>(window->mainSplit()->detail());
        QVERIFY(chat);
        QVERIFY(!chat->conversation()->thread());
        auto *cards = chat->findChild<DeviceJobCards *>();
        QVERIFY(cards);
        QTRY_VERIFY(cards->card(failing.id));
        // Asked again while that chat is shown, it stays in it.
        const std::optional<QUuid> newChat = window->mainSplit()->newThread();
        emit jobs->showRequested(JobKey{JobKind::shell, failing.id});
        QCOMPARE(window->mainSplit()->newThread(), newChat);
        QCOMPARE(window->mainSplit()->detail(), chat);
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
        MainWindow window(session, nav, stores, services);
        window.checkForUpdatesAction()->trigger();
        QCOMPARE(checks, 1);
    }

    void checkingWithoutAFeedSaysSo()
    {
        MainWindow window(session, nav, stores);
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

            MainWindow *window = app.openMainWindow();
            QCOMPARE(window->objectName(), QStringLiteral("main"));
            // At most the screen (the offscreen one here is smaller).
            QCOMPARE(window->minimumSize(), QSize(960, 640).boundedTo(window->screen()->availableGeometry().size()));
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
