#include "conversation/sendingpill.h"
#include "images/dotgrid.h"
#include "ui/motion.h"
#include "ui/ticker.h"

#include <QtTest>

class TestLoadingViews : public QObject {
    Q_OBJECT
private slots:
    void dots_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("height");
        QTest::addColumn<int>("columns");
        QTest::addColumn<int>("rows");
        QTest::newRow("100x40") << 100.0 << 40.0 << 6 << 2;
        QTest::newRow("too narrow") << 9.0 << 40.0 << 0 << 0;
        QTest::newRow("too low") << 100.0 << 9.0 << 0 << 0;
        QTest::newRow("just wider") << 9.5 << 9.5 << 1 << 1;
    }
    void dots()
    {
        QFETCH(double, width);
        QFETCH(double, height);
        QFETCH(int, columns);
        QFETCH(int, rows);
        const auto centres = DotGrid::dotCentres(width, height);
        QCOMPARE(centres.size(), columns * rows);
        if (!centres.isEmpty()) {
            QCOMPARE(centres.first(), QPointF(9, 9));
            if (columns == 6)
                QCOMPARE(centres.at(columns - 1).x(), 99.0);
            if (rows == 2)
                QCOMPARE(centres.last().y(), 27.0);
        }
    }

    void motionValues()
    {
        QCOMPARE(DotGrid::maskOffset(100, 0, true), -100.0);
        QCOMPARE(DotGrid::maskOffset(100, 0, false), -200.0);
        QCOMPARE(DotGrid::maskOffset(100, 0.8, false), -100.0);
        QCOMPARE(SendingPill::dotOffset(0, false), 1.0);
        QCOMPARE(SendingPill::dotOffset(0.9, false), 19.0);
        QCOMPARE(SendingPill::dotOffset(0.45, false), 10.0);
        QCOMPARE(SendingPill::dotOffset(1.8, false), 1.0);
        QCOMPARE(SendingPill::dotOffset(0.3, true), 19.0);
    }

    void animateOnlyWhileShownAndAllowed()
    {
        SendingPill pill;
        DotGrid grid;
        grid.resize(100, 40);
        QCOMPARE(pill.accessibleName(), QStringLiteral("Sending"));
        QCOMPARE(grid.accessibleName(), QStringLiteral("Loading image"));
        QVERIFY(!pill.isAnimating());
        pill.show();
        grid.show();
        QVERIFY(pill.isAnimating());
        QVERIFY(grid.isAnimating());
        Motion::instance()->setReduceMotion(true);
        QVERIFY(!pill.isAnimating());
        QVERIFY(!grid.isAnimating());
        Motion::instance()->setReduceMotion(false);
        QVERIFY(pill.isAnimating());
        pill.hide();
        grid.hide();
        QVERIFY(!pill.isAnimating());
        QVERIFY(!grid.isAnimating());
        QVERIFY(!Ticker::instance()->isRunning());
        grid.grab(); // paints without a crash at any size
    }
};

QTEST_MAIN(TestLoadingViews)
#include "tst_loadingviews.moc"
