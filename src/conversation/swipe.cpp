#include "conversation/swipe.h"

#include "ui/motion.h"
#include "ui/spring.h"
#include "ui/ticker.h"

#include <QCoreApplication>
#include <QTimer>
#include <QWheelEvent>
#include <QWidget>

#include <cmath>

namespace {

const Spring &backSpring()
{
    static const Spring spring(0.5, 0.85);
    return spring;
}

} // namespace

MacSwipeToReply::MacSwipeToReply(QWidget *host, std::function<void()> onReply, std::function<void(bool)> setSwiping,
                                 std::optional<double> pinned, std::function<void()> haptic)
    : QObject(host), m_host(host), m_onReply(std::move(onReply)), m_setSwiping(std::move(setSwiping)), m_pinned(pinned),
      m_haptic(std::move(haptic))
{
}

MacSwipeToReply::~MacSwipeToReply()
{
    if (m_monitor)
        QCoreApplication::instance()->removeEventFilter(this);
    Ticker::instance()->unsubscribe(this);
}

double MacSwipeToReply::rubberBand(double raw)
{
    if (raw <= rubberBandStart)
        return raw;
    return rubberBandStart + rubberBandRange * (1 - std::exp(-(raw - rubberBandStart) / rubberBandRange));
}

void MacSwipeToReply::setHovering(bool hovering)
{
    m_track.hovering = hovering;
    syncMonitor();
}

void MacSwipeToReply::disappear()
{
    m_track.hovering = false;
    m_track.claimed = false;
    syncMonitor();
}

void MacSwipeToReply::syncMonitor()
{
    const bool want = m_onReply && !m_pinned && (m_track.hovering || m_track.claimed);
    if (want == m_monitor)
        return;
    m_monitor = want;
    if (want)
        QCoreApplication::instance()->installEventFilter(this);
    else
        QCoreApplication::instance()->removeEventFilter(this);
}

void MacSwipeToReply::setOffset(double offset)
{
    if (offset == m_offset)
        return;
    m_offset = offset;
    emit offsetChanged(offset);
}

void MacSwipeToReply::springBack()
{
    if (m_offset == 0)
        return;
    if (Motion::instance()->reduceMotion()) {
        setOffset(0);
        return;
    }
    m_springing = true;
    m_springFrom = m_offset;
    m_springStart = Ticker::instance()->now();
    Ticker::instance()->subscribe(this, 60, [this](double now) {
        const double t = now - m_springStart;
        if (t >= backSpring().settlingDuration()) {
            m_springing = false;
            Ticker::instance()->unsubscribe(this);
            setOffset(0);
            return;
        }
        setOffset(m_springFrom * (1 - backSpring().value(t)));
    });
}

MacSwipeToReply::Sample MacSwipeToReply::sample(const QWheelEvent &event)
{
    Sample s;
    switch (event.phase()) {
    case Qt::NoScrollPhase:
        break;
    case Qt::ScrollBegin:
        s.phase = began;
        break;
    case Qt::ScrollUpdate:
        s.phase = changed;
        break;
    case Qt::ScrollEnd:
        s.phase = ended;
        break;
    case Qt::ScrollMomentum:
        s.momentumPhase = changed;
        break;
    }
    s.inverted = event.inverted();
    const QPointF delta = event.pixelDelta().isNull() ? QPointF(event.angleDelta()) / 8.0 : QPointF(event.pixelDelta());
    s.dx = delta.x();
    s.dy = delta.y();
    return s;
}

bool MacSwipeToReply::handleScroll(const Sample &s)
{
    if (s.momentumPhase != 0)
        return m_track.claimed;
    if (s.phase & (began | mayBegin)) {
        m_track.raw = 0;
        m_track.axis.reset();
        m_track.claimed = false;
    }
    if (s.phase == 0)
        return false;
    const double d = s.inverted ? s.dx : -s.dx;
    if (!m_track.axis && (s.dx != 0 || s.dy != 0)) {
        m_track.axis = d > 0 && d > axisRatio * std::abs(s.dy);
        m_track.claimed = *m_track.axis;
        if (m_track.claimed && m_setSwiping)
            m_setSwiping(true);
    }
    if (!m_track.claimed)
        return false;
    if (s.phase & changed) {
        if (m_springing) {
            m_springing = false;
            Ticker::instance()->unsubscribe(this);
        }
        const double previous = m_offset;
        const double sum = m_track.raw + d;
        m_track.raw = (std::isnan(sum) || sum < 0) ? 0 : sum;
        setOffset(rubberBand(m_track.raw));
        if (previous < swipeThreshold && m_offset >= swipeThreshold && m_haptic)
            m_haptic();
    }
    if (s.phase & (ended | cancelled)) {
        const bool reply = m_offset >= swipeThreshold && (s.phase & ended);
        // The swipe is over before anything the reply does.
        m_track.raw = 0;
        m_track.axis = false;
        if (m_setSwiping)
            m_setSwiping(false);
        springBack();
        QTimer::singleShot(0, this, [this] {
            if (!m_track.hovering)
                m_track.claimed = false;
            syncMonitor();
        });
        if (reply && m_onReply) {
            const auto action = m_onReply;
            action();
        }
        return true;
    }
    return true;
}

bool MacSwipeToReply::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::Wheel)
        return QObject::eventFilter(watched, event);
    const auto *wheel = static_cast<const QWheelEvent *>(event);
    // One platform event reaches the filter once for each widget it is offered to.
    const QPointF delta = wheel->pixelDelta().isNull() ? QPointF(wheel->angleDelta()) : QPointF(wheel->pixelDelta());
    if (wheel->timestamp() == m_lastStamp && delta == m_lastDelta && m_lastStamp != 0)
        return m_lastResult;
    m_lastStamp = wheel->timestamp();
    m_lastDelta = delta;
    m_lastResult = handleScroll(sample(*wheel));
    return m_lastResult;
}
