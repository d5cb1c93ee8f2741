#pragma once
// What the main window hands its command palette: the navigator's selection and new-thread
// token, the sidebar's pins, the Settings and updater entries and the shared sign-out, and the
// turns between the palette's targets and the window's selections.

#include "app/appservices.h"
#include "app/navigator.h"
#include "palette/palettemodel.h"

#include <optional>

class MainSplit;
class Session;

namespace palettehooks {

std::optional<PaletteTarget> target(const std::optional<MacSelection> &selection);
MacSelection selection(const PaletteTarget &target);

// The hooks of a palette shown in `split`: closing clears its palette flag, a pick goes through
// selectFromPalette, Settings asks the split view's owner for the Settings window.
CommandPaletteModel::Hooks make(MainSplit *split, Session *session, const AppServices &services);

} // namespace palettehooks
