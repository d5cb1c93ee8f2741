#pragma once
// The small "Copy" button beside a value: puts exactly that text on the clipboard.

#include "ui/kit.h"

#include <QString>

#include <functional>

// Replaces whatever the clipboard held (of any type) with `text` alone.
void copyToClipboard(const QString &text);

class CopyButton : public ui::GlyphButton {
    Q_OBJECT
public:
    // `text` is read when pressed, so a value that changes is copied as it is then.
    explicit CopyButton(std::function<QString()> text, QWidget *parent = nullptr);
    explicit CopyButton(const QString &text, QWidget *parent = nullptr);
};
