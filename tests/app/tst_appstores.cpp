// When the app's stores (the needs, the board, the device registration) start for a signed-in
// session: after a window's picture taken once the sidebar's lists are in, or through the bound
// for a window that never reports one; never after a sign-out, another phase or the last window
// going; never twice.

#include "app/appstores.h"
#include "app/mainsplit.h"
#include "app/mainwindow.h"
#include "app/navigator.h"
#include "app/rootview.h"
#include "app/sidebarview.h"
#include "devicejobs/devicejobstore.h"
#include "inbox/inboxstore.h"
#include "platform/timescale.h"
#include "session/directory.h"

#include "appfixture.h"
#include "support/answergate.h"

#include <QSignalSpy>

#include <functional>
#include <memory>

using namespace appfixture;
using testsupport::AnswerGate;
using SReply = standin::Reply;

namespace {

const std::string botsPath = "/api/bots";
const std::string roomsPath = "/api/rooms";
const std::string botsBody =
    R"([{"id":"b-one","name":"One","role":"Helper","pinned":false,"color":"bleu","shape":"idle"}])";
const std::string roomsBody = R"([{"id":"r-one","name":"Room One","bots":[]}])";

// Long enough that only a picture or a cancel decides, however slow the run.
constexpr int heldBackMs = 600'000;

} // namespace

class TestAppStores : public QObject {
    Q_OBJECT
    Service service;
    Session *session = nullptr;
    InboxStore *inbox = nullptr;
    DeviceJobStore *jobs = nullptr;
    AppStores *stores = nullptr;
    std::shared_ptr<AnswerGate> gate;
    std::function<void()> onPicture;

    int needsLoads() const { return service.count("GET", "/api/inbox"); }
    int registrations() const { return service.count("POST", "/api/devices"); }
    int boards() const
    {
        int n = 0;
        for (const standin::Request &r : service.server.requests("GET", "/api/events"))
            n += r.params.count("board") > 0 ? 1 : 0;
        return n;
    }
    int started() const { return needsLoads() + registrations() + boards(); }

    // The two lists, one of them (or none) held at the gate until it opens.
    void serveLists(const std::string &held)
    {
        for (const auto &[path, body] : {std::pair(botsPath, botsBody), std::pair(roomsPath, roomsBody)}) {
            if (path == held)
                service.server.on("GET", path, [g = gate, b = body](const standin::Request &) {
                    g->pass();
                    return SReply::json(b);
                });
            else
                service.server.on("GET", path, SReply::json(body));
        }
    }

    std::unique_ptr<MainWindow> makeWindow(Navigator *nav)
    {
        auto window = std::make_unique<MainWindow>(session, nav, stores);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->resize(1100, 700);
        window->show();
        return window;
    }

    static SidebarView *sidebarOf(MainWindow &window)
    {
        return window.mainSplit() ? qobject_cast<SidebarView *>(window.mainSplit()->sidebar()) : nullptr;
    }
    static bool showsLists(MainWindow &window)
    {
        SidebarView *sidebar = sidebarOf(window);
        return sidebar && !sidebar->model()->bots().isEmpty() && !sidebar->model()->rooms().isEmpty();
    }
    // Signed in, the list that is not held on screen, and a picture of that taken.
    void signedInWithOneList(MainWindow &window, const std::string &held)
    {
        QTRY_COMPARE(session->phase(), Session::Phase::ready);
        QTRY_COMPARE(service.count("GET", held), 1);
        QTRY_VERIFY(sidebarOf(window));
        if (held == roomsPath)
            QTRY_VERIFY(!sidebarOf(window)->model()->bots().isEmpty());
        else
            QTRY_VERIFY(!sidebarOf(window)->model()->rooms().isEmpty());
        QSignalSpy pictures(window.rootView(), &RootView::painted);
        window.rootView()->update();
        QTRY_VERIFY(!pictures.isEmpty());
    }

    // The stores started, once: the needs loaded, the board open (its open refreshes what it
    // may have missed, the needs among it) and the device registered.
    void startedOnce()
    {
        QTRY_COMPARE(service.server.openStreams("board"), 1);
        QTRY_COMPARE(registrations(), 1);
        QVERIFY(!stores->startDeferred());
        settle();
        QVERIFY(needsLoads() >= 1);
        QCOMPARE(boards(), 1);
        QCOMPARE(registrations(), 1);
    }
    // Nothing pending on the board's refresh, nothing out.
    void settle()
    {
        QTRY_VERIFY(session->board()->pending().isEmpty());
        QTRY_COMPARE(session->api()->inFlight(), 0);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::Paint && onPicture)
            onPicture();
        return QObject::eventFilter(watched, event);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(service.start());
        // The device registration renews itself: far beyond the test.
        timescale::setFactor(0.1);
    }

    void init()
    {
        QTRY_COMPARE(service.server.openStreams(), 0);
        service.reset();
        session = service.newSession(QStringLiteral("stores"));
        Service::giveDemoCookie(session);
        inbox = new InboxStore(session);
        jobs = new DeviceJobStore(session);
        stores = new AppStores(session, inbox, jobs);
        gate = std::make_shared<AnswerGate>();
    }

    void cleanup()
    {
        onPicture = nullptr;
        gate->open();
        delete stores;
        delete jobs;
        delete inbox;
        delete session;
        stores = nullptr;
        jobs = nullptr;
        inbox = nullptr;
        session = nullptr;
        QTRY_COMPARE(service.server.openStreams(), 0);
    }

    // Whichever list comes last, the stores wait for a picture that shows both, then start once.
    void startAfterAPictureOfTheLists_data()
    {
        QTest::addColumn<QString>("last");
        QTest::newRow("rooms last") << QString::fromStdString(roomsPath);
        QTest::newRow("bots last") << QString::fromStdString(botsPath);
    }
    void startAfterAPictureOfTheLists()
    {
        QFETCH(QString, last);
        const std::string held = last.toStdString();
        stores->setFallbackMs(heldBackMs);
        gate->close();
        serveLists(held);

        Navigator nav;
        auto window = makeWindow(&nav);
        // Pictures taken with both lists on screen, counted as they are taken, and how many there
        // were when the report of one started the stores (this runs after theirs).
        int withLists = 0, withListsAtStart = -1;
        bool deferred = false;
        window->rootView()->installEventFilter(this);
        onPicture = [&] {
            if (showsLists(*window))
                ++withLists;
        };
        connect(window->rootView(), &RootView::painted, this, [&] {
            if (stores->startDeferred())
                deferred = true;
            else if (deferred && withListsAtStart < 0)
                withListsAtStart = withLists;
        });

        signedInWithOneList(*window, held);
        QVERIFY(stores->startDeferred());
        QCOMPARE(started(), 0);

        gate->open();
        startedOnce();
        QVERIFY(withListsAtStart >= 1);

        // More pictures start nothing again.
        const int needs = needsLoads();
        QSignalSpy pictures(window->rootView(), &RootView::painted);
        window->rootView()->update();
        QTRY_VERIFY(!pictures.isEmpty());
        stores->windowPainted();
        settle();
        QCOMPARE(needsLoads(), needs);
        QCOMPARE(registrations(), 1);
        QCOMPARE(boards(), 1);
    }

    // A window that never reports a picture (nor lists that come) still starts the stores, through
    // the bound, and once.
    void neverPaintedStartsThroughTheBound()
    {
        QWidget window;
        window.resize(400, 300);
        stores->addWindow(&window);
        window.show();
        // The bound is held back while the session boots, however long that takes here, and then
        // let run: the start waits on it alone, since this window reports no picture.
        stores->setFallbackMs(heldBackMs);
        wait(session->account()->boot());
        QCOMPARE(session->phase(), Session::Phase::ready);
        QVERIFY(stores->startDeferred());
        stores->setFallbackMs(AppStores::fallbackMs);
        startedOnce();
        const int needs = needsLoads();
        stores->windowPainted();
        settle();
        QCOMPARE(needsLoads(), needs);
        QCOMPARE(registrations(), 1);
        QCOMPARE(boards(), 1);
    }

    // What comes first cancels the start that waits: the lists then come in and are painted, and
    // nothing of the signed-in phase starts.
    void cancelledBeforeTheStart_data()
    {
        QTest::addColumn<QString>("first");
        QTest::newRow("sign-out") << QStringLiteral("sign-out");
        QTest::newRow("another phase") << QStringLiteral("phase");
        QTest::newRow("last window closes") << QStringLiteral("close");
    }
    void cancelledBeforeTheStart()
    {
        QFETCH(QString, first);
        stores->setFallbackMs(heldBackMs);
        gate->close();
        serveLists(roomsPath);
        Navigator nav;
        auto window = makeWindow(&nav);
        signedInWithOneList(*window, roomsPath);
        QVERIFY(stores->startDeferred());

        std::optional<QCoro::Task<>> signingOut;
        if (first == QLatin1String("sign-out"))
            signingOut = session->account()->signOut();
        else if (first == QLatin1String("phase"))
            session->setPhase(Session::Phase::noOrg);
        else
            window.reset();
        QVERIFY(!stores->startDeferred());

        gate->open();
        QTRY_VERIFY(!session->directory()->loadingRooms());
        if (window) {
            QSignalSpy pictures(window->rootView(), &RootView::painted);
            window->rootView()->update();
            QTRY_VERIFY(!pictures.isEmpty());
        }
        if (signingOut)
            wait(std::move(*signingOut));
        QTRY_COMPARE(session->api()->inFlight(), 0);
        QCOMPARE(started(), 0);
    }
};

QTEST_MAIN(TestAppStores)
#include "tst_appstores.moc"
