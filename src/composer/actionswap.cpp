#include "composer/actionswap.h"

#include "ui/tween.h"
#include "ui/spring.h"

#include <QPainter>
#include <QVariantAnimation>

#include <algorithm>

namespace {

// The picture of a control on its way out.
class Ghost : public QWidget {
public:
    Ghost(const QPixmap &picture, QWidget *parent) : QWidget(parent), m_picture(picture)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setAccessibleName(QString());
    }
    void set(double scale, double opacity)
    {
        m_scale = scale;
        m_opacity = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setOpacity(std::clamp(m_opacity, 0.0, 1.0));
        const QPointF c = QRectF(rect()).center();
        p.translate(c);
        p.scale(m_scale, m_scale);
        p.translate(-c);
        p.drawPixmap(QPointF(0, 0), m_picture);
    }

private:
    QPixmap m_picture;
    double m_scale = 1;
    double m_opacity = 1;
};

} // namespace

void ScaleFadeEffect::set(double scale, double opacity)
{
    if (scale == m_scale && opacity == m_opacity)
        return;
    m_scale = scale;
    m_opacity = opacity;
    update();
}

void ScaleFadeEffect::draw(QPainter *painter)
{
    QPoint offset;
    const QPixmap picture = sourcePixmap(Qt::LogicalCoordinates, &offset);
    if (picture.isNull())
        return;
    painter->save();
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setOpacity(painter->opacity() * std::clamp(m_opacity, 0.0, 1.0));
    const QRectF box(offset, QSizeF(picture.size()) / picture.devicePixelRatio());
    const QPointF c = box.center();
    painter->translate(c);
    painter->scale(m_scale, m_scale);
    painter->translate(-c);
    painter->drawPixmap(offset, picture);
    painter->restore();
}

ActionSwap::ActionSwap(QWidget *parent) : QObject(parent), m_parent(parent) {}

void ActionSwap::relayout()
{
    if (m_ghost && m_leaving)
        m_ghost->setGeometry(m_leaving->geometry());
}

void ActionSwap::show(QWidget *control)
{
    if (control == m_current)
        return;
    // A swap still under way ends where it is going before this one starts.
    finish();
    QWidget *leaving = m_current;
    m_leaving = leaving;
    m_current = control;
    // Off screen, or the first choice: no animation.
    const bool animate = leaving && m_parent->isVisible() && leaving->isVisible();
    if (animate) {
        auto *ghost = new Ghost(leaving->grab(), m_parent);
        ghost->setGeometry(leaving->geometry());
        ghost->show();
        ghost->raise();
        m_ghost = ghost;
    }
    if (leaving)
        leaving->hide();
    if (!control)
        return;
    control->show();
    if (!animate)
        return;
    m_scales = !tween::reduceMotion();
    control->setGraphicsEffect(new ScaleFadeEffect(control));
    apply(0);
    m_animation = tween::spring(
        this, Spring(response, damping), [this](double p) { apply(p); }, [this] { finish(); });
}

void ActionSwap::apply(double progress)
{
    const double in = m_scales ? fromScale + (1 - fromScale) * progress : 1.0;
    const double out = m_scales ? 1 - (1 - fromScale) * std::clamp(progress, 0.0, 1.0) : 1.0;
    if (m_current)
        if (auto *effect = qobject_cast<ScaleFadeEffect *>(m_current->graphicsEffect()))
            effect->set(in, std::clamp(progress, 0.0, 1.0));
    if (m_ghost)
        static_cast<Ghost *>(m_ghost.data())->set(out, 1 - std::clamp(progress, 0.0, 1.0));
}

void ActionSwap::finish()
{
    if (m_animation) {
        QVariantAnimation *running = m_animation;
        m_animation = nullptr;
        running->disconnect(this);
        running->stop();
    }
    delete m_ghost;
    if (m_current && qobject_cast<ScaleFadeEffect *>(m_current->graphicsEffect()))
        m_current->setGraphicsEffect(nullptr);
}
