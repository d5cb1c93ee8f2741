// The composer's own drawing: its capsule follows the field's focus as a whole; the field row's
// controls, their frames and the row's padding; the plus menu's entries.

#include "composer/actionswap.h"
#include "composer/maccomposer.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QMenu>
#include <QPaintEvent>
#include <QtTest>

namespace {

// Collects what a widget is asked to repaint.
class PaintRecorder : public QObject {
public:
    QRegion painted;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted += static_cast<QPaintEvent *>(event)->region();
        return false;
    }
};

} // namespace

class TestMacComposer : public QObject {
    Q_OBJECT

private slots:
    void theCapsuleRepaintsWhenTheFieldsFocusChanges()
    {
        Theme::applyAppearance(QStringLiteral("light"));
        QWidget window;
        window.resize(700, 120);
        auto *composer = new MacComposer(nullptr, &window);
        composer->setGeometry(10, 10, 680, 60);
        auto *elsewhere = new QLineEdit(&window);
        elsewhere->setGeometry(10, 85, 120, 24);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));

        elsewhere->setFocus();
        QTRY_VERIFY(elsewhere->hasFocus());
        PaintRecorder recorder;
        composer->installEventFilter(&recorder);
        // A point of the capsule outside the field: the part a field-only repaint would leave stale.
        const QPoint edge(3, composer->height() / 2);
        QVERIFY(!composer->field()->geometry().contains(edge));

        composer->field()->setFocus();
        QTRY_VERIFY(composer->field()->hasFocus());
        QTRY_VERIFY(recorder.painted.contains(edge));

        recorder.painted = {};
        elsewhere->setFocus();
        QTRY_VERIFY(!composer->field()->hasFocus());
        QTRY_VERIFY(recorder.painted.contains(edge));
    }

    // Plus and microphone in frames of 32, Send in one of 24; the row padded 6 on the leading
    // side, 10 on the trailing side and 6 above and below, its controls standing on its bottom.
    void theRowsFramesAndPadding()
    {
        Theme::applyAppearance(QStringLiteral("light"));
        QWidget window;
        window.resize(700, 120);
        auto *composer = new MacComposer(nullptr, &window);
        composer->setGeometry(10, 10, 680, composer->heightForWidth(680));
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        QCOMPARE(composer->height(), 32 + 6 + 6); // one line: the row is as tall as its controls
        const QRect plus = composer->plusButton()->geometry();
        QCOMPARE(plus.size(), QSize(32, 32));
        QCOMPARE(plus.left(), 6);
        QCOMPARE(plus.bottom(), composer->height() - 1 - 6);
        const QRect mic = composer->micButton()->geometry();
        QVERIFY(composer->micButton()->isVisible());
        QCOMPARE(mic.size(), QSize(32, 32));
        QCOMPARE(mic.right(), composer->width() - 1 - 10);
        QCOMPARE(mic.bottom(), composer->height() - 1 - 6);
        const QRect field = composer->field()->geometry();
        QVERIFY(field.height() >= 32);
        QCOMPARE(field.left(), plus.right() + 1 + 8);
        QCOMPARE(mic.left() - 8, field.right() + 1);

        composer->setDraft(QStringLiteral("Hello"));
        QTRY_VERIFY(composer->sendButton()->isVisible() && !composer->actionSwap()->isSwapping());
        const QRect send = composer->sendButton()->geometry();
        QCOMPARE(send.size(), QSize(24, 24));
        QCOMPARE(send.right(), composer->width() - 1 - 10);
        QCOMPARE(send.bottom(), composer->height() - 1 - 6);
        QCOMPARE(send.left() - 8, composer->field()->geometry().right() + 1);

        // Send is a disc of the accent colour, filling its frame rather than a dot inside it.
        const QImage picture = composer->sendButton()->grab().toImage();
        const QColor middleOfTheEdge = picture.pixelColor(picture.width() / 2, int(picture.height() * 0.9));
        QVERIFY2(middleOfTheEdge.blue() > middleOfTheEdge.red() + 40, qPrintable(middleOfTheEdge.name()));
    }

    // With the host's items: "Add images…" with its photo symbol first, then the host's items,
    // nothing between them.
    void thePlusMenusEntries()
    {
        MacComposer composer(nullptr);
        QMenu models;
        models.addAction(QStringLiteral("Gemini"));
        models.addAction(QStringLiteral("o1"));
        composer.setPlusMenu(&models);
        QStringList texts;
        for (const QAction *a : composer.addMenu()->actions()) {
            QVERIFY(!a->isSeparator());
            texts << a->text();
        }
        QCOMPARE(texts, (QStringList{QStringLiteral("Add images…"), QStringLiteral("Gemini"), QStringLiteral("o1")}));
        QVERIFY(!composer.addMenu()->actions().first()->icon().isNull());
    }
};

QTEST_MAIN(TestMacComposer)
#include "tst_maccomposer.moc"
