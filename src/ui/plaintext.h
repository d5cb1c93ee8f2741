#pragma once
// Text from outside shown in a tooltip. Qt reads a tooltip as rich text whenever
// Qt::mightBeRichText says so, so a bot named "<b>Scout</b>" or an error quoting HTML would be
// drawn as markup. Every tooltip built from service, bot or user text goes through plainToolTip.

#include <QString>

class QWidget;

namespace ui {

// `text` as a tooltip that shows it exactly as it stands: unchanged when Qt would read it as plain
// text anyway, else escaped inside a paragraph, line breaks kept.
QString plainToolTip(const QString &text);
void setPlainToolTip(QWidget *widget, const QString &text);

} // namespace ui
