// The composer's own drawing: its capsule follows the field's focus as a whole.

#include "composer/maccomposer.h"
#include "ui/theme.h"

#include <QLineEdit>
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
};

QTEST_MAIN(TestMacComposer)
#include "tst_maccomposer.moc"
