#pragma once
// The placeholder an image view shows while its image loads: a grid of dots with a bright band
// sweeping across.

#include "ui/animatedwidget.h"

#include <QList>
#include <QPointF>

class DotGrid : public AnimatedWidget {
    Q_OBJECT
public:
    explicit DotGrid(QWidget *parent = nullptr);

    // Dot centres for a frame: an 18-point grid starting 9 points in.
    static QList<QPointF> dotCentres(double width, double height);
    // Where the three-widths-wide mask starts: still in the middle under reduce motion, else
    // travelling from -2 widths to 0 over 1.6 s, again and again.
    static double maskOffset(double width, double seconds, bool reduceMotion);
    // Rounds its corners to sit inside a rounded picture frame (0: square).
    void setCornerRadius(double radius);

private:
    double m_radius = 0;

protected:
    void paintEvent(QPaintEvent *) override;
};
