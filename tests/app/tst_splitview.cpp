// The split view's selection rules: which chat (thread, new-thread flag, identity) or room the
// detail shows for each navigator write, the palette and device-job entry points, recent picks,
// and the sidebar's widths.

#include "app/connectionbanner.h"
#include "app/mainsplit.h"
#include "app/sidebarview.h"
#include "palette/paletterecent.h"
#include "platform/preferences.h"
#include "ui/theme.h"

#include "appfixture.h"

#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QSplitter>

using namespace appfixture;
Q_DECLARE_METATYPE(std::optional<MacSelection>)

namespace {
MacSelection bot(const char *id)
{
    return MacSelection::bot(QString::fromLatin1(id));
}
MacSelection room(const char *id)
{
    return MacSelection::room(QString::fromLatin1(id));
}
} // namespace

class TestSplitView : public QObject {
    Q_OBJECT
    Service service;
    Session *session = nullptr;
    Navigator *nav = nullptr;

    std::unique_ptr<MainSplit> makeSplit(bool show = true)
    {
        auto split = std::make_unique<MainSplit>(session, nav);
        split->resize(1100, 700);
        if (show)
            split->show();
        return split;
    }

    // Lets the split view's change handlers run, as they do after the writer's turn.
    static void settle() { QCoreApplication::processEvents(); }

    static QString detailProperty(MainSplit &split, const char *name)
    {
        return split.detail() ? split.detail()->property(name).toString() : QString();
    }

private slots:
    void initTestCase()
    {
        QVERIFY(service.start());
        session = service.newSession(QStringLiteral("split"));
        wait(session->account()->signIn(QString::fromLatin1(standin::demo::email),
                                        QString::fromLatin1(standin::demo::password)));
        QCOMPARE(session->phase(), Session::Phase::ready);
    }

    void cleanupTestCase() { delete session; }

    void init()
    {
        nav = new Navigator;
        Preferences::instance()->remove(QStringLiteral("paletteRecent"));
    }

    void cleanup() { delete nav; }

    void nothingSelectedShowsPickABot()
    {
        auto split = makeSplit();
        auto *label = qobject_cast<QLabel *>(split->detail());
        QVERIFY(label);
        QCOMPARE(label->text(), QStringLiteral("Pick a bot"));
        QCOMPARE(label->palette().color(QPalette::WindowText), Theme::muted());
        QVERIFY(!split->chatArgs());
    }

    void botAndRoomDetails()
    {
        auto split = makeSplit();
        nav->setSelection(bot("b-atlas"));
        settle();
        QCOMPARE(detailProperty(*split, "botID"), QStringLiteral("b-atlas"));
        QCOMPARE(split->chatArgs()->identity, QStringLiteral("b-atlas"));
        QVERIFY(!split->chatArgs()->threadID);
        QVERIFY(!split->chatArgs()->newThread);

        QPointer<QWidget> chat = split->detail();
        nav->setSelection(room("r-ops"));
        settle();
        QCOMPARE(detailProperty(*split, "roomID"), QStringLiteral("r-ops"));
        QVERIFY(!split->chatArgs());
        QTRY_VERIFY(!chat); // the old view went with its state

        QPointer<QWidget> ops = split->detail();
        nav->setSelection(room("r-design"));
        settle();
        QVERIFY(split->detail() != ops.data());
        QCOMPARE(detailProperty(*split, "roomID"), QStringLiteral("r-design"));
    }

    // The inbox and Quick Ask write the pending thread, then the selection, in one turn; the
    // chat must open on that thread even when another bot was shown.
    void pendingThreadThenSelection()
    {
        auto split = makeSplit();
        nav->setSelection(bot("b-quill"));
        settle();
        nav->setPendingThreadID(QStringLiteral("t-atlas-launch"));
        nav->setSelection(bot("b-atlas"));
        settle();
        QCOMPARE(split->opened(),
                 std::optional(MainSplit::Opened{QStringLiteral("b-atlas"), QStringLiteral("t-atlas-launch")}));
        QVERIFY(!nav->pendingThreadID());
        const ChatViewArgs args = *split->chatArgs();
        QCOMPARE(args.threadID, std::optional(QStringLiteral("t-atlas-launch")));
        QCOMPARE(args.identity, QStringLiteral("b-atlast-atlas-launch"));
        QCOMPARE(detailProperty(*split, "threadID"), QStringLiteral("t-atlas-launch"));
    }

    void pendingThreadBeforeTheViewAppears()
    {
        nav->setSelection(bot("b-atlas"));
        nav->setPendingThreadID(QStringLiteral("t-atlas-week"));
        auto split = makeSplit(false);
        QVERIFY(nav->pendingThreadID()); // not yet: the view has not appeared
        split->show();
        QVERIFY(!nav->pendingThreadID());
        QCOMPARE(split->chatArgs()->threadID, std::optional(QStringLiteral("t-atlas-week")));
    }

    void pendingThreadWaitsWhileARoomIsShown()
    {
        auto split = makeSplit();
        nav->setSelection(room("r-ops"));
        nav->setPendingThreadID(QStringLiteral("t1"));
        settle();
        QCOMPARE(nav->pendingThreadID(), std::optional(QStringLiteral("t1")));
        QVERIFY(!split->opened());
    }

    void selectingAnotherBotForgetsTheOpenedThread()
    {
        auto split = makeSplit();
        split->open(QStringLiteral("b-atlas"), QStringLiteral("t-atlas-launch"));
        settle();
        QVERIFY(split->opened());
        nav->setSelection(bot("b-quill"));
        settle();
        QVERIFY(!split->opened());
        QVERIFY(!split->chatArgs()->threadID);
        // Going back does not bring the thread back.
        nav->setSelection(bot("b-atlas"));
        settle();
        QVERIFY(!split->chatArgs()->threadID);
    }

    void newChatToken_data()
    {
        QTest::addColumn<std::optional<MacSelection>>("selection");
        QTest::addColumn<bool>("request");
        QTest::newRow("nothing selected") << std::optional<MacSelection>() << false;
        QTest::newRow("room") << std::optional(room("r-ops")) << true;
        QTest::newRow("bot") << std::optional(bot("b-atlas")) << true;
    }

    void newChatToken()
    {
        QFETCH(std::optional<MacSelection>, selection);
        QFETCH(bool, request);
        auto split = makeSplit();
        nav->setSelection(selection);
        settle();
        QPointer<QWidget> before = split->detail();
        nav->requestNewThread();
        settle();
        QCOMPARE(split->newThread().has_value(), request);
        if (selection && selection->isBot()) {
            // A fresh request is a fresh chat view, without a thread, with the flag set.
            const ChatViewArgs args = *split->chatArgs();
            QVERIFY(args.newThread);
            QVERIFY(!args.threadID);
            const QString uuid = split->newThread()->toString(QUuid::WithoutBraces).toUpper();
            QCOMPARE(uuid.size(), 36);
            QCOMPARE(args.identity, QStringLiteral("b-atlas") + uuid);
            QTRY_VERIFY(!before);
            QPointer<QWidget> first = split->detail();
            nav->requestNewThread();
            settle();
            QTRY_VERIFY(!first); // each request rebuilds
        } else if (selection) {
            QCOMPARE(split->detail(), before.data()); // the room ignores it
        }
    }

    void newThreadForgetsTheOpenedThread()
    {
        auto split = makeSplit();
        split->open(QStringLiteral("b-atlas"), QStringLiteral("t-atlas-launch"));
        settle();
        nav->requestNewThread();
        settle();
        QVERIFY(!split->opened());
        QVERIFY(split->chatArgs()->newThread);
    }

    void paletteOnTheShownBotClearsThreadAndRequest()
    {
        auto split = makeSplit();
        split->open(QStringLiteral("b-atlas"), QStringLiteral("t-atlas-launch"));
        settle();
        const QStringList recent = paletterecent::keys();
        QPointer<QWidget> before = split->detail();
        split->selectFromPalette(bot("b-atlas"));
        settle();
        QVERIFY(!split->opened());
        QVERIFY(!split->newThread());
        QCOMPARE(split->chatArgs()->identity, QStringLiteral("b-atlas"));
        QTRY_VERIFY(!before);
        QCOMPARE(paletterecent::keys(), recent); // the selection did not change: nothing recorded

        split->selectFromPalette(room("r-launch"));
        settle();
        QCOMPARE(paletterecent::keys().first(), QStringLiteral("r:r-launch"));
    }

    void deviceJobCardOpensABot()
    {
        auto split = makeSplit();
        nav->setSelection(bot("b-forge"));
        settle();
        QPointer<QWidget> before = split->detail();
        split->open(QStringLiteral("b-forge"), QStringLiteral("t-forge-ci"));
        settle();
        QCOMPARE(split->chatArgs()->threadID, std::optional(QStringLiteral("t-forge-ci")));
        QTRY_VERIFY(!before);
        split->open(QStringLiteral("b-forge"), std::nullopt);
        settle();
        QVERIFY(!split->chatArgs()->threadID);

        split->open(QStringLiteral("b-ledger"), QStringLiteral("t-ledger-q3"));
        settle();
        QCOMPARE(nav->selection(), std::optional(bot("b-ledger")));
        QCOMPARE(split->chatArgs()->threadID, std::optional(QStringLiteral("t-ledger-q3")));
        QCOMPARE(paletterecent::keys().first(), QStringLiteral("b:b-ledger"));
    }

    void recentPicksAreRecorded()
    {
        auto split = makeSplit();
        for (int i = 0; i < 10; ++i) {
            nav->setSelection(bot(QByteArray("b" + QByteArray::number(i)).constData()));
            settle();
        }
        nav->setSelection(bot("b3"));
        settle();
        nav->setSelection(std::nullopt);
        settle();
        const QStringList keys = paletterecent::keys();
        QCOMPARE(keys.size(), paletterecent::limit);
        QCOMPARE(keys.first(), QStringLiteral("b:b3"));
        QCOMPARE(keys.at(1), QStringLiteral("b:b9"));
        QCOMPARE(keys.count(QStringLiteral("b:b3")), 1);
    }

    void sidebarWritesTheNavigator()
    {
        auto split = makeSplit();
        auto *sidebar = qobject_cast<SidebarView *>(split->sidebar());
        QVERIFY(sidebar);
        QTRY_VERIFY(!sidebar->model()->bots().isEmpty());
        nav->setSelection(bot("b-atlas"));
        settle();

        emit sidebar->newThreadRequested(QUuid::createUuid());
        QVERIFY(split->newThread());
        emit sidebar->newThreadCleared();
        QVERIFY(!split->newThread());

        QSignalSpy palette(split.get(), &MainSplit::paletteChanged);
        emit sidebar->paletteRequested();
        QVERIFY(split->palette());
        QCOMPARE(palette.size(), 1);
    }

    void paletteOpensAndCloses()
    {
        auto split = makeSplit();
        QVERIFY(!split->palette());
        QVERIFY(!split->palettePanel()->isVisible());
        split->setPalette(true);
        QVERIFY(split->palettePanel()->isVisible());
        QCOMPARE(split->palettePanel()->accessibleName(), QStringLiteral("Command palette"));
        QTest::keyClick(split->palettePanel(), Qt::Key_Escape);
        QVERIFY(!split->palette());
        QTRY_VERIFY(!split->palettePanel()->isVisible());
    }

    void sidebarWidthsAndBanner()
    {
        auto split = makeSplit();
        QCOMPARE(split->sidebar()->minimumWidth(), 280);
        QCOMPARE(split->sidebar()->maximumWidth(), 340);
        QCOMPARE(split->splitter()->sizes().first(), 300);
        // Dragging the divider stops at the sidebar's limits.
        QSplitterHandle *handle = split->splitter()->handle(1);
        const auto drag = [&](int dx) {
            const QPoint start(0, 10);
            QTest::mousePress(handle, Qt::LeftButton, {}, start);
            QMouseEvent move(QEvent::MouseMove, QPointF(start + QPoint(dx, 0)),
                             handle->mapToGlobal(QPointF(start + QPoint(dx, 0))), Qt::NoButton, Qt::LeftButton,
                             Qt::NoModifier);
            QApplication::sendEvent(handle, &move);
            QTest::mouseRelease(handle, Qt::LeftButton, {}, start + QPoint(dx, 0));
        };
        drag(400);
        QCOMPARE(split->splitter()->sizes().first(), 340);
        drag(-400);
        QCOMPARE(split->splitter()->sizes().first(), 280);

        // The banner lies over the detail column and follows the session's connection.
        QCOMPARE(split->banner()->parentWidget(), split->detail()->parentWidget());
        QCOMPARE(split->banner()->y(), 0);
        QVERIFY(split->banner()->testAttribute(Qt::WA_TransparentForMouseEvents));
        session->setConnection(Session::Connection::reconnecting);
        QCOMPARE(split->banner()->text(), QStringLiteral("Reconnecting\u2026"));
        session->setConnection(Session::Connection::online);
        QCOMPARE(split->banner()->text(), QStringLiteral("Back online"));
    }
};

QTEST_MAIN(TestSplitView)
#include "tst_splitview.moc"
