#pragma once
// The keyboard focus ring of the controls the client paints itself.

#include <QObject>

class QWidget;

// The focus ring of a control shows only while its focus came from the keyboard (Tab, the arrow
// keys, a shortcut); a click may give the control focus, but never the ring.
class FocusRing : public QObject {
    Q_OBJECT
public:
    // Follows the focus of `widget`, which it belongs to.
    static FocusRing *attach(QWidget *widget);
    // Whether the widget is to draw its ring now.
    bool isShown() const;
    static bool fromKeyboard(Qt::FocusReason reason);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit FocusRing(QWidget *widget);

    QWidget *m_widget;
    bool m_keyboard = false;
};
