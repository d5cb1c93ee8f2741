#include "ui/focusring.h"

#include <QEvent>
#include <QFocusEvent>
#include <QWidget>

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
