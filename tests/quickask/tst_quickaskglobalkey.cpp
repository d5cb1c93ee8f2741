// The global shortcut on a real X server (run under xvfb-run; skipped elsewhere): the chosen
// chord pressed from outside the app shows the floating panel and hides it again, another chord
// does nothing, a new choice moves the grab and "off" releases it.

#include "platform/globalshortcut.h"
#include "platform/preferences.h"
#include "platform/quickaskhotkey.h"
#include "platform/timescale.h"
#include "quickask/quickaskfloating.h"
#include "quickask/quickaskshortcut.h"

#include <QApplication>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <xcb/xcb.h>

class TestQuickAskGlobalKey : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    std::unique_ptr<Preferences> prefs;
    QuickAskFloatingPanel *panel = nullptr;
    QuickAskShortcut *shortcut = nullptr;
    int toggles = 0;

    // Presses a chord as another X client does.
    static void press(const QString &chord)
    {
        QCOMPARE(QProcess::execute(QStringLiteral("xdotool"), {QStringLiteral("key"), chord}), 0);
    }
    // Whether another X client may grab Ctrl+Space on the root window now (and let it go again).
    static bool othersMayGrabCtrlSpace()
    {
        xcb_connection_t *other = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(other)) {
            xcb_disconnect(other);
            return false;
        }
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
        // Space is keycode 65 in the server's default map.
        const xcb_keycode_t space = 65;
        xcb_generic_error_t *error = xcb_request_check(other,
                                                       xcb_grab_key_checked(other, 1, root, XCB_MOD_MASK_CONTROL, space,
                                                                            XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        const bool granted = !error;
        free(error);
        xcb_disconnect(other);
        return granted;
    }
    // Every press before this one has been handled: a marker chord that always toggles.
    void settle(int expected) { QTRY_COMPARE(toggles, expected); }

private slots:
    void initTestCase()
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb"))
            QSKIP("needs an X server (runs under xvfb-run)");
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QSKIP("needs xdotool");
        timescale::setFactor(0.2);
        prefs = std::make_unique<Preferences>(dir.filePath(QStringLiteral("prefs.json")));
        panel = new QuickAskFloatingPanel(nullptr, QStringLiteral("Vantrel"), prefs.get());
        GlobalShortcut *grab = GlobalShortcut::create();
        QCOMPARE(grab->backend(), QStringLiteral("x11"));
        shortcut = new QuickAskShortcut(grab, prefs.get(), [this] {
            ++toggles;
            if (panel->isShown())
                panel->dismiss();
            else
                panel->present();
        });
        shortcut->install();
        QCOMPARE(grab->boundChoice(), QStringLiteral("optShift"));
    }
    void cleanupTestCase()
    {
        delete shortcut;
        delete panel;
    }

    void theChosenChordShowsAndHidesThePanel()
    {
        press(QStringLiteral("alt+shift+space"));
        QTRY_VERIFY(panel->isShown());
        QCOMPARE(toggles, 1);
        press(QStringLiteral("alt+shift+space"));
        QTRY_VERIFY(!panel->isVisible());
        QCOMPARE(toggles, 2);
    }

    void anotherChordDoesNothing()
    {
        const int before = toggles;
        press(QStringLiteral("ctrl+space"));
        press(QStringLiteral("alt+space"));
        press(QStringLiteral("alt+shift+Return"));
        // The chosen chord after them is the marker: it is the only one that arrived.
        press(QStringLiteral("alt+shift+space"));
        settle(before + 1);
        QVERIFY(panel->isShown());
        press(QStringLiteral("alt+shift+space"));
        settle(before + 2);
        QTRY_VERIFY(!panel->isVisible());
    }

    void aNewChoiceMovesTheGrab()
    {
        QVERIFY(othersMayGrabCtrlSpace());
        prefs->setValue(QuickAskHotkey::preferenceKey, QStringLiteral("ctrl"));
        QCOMPARE(shortcut->shortcut()->boundChoice(), QStringLiteral("ctrl"));
        QVERIFY(!othersMayGrabCtrlSpace());
        const int before = toggles;
        press(QStringLiteral("alt+shift+space"));
        press(QStringLiteral("ctrl+space"));
        settle(before + 1);
        QVERIFY(panel->isShown());
        press(QStringLiteral("ctrl+space"));
        settle(before + 2);
        QTRY_VERIFY(!panel->isVisible());
    }

    void offReleasesIt()
    {
        prefs->setValue(QuickAskHotkey::preferenceKey, QStringLiteral("off"));
        QCOMPARE(shortcut->shortcut()->boundChoice(), QString());
        // Released: another client can now hold the chord this app held.
        QVERIFY(othersMayGrabCtrlSpace());
        const int before = toggles;
        press(QStringLiteral("ctrl+space"));
        prefs->setValue(QuickAskHotkey::preferenceKey, QStringLiteral("opt"));
        press(QStringLiteral("alt+space"));
        settle(before + 1);
        QVERIFY(panel->isShown());
        press(QStringLiteral("alt+space"));
        settle(before + 2);
    }
};

QTEST_MAIN(TestQuickAskGlobalKey)
#include "tst_quickaskglobalkey.moc"
