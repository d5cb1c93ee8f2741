#include "settings/copybutton.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

void copyToClipboard(const QString &text)
{
    QClipboard *clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    auto *data = new QMimeData;
    data->setText(text);
    clipboard->setMimeData(data);
}

CopyButton::CopyButton(std::function<QString()> text, QWidget *parent)
    : ui::GlyphButton(ui::Glyph::copy, QStringLiteral("Copy"), parent)
{
    setToolTip(QStringLiteral("Copy"));
    setCellSize({24, 22});
    connect(this, &QAbstractButton::clicked, this,
            [text = std::move(text)] { copyToClipboard(text ? text() : QString()); });
}

CopyButton::CopyButton(const QString &text, QWidget *parent)
    : CopyButton(std::function<QString()>([text] { return text; }), parent)
{
}
