#pragma once
// The shared look of the sidebar: the glass selection marker of its items (the items themselves,
// shared with other lists, are in ui/sidebaritem.h), the paint effect behind hover brightening,
// the cascade and the mascots' tilt and bounce, edge fades, section titles and one-line text.
// Colours are read from Theme while painting, so a switch between light and dark shows on the
// next repaint.

#include "ui/sidebaritem.h"
#include "ui/theme.h"

#include <QFont>
#include <QGraphicsEffect>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <optional>

namespace sidebarfont {
// Text sizes of the main window, in logical pixels.
inline constexpr qreal body = 13;
inline constexpr qreal callout = 12;
inline constexpr qreal caption = 10;
// The main window's face (Geist when installed) at a fixed size.
QFont font(qreal size, QFont::Weight weight = QFont::Normal);
} // namespace sidebarfont

// Opacity, offset, brightness and a tilt or squash about the bottom centre of a widget, in one
// effect (a widget carries at most one). With nothing to change it paints the widget as it is.
class SidebarPaintEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    explicit SidebarPaintEffect(QObject *parent = nullptr);

    qreal opacity() const { return m_opacity; }
    void setOpacity(qreal opacity);
    QPointF offset() const { return m_offset; }
    void setOffset(QPointF offset);
    qreal brightness() const { return m_brightness; }
    void setBrightness(qreal amount);
    qreal rotation() const { return m_rotation; }
    void setRotation(qreal degrees); // clockwise, about the bottom centre
    QSizeF scale() const { return m_scale; }
    void setScale(QSizeF factors); // about the bottom centre

    bool isIdentity() const;
    QRectF boundingRectFor(const QRectF &rect) const override;

protected:
    void draw(QPainter *painter) override;

private:
    void changed();

    qreal m_opacity = 1;
    QPointF m_offset;
    qreal m_brightness = 0;
    qreal m_rotation = 0;
    QSizeF m_scale{1, 1};
};

// Brightens a control by 0.08 while the pointer is over it.
class HoverBrighten : public QObject {
    Q_OBJECT
public:
    static constexpr qreal amount = 0.08;
    static HoverBrighten *apply(QWidget *target);

    bool hovering() const { return m_hovering; }
    qreal brightness() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit HoverBrighten(QWidget *target);
    void setHovering(bool on);

    QPointer<QWidget> m_target;
    QPointer<SidebarPaintEffect> m_effect;
    QPointer<QVariantAnimation> m_animation;
    bool m_hovering = false;
};

// The staggered entrance of one sidebar item: invisible and 8 px low while not shown, then in
// place after index × 30 ms, easing out over 0.25 s. Under reduce motion it only fades.
class Cascade : public QObject {
    Q_OBJECT
public:
    Cascade(QWidget *target, int index, bool shown);

    int index() const { return m_index; }
    void setIndex(int index) { m_index = index; }
    bool shown() const { return m_shown; }
    void setShown(bool shown);
    bool isAnimating() const { return m_animation; }

    static double delayFor(int index) { return index * 0.03; }
    static QPointF hiddenOffset(bool reduceMotion) { return reduceMotion ? QPointF() : QPointF(0, 8); }

private:
    void applyProgress(double visible);

    QPointer<QWidget> m_target;
    QPointer<SidebarPaintEffect> m_effect;
    QPointer<QVariantAnimation> m_animation;
    int m_index;
    bool m_shown;
    double m_visible; // 0 hidden, 1 in place
};

// The glass marker under the selected item of one list; it glides when the selection moves.
class SidebarSelectionMarker : public QWidget {
    Q_OBJECT
public:
    explicit SidebarSelectionMarker(QWidget *parent = nullptr);

    // Where the marker is heading, with the radius of the item there.
    void moveTo(const QRect &rect, qreal radius, bool animated);
    QRect target() const { return m_target; }
    bool isGliding() const { return m_animation; }
    static void paintMarker(QPainter &painter, const QRectF &rect, qreal radius);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QRect m_target;
    qreal m_radius = 10;
    QPointer<QVariantAnimation> m_animation;
};

// A band of sidebar colour that fades the list out under a fixed bar; clicks pass through.
class EdgeFade : public QWidget {
    Q_OBJECT
public:
    enum class Edge { top, bottom };
    static constexpr int band = 24;

    explicit EdgeFade(Edge edge, QWidget *parent = nullptr);
    Edge edge() const { return m_edge; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Edge m_edge;
};

// The small upper-case title of a sidebar section.
class SectionHeader : public QWidget {
    Q_OBJECT
public:
    explicit SectionHeader(const QString &title, QWidget *parent = nullptr);

    QString title() const { return m_title; }
    QString displayText() const { return m_title.toUpper(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
    // Layouts ask for the hint many times per pass; shaping the text each time shows.
    mutable QFont m_hintFont;
    mutable QSize m_hint;
};

// One line of plain text that shrinks to a minimum scale, then elides; optionally cross-fades
// when the text changes.
class SidebarLabel : public QWidget {
    Q_OBJECT
public:
    SidebarLabel(const QString &text, const QFont &font, Theme::Role color, QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    void setColorRole(Theme::Role role);
    void setAlignment(Qt::Alignment alignment);
    void setMinimumScale(qreal scale);
    void setCrossFade(bool on) { m_crossFade = on; }
    // What is painted at the current width (elided when the text does not fit).
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QFont fittedFont(const QString &text, qreal width) const;
    void paintText(QPainter &p, const QString &text, qreal opacity);

    QString m_text;
    QString m_oldText;
    QFont m_font;
    mutable std::optional<QSize> m_sizeHint; // until the text changes
    Theme::Role m_color;
    Qt::Alignment m_alignment = Qt::AlignLeft | Qt::AlignVCenter;
    qreal m_minimumScale = 1;
    bool m_crossFade = false;
    double m_fade = 1; // 1 once the new text is fully in
    QPointer<QVariantAnimation> m_animation;
};
