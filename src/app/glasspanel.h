#pragma once
// A painted stand-in for the glass material: a translucent rounded panel with a hairline edge.

#include <QWidget>

class GlassPanel : public QWidget {
    Q_OBJECT
public:
    explicit GlassPanel(qreal radius, QWidget *parent = nullptr);
    qreal radius() const { return m_radius; }

    // Paints the panel's look into any rectangle (the code boxes share it).
    static void paintGlass(QPainter &p, const QRectF &rect, qreal radius);
    // The panel's fill and sheen inside any shape, the sheen running down `rect`; no edge.
    static void fillGlass(QPainter &p, const QPainterPath &shape, const QRectF &rect);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    qreal m_radius;
};

// The app's logo, drawn rather than loaded, scaled to the widget's width. Decoration only.
class LogoView : public QWidget {
    Q_OBJECT
public:
    explicit LogoView(int width, QWidget *parent = nullptr);

protected:
    void paintEvent(QPaintEvent *event) override;
};
