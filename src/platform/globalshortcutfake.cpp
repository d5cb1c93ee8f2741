#include "platform/globalshortcutfake.h"

#include "platform/quickaskhotkey.h"

bool GlobalShortcutFake::bind(const QString &choice)
{
    binds << choice;
    if (!QuickAskHotkey::choiceFor(choice)) {
        setReleased();
        return true;
    }
    if (refusals > 0) {
        --refusals;
        setRefused(refusedAs);
        return false;
    }
    setHeld(choice);
    return true;
}
