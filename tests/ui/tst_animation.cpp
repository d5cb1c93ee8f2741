// The shared frame ticker, the timing curves, the spring and the animated widget base.

#include "ui/animatedwidget.h"
#include "ui/easing.h"
#include "ui/motion.h"
#include "ui/spring.h"
#include "ui/ticker.h"

#include <QSignalSpy>
#include <QWidget>
#include <QtTest>

#include <memory>
#include <numbers>

class TestAnimation : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { Motion::instance()->setReduceMotion(false); }

    void tickerRunsOnlyWhileSubscribed();
    void tickerPausesUnderReduceMotion();
    void tickerRunsOnlyForSubscribersOnScreen_data();
    void tickerRunsOnlyForSubscribersOnScreen();
    void tickerThrottlesEachSubscriber_data();
    void tickerThrottlesEachSubscriber();
    void tickerForgetsDestroyedOwners();
    void tickerSurvivesUnsubscribeDuringTick();
    void tickerClampsFrameRate_data();
    void tickerClampsFrameRate();
    void tickerClockIsMonotonic();

    void animatedWidgetRunsOnlyWhileShownAllowedAndWanted();

    void curves_data();
    void curves();
    void curvesAreMonotonic();
    void progressOfZeroDuration();

    void springValues_data();
    void springValues();
    void springOvershootFollowsBounce();
    void springSettles_data();
    void springSettles();
};

void TestAnimation::tickerRunsOnlyWhileSubscribed()
{
    Ticker ticker;
    QSignalSpy running(&ticker, &Ticker::runningChanged);
    QObject a, b;
    QVERIFY(!ticker.isRunning());
    QCOMPARE(ticker.intervalMs(), 0);
    ticker.subscribe(&a, 10, [](double) {});
    QVERIFY(ticker.isRunning());
    QCOMPARE(ticker.intervalMs(), 100);
    ticker.subscribe(&b, 30, [](double) {});
    QCOMPARE(ticker.intervalMs(), 33); // the fastest subscriber sets the pace
    ticker.unsubscribe(&b);
    QCOMPARE(ticker.intervalMs(), 100);
    QVERIFY(ticker.isRunning());
    ticker.unsubscribe(&a);
    QVERIFY(!ticker.isRunning());
    QCOMPARE(running.count(), 2);
    ticker.unsubscribe(&a); // twice is harmless
    QCOMPARE(ticker.subscriberCount(), 0);
}

void TestAnimation::tickerPausesUnderReduceMotion()
{
    Ticker ticker;
    QObject a;
    Motion::instance()->setReduceMotion(true);
    ticker.subscribe(&a, 30, [](double) {});
    QVERIFY(!ticker.isRunning());
    Motion::instance()->setReduceMotion(false);
    QVERIFY(ticker.isRunning());
    Motion::instance()->setReduceMotion(true);
    QVERIFY(!ticker.isRunning());
    QVERIFY(ticker.isSubscribed(&a));
}

void TestAnimation::tickerRunsOnlyForSubscribersOnScreen_data()
{
    QTest::addColumn<QString>("way");
    QTest::newRow("window hidden") << "hide";
    QTest::newRow("window minimised") << "minimise";
    QTest::newRow("widget hidden in a shown window") << "widget";
}

void TestAnimation::tickerRunsOnlyForSubscribersOnScreen()
{
    // Whatever takes a subscriber off the screen stops the clock, though the subscriber stays;
    // bringing it back starts the clock again.
    QFETCH(QString, way);
    Ticker ticker;
    QWidget window;
    window.resize(200, 120);
    auto *widget = new QWidget(&window);
    widget->setGeometry(10, 10, 50, 50);
    auto *helper = new QObject(widget); // an animation's helper goes by the widget it lives in
    int frames = 0;
    ticker.subscribe(helper, 30, [&frames](double) { ++frames; });
    QVERIFY(!ticker.isRunning()); // nothing is shown yet
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(ticker.isRunning());
    QTRY_VERIFY(frames > 0);

    const auto away = [&] {
        if (way == "hide")
            window.hide();
        else if (way == "minimise")
            window.showMinimized();
        else
            widget->hide();
    };
    const auto back = [&] {
        if (way == "hide")
            window.show();
        else if (way == "minimise")
            window.showNormal();
        else
            widget->show();
    };
    away();
    QTRY_VERIFY(!ticker.isRunning());
    QVERIFY(ticker.isSubscribed(helper));
    QVERIFY(!ticker.hasSubscriberOnScreen());
    const int seen = frames;
    back();
    QTRY_VERIFY(ticker.isRunning());
    QTRY_VERIFY(frames > seen);

    // An owner in no widget at all is not the window system's to hide.
    away();
    QTRY_VERIFY(!ticker.isRunning());
    QObject free;
    ticker.subscribe(&free, 10, [](double) {});
    QVERIFY(ticker.isRunning());
}

void TestAnimation::tickerThrottlesEachSubscriber_data()
{
    QTest::addColumn<double>("fps");
    QTest::addColumn<int>("expectedCalls");
    // Ticks arrive at 30 a second for one second (31 ticks including the first at t = 0).
    QTest::newRow("30 fps gets every tick") << 30.0 << 31;
    QTest::newRow("10 fps gets every third") << 10.0 << 11;
    QTest::newRow("1 fps") << 1.0 << 2;
}

void TestAnimation::tickerThrottlesEachSubscriber()
{
    QFETCH(double, fps);
    QFETCH(int, expectedCalls);
    Ticker ticker;
    double t = 0;
    ticker.setClock([&t] { return t; });
    QObject fast, probe;
    ticker.subscribe(&fast, 30, [](double) {}); // sets the timer's pace
    int calls = 0;
    double lastSeen = -1;
    ticker.subscribe(&probe, fps, [&](double now) {
        ++calls;
        lastSeen = now;
    });
    for (int i = 0; i <= 30; ++i) {
        t = i / 30.0;
        ticker.tick();
    }
    QCOMPARE(calls, expectedCalls);
    QVERIFY(lastSeen >= 0);
}

void TestAnimation::tickerForgetsDestroyedOwners()
{
    Ticker ticker;
    auto owner = std::make_unique<QObject>();
    ticker.subscribe(owner.get(), 30, [](double) {});
    QVERIFY(ticker.isRunning());
    owner.reset();
    QCOMPARE(ticker.subscriberCount(), 0);
    QVERIFY(!ticker.isRunning());
    ticker.tick(); // nothing left to call
}

void TestAnimation::tickerSurvivesUnsubscribeDuringTick()
{
    Ticker ticker;
    QObject a, b;
    int aCalls = 0, bCalls = 0;
    ticker.subscribe(&a, 30, [&](double) {
        ++aCalls;
        ticker.unsubscribe(&a);
        ticker.unsubscribe(&b);
    });
    ticker.subscribe(&b, 30, [&](double) { ++bCalls; });
    ticker.tick();
    QCOMPARE(aCalls, 1);
    QCOMPARE(bCalls, 0);
    QVERIFY(!ticker.isRunning());
}

void TestAnimation::tickerClampsFrameRate_data()
{
    QTest::addColumn<double>("fps");
    QTest::addColumn<int>("interval");
    QTest::newRow("zero") << 0.0 << 1000;
    QTest::newRow("negative") << -5.0 << 1000;
    QTest::newRow("nan") << qQNaN() << 33;
    QTest::newRow("huge") << 1e9 << 8;
}

void TestAnimation::tickerClampsFrameRate()
{
    QFETCH(double, fps);
    QFETCH(int, interval);
    Ticker ticker;
    QObject a;
    ticker.subscribe(&a, fps, [](double) {});
    QCOMPARE(ticker.intervalMs(), interval);
}

void TestAnimation::tickerClockIsMonotonic()
{
    Ticker ticker;
    const double a = ticker.now();
    const double b = ticker.now();
    QVERIFY(b >= a);
    // Seconds since 2001: any date after 2020 is more than 600 million seconds in.
    QVERIFY(a > 6e8);
}

void TestAnimation::curves_data()
{
    QTest::addColumn<int>("curve");
    QTest::addColumn<double>("x");
    QTest::addColumn<double>("expected");
    const int lin = int(Easing::Curve::Linear), in = int(Easing::Curve::EaseIn), out = int(Easing::Curve::EaseOut),
              inOut = int(Easing::Curve::EaseInOut);
    QTest::newRow("linear mid") << lin << 0.25 << 0.25;
    QTest::newRow("linear below") << lin << -1.0 << 0.0;
    QTest::newRow("linear above") << lin << 2.0 << 1.0;
    QTest::newRow("in-out start") << inOut << 0.0 << 0.0;
    QTest::newRow("in-out middle") << inOut << 0.5 << 0.5;
    QTest::newRow("in-out end") << inOut << 1.0 << 1.0;
    QTest::newRow("in-out quarter") << inOut << 0.25 << 0.129; // slow start
    QTest::newRow("in quarter") << in << 0.25 << 0.093;
    QTest::newRow("out quarter") << out << 0.25 << 0.378;
    QTest::newRow("nan is the start") << inOut << qQNaN() << 0.0;
}

void TestAnimation::curves()
{
    QFETCH(int, curve);
    QFETCH(double, x);
    QFETCH(double, expected);
    QVERIFY2(qAbs(Easing::value(Easing::Curve(curve), x) - expected) < 2e-3,
             qPrintable(QString::number(Easing::value(Easing::Curve(curve), x))));
}

void TestAnimation::curvesAreMonotonic()
{
    for (auto c : {Easing::Curve::Linear, Easing::Curve::EaseIn, Easing::Curve::EaseOut, Easing::Curve::EaseInOut}) {
        double prev = 0;
        for (int i = 0; i <= 1000; ++i) {
            const double v = Easing::value(c, i / 1000.0);
            QVERIFY(v >= prev - 1e-9);
            prev = v;
        }
        QCOMPARE(prev, 1.0);
    }
}

void TestAnimation::progressOfZeroDuration()
{
    QCOMPARE(Easing::progress(Easing::Curve::EaseInOut, 0, 0), 1.0);
    QCOMPARE(Easing::progress(Easing::Curve::Linear, 0.15, 0.3), 0.5);
}

void TestAnimation::springValues_data()
{
    QTest::addColumn<double>("response");
    QTest::addColumn<double>("damping");
    QTest::addColumn<double>("t");
    QTest::addColumn<double>("expected");
    // Critically damped, response 1 s: 1 - e^(-2πt)(1 + 2πt).
    QTest::newRow("critical start") << 1.0 << 1.0 << 0.0 << 0.0;
    QTest::newRow("critical 0.25") << 1.0 << 1.0 << 0.25
                                   << 1 - std::exp(-std::numbers::pi / 2) * (1 + std::numbers::pi / 2);
    QTest::newRow("critical late") << 1.0 << 1.0 << 5.0 << 1.0;
    // Undamped: 1 - cos(2πt / response).
    QTest::newRow("undamped half period") << 1.0 << 0.0 << 0.5 << 2.0;
    QTest::newRow("undamped quarter") << 1.0 << 0.0 << 0.25 << 1.0;
    // Overdamped still starts at 0 at rest and creeps to 1.
    QTest::newRow("overdamped early") << 0.5 << 2.0 << 0.0 << 0.0;
    QTest::newRow("overdamped late") << 0.5 << 2.0 << 20.0 << 1.0;
}

void TestAnimation::springValues()
{
    QFETCH(double, response);
    QFETCH(double, damping);
    QFETCH(double, t);
    QFETCH(double, expected);
    QVERIFY2(qAbs(Spring(response, damping).value(t) - expected) < 1e-3,
             qPrintable(QString::number(Spring(response, damping).value(t))));
}

void TestAnimation::springOvershootFollowsBounce()
{
    auto peak = [](const Spring &s) {
        double m = 0;
        for (int i = 0; i < 3000; ++i)
            m = std::max(m, s.value(i / 1000.0));
        return m;
    };
    QVERIFY(peak(Spring::withDuration(0.5, 0)) <= 1.0 + 1e-9);
    const double small = peak(Spring::withDuration(0.5, 0.15));
    const double large = peak(Spring::withDuration(0.5, 0.3));
    QVERIFY(small > 1.0);
    QVERIFY(large > small);
    QCOMPARE(Spring::withDuration(0.5, 0.3).dampingFraction(), 0.7);
    QCOMPARE(Spring::withDuration(0.5, 0.3).response(), 0.5);
    // A negative bounce is sluggish: more than critically damped.
    QVERIFY(Spring::withDuration(0.5, -0.5).dampingFraction() > 1.0);
    // Starting with a velocity towards the target gets there sooner.
    const Spring s(0.3, 1.0);
    QVERIFY(s.value(0.05, 5) > s.value(0.05));
}

void TestAnimation::springSettles_data()
{
    QTest::addColumn<double>("response");
    QTest::addColumn<double>("damping");
    QTest::newRow("crisp") << 0.3 << 1.0;
    QTest::newRow("bouncy") << 0.5 << 0.5;
    QTest::newRow("slow") << 0.8 << 2.0;
}

void TestAnimation::springSettles()
{
    QFETCH(double, response);
    QFETCH(double, damping);
    const Spring s(response, damping);
    const double settle = s.settlingDuration();
    QVERIFY(settle > 0);
    for (double t = settle; t < settle + 3; t += 0.01)
        QVERIFY(qAbs(s.value(t) - 1) <= 0.001);
    QVERIFY(qAbs(s.value(settle - 0.002) - 1) > 0.0009);
}

namespace {

class Probe : public AnimatedWidget {
public:
    Probe() : AnimatedWidget(30) {}
    using AnimatedWidget::animationNow;
    using AnimatedWidget::animationStart;
    void setWanted(bool wanted)
    {
        m_wanted = wanted;
        reconsiderAnimation();
    }
    QList<bool> changes;
    int frames = 0;

protected:
    bool wantsAnimation() const override { return m_wanted; }
    void animationFrame(double now) override
    {
        ++frames;
        AnimatedWidget::animationFrame(now);
    }
    void animatingChanged(bool animating) override { changes << animating; }

private:
    bool m_wanted = true;
};

} // namespace

void TestAnimation::animatedWidgetRunsOnlyWhileShownAllowedAndWanted()
{
    Ticker *ticker = Ticker::instance();
    double t = 100;
    ticker->setClock([&t] { return t; });
    auto restore = qScopeGuard([ticker] { ticker->setClock({}); });

    auto probe = std::make_unique<Probe>();
    QVERIFY(!probe->isAnimating()); // not shown yet
    probe->show();
    QVERIFY(probe->isAnimating());
    QCOMPARE(probe->animationStart(), 100.0);
    t = 101;
    ticker->tick();
    QCOMPARE(probe->frames, 1);
    QCOMPARE(probe->animationNow(), 101.0);

    Motion::instance()->setReduceMotion(true);
    QVERIFY(!probe->isAnimating());
    Motion::instance()->setReduceMotion(false);
    QVERIFY(probe->isAnimating());
    QCOMPARE(probe->animationStart(), 101.0); // each start restarts the clock

    probe->setWanted(false);
    QVERIFY(!probe->isAnimating());
    probe->setWanted(true);
    probe->hide();
    QVERIFY(!probe->isAnimating());
    probe->setWanted(true); // wanting is not enough while hidden
    QVERIFY(!probe->isAnimating());
    QCOMPARE(probe->changes, (QList<bool>{true, false, true, false, true, false}));

    probe->show();
    QCOMPARE(ticker->isSubscribed(probe.get()), true);
    const Probe *gone = probe.get();
    probe.reset();
    QVERIFY(!ticker->isSubscribed(gone));
}

QTEST_MAIN(TestAnimation)
#include "tst_animation.moc"
