// Text on buttons as it stands: "&" from a file name, a bot's choice or a fixed text shows as
// written and never becomes an Alt shortcut, on buttons the style draws and on those that paint
// themselves.

#include "ui/buttontext.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QPainter>
#include <QPushButton>
#include <QToolButton>
#include <QtTest>

namespace {

// A button that paints its own text, as the app's capsules do.
class PaintedButton : public QAbstractButton {
public:
    using QAbstractButton::QAbstractButton;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.drawText(rect(), Qt::AlignCenter, text());
    }
};

} // namespace

class TestButtonText : public QObject {
    Q_OBJECT

private slots:
    void literalText_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("stored"); // what text() holds
        QTest::addColumn<Qt::Key>("key");
        QTest::newRow("push, file name") << "push"
                                         << "R&D.pdf"
                                         << "R&&D.pdf" << Qt::Key_D;
        QTest::newRow("push, before a space") << "push"
                                              << "Add & Send"
                                              << "Add && Send" << Qt::Key_Space;
        QTest::newRow("push, doubled already") << "push"
                                               << "Q&&A"
                                               << "Q&&&&A" << Qt::Key_A;
        QTest::newRow("tool") << "tool"
                              << "R&D"
                              << "R&&D" << Qt::Key_D;
        QTest::newRow("check") << "check"
                               << "R&D"
                               << "R&&D" << Qt::Key_D;
        QTest::newRow("painted, choice") << "painted"
                                         << "R&D"
                                         << "R&D" << Qt::Key_D;
        QTest::newRow("painted, before a space") << "painted"
                                                 << "Add & Send"
                                                 << "Add & Send" << Qt::Key_Space;
        QTest::newRow("no ampersand") << "push"
                                      << "Send"
                                      << "Send" << Qt::Key_S;
    }

    void literalText()
    {
        QFETCH(QString, kind);
        QFETCH(QString, text);
        QFETCH(QString, stored);
        QFETCH(Qt::Key, key);
        QWidget window;
        auto *row = new QHBoxLayout(&window);
        QAbstractButton *button = kind == u"push"    ? static_cast<QAbstractButton *>(new QPushButton)
                                  : kind == u"tool"  ? static_cast<QAbstractButton *>(new QToolButton)
                                  : kind == u"check" ? static_cast<QAbstractButton *>(new QCheckBox)
                                                     : static_cast<QAbstractButton *>(new PaintedButton);
        auto *other = new QPushButton(QStringLiteral("Other"));
        row->addWidget(other);
        row->addWidget(button);
        ui::setLiteralText(button, text);
        QCOMPARE(button->text(), stored);
        QCOMPARE(ui::literalText(button), text);
        QVERIFY(button->shortcut().isEmpty());

        // Alt and the letter after "&", with the focus elsewhere, press nothing.
        int clicks = 0;
        connect(button, &QAbstractButton::clicked, this, [&] { ++clicks; });
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        other->setFocus();
        QTest::keyClick(&window, key, Qt::AltModifier);
        QCOMPARE(clicks, 0);

        // Set again, the text makes no shortcut either.
        ui::setLiteralText(button, text + QStringLiteral(" 2"));
        QVERIFY(button->shortcut().isEmpty());
        QCOMPARE(ui::literalText(button), text + QStringLiteral(" 2"));
    }
};

QTEST_MAIN(TestButtonText)
#include "tst_buttontext.moc"
