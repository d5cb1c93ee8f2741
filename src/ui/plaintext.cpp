#include "ui/plaintext.h"

#include <QTextDocument>
#include <QWidget>

namespace ui {

QString plainToolTip(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    return Qt::convertFromPlainText(text);
}

void setPlainToolTip(QWidget *widget, const QString &text)
{
    if (widget)
        widget->setToolTip(plainToolTip(text));
}

} // namespace ui
