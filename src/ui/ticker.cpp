#include "ui/ticker.h"

#include "ui/motion.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QEvent>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <cmath>

namespace {
// 2001-01-01T00:00:00Z in Unix seconds.
constexpr double kReferenceEpoch = 978307200.0;
constexpr double kMinFps = 1.0;
constexpr double kMaxFps = 120.0;

// A widget animates on screen only while it is visible in a window the window system shows:
// a hidden, minimised or unmapped (unexposed) window paints nothing. Minimised is asked apart,
// since not every platform unmaps a minimised window. An owner that is not a widget goes by the
// widget it lives in, and counts when it lives in none.
bool onScreen(const QObject *owner)
{
    while (owner && !owner->isWidgetType())
        owner = owner->parent();
    if (!owner)
        return true;
    const auto *widget = static_cast<const QWidget *>(owner);
    if (!widget->isVisible() || widget->window()->isMinimized())
        return false;
    const QWindow *window = widget->window()->windowHandle();
    return window && window->isExposed();
}
} // namespace

Ticker *Ticker::instance()
{
    static Ticker *ticker = new Ticker; // lives until exit, like the motion switch it follows
    return ticker;
}

Ticker::Ticker(QObject *parent) : QObject(parent)
{
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Ticker::timerFired);
    connect(Motion::instance(), &Motion::reduceMotionChanged, this, &Ticker::reconsider);
    m_base = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - kReferenceEpoch;
    m_elapsed.start();
}

Ticker::~Ticker()
{
    watchExposure(false);
    for (const Sub &s : m_subs)
        disconnect(s.destroyedConnection);
}

double Ticker::now() const
{
    if (m_clock)
        return m_clock();
    return m_base + double(m_elapsed.nsecsElapsed()) / 1e9;
}

void Ticker::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void Ticker::subscribe(QObject *owner, double fps, Callback onTick)
{
    if (!owner)
        return;
    if (!std::isfinite(fps))
        fps = 30;
    fps = std::clamp(fps, kMinFps, kMaxFps);
    auto it = std::find_if(m_subs.begin(), m_subs.end(), [owner](const Sub &s) { return s.owner == owner; });
    if (it == m_subs.end()) {
        Sub s;
        s.owner = owner;
        s.destroyedConnection = connect(owner, &QObject::destroyed, this, [this, owner] { unsubscribe(owner); });
        m_subs.push_back(std::move(s));
        it = m_subs.end() - 1;
    }
    it->fps = fps;
    it->onTick = std::move(onTick);
    reconsider();
}

void Ticker::unsubscribe(QObject *owner)
{
    auto it = std::find_if(m_subs.begin(), m_subs.end(), [owner](const Sub &s) { return s.owner == owner; });
    if (it == m_subs.end())
        return;
    disconnect(it->destroyedConnection);
    m_subs.erase(it);
    reconsider();
}

bool Ticker::isSubscribed(const QObject *owner) const
{
    return std::any_of(m_subs.begin(), m_subs.end(), [owner](const Sub &s) { return s.owner == owner; });
}

int Ticker::intervalMs() const
{
    if (m_subs.empty())
        return 0;
    double fastest = kMinFps;
    for (const Sub &s : m_subs)
        fastest = std::max(fastest, s.fps);
    return std::max(1, int(std::lround(1000.0 / fastest)));
}

void Ticker::tick()
{
    const double t = now();
    // Half a timer period of slack keeps a 10 fps subscriber on every third tick of a 30 fps
    // timer instead of slipping to every fourth when the timer fires a little early.
    const double slack = 0.5 * intervalMs() / 1000.0;
    std::vector<QObject *> owners;
    owners.reserve(m_subs.size());
    for (const Sub &s : m_subs)
        owners.push_back(s.owner);
    // Callbacks may subscribe or unsubscribe; look each one up again before calling it.
    for (QObject *owner : owners) {
        auto it = std::find_if(m_subs.begin(), m_subs.end(), [owner](const Sub &s) { return s.owner == owner; });
        if (it == m_subs.end())
            continue;
        if (t - it->last < 1.0 / it->fps - slack && t >= it->last)
            continue;
        it->last = t;
        Callback cb = it->onTick; // the entry may go away during the call
        if (cb)
            cb(t);
    }
}

bool Ticker::hasSubscriberOnScreen() const
{
    return std::any_of(m_subs.begin(), m_subs.end(), [](const Sub &s) { return onScreen(s.owner); });
}

void Ticker::timerFired()
{
    // Windows leave the screen without telling the widgets in them; the first frame after that
    // stops the clock until one comes back.
    if (!hasSubscriberOnScreen()) {
        reconsider();
        return;
    }
    tick();
}

bool Ticker::eventFilter(QObject *watched, QEvent *event)
{
    // What can bring a subscriber back on screen: its window mapped again (exposed before this
    // event reaches it), restored from minimised, or the widget itself shown again.
    switch (event->type()) {
    case QEvent::Expose:
    case QEvent::Show:
    case QEvent::WindowStateChange:
        reconsider();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void Ticker::watchExposure(bool on)
{
    QCoreApplication *app = QCoreApplication::instance();
    if (on == m_watchingExposure || !app)
        return;
    m_watchingExposure = on;
    if (on)
        app->installEventFilter(this);
    else
        app->removeEventFilter(this);
}

void Ticker::reconsider()
{
    const bool wasRunning = m_timer.isActive();
    const bool wanted = !m_subs.empty() && !Motion::instance()->reduceMotion();
    const bool run = wanted && hasSubscriberOnScreen();
    // While every subscriber is off screen, only a window exposed or restored, or a widget
    // shown, can bring one back: watch for those until then.
    watchExposure(wanted && !run);
    if (run) {
        const int interval = intervalMs();
        if (!wasRunning || m_timer.interval() != interval)
            m_timer.start(interval);
    } else if (wasRunning) {
        m_timer.stop();
    }
    if (wasRunning != m_timer.isActive())
        emit runningChanged(m_timer.isActive());
}
