#pragma once
// A widget that animates on the shared frame ticker only while it is shown, reduce motion is off
// and it has something to animate (wantsAnimation()). Each start restarts its clock and repaints;
// each frame repaints unless the subclass does something else with it.

#include <QWidget>

class AnimatedWidget : public QWidget {
    Q_OBJECT
public:
    // True while it is subscribed to the ticker.
    bool isAnimating() const { return m_animating; }

protected:
    explicit AnimatedWidget(double fps, QWidget *parent = nullptr);
    ~AnimatedWidget() override;

    // Whether there is something to animate now; asked whenever the animation is reconsidered.
    virtual bool wantsAnimation() const { return true; }
    // One frame at ticker time `now`.
    virtual void animationFrame(double now);
    // After the animation started or stopped.
    virtual void animatingChanged(bool animating) { Q_UNUSED(animating); }
    // Starts or stops the animation; call it when wantsAnimation() changes.
    void reconsiderAnimation();

    // Ticker times of the animation's last start and of its latest frame.
    double animationStart() const { return m_start; }
    double animationNow() const { return m_now; }

    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    double m_fps;
    double m_start = 0;
    double m_now = 0;
    bool m_shown = false;
    bool m_animating = false;
};
