#include "ui/buttontext.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QKeySequence>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>

namespace ui {

namespace {

bool drawnByStyle(const QAbstractButton *button)
{
    return qobject_cast<const QPushButton *>(button) || qobject_cast<const QToolButton *>(button)
           || qobject_cast<const QCheckBox *>(button) || qobject_cast<const QRadioButton *>(button);
}

} // namespace

void setLiteralText(QAbstractButton *button, const QString &text)
{
    if (!button)
        return;
    QString shown = text;
    if (drawnByStyle(button))
        shown.replace(QLatin1Char('&'), QLatin1String("&&"));
    button->setText(shown);
    // setText takes a shortcut from a single "&"; this text has none to give.
    button->setShortcut(QKeySequence());
}

QString literalText(const QAbstractButton *button)
{
    if (!button)
        return {};
    QString text = button->text();
    if (drawnByStyle(button))
        text.replace(QLatin1String("&&"), QLatin1String("&"));
    return text;
}

} // namespace ui
