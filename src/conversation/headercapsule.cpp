#include "conversation/headercapsule.h"

#include "ui/focusring.h"
#include "ui/glass.h"
#include "ui/theme.h"

#include <QLabel>
#include <QPainter>
#include <QPainterPath>

HeaderCapsule::HeaderCapsule(QWidget *parent) : QAbstractButton(parent)
{
    FocusRing::attach(this);
}

void HeaderCapsule::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QPainterPath shape;
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    shape.addRoundedRect(r, r.height() / 2, r.height() / 2);
    ui::paintGlass(p, shape, ui::GlassLook::bar(underMouse()));
    ui::paintFocusRing(p, this, QRectF(rect()), height() / 2.0);
    if (!m_nameLabel)
        return;
    // Set here rather than on a theme change: the label may have been given another palette since.
    QPalette pal = m_nameLabel->palette();
    if (pal.color(QPalette::WindowText) != Theme::ink()) {
        pal.setColor(QPalette::WindowText, Theme::ink());
        m_nameLabel->setPalette(pal);
    }
}

void HeaderCapsule::enterEvent(QEnterEvent *event)
{
    update();
    QAbstractButton::enterEvent(event);
}

void HeaderCapsule::leaveEvent(QEvent *event)
{
    update();
    QAbstractButton::leaveEvent(event);
}
