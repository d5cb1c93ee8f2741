#pragma once
// Text on a button, shown as it stands. Qt reads "&" in a button's text as the mark of an Alt
// shortcut: a choice a bot offers ("R&D"), a file name or a fixed text with "&" in it would
// install a hidden key that presses the button from anywhere in its window, and a button the
// style draws would hide the "&". Every text that is not ours to mark goes on a button through
// setLiteralText.

#include <QString>

class QAbstractButton;

namespace ui {

// Sets `text` so that it shows unchanged and makes no shortcut. A button the style draws (push,
// tool, check and radio buttons) keeps it with each "&" doubled, as the style reads it; a button
// that paints its own text keeps it as it is.
void setLiteralText(QAbstractButton *button, const QString &text);
// The text as given to setLiteralText.
QString literalText(const QAbstractButton *button);

} // namespace ui
