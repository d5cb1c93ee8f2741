#pragma once
// The small effects of a device-job card: a highlight band that sweeps across the command while
// the job runs, a short shake when a run fails, and a tick that draws itself when it succeeds.
// They hold no job data; the card decides when each is shown or fires. Under reduce motion the
// sweep and the shake stay still and the tick fades in instead of drawing itself.

#include "ui/animatedwidget.h"

#include <QObject>
#include <QPainterPath>
#include <QPointer>
#include <QRectF>
#include <QVariantAnimation>

#include <functional>
#include <optional>

// The sweeping band, laid over an area and clipped to the area's rounded rectangle. Takes no
// clicks and is hidden from accessibility.
class MacSheen : public AnimatedWidget {
    Q_OBJECT
public:
    static constexpr double sweepSeconds = 2.0;
    static constexpr double angleDegrees = 20.0;
    static constexpr qreal minBand = 60;

    explicit MacSheen(qreal radius, QWidget *parent = nullptr);

    // The band over an area of `area`: its width, and its horizontal offset from the area's left
    // edge at `progress` (0 = wholly left of the area, 1 = wholly right of it).
    static qreal bandWidth(qreal areaWidth);
    static qreal bandOffset(qreal areaWidth, double progress);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_radius;
};

// Plays a horizontal shake through `apply` (the offset in points) each time `setOn` changes the
// flag; between plays the offset is 0. Runs on the shared ticker, only while `target` is shown.
class MacShake : public QObject {
    Q_OBJECT
public:
    static constexpr double seconds = 0.35;

    // `on`: the flag as it starts, which plays nothing.
    MacShake(QWidget *target, std::function<void(qreal)> apply, bool on = false);
    ~MacShake() override;

    bool isOn() const { return m_on; }
    // A change plays the shake once, unless reduce motion is on.
    void setOn(bool on);
    bool isPlaying() const { return m_start.has_value(); }
    // The offset `t` seconds into a play.
    static qreal offsetAt(double t);

private:
    void frame(double now);
    void finish();

    QPointer<QWidget> m_target;
    std::function<void(qreal)> m_apply;
    bool m_on = false;
    std::optional<double> m_start;
};

// A tick, stroked in its colour, that draws itself from its left end when first shown (the whole
// tick fades in instead under reduce motion), after a short delay. Accessible as "Succeeded".
class MacCheckDraw : public QWidget {
    Q_OBJECT
public:
    static constexpr int delayMs = 50;
    static constexpr int drawMs = 350;
    static constexpr qreal lineWidth = 1.8;

    explicit MacCheckDraw(QColor color, QWidget *parent = nullptr);

    bool isDrawn() const { return m_drawn; }
    // How far along the tick is stroked (0 to 1), and how opaque the stroke is, now.
    double trim() const;
    double opacity() const;
    // The open path of the tick within `r`.
    static QPainterPath check(const QRectF &r);
    QSize sizeHint() const override { return {12, 12}; }

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
    bool m_drawn = false; // set on first show; never goes back
    QVariantAnimation *m_draw = nullptr;
};
