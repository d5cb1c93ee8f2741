#pragma once
// The choices of Quick Ask's global shortcut and where the choice is kept: the "quickAskHotkey"
// preference holds a choice's id, or "off". Every reader reads the stored value when it needs it.

#include <QString>
#include <Qt>

#include <vector>

namespace QuickAskHotkey {

struct Choice {
    QString id;
    QString label;                 // as this desktop writes shortcuts
    Qt::KeyboardModifiers mods;    // held with Space
};

inline const QString preferenceKey = QStringLiteral("quickAskHotkey");
inline const QString defaultChoice = QStringLiteral("optShift");
inline const QString off = QStringLiteral("off");

// "opt", "ctrl", "optShift", "cmdShift", in this order; Option is Alt here and Command is Super.
const std::vector<Choice> &choices();

} // namespace QuickAskHotkey
