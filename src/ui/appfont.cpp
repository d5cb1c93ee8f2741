#include "ui/appfont.h"

#include <QFontDatabase>
#include <QStringList>

namespace appfont {

bool hasGeist()
{
    // Asked each time a window's content is built, so a font installed meanwhile is picked up.
    const QStringList families = QFontDatabase::families();
    return families.contains(QStringLiteral("Geist")) || families.contains(QStringLiteral("Geist-Regular"));
}

QFont content(qreal size, QFont::Weight weight)
{
    QFont font = hasGeist() ? QFont(QStringLiteral("Geist")) : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(qMax(1, qRound(size)));
    font.setWeight(weight);
    return font;
}

} // namespace appfont
