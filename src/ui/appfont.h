#pragma once
// The content face of the main window: Geist at a fixed size when it is installed, else the
// system font at the same size. Sizes are logical pixels and do not follow the desktop's text
// scale.

#include <QFont>

namespace appfont {

bool hasGeist();
QFont content(qreal size, QFont::Weight weight = QFont::Normal);

} // namespace appfont
