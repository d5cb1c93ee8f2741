// The shortcut matcher over the table of choices: each choice, extra modifiers, Caps Lock, another
// key, "off" and values outside the table.

#include "platform/globalshortcutfake.h"
#include "platform/quickaskhotkey.h"

#include <QtTest>

using namespace QuickAskHotkey;

class TestQuickAskHotkey : public QObject {
    Q_OBJECT
private slots:
    void theTable()
    {
        QStringList ids;
        for (const Choice &c : choices())
            ids << c.id;
        QCOMPARE(ids, (QStringList{"opt", "ctrl", "optShift", "cmdShift"}));
    }

    void matches_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<Qt::KeyboardModifiers>("mods");
        QTest::addColumn<bool>("caps");
        QTest::addColumn<QString>("stored"); // "<absent>": nothing stored
        QTest::addColumn<bool>("expected");
        const auto alt = Qt::KeyboardModifiers(Qt::AltModifier);
        const auto ctrl = Qt::KeyboardModifiers(Qt::ControlModifier);
        const auto altShift = Qt::AltModifier | Qt::ShiftModifier;
        const auto superShift = Qt::MetaModifier | Qt::ShiftModifier;
        const int space = Qt::Key_Space;
        QTest::newRow("nothing stored: Alt+Shift+Space") << space << altShift << false << "<absent>" << true;
        QTest::newRow("nothing stored: Alt+Space") << space << alt << false << "<absent>" << false;
        QTest::newRow("nothing stored: Ctrl+Space") << space << ctrl << false << "<absent>" << false;
        QTest::newRow("nothing stored: Super+Shift+Space") << space << superShift << false << "<absent>" << false;
        QTest::newRow("opt") << space << alt << false << "opt" << true;
        QTest::newRow("ctrl") << space << ctrl << false << "ctrl" << true;
        QTest::newRow("optShift") << space << altShift << false << "optShift" << true;
        QTest::newRow("cmdShift") << space << superShift << false << "cmdShift" << true;
        QTest::newRow("cmdShift with Alt too")
            << space << (superShift | Qt::AltModifier) << false << "cmdShift" << false;
        QTest::newRow("opt with Shift too") << space << altShift << false << "opt" << false;
        QTest::newRow("ctrl, no modifier") << space << Qt::KeyboardModifiers() << false << "ctrl" << false;
        QTest::newRow("Caps Lock on") << space << altShift << true << "optShift" << false;
        QTest::newRow("another key") << int(Qt::Key_Return) << altShift << false << "optShift" << false;
        QTest::newRow("off") << space << altShift << false << "off" << false;
        QTest::newRow("unknown value") << space << altShift << false << "altShift" << false;
        QTest::newRow("empty value") << space << altShift << false << "" << false;
        QTest::newRow("keypad flag is not a modifier") << space << (alt | Qt::KeypadModifier) << false << "opt" << true;
    }
    void matches()
    {
        QFETCH(int, key);
        QFETCH(Qt::KeyboardModifiers, mods);
        QFETCH(bool, caps);
        QFETCH(QString, stored);
        QFETCH(bool, expected);
        const std::optional<QString> value = stored == u"<absent>" ? std::nullopt : std::optional<QString>(stored);
        QCOMPARE(QuickAskHotkey::matches(key, mods, caps, value), expected);
    }

    void theFakeHoldsOnlyKnownChoices()
    {
        GlobalShortcutFake fake;
        fake.bind(QStringLiteral("ctrl"));
        QCOMPARE(fake.boundChoice(), QStringLiteral("ctrl"));
        fake.bind(QStringLiteral("off"));
        QCOMPARE(fake.boundChoice(), QString());
        QCOMPARE(fake.binds, (QStringList{"ctrl", "off"}));
    }
};

QTEST_GUILESS_MAIN(TestQuickAskHotkey)
#include "tst_quickaskhotkey.moc"
