// The add-bot confirmation's "Add & Send" shows its "&" and has no keyboard shortcut: Alt+Space
// belongs to the window manager, and no key may send a message that brings bots into a room.

#include "rooms/macroomdetails.h"

#include <QLineEdit>
#include <QVBoxLayout>
#include <QtTest>

class TestAddSendKeys : public QObject {
    Q_OBJECT

private slots:
    void addAndSendHasNoShortcut()
    {
        QWidget window;
        auto *box = new QVBoxLayout(&window);
        auto *field = new QLineEdit;
        box->addWidget(field);
        int added = 0;
        int cancelled = 0;
        Bot nova;
        nova.id = QStringLiteral("b-nova");
        nova.name = QStringLiteral("Nova");
        auto *confirm = new MacAddBotConfirm(
            {nova}, QStringLiteral("Launch"), [&] { ++added; }, [&] { ++cancelled; });
        box->addWidget(confirm);
        QCOMPARE(confirm->addButton()->text(), QStringLiteral("Add & Send"));
        QCOMPARE(confirm->addButton()->accessibleName(), QStringLiteral("Add & Send"));
        QVERIFY(confirm->addButton()->shortcut().isEmpty());

        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        QTest::keyClick(&window, Qt::Key_Space, Qt::AltModifier);
        QCOMPARE(added, 0);
        QCOMPARE(cancelled, 0);
        confirm->addButton()->click();
        QCOMPARE(added, 1);
    }
};

QTEST_MAIN(TestAddSendKeys)
#include "tst_addsendkeys.moc"
