// A file's chip in the composer's tray shows the file's name as it is: an "&" in it is shown,
// and makes no Alt shortcut that would remove the file from anywhere in the window.

#include "composer/composertray.h"
#include "ui/buttontext.h"

#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

class TestTrayChips : public QObject {
    Q_OBJECT

private slots:
    void fileNamesMakeNoShortcuts_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<Qt::Key>("key");
        QTest::newRow("ampersand") << "R&D.pdf" << Qt::Key_D;
        QTest::newRow("before a space") << "Q& A.txt" << Qt::Key_Space;
        QTest::newRow("doubled") << "R&&D.pdf" << Qt::Key_D;
    }

    void fileNamesMakeNoShortcuts()
    {
        QFETCH(QString, name);
        QFETCH(Qt::Key, key);
        QWidget window;
        auto *box = new QVBoxLayout(&window);
        auto *field = new QLineEdit;
        box->addWidget(field);
        auto *tray = new MacComposerTray(nullptr);
        box->addWidget(tray);
        QStringList removed;
        tray->onRemoveFile = [&](const Attachment &a) { removed << a.filename.value_or(QString()); };
        Attachment file;
        file.id = QStringLiteral("f1");
        file.filename = name;
        file.mime = QStringLiteral("application/pdf");
        tray->set({file}, {}, {});
        QCOMPARE(tray->chips().size(), 1);
        QPushButton *chip = tray->chips().first();
        // The style shows a doubled "&" as one: the name, as it is.
        QCOMPARE(ui::literalText(chip), name);
        QCOMPARE(chip->accessibleName(), QStringLiteral("Remove ") + name);
        QVERIFY(chip->shortcut().isEmpty());

        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        field->setFocus();
        QTest::keyClick(&window, key, Qt::AltModifier);
        QVERIFY(removed.isEmpty());
        chip->click();
        QCOMPARE(removed, QStringList{name});
    }
};

QTEST_MAIN(TestTrayChips)
#include "tst_traychips.moc"
