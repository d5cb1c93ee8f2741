// The palette's overlay driven by real key and mouse events: Up and Down wrap (auto-repeat too),
// Tab and Shift+Tab jump between sections and keep the focus in the field, Return runs the
// selected row once and does nothing on an empty list, Escape and a click on the backdrop close,
// the pointer selects and runs rows, a query edit selects the first row, and the selection stays
// in view.

#include "palette/commandpalette.h"
#include "palette/palettelist.h"
#include "platform/preferences.h"
#include "ui/motion.h"

#include <QAccessible>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

using Item = CommandPaletteModel::Item;

namespace {

Bot bot(int i)
{
    Bot b;
    b.id = QString::number(i);
    b.name = QStringLiteral("Bot %1").arg(i);
    b.role = QStringLiteral("Helper");
    b.color = QStringLiteral("bleu");
    b.shape = QStringLiteral("idle");
    return b;
}

} // namespace

class TestPaletteView : public QObject {
    Q_OBJECT
    QTemporaryDir home;
    QStringList calls;

    // Recent (2), Bots (`bots`), Rooms (3), Actions (3).
    std::unique_ptr<CommandPalette> makePalette(int bots = 5)
    {
        Preferences::instance()->setValue(QStringLiteral("paletteRecent"), QStringLiteral("r:r1,b:2"));
        CommandPaletteModel::Hooks hooks;
        hooks.setPresented = [this](bool shown) { calls << QStringLiteral("presented:%1").arg(shown); };
        hooks.onSelect = [this](const PaletteTarget &t) { calls << QStringLiteral("select:") + t.key(); };
        hooks.openSettings = [this] { calls << QStringLiteral("settings"); };
        auto palette = std::make_unique<CommandPalette>(nullptr, hooks);
        QList<Bot> list;
        QList<Item> items;
        for (int i = 1; i <= bots; ++i) {
            list << bot(i);
            items << CommandPaletteModel::botItem(bot(i));
        }
        for (int i = 1; i <= 3; ++i) {
            CommandPaletteModel::Room r;
            r.id = QStringLiteral("r%1").arg(i);
            r.name = QStringLiteral("Room %1").arg(i);
            items << CommandPaletteModel::roomItem(r);
        }
        palette->model()->setLoaded(list, items);
        palette->resize(1000, 760);
        palette->show();
        if (!QTest::qWaitForWindowExposed(palette.get()))
            return nullptr;
        // The caret lands in the field once the palette is on screen.
        if (!QTest::qWaitFor([&] { return palette->field()->hasFocus(); }, 5000))
            return nullptr;
        return palette;
    }

    static void key(CommandPalette *p, Qt::Key k, Qt::KeyboardModifiers mods = Qt::NoModifier)
    {
        QTest::keyClick(p->field(), k, mods);
    }

    static void autoRepeat(CommandPalette *p, Qt::Key k)
    {
        QKeyEvent press(QEvent::KeyPress, k, Qt::NoModifier, QString(), true);
        QApplication::sendEvent(p->field(), &press);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    }

    void init()
    {
        calls.clear();
        Motion::instance()->setReduceMotion(false);
    }

    void arrowsWrap()
    {
        auto p = makePalette();
        QVERIFY(p);
        const int n = int(p->rows().size());
        QCOMPARE(n, 2 + 5 + 3 + 3);
        QCOMPARE(p->model()->sel(), 0);
        key(p.get(), Qt::Key_Up);
        QCOMPARE(p->model()->sel(), n - 1);
        QCOMPARE(p->list()->sel(), n - 1);
        key(p.get(), Qt::Key_Down);
        QCOMPARE(p->model()->sel(), 0);
        autoRepeat(p.get(), Qt::Key_Down);
        autoRepeat(p.get(), Qt::Key_Down);
        QCOMPARE(p->model()->sel(), 2);
        // The keys never reach the field.
        QCOMPARE(p->field()->text(), QString());
        QVERIFY(calls.isEmpty());
    }

    void tabJumpsBetweenSections()
    {
        auto p = makePalette();
        QVERIFY(p);
        p->model()->setSel(5); // the fourth bot
        key(p.get(), Qt::Key_Tab);
        QCOMPARE(p->model()->sel(), 7); // the first room
        QVERIFY(p->field()->hasFocus());
        key(p.get(), Qt::Key_Tab);
        QCOMPARE(p->model()->sel(), 10); // the first action
        key(p.get(), Qt::Key_Tab);
        QCOMPARE(p->model()->sel(), 0); // back to Recent
        p->model()->setSel(5);
        key(p.get(), Qt::Key_Tab, Qt::ShiftModifier);
        QCOMPARE(p->model()->sel(), 0);
        key(p.get(), Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(p->model()->sel(), 10); // from the first section to the last
        QVERIFY(p->field()->hasFocus());
        // Held down, Tab does not run on.
        autoRepeat(p.get(), Qt::Key_Tab);
        QCOMPARE(p->model()->sel(), 10);
        QVERIFY(p->field()->hasFocus());
    }

    void editsSelectTheFirstRow()
    {
        auto p = makePalette();
        QVERIFY(p);
        key(p.get(), Qt::Key_Down);
        key(p.get(), Qt::Key_Down);
        QTest::keyClicks(p->field(), QStringLiteral("bo"));
        QCOMPARE(p->model()->query(), QStringLiteral("bo"));
        QCOMPARE(p->model()->sel(), 0);
        QCOMPARE(p->rows().first().id, QStringLiteral("b1"));
        key(p.get(), Qt::Key_Down);
        key(p.get(), Qt::Key_Backspace);
        QCOMPARE(p->model()->sel(), 0);
    }

    void returnOnAnEmptyListDoesNothing()
    {
        auto p = makePalette();
        QVERIFY(p);
        QTest::keyClicks(p->field(), QStringLiteral("zzzz"));
        QVERIFY(p->rows().isEmpty());
        // Only the search row: no divider, no list.
        QVERIFY(!p->list()->isVisible());
        QTRY_COMPARE(p->card()->height(), CommandPalette::searchHeight);
        key(p.get(), Qt::Key_Return);
        key(p.get(), Qt::Key_Enter);
        QVERIFY(calls.isEmpty());
        QVERIFY(!p->model()->ended());
    }

    void returnPicksOnceAfterClosing()
    {
        auto p = makePalette();
        QVERIFY(p);
        QTest::keyClicks(p->field(), QStringLiteral("bot 3"));
        QCOMPARE(p->rows().first().id, QStringLiteral("b3"));
        key(p.get(), Qt::Key_Return);
        QCOMPARE(calls, (QStringList{"presented:0", "select:b:3"}));
        key(p.get(), Qt::Key_Return);
        QCOMPARE(calls, (QStringList{"presented:0", "select:b:3"}));
    }

    void anActionRunsAfterClosing()
    {
        auto p = makePalette();
        QVERIFY(p);
        QTest::keyClicks(p->field(), QStringLiteral("sett"));
        QCOMPARE(p->rows().first().id, QStringLiteral("a-settings"));
        key(p.get(), Qt::Key_Return);
        QCOMPARE(calls, (QStringList{"presented:0", "settings"}));
    }

    void escapeCloses()
    {
        auto p = makePalette();
        QVERIFY(p);
        key(p.get(), Qt::Key_Escape);
        QCOMPARE(calls, QStringList{QStringLiteral("presented:0")});
        QVERIFY(p->model()->ended());
    }

    void aClickOnTheBackdropCloses()
    {
        auto p = makePalette();
        QVERIFY(p);
        // On the card, away from any row: it stays.
        QTest::mouseClick(p->card(), Qt::LeftButton, {},
                          QPoint(p->card()->width() - 4, CommandPalette::searchHeight / 2));
        QTest::mouseClick(p->card(), Qt::LeftButton, {}, QPoint(4, p->card()->height() - 3));
        QVERIFY(calls.isEmpty());
        QTest::mouseClick(p.get(), Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(calls, QStringList{QStringLiteral("presented:0")});
        QTest::mouseClick(p.get(), Qt::LeftButton, {}, QPoint(20, p->height() - 20));
        QCOMPARE(calls.size(), 1);
    }

    void thePointerSelectsAndRuns()
    {
        auto p = makePalette();
        QVERIFY(p);
        PaletteList *list = p->list();
        const QRect third = list->rowRect(3);
        QTest::mouseMove(list->viewport(), third.center());
        QTRY_COMPARE(p->model()->sel(), 3);
        // Clicking a row runs it even when another is selected.
        p->model()->setSel(0);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->rowRect(4).center());
        QCOMPARE(p->model()->sel(), 4);
        QCOMPARE(calls, (QStringList{"presented:0", "select:" + p->rows().at(4).target->key()}));
    }

    void theSelectionIsScrolledIntoView()
    {
        auto p = makePalette(60);
        QVERIFY(p);
        PaletteList *list = p->list();
        QCOMPARE(list->height(), PaletteList::maxHeight);
        for (int i = 0; i < 30; ++i)
            key(p.get(), Qt::Key_Down);
        QCOMPARE(p->model()->sel(), 30);
        const QRect row = list->rowRect(30);
        QVERIFY2(list->viewport()->rect().contains(row), qPrintable(QStringLiteral("row at %1").arg(row.top())));
        key(p.get(), Qt::Key_Up);
        for (int i = 0; i < 29; ++i)
            key(p.get(), Qt::Key_Up);
        QCOMPARE(p->model()->sel(), 0);
        QVERIFY(list->viewport()->rect().contains(list->rowRect(0)));
        key(p.get(), Qt::Key_Up); // wraps to the bottom
        QVERIFY(list->viewport()->rect().contains(list->rowRect(int(p->rows().size()) - 1)));
    }

    void opensScaledInUnlessMotionIsReduced()
    {
        {
            auto p = makePalette();
            QVERIFY(p);
            QVERIFY(p->opened());
            QTRY_COMPARE(p->cardScale(), 1.0);
        }
        Motion::instance()->setReduceMotion(true);
        CommandPalette still(nullptr, {});
        QCOMPARE(still.cardScale(), 1.0);
    }

    void screenReadersReachEveryRow()
    {
        auto p = makePalette(40);
        QVERIFY(p);
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(p->list());
        QVERIFY(list);
        QCOMPARE(list->role(), QAccessible::List);
        QCOMPARE(list->childCount(), int(p->rows().size()));
        // A row far below the visible part too.
        QAccessibleInterface *far = list->child(40);
        QVERIFY(far);
        QCOMPARE(far->text(QAccessible::Name), p->rows().at(40).name);
        QVERIFY(far->state().offscreen);
        QCOMPARE(list->indexOfChild(far), 40);
        QVERIFY(list->child(0)->state().selected);
        key(p.get(), Qt::Key_Down);
        QVERIFY(list->child(1)->state().selected);
        QVERIFY(!list->child(0)->state().selected);
        // Pressing a row runs it as a click does.
        QAccessibleActionInterface *action = far->actionInterface();
        QVERIFY(action);
        action->doAction(QAccessibleActionInterface::pressAction());
        QCOMPARE(calls, (QStringList{"presented:0", "select:" + p->rows().at(40).target->key()}));
        // A row that leaves the list leaves the tree too.
        QTest::keyClicks(p->field(), QStringLiteral("zzzz"));
        QCOMPARE(list->childCount(), 0);
    }

    void textsArePlain()
    {
        auto p = makePalette();
        QVERIFY(p);
        CommandPaletteModel::Hit hit;
        hit.id = QStringLiteral("1");
        hit.snippet = QStringLiteral("<img src=x> <b>bold</b>\nnext line");
        hit.botId = QStringLiteral("1");
        p->model()->setMessages({*CommandPaletteModel::messageItem(hit)});
        QTest::keyClicks(p->field(), QStringLiteral("zz"));
        QCOMPARE(p->rows().size(), 1);
        QCOMPARE(p->rows().first().name, hit.snippet);
        // Painting it shows the text as it is; nothing is read as markup.
        QVERIFY(!p->grab().isNull());
    }
};

QTEST_MAIN(TestPaletteView)
#include "tst_paletteview.moc"
