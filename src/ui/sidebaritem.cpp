#include "ui/sidebaritem.h"

#include "ui/easing.h"
#include "ui/tween.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

QPainterPath roundedPath(const QRectF &rect, qreal radius)
{
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QColor mix(const QColor &a, const QColor &b, qreal t)
{
    auto lerp = [t](float x, float y) { return x + (y - x) * float(t); };
    QColor out;
    out.setRgbF(lerp(a.redF(), b.redF()), lerp(a.greenF(), b.greenF()), lerp(a.blueF(), b.blueF()),
                lerp(a.alphaF(), b.alphaF()));
    return out;
}

} // namespace

// ---- Sidebar items ---------------------------------------------------------------------------

std::optional<Theme::Role> SidebarItemStyle::fillRole(bool selected, bool pressed, bool hovering)
{
    if (selected)
        return std::nullopt;
    if (pressed)
        return Theme::Role::fill;
    if (hovering)
        return Theme::Role::hover;
    return std::nullopt;
}

namespace {

// A row or tile reads as one button with its own label; the labels and mascots inside it are
// not separate stops for a screen reader.
class SidebarItemAccessible : public QAccessibleWidget {
public:
    explicit SidebarItemAccessible(SidebarItem *item) : QAccessibleWidget(item, QAccessible::Button) {}

    SidebarItem *item() const { return static_cast<SidebarItem *>(widget()); }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = item()->isSelected();
        s.pressed = item()->isDown();
        return s;
    }
    int childCount() const override { return int(item()->accessibleChildren().size()); }
    QAccessibleInterface *child(int index) const override
    {
        const QList<QWidget *> kids = item()->accessibleChildren();
        if (index < 0 || index >= kids.size())
            return nullptr;
        return QAccessible::queryAccessibleInterface(kids.at(index));
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        return int(item()->accessibleChildren().indexOf(qobject_cast<QWidget *>(child->object())));
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        for (QWidget *w : item()->accessibleChildren()) {
            if (QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(w)) {
                if (iface->rect().contains(x, y))
                    return iface;
            }
        }
        return nullptr;
    }
    QStringList actionNames() const override { return QStringList{pressAction()} + QAccessibleWidget::actionNames(); }
    void doAction(const QString &name) override
    {
        if (name == pressAction())
            item()->click();
        else
            QAccessibleWidget::doAction(name);
    }
};

QAccessibleInterface *sidebarItemAccessible(const QString &className, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    if (className == QLatin1String("SidebarItem"))
        return new SidebarItemAccessible(static_cast<SidebarItem *>(object));
    return nullptr;
}

void installSidebarItemAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(sidebarItemAccessible);
        return true;
    }();
    Q_UNUSED(installed);
}

QColor roleColor(std::optional<Theme::Role> role, std::optional<Theme::Role> other)
{
    if (role)
        return Theme::color(*role);
    // No fill fades through the other state's colour, not through black.
    return other ? Theme::withAlpha(Theme::color(*other), 0) : QColor(Qt::transparent);
}

} // namespace

SidebarItem::SidebarItem(qreal radius, QWidget *parent)
    : QAbstractButton(parent), m_radius(radius), m_ring(FocusRing::attach(this))
{
    installSidebarItemAccessibility();
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover, true);
    connect(this, &QAbstractButton::pressed, this, &SidebarItem::fillChanged);
    connect(this, &QAbstractButton::released, this, &SidebarItem::fillChanged);
}

std::optional<Theme::Role> SidebarItem::fillRole() const
{
    return SidebarItemStyle::fillRole(m_selected, isDown(), m_hovering);
}

void SidebarItem::setSelected(bool selected)
{
    if (selected == m_selected)
        return;
    m_selected = selected;
    fillChanged();
    update();
    QAccessible::State changedState;
    changedState.selected = true;
    QAccessibleStateChangeEvent event(this, changedState);
    QAccessible::updateAccessibility(&event);
    emit selectedChanged(selected);
}

void SidebarItem::enterEvent(QEnterEvent *event)
{
    QAbstractButton::enterEvent(event);
    m_hovering = true;
    fillChanged();
}

void SidebarItem::leaveEvent(QEvent *event)
{
    QAbstractButton::leaveEvent(event);
    m_hovering = false;
    fillChanged();
}

bool SidebarItem::hitButton(const QPoint &pos) const
{
    return roundedPath(QRectF(rect()), m_radius).contains(QPointF(pos));
}

void SidebarItem::fillChanged()
{
    const std::optional<Theme::Role> to = fillRole();
    if (to == m_fillTo)
        return;
    m_fillFrom = m_fillTo;
    m_fillTo = to;
    if (m_fillAnimation)
        m_fillAnimation->stop();
    if (tween::reduceMotion() || !isVisible()) {
        m_fillProgress = 1;
        update();
        return;
    }
    m_fillProgress = 0;
    m_fillAnimation = tween::timed(this, 0, 0.12, Easing::easeOut, [this](double p) {
        m_fillProgress = p;
        update();
    });
}

void SidebarItem::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    const QColor from = roleColor(m_fillFrom, m_fillTo);
    const QColor to = roleColor(m_fillTo, m_fillFrom);
    const QColor fill = mix(from, to, m_fillProgress);
    const QPainterPath shape = roundedPath(QRectF(rect()), m_radius);
    if (fill.alpha() > 0)
        p.fillPath(shape, fill);
    ui::paintFocusRing(p, this, QRectF(rect()), m_radius);
}
