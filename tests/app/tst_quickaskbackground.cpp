// Quick Ask without a tray entry: closing the main window leaves the app running while the global
// shortcut holds its chord (the chord toggles the panel, "Open in app" brings a window back), and
// quits as before once nothing can bring a window back. A chord another program holds is said so
// in General, and tried again when the app is next activated; one the desktop did not allow is
// said as such.

#include "app/mainwindow.h"
#include "app/navigator.h"
#include "app/vantrelapp.h"
#include "platform/globalshortcutfake.h"
#include "platform/preferences.h"
#include "platform/quickaskhotkey.h"
#include "quickask/quickaskfloating.h"
#include "quickask/quickaskmodel.h"
#include "quickask/quickaskpanel.h"
#include "quickask/quickaskshortcut.h"
#include "support/testsupport.h"

#include "appfixture.h"

#include <QApplication>
#include <QLabel>

using namespace appfixture;

namespace {

constexpr Qt::KeyboardModifiers altShift = Qt::AltModifier | Qt::ShiftModifier;

// The application as it announces itself to the desktop when it comes to the front.
void activateApplication()
{
    emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
}

} // namespace

class TestQuickAskBackground : public QObject {
    Q_OBJECT
    Service service;
    Session *session = nullptr;

    // The app on a recording shortcut, once the shortcut is installed.
    static void install(VantrelMacApp &app, GlobalShortcutFake *fake)
    {
        app.useGlobalShortcut(fake);
        QTRY_VERIFY(app.quickAskShortcut());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(service.start());
        session = service.newSession(QStringLiteral("background"));
        Service::giveDemoCookie(session);
        QCoro::waitFor(session->account()->boot());
        QCOMPARE(session->phase(), Session::Phase::ready);
    }
    void cleanupTestCase() { delete session; }

    void init()
    {
        // No tray entry, whatever the desktop offers.
        Preferences::instance()->setValue(QStringLiteral("showMenuBarIcon"), false);
        Preferences::instance()->remove(QuickAskHotkey::preferenceKey);
    }

    void closingTheWindowLeavesQuickAskWhileItsChordIsHeld()
    {
        Navigator nav;
        VantrelMacApp app(session, &nav);
        auto *fake = new GlobalShortcutFake;
        install(app, fake);
        QVERIFY(!app.tray());
        QCOMPARE(fake->boundChoice(), QStringLiteral("optShift"));

        MainWindow *window = app.openMainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        window->close();
        QTRY_COMPARE(app.mainWindows().size(), 0);
        // What Qt reads as the last window goes: the app stays.
        QVERIFY(!qApp->quitOnLastWindowClosed());

        fake->press(Qt::Key_Space, altShift);
        QuickAskFloatingPanel *floating = app.quickAskPanel();
        QVERIFY(floating->isShown());
        QuickAskModel *model = floating->panel()->model();
        QTRY_VERIFY(!model->bots().isEmpty());
        model->choose(QStringLiteral("b-atlas"));
        model->openInApp();
        QCOMPARE(app.mainWindows().size(), 1);
        QVERIFY(app.mainWindows().constFirst()->isVisible());
        QCOMPARE(nav.selection(), std::optional<MacSelection>(MacSelection::bot(QStringLiteral("b-atlas"))));
        QTRY_VERIFY(!floating->isVisible());

        // With the shortcut off nothing brings a window back: the last one to close quits.
        Preferences::instance()->setValue(QuickAskHotkey::preferenceKey, QuickAskHotkey::off);
        QVERIFY(qApp->quitOnLastWindowClosed());
        Preferences::instance()->setValue(QuickAskHotkey::preferenceKey, QStringLiteral("ctrl"));
        QVERIFY(!qApp->quitOnLastWindowClosed());

        // Nor does a chord that another program holds.
        fake->refusals = 1;
        Preferences::instance()->setValue(QuickAskHotkey::preferenceKey, QStringLiteral("opt"));
        QVERIFY(qApp->quitOnLastWindowClosed());

        for (MainWindow *w : app.mainWindows())
            delete w;
        QTRY_COMPARE(service.server.openStreams("board"), 0);
    }

    void generalSaysWhileTheChordIsTakenAndActivationTriesAgain()
    {
        Navigator nav;
        VantrelMacApp app(session, &nav);
        auto *fake = new GlobalShortcutFake;
        fake->refusals = 1;
        install(app, fake);
        QCOMPARE(fake->binds, QStringList{"optShift"});
        QVERIFY(fake->refused());

        QWidget *settings = app.showSettings();
        QLabel *inUse = nullptr;
        QTRY_VERIFY((inUse = settings->findChild<QLabel *>(QStringLiteral("shortcutInUse"))));
        QTRY_VERIFY(inUse->isVisible());
        QCOMPARE(inUse->text(), QStringLiteral("Alt+Shift+Space is in use by another program"));

        activateApplication();
        QCOMPARE(fake->binds, (QStringList{"optShift", "optShift"}));
        QCOMPARE(fake->boundChoice(), QStringLiteral("optShift"));
        QVERIFY(!inUse->isVisible());
        // Held: an activation asks nothing more.
        activateApplication();
        QCOMPARE(fake->binds.size(), 2);

        // A new choice another program holds names its own chord.
        fake->refusals = 1;
        Preferences::instance()->setValue(QuickAskHotkey::preferenceKey, QStringLiteral("ctrl"));
        QVERIFY(inUse->isVisible());
        QCOMPARE(inUse->text(), QStringLiteral("Ctrl+Space is in use by another program"));
        // "Off" holds nothing and claims nothing.
        Preferences::instance()->setValue(QuickAskHotkey::preferenceKey, QuickAskHotkey::off);
        QVERIFY(!inUse->isVisible());
        activateApplication();
        QCOMPARE(fake->binds.last(), QuickAskHotkey::off);

        delete settings;
    }

    // A chord the desktop would not give (the user declined its dialog) is said as such, and an
    // activation does not ask the desktop again.
    void generalSaysWhenTheDesktopDidNotAllowTheChord()
    {
        Navigator nav;
        VantrelMacApp app(session, &nav);
        auto *fake = new GlobalShortcutFake;
        fake->refusals = 1;
        fake->refusedAs = GlobalShortcut::Refusal::notAllowed;
        install(app, fake);
        QCOMPARE(fake->refusal(), GlobalShortcut::Refusal::notAllowed);

        QWidget *settings = app.showSettings();
        QLabel *inUse = nullptr;
        QTRY_VERIFY((inUse = settings->findChild<QLabel *>(QStringLiteral("shortcutInUse"))));
        QTRY_VERIFY(inUse->isVisible());
        QCOMPARE(inUse->text(), QStringLiteral("The desktop did not allow Alt+Shift+Space"));
        QCOMPARE(inUse->accessibleName(), inUse->text());
        QVERIFY(settings->grab().save(testsupport::artifactsDir()
                                      + QStringLiteral("/settings-general-shortcut-not-allowed.png")));
        activateApplication();
        QCOMPARE(fake->binds, QStringList{"optShift"});

        // Another choice the desktop declines names its own chord; one another program holds says so.
        fake->refusals = 1;
        Preferences::instance()->setValue(QuickAskHotkey::preferenceKey, QStringLiteral("ctrl"));
        QCOMPARE(inUse->text(), QStringLiteral("The desktop did not allow Ctrl+Space"));
        fake->refusals = 1;
        fake->refusedAs = GlobalShortcut::Refusal::taken;
        Preferences::instance()->setValue(QuickAskHotkey::preferenceKey, QStringLiteral("opt"));
        QCOMPARE(inUse->text(), QStringLiteral("Alt+Space is in use by another program"));

        delete settings;
    }
};

QTEST_MAIN(TestQuickAskBackground)
#include "tst_quickaskbackground.moc"
