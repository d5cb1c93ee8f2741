// The device jobs floating over a real main window: they start below the chat's header bar, so its
// trailing buttons stay in view and in reach, and the window's sheets and popovers lie above them
// (the palette, a room's details, the bot sheet, the summary), even when a job arrives while one
// is open. Keeps a picture of the stack below the header.

#include "app/appstores.h"
#include "app/mainsplit.h"
#include "app/mainwindow.h"
#include "app/navigator.h"
#include "chat/macbotinfo.h"
#include "chat/macchatlayout.h"
#include "chat/macchatview.h"
#include "chat/macsummary.h"
#include "composer/languagemodel.h"
#include "devicejobs/devicejobstore.h"
#include "devicejobs/jobcards.h"
#include "inbox/inboxstore.h"
#include "rooms/macroomdetails.h"
#include "rooms/macroomlayout.h"
#include "rooms/macroomview.h"

#include "support/testsupport.h"

#include "appfixture.h"

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QDir>
#include <QWindow>

using namespace appfixture;

namespace {

// A model that is there and never answers: the summary popover opens and waits.
class IdleModel : public LanguageModel {
public:
    bool isAvailable() const override { return true; }
    ModelReply *respond(const QString &, const QString &, QObject *owner) override { return new ModelReply(owner); }
};

DeviceJob waitingJob(const QString &id, const QString &thread)
{
    DeviceJob job;
    job.id = id;
    job.threadId = thread;
    job.botId = QStringLiteral("b-forge");
    job.botName = QStringLiteral("Forge");
    job.command = QStringLiteral("npm run deploy -- --env staging");
    job.cwd = QStringLiteral("~/src/forge");
    job.status = QStringLiteral("pending");
    return job;
}

// `w`'s rectangle in the window's coordinates.
QRect inWindow(QWidget *w)
{
    return QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size());
}

// Whether `w` is `ancestor` or lies inside it.
bool within(QWidget *w, QWidget *ancestor)
{
    for (; w; w = w->parentWidget())
        if (w == ancestor)
            return true;
    return false;
}

} // namespace

class TestFloatingJobs : public QObject {
    Q_OBJECT
    Service service;
    Session *session = nullptr;
    Navigator *nav = nullptr;
    InboxStore *inbox = nullptr;
    AppStores *stores = nullptr;
    DeviceJobStore *jobs = nullptr;
    IdleModel model;

    std::unique_ptr<MainWindow> makeWindow()
    {
        AppServices services;
        QPointer<DeviceJobStore> store = jobs;
        QPointer<Session> s = session;
        services.chatAccessories.jobCards = [store](const std::optional<QString> &thread, const QString &botId,
                                                    const std::optional<Bot> &bot, QWidget *owner) -> QWidget * {
            return new DeviceJobCards(store, thread, botId, bot, owner);
        };
        services.chatAccessories.jobCardsBot = [](QWidget *cards, const std::optional<Bot> &bot) {
            if (auto *list = qobject_cast<DeviceJobCards *>(cards))
                list->setBot(bot);
        };
        services.chatAccessories.jobChips = [store](const std::optional<QString> &thread, const QString &botId,
                                                    QWidget *owner) -> QWidget * {
            return new DeviceJobChips(store, thread, botId, owner);
        };
        services.floatingJobs = [s, store](FloatingDeviceJobs::Open open, QWidget *owner) -> QWidget * {
            return new FloatingDeviceJobs(s, store, std::move(open), owner);
        };
        services.languageModel = &model;
        services.languageModelAvailable = [] { return true; };
        auto window = std::make_unique<MainWindow>(session, nav, stores, services);
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->resize(1200, 800);
        window->show();
        return window;
    }

    static FloatingDeviceJobs *floatingOf(MainWindow *window)
    {
        MainSplit *split = window->mainSplit();
        return split ? qobject_cast<FloatingDeviceJobs *>(split->floatingJobs()) : nullptr;
    }

    // The widget a click at the middle of the floating card would reach.
    static QWidget *atTheCard(MainWindow *window, FloatingDeviceJobs *floating)
    {
        return window->childAt(inWindow(floating).center());
    }

    // The chat the window shows once it is a new chat (no thread) of `bot` whose record has come.
    static MacChatView *newChatOf(MainWindow *window, const QString &bot)
    {
        auto *chat = window->mainSplit() ? qobject_cast<MacChatView *>(window->mainSplit()->detail()) : nullptr;
        if (!chat || chat->conversation()->botID() != bot || !chat->property("newThread").toBool()
            || !chat->conversation()->bot())
            return nullptr;
        return chat;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(service.start());
        session = service.newSession(QStringLiteral("floating"));
        Service::giveDemoCookie(session);
        wait(session->account()->boot());
        QCOMPARE(session->phase(), Session::Phase::ready);
        nav = new Navigator(this);
        inbox = new InboxStore(session, this);
        stores = new AppStores(session, inbox, nullptr, this);
    }

    void cleanupTestCase() { delete session; }

    void init()
    {
        service.reset();
        // The store is not started: the tests give it its jobs.
        jobs = new DeviceJobStore(session);
        jobs->setJobs({waitingJob(QStringLiteral("j1"), QStringLiteral("t-elsewhere"))});
    }

    void cleanup()
    {
        nav->setSelection(std::nullopt);
        delete jobs;
        jobs = nullptr;
    }

    // The stack starts below the chat's header bar: the title capsule and the trailing buttons stay
    // uncovered and take their clicks.
    void floatsBelowTheChatHeader()
    {
        nav->setSelection(MacSelection::bot(QStringLiteral("b-atlas")));
        auto window = makeWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTRY_VERIFY(window->mainSplit());
        MainSplit *split = window->mainSplit();
        QTRY_VERIFY(qobject_cast<MacChatView *>(split->detail()));
        auto *chat = qobject_cast<MacChatView *>(split->detail());
        QTRY_VERIFY(chat->conversation()->bot().has_value());
        FloatingDeviceJobs *floating = floatingOf(window.get());
        QVERIFY(floating);
        QTRY_VERIFY(floating->isVisible() && floating->card());
        QVERIFY(!floating->card()->isHeld());
        QWidget *toolbar = chat->chatLayout()->toolbar();
        QVERIFY(toolbar && toolbar->isVisible());
        QVERIFY(chat->summariseButton()->isVisible());
        const QList<QWidget *> header{chat->chatLayout()->header(), toolbar, chat->infoButton(),
                                      chat->summariseButton()};
        // Laid out as the window settles.
        QTRY_VERIFY(inWindow(floating).top() >= inWindow(toolbar).bottom());
        for (QWidget *part : header) {
            QVERIFY2(!inWindow(floating).intersects(inWindow(part)), qPrintable(part->objectName()));
            QVERIFY(within(window->childAt(inWindow(part).center()), part));
        }
        QVERIFY(within(atTheCard(window.get(), floating), floating));
        QCOMPARE(floating->geometry().right(), split->width() - MainSplit::floatingInset - 1);

        // The header's buttons work with the stack in place.
        QTRY_VERIFY(chat->infoButton()->isEnabled());
        QTest::mouseClick(chat->infoButton(), Qt::LeftButton);
        QTRY_VERIFY(chat->infoSheet());
        chat->infoSheet()->close();
        QTRY_VERIFY(!chat->infoSheet());

        QTRY_VERIFY(!chat->conversation()->messages().isEmpty());
        chat->flushScreen();
        QVERIFY(QDir().mkpath(testsupport::artifactsDir()));
        QVERIFY(window->grab().save(
            QDir(testsupport::artifactsDir()).filePath(QStringLiteral("devicejob-floating-below-header.png"))));
    }

    // The bot sheet and the summary are windows of their own over the main window: the stack, in
    // the main window, lies beneath them.
    void sheetsOfTheChatAreAbove()
    {
        nav->setSelection(MacSelection::bot(QStringLiteral("b-atlas")));
        auto window = makeWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTRY_VERIFY(window->mainSplit() && qobject_cast<MacChatView *>(window->mainSplit()->detail()));
        auto *chat = qobject_cast<MacChatView *>(window->mainSplit()->detail());
        QTRY_VERIFY(chat->conversation()->bot().has_value());
        FloatingDeviceJobs *floating = floatingOf(window.get());
        QTRY_VERIFY(floating && floating->isVisible());

        chat->setShowInfo(true);
        QTRY_VERIFY(chat->infoSheet() && chat->infoSheet()->isVisible());
        QWidget *sheet = chat->infoSheet();
        QVERIFY(sheet->isWindow());
        QVERIFY(sheet->windowHandle());
        QCOMPARE(sheet->windowHandle()->transientParent(), window->windowHandle());
        QVERIFY(!within(floating, sheet));
        // A job that arrives meanwhile stays in the main window, beneath the sheet.
        jobs->setJobs({waitingJob(QStringLiteral("j1"), QStringLiteral("t-elsewhere")),
                       waitingJob(QStringLiteral("j2"), QStringLiteral("t-other"))});
        QCOMPARE(floating->window(), window.get());
        chat->setShowInfo(false);
        QTRY_VERIFY(!chat->infoSheet());

        chat->setSummarise(true);
        QTRY_VERIFY(chat->summaryPopover() && chat->summaryPopover()->isVisible());
        QVERIFY(chat->summaryPopover()->isWindow());
        QVERIFY(chat->summaryPopover()->windowFlags() & Qt::Popup);
        QCOMPARE(floating->window(), window.get());
        chat->setSummarise(false);
        QTRY_VERIFY(!chat->summaryPopover());
    }

    // A room's details popover lies over the whole room: the stack goes beneath it while it is
    // open, also when a job arrives meanwhile, and comes back when it closes.
    void roomDetailsAreAbove()
    {
        nav->setSelection(MacSelection::room(QStringLiteral("r-launch")));
        auto window = makeWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTRY_VERIFY(window->mainSplit() && qobject_cast<MacRoomView *>(window->mainSplit()->detail()));
        auto *room = qobject_cast<MacRoomView *>(window->mainSplit()->detail());
        FloatingDeviceJobs *floating = floatingOf(window.get());
        QTRY_VERIFY(floating && floating->isVisible());
        QTRY_VERIFY(inWindow(floating).top() >= inWindow(room->roomLayout()->header()).bottom());
        const QRect where = inWindow(floating);

        room->roomLayout()->setDetailsShown(true);
        QTRY_VERIFY(room->roomLayout()->details() && room->roomLayout()->details()->isVisible());
        QWidget *overlay = room->roomLayout()->details()->parentWidget();
        QVERIFY(within(window->childAt(where.center()), overlay));
        QVERIFY(!within(window->childAt(where.center()), floating));
        jobs->setJobs({waitingJob(QStringLiteral("j1"), QStringLiteral("t-elsewhere")),
                       waitingJob(QStringLiteral("j2"), QStringLiteral("t-other"))});
        QCOMPARE(floating->card()->job().id, QStringLiteral("j2"));
        QVERIFY(within(window->childAt(where.center()), overlay));
        QVERIFY(!floating->isVisible());

        room->roomLayout()->setDetailsShown(false);
        QTRY_VERIFY(floating->isVisible());
        QTRY_VERIFY(within(atTheCard(window.get(), floating), floating));
    }

    // The command palette lies above the stack, also when a job arrives while it is open.
    void paletteIsAbove()
    {
        nav->setSelection(MacSelection::bot(QStringLiteral("b-atlas")));
        auto window = makeWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTRY_VERIFY(window->mainSplit());
        MainSplit *split = window->mainSplit();
        FloatingDeviceJobs *floating = floatingOf(window.get());
        QTRY_VERIFY(floating && floating->isVisible());
        split->setPalette(true);
        QTRY_VERIFY(split->palettePanel()->isVisible());
        QVERIFY(within(atTheCard(window.get(), floating), split->palettePanel()));
        jobs->setJobs({waitingJob(QStringLiteral("j1"), QStringLiteral("t-elsewhere")),
                       waitingJob(QStringLiteral("j2"), QStringLiteral("t-other"))});
        QCOMPARE(floating->card()->job().id, QStringLiteral("j2"));
        QVERIFY(within(atTheCard(window.get(), floating), split->palettePanel()));
        split->setPalette(false);
        QTRY_VERIFY(!split->palettePanel()->isVisible());
        QVERIFY(within(atTheCard(window.get(), floating), floating));
    }

    // A new chat holds the waiting job of no thread that its own bot asked for, and only that: in
    // another bot's new chat the job floats, named after the bot that asked, and "Open chat" on it
    // opens a new chat of that bot, whose card shows its command whole.
    void aNewChatKeepsOnlyItsOwnBotsJobOfNoThread_data()
    {
        QTest::addColumn<QString>("bot");
        QTest::newRow("Atlas") << "b-atlas";
        QTest::newRow("Quill") << "b-quill";
    }
    void aNewChatKeepsOnlyItsOwnBotsJobOfNoThread()
    {
        QFETCH(QString, bot);
        DeviceJob job = waitingJob(QStringLiteral("n1"), QString());
        job.threadId.reset();
        job.command = QStringLiteral("sleep 4; ls /var/cache/forge-ci");
        job.cwd = QStringLiteral("/tmp");
        jobs->setJobs({job});
        nav->setSelection(MacSelection::bot(bot));
        auto window = makeWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        QTRY_VERIFY(window->mainSplit());
        QTRY_VERIFY(window->newChatAction()->isEnabled());
        window->newChatAction()->trigger();
        QTRY_VERIFY(newChatOf(window.get(), bot));
        MacChatView *chat = newChatOf(window.get(), bot);
        auto *cards = chat->findChild<DeviceJobCards *>();
        QVERIFY(cards);
        QVERIFY(cards->cards().isEmpty());
        FloatingDeviceJobs *floating = floatingOf(window.get());
        QTRY_VERIFY(floating && floating->isVisible() && floating->card());
        QCOMPARE(floating->card()->job().id, QStringLiteral("n1"));
        QCOMPARE(floating->card()->headerText(), QStringLiteral("Forge wants to run on this computer"));
        QVERIFY(floating->card()->canOpen());

        floating->card()->openChat();
        QTRY_VERIFY(newChatOf(window.get(), QStringLiteral("b-forge")));
        chat = newChatOf(window.get(), QStringLiteral("b-forge"));
        cards = chat->findChild<DeviceJobCards *>();
        QVERIFY(cards);
        QTRY_VERIFY(cards->card(QStringLiteral("n1")));
        DeviceJobCard *card = cards->card(QStringLiteral("n1"));
        QCOMPARE(card->headerText(), QStringLiteral("Forge wants to run on this computer"));
        QTRY_VERIFY(!floating->isVisible());
        QVERIFY(!floating->card());

        // The command's box is laid out whole and shown whole: the label has the height its text
        // needs, the box holds it, and the chat's accessory shows all of the box.
        QLabel *command = card->commandLabel();
        QWidget *box = command->parentWidget();
        QScrollArea *scroll = chat->chatLayout()->accessoryScroll();
        QTRY_VERIFY(card->isVisible() && command->isVisible() && command->width() > 0);
        chat->flushScreen();
        QTRY_COMPARE(command->height(), command->heightForWidth(command->width()));
        QVERIFY(box->rect().contains(command->geometry()));
        const QRect inViewport(box->mapTo(scroll->viewport(), QPoint(0, 0)), box->size());
        QVERIFY2(scroll->viewport()->rect().contains(inViewport),
                 qPrintable(QStringLiteral("box %1,%2 %3x%4 in a viewport of %5x%6")
                                .arg(inViewport.x())
                                .arg(inViewport.y())
                                .arg(inViewport.width())
                                .arg(inViewport.height())
                                .arg(scroll->viewport()->width())
                                .arg(scroll->viewport()->height())));
        QVERIFY(QDir().mkpath(testsupport::artifactsDir()));
        QVERIFY(window->grab().save(
            QDir(testsupport::artifactsDir()).filePath(QStringLiteral("devicejob-new-chat-card.png"))));
    }
};

QTEST_MAIN(TestFloatingJobs)
#include "tst_floatingjobs.moc"
