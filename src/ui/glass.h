#pragma once
// A painted stand-in for the glass material: what lies beneath, blurred, under a translucent fill
// of the card colour with a hairline edge. One painter draws every piece of glass; the looks differ
// only in the parameters below.

#include <QColor>
#include <QWidget>

class QPainter;
class QPainterPath;

namespace ui {

struct GlassLook {
    qreal lightAlpha = 0.85; // the card colour's opacity on the light side
    qreal darkAlpha = 0.92;  // and on the dark side
    bool sheen = true;       // light catching the top edge
    bool inkEdge = false;    // edged in faint ink rather than the line colour
    bool lift = false;       // on the light side, a faint shadow a point below
    bool hover = false;      // lightened: interactive glass under the pointer
    QColor tint;             // laid over the fill when valid
    bool blur = true;        // blurs what lies beneath (else nothing beneath is read)

    // Windows' panels and cards.
    static GlassLook panel() { return {}; }
    // A panel lifted off the list behind it (the sidebar's capsules and selection).
    static GlassLook lifted()
    {
        GlassLook look;
        look.lift = true;
        return look;
    }
    // Bars and buttons floating over the chat: flatter, edged in ink.
    static GlassLook bar(bool hover = false, const QColor &tint = QColor())
    {
        GlassLook look;
        look.lightAlpha = 0.9;
        look.darkAlpha = 0.86;
        look.sheen = false;
        look.inkEdge = true;
        look.hover = hover;
        look.tint = tint;
        return look;
    }
    // Nearly opaque, no sheen (the connection pill).
    static GlassLook dense()
    {
        GlassLook look;
        look.lightAlpha = 0.94;
        look.darkAlpha = 0.94;
        look.sheen = false;
        return look;
    }
};

// The fill's opacity where what lies beneath cannot be read back (a picture that is not a raster
// image): text beneath must not mix with the glass's own.
inline constexpr qreal opaqueAlpha = 1.0;

// Paints glass inside `shape`, its edge along the shape's outline.
void paintGlass(QPainter &p, const QPainterPath &shape, const GlassLook &look);
// Fills `shape` with a blur of what has been painted beneath it so far in this picture; false
// (having painted nothing) when the picture cannot be read back. Kept per painted widget, so a
// paint of part of it reads only that part again.
bool paintBackdrop(QPainter &p, const QPainterPath &shape);
// A rounded rectangle of glass filling `rect`, its edge inset half a point onto whole pixels.
void paintGlass(QPainter &p, const QRectF &rect, qreal radius, const GlassLook &look);
// The same as paintGlass for small controls of a fixed shape that float over a list and repaint
// with it: their glass is drawn once per shape, look and theme side and copied from then on.
void paintGlassKept(QPainter &p, const QPainterPath &shape, const GlassLook &look);

} // namespace ui

// A widget that is one rounded panel of glass.
class GlassPanel : public QWidget {
    Q_OBJECT
public:
    explicit GlassPanel(qreal radius, QWidget *parent = nullptr);
    qreal radius() const { return m_radius; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_radius;
};
