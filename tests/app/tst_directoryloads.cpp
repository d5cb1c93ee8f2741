// The organisation's bots and rooms are loaded once per session, not once per view: two main
// windows, their sidebars, their chats and their floating job cards read the session's directory,
// and the service sees one bot list load per reason. A renamed bot shows in an open chat's header.

#include "app/appstores.h"
#include "app/mainsplit.h"
#include "app/mainwindow.h"
#include "app/navigator.h"
#include "app/sidebarview.h"
#include "chat/macchatview.h"
#include "devicejobs/devicejobstore.h"
#include "devicejobs/jobcards.h"
#include "inbox/inboxstore.h"
#include "session/directory.h"

#include "appfixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace appfixture;
using SReply = standin::Reply;

namespace {

std::string botList(const QList<std::pair<QString, QString>> &bots)
{
    QJsonArray array;
    for (const auto &[id, name] : bots)
        array.append(QJsonObject{{"id", id}, {"name", name}, {"role", "Helper"}, {"pinned", false},
                                 {"color", "bleu"}, {"shape", "idle"}});
    return QJsonDocument(array).toJson(QJsonDocument::Compact).toStdString();
}

std::string changed(const char *what, const QString &id, bool deleted)
{
    QJsonObject data{{"what", what}, {"id", id}};
    if (deleted)
        data.insert(QStringLiteral("op"), QStringLiteral("delete"));
    return QJsonDocument(QJsonObject{{"data", data}}).toJson(QJsonDocument::Compact).toStdString();
}

} // namespace

class TestDirectoryLoads : public QObject {
    Q_OBJECT
    Service service;
    Session *session = nullptr;
    InboxStore *inbox = nullptr;
    AppStores *stores = nullptr;
    DeviceJobStore *jobs = nullptr;
    QObject *boardOwner = nullptr;

    std::unique_ptr<MacMainWindow> makeWindow(Navigator *nav)
    {
        AppServices services;
        QPointer<DeviceJobStore> store = jobs;
        QPointer<Session> s = session;
        services.floatingJobs = [s, store](FloatingDeviceJobs::Open open, QWidget *owner) -> QWidget * {
            return new FloatingDeviceJobs(s, store, std::move(open), owner);
        };
        auto window = std::make_unique<MacMainWindow>(session, nav, stores, services);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->resize(1100, 700);
        window->show();
        return window;
    }

    static SidebarView *sidebarOf(MacMainWindow &window)
    {
        return window.mainSplit() ? qobject_cast<SidebarView *>(window.mainSplit()->sidebar()) : nullptr;
    }
    template <class View>
    static View *detailOf(MacMainWindow &window)
    {
        return window.mainSplit() ? qobject_cast<View *>(window.mainSplit()->detail()) : nullptr;
    }

    int botLoads() const { return service.count("GET", "/api/bots"); }

    void startBoard()
    {
        boardOwner = new QObject(this);
        session->connectBoard(boardOwner);
        QTRY_COMPARE(service.server.openStreams("board"), 1);
        // The open marks every kind; its refresh is over once nothing is pending or out.
        QTRY_VERIFY(session->pending().isEmpty());
        QTRY_COMPARE(session->api()->inFlight(), 0);
    }

    // Lets a "changed" event through its quarter-second coalescing and the loads it starts.
    void settle()
    {
        QTRY_VERIFY(session->pending().isEmpty());
        QTRY_COMPARE(session->api()->inFlight(), 0);
    }

private slots:
    void initTestCase() { QVERIFY(service.start()); }

    void init()
    {
        service.reset();
        session = service.newSession(QStringLiteral("directory"));
        Service::giveDemoCookie(session);
        inbox = new InboxStore(session);
        jobs = new DeviceJobStore(session);
        stores = new AppStores(session, inbox, jobs);
    }

    void cleanup()
    {
        delete boardOwner;
        boardOwner = nullptr;
        delete stores;
        delete jobs;
        delete inbox;
        delete session;
        stores = nullptr;
        jobs = nullptr;
        inbox = nullptr;
        session = nullptr;
    }

    void oneLoadPerReason()
    {
        wait(session->boot()); // start-up
        QCOMPARE(session->phase(), Session::Phase::ready);
        Navigator navA, navB;
        navA.setSelection(MacSelection::bot(QStringLiteral("b-atlas")));
        navB.setSelection(MacSelection::bot(QStringLiteral("b-atlas")));
        auto first = makeWindow(&navA);
        auto second = makeWindow(&navB);
        QTRY_VERIFY(sidebarOf(*first) && sidebarOf(*second));
        QTRY_VERIFY(!sidebarOf(*first)->bots().isEmpty() && !sidebarOf(*second)->bots().isEmpty());
        QTRY_VERIFY(!sidebarOf(*first)->rooms().isEmpty() && !sidebarOf(*second)->rooms().isEmpty());
        QTRY_VERIFY(detailOf<MacChatView>(*first) && detailOf<MacChatView>(*second));
        MacChatView *chatA = detailOf<MacChatView>(*first);
        MacChatView *chatB = detailOf<MacChatView>(*second);
        QTRY_VERIFY(chatA->bot() && chatB->bot());
        QTRY_COMPARE(session->api()->inFlight(), 0);
        QCOMPARE(botLoads(), 1);
        QCOMPARE(service.count("GET", "/api/rooms"), 1);
        QCOMPARE(service.count("GET", "/api/bots/b-atlas"), 0); // the chats found it listed

        // The board's open refreshes what it may have missed: once, for everyone.
        startBoard();
        QCOMPARE(botLoads(), 2);
        QCOMPARE(service.count("GET", "/api/rooms"), 2);

        // A bot was renamed: one load, and both open chats show the new name.
        service.server.on("GET", "/api/bots",
                          SReply::json(botList({{"b-atlas", "Atlas Prime"}, {"b-quill", "Quill"}})));
        service.server.pushEvent("board", "changed", changed("bot", QStringLiteral("b-atlas"), false));
        QTRY_COMPARE(chatA->bot() ? chatA->bot()->name : QString(), QStringLiteral("Atlas Prime"));
        QTRY_COMPARE(chatB->bot() ? chatB->bot()->name : QString(), QStringLiteral("Atlas Prime"));
        settle();
        QCOMPARE(botLoads(), 3);
        QCOMPARE(sidebarOf(*first)->bots().size(), 2);
        QCOMPARE(sidebarOf(*second)->bots().size(), 2);

    }
};

QTEST_MAIN(TestDirectoryLoads)
#include "tst_directoryloads.moc"
