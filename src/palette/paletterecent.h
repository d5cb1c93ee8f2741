#pragma once
// The command palette's list of recent picks ("paletteRecent": keys "b:<bot id>" and
// "r:<room id>" joined with ",", newest first, at most 8). The main window records every
// selection here, so the palette finds it when it opens.

#include "palette/palettetarget.h"

#include <QStringList>

#include <optional>

namespace paletterecent {

inline constexpr int limit = 8;

QStringList keys();
// Moves the target's key to the front of the list; nothing for an absent target.
void remember(const std::optional<PaletteTarget> &target);

} // namespace paletterecent
