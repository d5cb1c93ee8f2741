// The installed shortcut with a recording desktop: the chord follows the preference, a press is
// checked against the preference of that moment, the desktop's own activation toggles unless the
// choice is "off", and the prompted flag is written once.

#include "platform/globalshortcutfake.h"
#include "platform/preferences.h"
#include "platform/quickaskhotkey.h"
#include "quickask/quickaskshortcut.h"

#include <QGuiApplication>
#include <QTemporaryDir>
#include <QtTest>

class TestQuickAskShortcut : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    int files = 0;

    std::unique_ptr<Preferences> prefs()
    {
        return std::make_unique<Preferences>(dir.filePath(QStringLiteral("p%1.json").arg(++files)));
    }

private slots:
    void followsTheChoiceAndTogglesOnlyOnIt()
    {
        auto p = prefs();
        auto *fake = new GlobalShortcutFake;
        int toggles = 0;
        QuickAskShortcut shortcut(fake, p.get(), [&] { ++toggles; });
        QVERIFY(fake->binds.isEmpty());
        shortcut.install();
        shortcut.install();
        QCOMPARE(fake->binds, (QStringList{"optShift"}));

        fake->press(Qt::Key_Space, Qt::AltModifier | Qt::ShiftModifier);
        QCOMPARE(toggles, 1);
        fake->press(Qt::Key_Space, Qt::AltModifier | Qt::ShiftModifier);
        QCOMPARE(toggles, 2); // a repeat toggles again
        fake->press(Qt::Key_Space, Qt::AltModifier | Qt::ShiftModifier, true);
        QCOMPARE(toggles, 2);

        p->setValue(QuickAskHotkey::preferenceKey, QStringLiteral("ctrl"));
        QCOMPARE(fake->binds.last(), QStringLiteral("ctrl"));
        QCOMPARE(fake->boundChoice(), QStringLiteral("ctrl"));
        // A press of the old chord still in flight counts against the new choice.
        fake->press(Qt::Key_Space, Qt::AltModifier | Qt::ShiftModifier);
        QCOMPARE(toggles, 2);
        fake->press(Qt::Key_Space, Qt::ControlModifier);
        QCOMPARE(toggles, 3);

        p->setValue(QuickAskHotkey::preferenceKey, QStringLiteral("off"));
        QCOMPARE(fake->boundChoice(), QString());
        fake->press(Qt::Key_Space, Qt::ControlModifier);
        QCOMPARE(toggles, 3);

        // Other preferences leave the chord alone.
        const int binds = int(fake->binds.size());
        p->setValue(QStringLiteral("theme"), QStringLiteral("dark"));
        QCOMPARE(int(fake->binds.size()), binds);
    }

    // Another program held the chord: the next activation of the app tries again, and only then
    // (nothing polls); once held, activations ask nothing.
    void aTakenChordIsTriedAgainOnActivation()
    {
        auto p = prefs();
        auto *fake = new GlobalShortcutFake;
        fake->refusals = 1;
        QuickAskShortcut shortcut(fake, p.get(), [] {});
        shortcut.install();
        QVERIFY(fake->refused());
        QCOMPARE(fake->boundChoice(), QString());
        emit qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        QCOMPARE(fake->binds.size(), 1);
        emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        QCOMPARE(fake->binds, (QStringList{"optShift", "optShift"}));
        QCOMPARE(fake->boundChoice(), QStringLiteral("optShift"));
        QVERIFY(!fake->refused());
        emit qGuiApp->applicationStateChanged(Qt::ApplicationActive);
        QCOMPARE(fake->binds.size(), 2);
    }

    void theDesktopsActivationTogglesWhateverItsKeys()
    {
        auto p = prefs();
        auto *fake = new GlobalShortcutFake;
        int toggles = 0;
        QuickAskShortcut shortcut(fake, p.get(), [&] { ++toggles; });
        shortcut.install();
        fake->activate();
        fake->activate();
        QCOMPARE(toggles, 2);
        p->setValue(QuickAskHotkey::preferenceKey, QStringLiteral("cmdShift"));
        fake->activate();
        QCOMPARE(toggles, 3);
        // One that crosses a change to "off" does nothing.
        p->setValue(QuickAskHotkey::preferenceKey, QStringLiteral("off"));
        fake->activate();
        QCOMPARE(toggles, 3);
    }

    void thePromptedFlagIsWrittenOnce()
    {
        auto p = prefs();
        QVERIFY(!p->contains(QuickAskHotkey::promptedKey));
        {
            QuickAskShortcut first(new GlobalShortcutFake, p.get(), [] {});
            first.install();
        }
        QCOMPARE(p->boolValue(QuickAskHotkey::promptedKey), std::optional<bool>(true));
        int writes = 0;
        connect(p.get(), &Preferences::changed, this, [&](const QString &key) {
            if (key == QuickAskHotkey::promptedKey)
                ++writes;
        });
        QuickAskShortcut second(new GlobalShortcutFake, p.get(), [] {});
        second.install();
        QCOMPARE(writes, 0);
    }
};

QTEST_MAIN(TestQuickAskShortcut)
#include "tst_quickaskshortcut.moc"
