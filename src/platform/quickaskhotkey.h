#pragma once
// The choices of Quick Ask's global shortcut and where the choice is kept: the "quickAskHotkey"
// preference holds a choice's id, or "off". Every reader reads the stored value when it needs it.

#include <QString>
#include <Qt>

#include <optional>
#include <vector>

namespace QuickAskHotkey {

struct Choice {
    QString id;
    QString label;              // as this desktop writes shortcuts
    Qt::KeyboardModifiers mods; // held with Space
};

inline const QString preferenceKey = QStringLiteral("quickAskHotkey");
inline const QString promptedKey = QStringLiteral("quickAskAXPrompted");
inline const QString defaultChoice = QStringLiteral("optShift");
inline const QString off = QStringLiteral("off");

// "opt", "ctrl", "optShift", "cmdShift", in this order; Option is Alt here and Command is Super.
const std::vector<Choice> &choices();
// The row of a stored value (absent: the default); none for "off" and for any value not in the table.
std::optional<Choice> choiceFor(const std::optional<QString> &stored);

// Whether a key press is the chosen shortcut: Space with exactly the row's modifiers. Any further
// modifier, Caps Lock included, means no match; so does "off" or an id outside the table. Pure:
// callers pass the stored value as it is at the moment of the press.
bool matches(int key, Qt::KeyboardModifiers mods, bool capsLock, const std::optional<QString> &stored);

} // namespace QuickAskHotkey
