#pragma once
// One frame clock for every looping animation in the process. Subscribers ask for a frame rate;
// the ticker runs a single timer at the fastest rate asked for and calls each subscriber no more
// often than its own rate. It runs only while reduce motion is off and some subscriber is on
// screen: a widget (or an object inside one) counts while it is visible in a window the window
// system shows, any other owner always. So an app with nothing animating on screen, its windows
// hidden, minimised or unmapped, wakes no timer at all; a window coming back resumes the clock.

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <vector>

class Ticker : public QObject {
    Q_OBJECT
public:
    using Clock = std::function<double()>;
    using Callback = std::function<void(double now)>;

    // The process-wide ticker. Tests may build their own.
    static Ticker *instance();
    explicit Ticker(QObject *parent = nullptr);
    ~Ticker() override;

    // Seconds since 1 January 2001 00:00 UTC: the time stamp every frame is drawn for.
    // Monotonic within the process (wall-clock jumps do not move it).
    double now() const;
    // Replaces the clock (tests); an empty function restores the real one.
    void setClock(Clock clock);

    // Calls onTick(now) at most fps times a second (fps is kept within 1 to 120) until
    // unsubscribe() or until owner is destroyed. Subscribing again replaces the earlier entry.
    void subscribe(QObject *owner, double fps, Callback onTick);
    void unsubscribe(QObject *owner);
    bool isSubscribed(const QObject *owner) const;
    int subscriberCount() const { return int(m_subs.size()); }

    bool isRunning() const { return m_timer.isActive(); }
    // Whether some subscriber is on screen, as described above.
    bool hasSubscriberOnScreen() const;
    // Interval of the shared timer in milliseconds (0 when no one is subscribed).
    int intervalMs() const;

    // Delivers one frame to every subscriber that is due, as the timer does.
    void tick();

signals:
    void runningChanged(bool running);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Sub {
        QObject *owner = nullptr;
        double fps = 30;
        Callback onTick;
        double last = -1e300;
        QMetaObject::Connection destroyedConnection;
    };
    void reconsider();
    void timerFired();
    void watchExposure(bool on);

    std::vector<Sub> m_subs;
    QTimer m_timer;
    Clock m_clock;
    QElapsedTimer m_elapsed;
    double m_base = 0;
    bool m_watchingExposure = false;
};
