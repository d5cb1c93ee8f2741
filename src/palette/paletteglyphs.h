#pragma once
// The palette's icons, drawn in place of the platform's symbols and named as those are
// ("magnifyingglass", "person.3.fill", "text.bubble", "plus", "pin", "pin.slash", "gearshape",
// "arrow.down.circle", "rectangle.portrait.and.arrow.right", "return").

#include <QColor>
#include <QRectF>
#include <QString>

class QPainter;

namespace paletteglyphs {

// Draws the named symbol centred in `r`, scaled to its smaller side; an unknown name draws
// "text.bubble".
void paint(QPainter &p, const QString &name, const QRectF &r, const QColor &color);

} // namespace paletteglyphs
