#include "app/palettehooks.h"

#include "app/mainsplit.h"
#include "app/sidebarview.h"
#include "app/updatechannel.h"
#include "session/session.h"

#include <QPointer>

namespace palettehooks {

std::optional<PaletteTarget> target(const std::optional<MacSelection> &selection)
{
    if (!selection)
        return std::nullopt;
    return selection->isBot() ? PaletteTarget::bot(selection->id) : PaletteTarget::room(selection->id);
}

MacSelection selection(const PaletteTarget &target)
{
    return target.isBot() ? MacSelection::bot(target.id) : MacSelection::room(target.id);
}

CommandPaletteModel::Hooks make(MainSplit *split, Session *session, const AppServices &services)
{
    QPointer<MainSplit> owner(split);
    CommandPaletteModel::Hooks hooks;
    hooks.setPresented = [owner](bool shown) {
        if (owner)
            owner->setPalette(shown);
    };
    hooks.onSelect = [owner](const PaletteTarget &picked) {
        if (owner)
            owner->selectFromPalette(selection(picked));
    };
    hooks.selection = [owner]() -> std::optional<PaletteTarget> {
        if (!owner || !owner->navigator())
            return std::nullopt;
        return target(owner->navigator()->selection());
    };
    hooks.newChat = [owner] {
        if (owner && owner->navigator())
            owner->navigator()->requestNewThread();
    };
    hooks.openSettings = [owner] {
        if (owner)
            emit owner->settingsRequested();
    };
    hooks.checkForUpdates = [check = services.checkForUpdates] { UpdateChannel::checkForUpdates(check); };
    // The shared sign-out, on the session this window shows.
    hooks.signOut = [session] { startSignOut(session); };
    return hooks;
}

} // namespace palettehooks
