#pragma once
// Swipe to reply: a two-finger swipe to the right over a message pulls it along with a rubber band
// and, past the threshold, quotes it when the fingers lift. While the pointer rests on the message
// the application's wheel events are watched; vertical and leftward gestures pass on untouched.

#include <QObject>
#include <QPointF>
#include <QPointer>

#include <functional>
#include <optional>

class QWheelEvent;
class QWidget;

class MacSwipeToReply : public QObject {
    Q_OBJECT
public:
    // Gesture phases as bits; an empty phase is 0.
    enum Phase { began = 1, changed = 4, ended = 8, cancelled = 16, mayBegin = 32 };

    // One wheel event as the gesture reads it.
    struct Sample {
        int phase = 0;
        int momentumPhase = 0;
        bool inverted = false; // natural scrolling
        double dx = 0;
        double dy = 0;
    };

    struct Track {
        double raw = 0;
        std::optional<bool> axis;
        bool claimed = false;
        bool hovering = false;
    };

    static constexpr double swipeThreshold = 56;
    static constexpr double rubberBandStart = 40;
    static constexpr double rubberBandRange = 32;
    static constexpr double axisRatio = 1.5;

    // `host` is the message's row: hovering it arms the gesture. `setSwiping` writes the owner's
    // flag. With `pinned` the row shows that offset and the gesture is off. `haptic` plays once
    // each time the offset crosses the threshold; there is none on this platform.
    MacSwipeToReply(QWidget *host, std::function<void()> onReply, std::function<void(bool)> setSwiping,
                    std::optional<double> pinned = std::nullopt, std::function<void()> haptic = {});
    ~MacSwipeToReply() override;

    double offset() const { return m_offset; }
    double displayedOffset() const { return m_pinned ? *m_pinned : m_offset; }
    double progress() const { return std::min(1.0, displayedOffset() / swipeThreshold); }
    const Track &track() const { return m_track; }
    bool monitorInstalled() const { return m_monitor; }
    bool isSpringingBack() const { return m_springing; }

    // The pointer entered or left the row; the row went away.
    void setHovering(bool hovering);
    void disappear();

    // Reads one event; true when it is consumed.
    bool handleScroll(const Sample &sample);
    // The sample of a platform wheel event.
    static Sample sample(const QWheelEvent &event);

    // The offset for `raw` points of travel: linear to 40, then a rubber band approaching 72.
    static double rubberBand(double raw);

signals:
    void offsetChanged(double offset);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void syncMonitor();
    void setOffset(double offset);
    void springBack();

    QPointer<QWidget> m_host;
    std::function<void()> m_onReply;
    std::function<void(bool)> m_setSwiping;
    std::optional<double> m_pinned;
    std::function<void()> m_haptic;
    double m_offset = 0;
    Track m_track;
    bool m_monitor = false;
    bool m_springing = false;
    double m_springFrom = 0;
    double m_springStart = 0;
    // The last wheel event seen: Qt hands one event to each widget up the chain.
    quint64 m_lastStamp = 0;
    QPointF m_lastDelta;
    bool m_lastResult = false;
};
