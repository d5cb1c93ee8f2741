#include "ui/focusring.h"

#include "ui/theme.h"

#include <QEvent>
#include <QFocusEvent>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include <algorithm>

FocusRing *FocusRing::attach(QWidget *widget)
{
    return new FocusRing(widget);
}

FocusRing::FocusRing(QWidget *widget) : QObject(widget), m_widget(widget)
{
    widget->installEventFilter(this);
}

bool FocusRing::fromKeyboard(Qt::FocusReason reason)
{
    return reason == Qt::TabFocusReason || reason == Qt::BacktabFocusReason || reason == Qt::ShortcutFocusReason;
}

bool FocusRing::isShown() const
{
    return m_keyboard && m_widget->hasFocus();
}

bool FocusRing::eventFilter(QObject *watched, QEvent *event)
{
    if (watched != m_widget)
        return false;
    switch (event->type()) {
    case QEvent::FocusIn: {
        const Qt::FocusReason reason = static_cast<QFocusEvent *>(event)->reason();
        // Coming back with its window or from a menu, the focus keeps the ring it had.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && reason != Qt::MenuBarFocusReason)
            m_keyboard = fromKeyboard(reason);
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        if (m_keyboard) {
            m_keyboard = false;
            m_widget->update();
        }
        break;
    default:
        break;
    }
    return false;
}

namespace ui {

namespace {
constexpr qreal ringWidth = 2;
// Between a filled control and its ring.
constexpr qreal ringGap = 1.5;
static_assert(ringGap + ringWidth <= ringOutset);
} // namespace

bool showsFocusRing(const QWidget *w)
{
    if (!w->hasFocus())
        return false;
    if (const auto *ring = w->findChild<FocusRing *>(QString(), Qt::FindDirectChildrenOnly))
        return ring->isShown();
    return w->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paintFocusRing(QPainter &p, const QWidget *w, const QPainterPath &shape)
{
    if (!showsFocusRing(w))
        return;
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(Theme::accent(), ringWidth));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shape);
    p.restore();
}

void paintFocusRing(QPainter &p, const QWidget *w, const QRectF &r, qreal radius)
{
    const qreal inset = ringWidth / 2;
    QPainterPath shape;
    shape.addRoundedRect(r.adjusted(inset, inset, -inset, -inset), std::max<qreal>(0, radius - inset),
                         std::max<qreal>(0, radius - inset));
    paintFocusRing(p, w, shape);
}

QRectF fillRect(const QWidget *w)
{
    return QRectF(w->rect()).adjusted(ringOutset, ringOutset, -ringOutset, -ringOutset);
}

void paintFocusRingAround(QPainter &p, const QWidget *w, const QRectF &fill, qreal radius)
{
    const qreal out = ringGap + ringWidth / 2;
    QPainterPath shape;
    shape.addRoundedRect(fill.adjusted(-out, -out, out, out), radius + out, radius + out);
    paintFocusRing(p, w, shape);
}

} // namespace ui
