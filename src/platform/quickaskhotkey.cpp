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

} // namespace QuickAskHotkey
