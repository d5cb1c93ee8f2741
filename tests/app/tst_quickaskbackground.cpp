// Quick Ask's chord in the app: one another program holds is said so in General, and tried again
// when the app is next activated.

#include "app/navigator.h"
#include "app/vantrelapp.h"
#include "platform/globalshortcutfake.h"
#include "platform/preferences.h"
#include "platform/quickaskhotkey.h"
#include "quickask/quickaskshortcut.h"

#include "appfixture.h"

#include <QApplication>
#include <QLabel>

using namespace appfixture;

namespace {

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
        QCoro::waitFor(session->boot());
        QCOMPARE(session->phase(), Session::Phase::ready);
    }
    void cleanupTestCase() { delete session; }

    void init()
    {
        // No tray entry, whatever the desktop offers.
        Preferences::instance()->setValue(QStringLiteral("showMenuBarIcon"), false);
        Preferences::instance()->remove(QuickAskHotkey::preferenceKey);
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
};

QTEST_MAIN(TestQuickAskBackground)
#include "tst_quickaskbackground.moc"
