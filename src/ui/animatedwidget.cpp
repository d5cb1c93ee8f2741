#include "ui/animatedwidget.h"

#include "ui/motion.h"
#include "ui/ticker.h"

AnimatedWidget::AnimatedWidget(double fps, QWidget *parent) : QWidget(parent), m_fps(fps)
{
    connect(Motion::instance(), &Motion::reduceMotionChanged, this, &AnimatedWidget::reconsiderAnimation);
}

AnimatedWidget::~AnimatedWidget()
{
    Ticker::instance()->unsubscribe(this);
}

void AnimatedWidget::animationFrame(double)
{
    update();
}

void AnimatedWidget::reconsiderAnimation()
{
    const bool want = m_shown && !Motion::instance()->reduceMotion() && wantsAnimation();
    if (want == m_animating)
        return;
    m_animating = want;
    Ticker *ticker = Ticker::instance();
    if (want) {
        m_start = ticker->now();
        m_now = m_start;
        ticker->subscribe(this, m_fps, [this](double now) {
            m_now = now;
            animationFrame(now);
        });
    } else {
        ticker->unsubscribe(this);
    }
    animatingChanged(want);
    update();
}

void AnimatedWidget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_shown = true;
    reconsiderAnimation();
}

void AnimatedWidget::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_shown = false;
    reconsiderAnimation();
}
