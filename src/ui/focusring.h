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

class QPainter;
class QPainterPath;
class QRectF;

namespace ui {

// Whether `w` shows its focus ring now: it has the focus, and got it from the keyboard. A control
// with a FocusRing attached answers through it (a click that focuses it shows no ring); any other
// through its window, which remembers whether its focus last moved by the keyboard.
bool showsFocusRing(const QWidget *w);

// The ring every control the client paints draws last in its paintEvent: 2 px of the accent
// colour along `shape` (in the widget's coordinates), only while showsFocusRing(w).
void paintFocusRing(QPainter &p, const QWidget *w, const QPainterPath &shape);
// Along a rounded rectangle, inset so that the whole ring falls inside `r`.
void paintFocusRing(QPainter &p, const QWidget *w, const QRectF &r, qreal radius);

// A control that fills its shape (a capsule in the accent colour, or of glass) draws its ring
// outside the fill, a gap away, so that the ring never lies on the fill and shows on the accent as
// on glass, in either theme. Such a control keeps ringOutset free around its fill on every side,
// in its size hint as in its painting (fillRect).
inline constexpr int ringOutset = 4;
QRectF fillRect(const QWidget *w);
// That ring, along the rounded rectangle `fill` (of corner radius `radius`) grown by the gap.
void paintFocusRingAround(QPainter &p, const QWidget *w, const QRectF &fill, qreal radius);

} // namespace ui
