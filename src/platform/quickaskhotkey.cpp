#include "platform/quickaskhotkey.h"

namespace QuickAskHotkey {

const std::vector<Choice> &choices()
{
    static const std::vector<Choice> table{
        {QStringLiteral("opt"), QStringLiteral("Alt+Space"), Qt::AltModifier},
        {QStringLiteral("ctrl"), QStringLiteral("Ctrl+Space"), Qt::ControlModifier},
        {QStringLiteral("optShift"), QStringLiteral("Alt+Shift+Space"), Qt::AltModifier | Qt::ShiftModifier},
        {QStringLiteral("cmdShift"), QStringLiteral("Super+Shift+Space"), Qt::MetaModifier | Qt::ShiftModifier},
    };
    return table;
}

std::optional<Choice> choiceFor(const std::optional<QString> &stored)
{
    const QString id = stored.value_or(defaultChoice);
    for (const Choice &c : choices())
        if (c.id == id)
            return c;
    return std::nullopt;
}

bool matches(int key, Qt::KeyboardModifiers mods, bool capsLock, const std::optional<QString> &stored)
{
    if (key != Qt::Key_Space || capsLock)
        return false;
    const std::optional<Choice> choice = choiceFor(stored);
    // The keypad flag says where a key sits, not what is held.
    return choice && (mods & ~Qt::KeypadModifier) == choice->mods;
}

} // namespace QuickAskHotkey
