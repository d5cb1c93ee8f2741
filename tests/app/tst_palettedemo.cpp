// The command palette as a new user meets it in the demo: Ctrl+K over the main window shows the
// recent picks, typing part of a bot's name and Return opens that bot, and a word from the demo's
// messages finds them and opens the hit picked with the keyboard. Screenshots of the palette with
// its recent rows and with hits, light and dark.

#include "app/mainsplit.h"
#include "app/mainwindow.h"
#include "app/navigator.h"
#include "app/vantrelapp.h"
#include "palette/commandpalette.h"
#include "palette/palettelist.h"
#include "platform/preferences.h"
#include "standin/demochat.h"
#include "standin/demorooms.h"
#include "standin/demosearch.h"
#include "support/testsupport.h"
#include "ui/theme.h"

#include "appfixture.h"

#include <QDir>
#include <QLineEdit>

using namespace appfixture;

class TestPaletteDemo : public QObject {
    Q_OBJECT
    Service service;

    static CommandPalette *palette(MainWindow *window)
    {
        MainSplit *split = window->mainSplit();
        return split && split->palettePanel() ? split->palettePanel()->palette() : nullptr;
    }

    static bool hasSection(CommandPalette *p, const QString &section)
    {
        for (const CommandPalette::Item &row : p->rows())
            if (row.section == section)
                return true;
        return false;
    }

    void shoot(MainWindow *window, const QString &name)
    {
        for (const char *side : {"light", "dark"}) {
            Theme::applyAppearance(QLatin1String(side));
            QCoreApplication::processEvents();
            const QString path =
                QDir(testsupport::artifactsDir()).filePath(name + u'-' + QLatin1String(side) + QStringLiteral(".png"));
            QVERIFY2(window->grab().save(path), qPrintable(path));
        }
        Theme::applyAppearance(QStringLiteral("light"));
    }

    // Ctrl+K, as the user presses it, and the palette's field taking the caret.
    CommandPalette *openPalette(MainWindow *window)
    {
        QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
        if (!QTest::qWaitFor([&] { return palette(window) && palette(window)->field()->hasFocus(); }, 10000))
            return nullptr;
        CommandPalette *p = palette(window);
        // Fully faded in and scaled up.
        return QTest::qWaitFor([&] { return p->cardScale() == 1.0; }, 5000) ? p : nullptr;
    }

private slots:
    void initTestCase()
    {
        standin::demo::laterApprovalMs = 600000;
        QVERIFY(service.start());
        standin::installDemoChat(service.server);
        standin::installDemoRooms(service.server);
        standin::installDemoSearch(service.server);
        Preferences::instance()->remove(QStringLiteral("paletteRecent"));
    }

    void findAndOpenFromTheKeyboard()
    {
        std::unique_ptr<Session> session(service.newSession(QStringLiteral("palette")));
        Service::giveDemoCookie(session.get());
        Navigator nav;
        VantrelMacApp app(session.get(), &nav);
        Theme::applyAppearance(QStringLiteral("light"));
        MainWindow *window = app.openMainWindow();
        window->resize(1180, 760);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTRY_VERIFY_WITH_TIMEOUT(window->mainSplit(), 10000);
        MainSplit *split = window->mainSplit();

        // Two earlier visits make the recent list.
        nav.setSelection(MacSelection::room(QStringLiteral("r-launch")));
        QTRY_COMPARE_WITH_TIMEOUT(split->detailIdentity(), QStringLiteral("room:r-launch"), 10000);
        nav.setSelection(MacSelection::bot(QStringLiteral("b-quill")));
        QTRY_COMPARE_WITH_TIMEOUT(split->detailIdentity(), QStringLiteral("bot:b-quill"), 10000);

        // Ctrl+K: the recent picks first, then bots, rooms and actions.
        CommandPalette *p = openPalette(window);
        QVERIFY(p);
        QVERIFY(split->palette());
        QTRY_VERIFY_WITH_TIMEOUT(hasSection(p, QStringLiteral("Rooms")), 10000);
        QCOMPARE(p->rows().at(0).id, QStringLiteral("rcbb-quill"));
        QCOMPARE(p->rows().at(1).id, QStringLiteral("rcrr-launch"));
        QVERIFY(hasSection(p, QStringLiteral("Actions")));
        shoot(window, QStringLiteral("palette-recent"));

        // Part of a bot's name, then Return.
        QTest::keyClicks(p->field(), QStringLiteral("sco"));
        QCOMPARE(p->rows().first().name, QStringLiteral("Scout"));
        QPointer<CommandPalette> first = p;
        QTest::keyClick(p->field(), Qt::Key_Return);
        QVERIFY(!split->palette());
        QTRY_COMPARE_WITH_TIMEOUT(split->detailIdentity(), QStringLiteral("bot:b-scout"), 10000);
        QCOMPARE(nav.selection(), std::optional(MacSelection::bot(QStringLiteral("b-scout"))));
        QTRY_VERIFY_WITH_TIMEOUT(!first, 10000); // gone once faded out
        QCOMPARE(Preferences::instance()
                     ->stringValue(QStringLiteral("paletteRecent"))
                     .value_or(QString())
                     .section(u',', 0, 0),
                 QStringLiteral("b:b-scout"));

        // A word from the demo's messages: the hits come in under Messages.
        p = openPalette(window);
        QVERIFY(p);
        QCOMPARE(p->field()->text(), QString()); // a fresh palette
        QTest::keyClicks(p->field(), QStringLiteral("press list"));
        QTRY_VERIFY_WITH_TIMEOUT(hasSection(p, QStringLiteral("Messages")), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(hasSection(p, QStringLiteral("Rooms"))
                                     || p->rows().first().section == QLatin1String("Messages"),
                                 10000);
        shoot(window, QStringLiteral("palette-hits"));

        // Tab down to the hits, one down more, and Return.
        for (int i = 0; i < 6 && p->rows().at(p->model()->sel()).section != QLatin1String("Messages"); ++i)
            QTest::keyClick(p->field(), Qt::Key_Tab);
        QCOMPARE(p->rows().at(p->model()->sel()).section, QStringLiteral("Messages"));
        QTest::keyClick(p->field(), Qt::Key_Down);
        const CommandPalette::Item hit = p->rows().at(p->model()->sel());
        QVERIFY(hit.target);
        QVERIFY(hit.name.contains(QStringLiteral("press list"), Qt::CaseInsensitive));
        QTest::keyClick(p->field(), Qt::Key_Return);
        const QString shown = hit.target->isRoom() ? QStringLiteral("room:") + hit.target->id
                                                   : QStringLiteral("bot:") + hit.target->id;
        QTRY_COMPARE_WITH_TIMEOUT(split->detailIdentity(), shown, 10000);

        window->close();
        QTRY_VERIFY(app.mainWindows().isEmpty());
    }
};

QTEST_MAIN(TestPaletteDemo)
#include "tst_palettedemo.moc"
