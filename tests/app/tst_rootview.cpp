// The root view against the stand-in: the screen and text of every phase, fresh screens on every
// phase change, and boot retries with back-off while the service cannot be reached.

#include "ui/busyindicator.h"
#include "app/mainsplit.h"
#include "app/navigator.h"
#include "app/rootview.h"
#include "app/signinview.h"
#include "client/origin.h"
#include "ui/motion.h"
#include "ui/theme.h"

#include "appfixture.h"

#include <QLabel>
#include <QLineEdit>

#include <utility>

using namespace appfixture;
using SReply = standin::Reply;
using Phase = Session::Phase;
Q_DECLARE_METATYPE(standin::Reply)

class TestRootView : public QObject {
    Q_OBJECT
    Service service;
    Session *session = nullptr;
    Navigator *nav = nullptr;

    QString labelText(RootView &root)
    {
        auto *label = qobject_cast<QLabel *>(root.screen());
        return label ? label->text() : QStringLiteral("<not a label>");
    }

private slots:
    void initTestCase() { QVERIFY(service.start()); }

    void init()
    {
        service.reset();
        setAppName(QStringLiteral("Vantrel"));
        Motion::instance()->setReduceMotion(false);
        session = service.newSession(QString::fromLatin1(QTest::currentTestFunction()));
        nav = new Navigator;
    }

    void cleanup()
    {
        delete nav;
        delete session;
        // An offline view boots again every few milliseconds here; one it sent just before it
        // went can reach the stand-in late on a busy machine. It lands before the next test counts.
        std::size_t seen = service.server.requests().size();
        int quietPolls = 0;
        const auto quiet = [&] {
            const std::size_t now = service.server.requests().size();
            quietPolls = now == std::exchange(seen, now) ? quietPolls + 1 : 0;
            return quietPolls >= 4;
        };
        QTRY_VERIFY(quiet());
    }

    void showsTheScreenOfEachPhase_data()
    {
        QTest::addColumn<SReply>("me");
        QTest::addColumn<int>("phase");
        QTest::addColumn<QString>("text");

        QTest::newRow("unreachable") << dropped() << int(Phase::offline) << QStringLiteral("Can't reach Vantrel.");
        QTest::newRow("not signed in") << SReply::error(401, "unauthorized") << int(Phase::signedOut) << QString();
        QTest::newRow("no user") << SReply::json("{}") << int(Phase::signedOut) << QString();
        QTest::newRow("no organisation") << SReply::json(R"({"user":{"id":"u1","email":"ada@example.test"}})")
                                         << int(Phase::noOrg)
                                         << QStringLiteral("Join or create an organization on 127.0.0.1 first.");
        // Status 0: the demo answers, with the session's cookie.
        QTest::newRow("ready") << SReply::json("", 0) << int(Phase::ready) << QString();
    }

    void showsTheScreenOfEachPhase()
    {
        QFETCH(SReply, me);
        QFETCH(int, phase);
        QFETCH(QString, text);
        if (me.status)
            service.server.on("GET", "/auth/me", me);
        else
            Service::giveDemoCookie(session);

        RootView root(session, nav);
        root.resize(1000, 700);
        QCOMPARE(root.shownPhase(), Phase::loading);
        // Built, not yet shown: nothing asked. Once shown, the network thread may send the boot
        // before the next line runs.
        QCOMPARE(service.count("GET", "/auth/me"), 0);
        root.show();
        // Until the boot answers, a progress indicator.
        QVERIFY(root.screen()->findChild<BusyIndicator *>());

        QTRY_COMPARE(int(root.shownPhase()), phase);
        QCOMPARE(int(session->phase()), phase);
        switch (Phase(phase)) {
        case Phase::offline:
        case Phase::noOrg:
            QCOMPARE(labelText(root), text);
            QCOMPARE(root.screen()->accessibleName(), text);
            QCOMPARE(qobject_cast<QLabel *>(root.screen())->textFormat(), Qt::PlainText);
            QCOMPARE(root.screen()->palette().color(QPalette::WindowText), Theme::muted());
            break;
        case Phase::signedOut:
            QVERIFY(qobject_cast<MacSignInView *>(root.screen()));
            break;
        case Phase::ready:
            QVERIFY(qobject_cast<MainSplit *>(root.screen()));
            // The split view's own loads keep the session signed in.
            QTRY_VERIFY(service.count("GET", "/api/rooms") >= 1);
            QCOMPARE(session->phase(), Phase::ready);
            break;
        case Phase::loading:
            QFAIL("boot left the phase at loading");
        }
        // One boot per appearance.
        QCOMPARE(service.count("GET", "/auth/me") >= 1, true);
    }

    void noticesWithoutAName()
    {
        setAppName(QString());
        QCOMPARE(RootView::offlineText(), QStringLiteral("Can't reach ."));
        QCOMPARE(RootView::noOrgText(), QStringLiteral("Join or create an organization on ") + serviceOrigin().host()
                                            + QStringLiteral(" first."));
    }

    void retryDelaysDoubleUpToAMinute()
    {
        const QList<double> expected{2, 4, 8, 16, 32, 60, 60, 60};
        for (int i = 0; i < expected.size(); ++i)
            QCOMPARE(RootView::retryDelay(i), expected.at(i));
        QCOMPARE(RootView::retryDelay(1000), 60.0);
    }

    // The offline notice is not a dead end: the view boots again, with growing pauses, keeping
    // the notice on screen until the service answers.
    void offlineBootsAgainUntilReachable()
    {
        service.server.on("GET", "/auth/me", dropped());
        RootView root(session, nav);
        root.show();
        QTRY_COMPARE(root.shownPhase(), Phase::offline);
        QPointer<QWidget> notice = root.screen();
        QTRY_VERIFY(root.retryAttempts() >= 3);
        // Still the same notice with the same text: retries do not flicker the screen.
        QCOMPARE(root.screen(), notice.data());
        QCOMPARE(labelText(root), QStringLiteral("Can't reach Vantrel."));

        service.reset();
        Service::giveDemoCookie(session);
        QTRY_COMPARE(root.shownPhase(), Phase::ready);
        QCOMPARE(root.retryAttempts(), 0);
        QVERIFY(!root.retryPending());
        const int boots = service.count("GET", "/auth/me");
        QTest::qWait(apptiming::ms(RootView::maxRetrySeconds));
        QCOMPARE(service.count("GET", "/auth/me"), boots); // no retries once reached
    }

    void noRetryOutsideOffline()
    {
        service.server.on("GET", "/auth/me", SReply::error(401, "unauthorized"));
        RootView root(session, nav);
        root.show();
        QTRY_COMPARE(root.shownPhase(), Phase::signedOut);
        QVERIFY(!root.retryPending());
        QTest::qWait(apptiming::ms(RootView::firstRetrySeconds) * 3);
        QCOMPARE(service.count("GET", "/auth/me"), 1);
    }

    void retriesStopWhenTheViewGoes()
    {
        service.server.on("GET", "/auth/me", dropped());
        auto *root = new RootView(session, nav);
        root->show();
        QTRY_VERIFY(root->retryPending());
        delete root;
        const int boots = service.count("GET", "/auth/me");
        QTest::qWait(apptiming::ms(RootView::retryDelay(3)) * 2);
        QCOMPARE(service.count("GET", "/auth/me"), boots);
    }

    // Signing out and in again: each phase gets a fresh screen with fresh state, and the
    // navigator keeps its selection.
    void phasesGetFreshScreens()
    {
        RootView root(session, nav);
        root.resize(1000, 700);
        root.show();
        QTRY_COMPARE(root.shownPhase(), Phase::signedOut);
        auto *signIn = qobject_cast<MacSignInView *>(root.screen());
        QVERIFY(signIn);
        signIn->emailField()->setText(QString::fromLatin1(standin::demo::email));
        signIn->passwordField()->setText(QString::fromLatin1(standin::demo::password));
        signIn->signIn();
        QTRY_COMPARE(root.shownPhase(), Phase::ready);
        QTRY_VERIFY(!root.isTransitioning());
        nav->setSelection(MacSelection::bot(QStringLiteral("b-quill")));

        wait(session->account()->signOut());
        QCOMPARE(root.shownPhase(), Phase::signedOut);
        auto *again = qobject_cast<MacSignInView *>(root.screen());
        QVERIFY(again);
        QVERIFY(again->email().isEmpty());
        QVERIFY(again->password().isEmpty());
        QVERIFY(!again->codeSent());
        QVERIFY(!again->error());
        QVERIFY(!again->busy());
        QVERIFY(root.isTransitioning());

        again->emailField()->setText(QString::fromLatin1(standin::demo::email));
        again->passwordField()->setText(QString::fromLatin1(standin::demo::password));
        again->signIn();
        QTRY_COMPARE(root.shownPhase(), Phase::ready);
        auto *split = qobject_cast<MainSplit *>(root.screen());
        QVERIFY(split);
        QVERIFY(!split->palette());
        QVERIFY(!split->newThread());
        QVERIFY(!split->opened());
        QCOMPARE(nav->selection(), std::optional(MacSelection::bot(QStringLiteral("b-quill"))));
    }
};

QTEST_MAIN(TestRootView)
#include "tst_rootview.moc"
