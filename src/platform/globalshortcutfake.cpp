#include "platform/globalshortcutfake.h"

#include "platform/quickaskhotkey.h"

bool GlobalShortcutFake::bind(const QString &choice)
{
    binds << choice;
    m_bound = QuickAskHotkey::choiceFor(choice) ? choice : QString();
    return true;
}
