#include "palette/paletterecent.h"

#include "platform/preferences.h"

namespace paletterecent {

namespace {
const QString key = QStringLiteral("paletteRecent");
}

QStringList keys()
{
    return Preferences::instance()->stringValue(key).value_or(QString()).split(u',', Qt::SkipEmptyParts);
}

void remember(const std::optional<PaletteTarget> &target)
{
    if (!target)
        return;
    const QString item = target->key();
    QStringList list = keys();
    list.removeAll(item);
    list.prepend(item);
    while (list.size() > limit)
        list.removeLast();
    Preferences::instance()->setValue(key, list.join(u','));
}

} // namespace paletterecent
