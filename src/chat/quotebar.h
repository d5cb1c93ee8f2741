#pragma once
// The panel above the composer while the next message quotes a message or starts a thread from
// it: what it is, whose it is, the start of its text, and a button (also Escape) that drops it.

#include "client/models.h"

#include <QWidget>

#include <functional>

namespace ui {
class GlyphButton;
class LinesLabel;
} // namespace ui
class QLabel;

class MacQuoteBar : public QWidget {
    Q_OBJECT
public:
    MacQuoteBar(const Message &message, const QString &author, bool branch, std::function<void()> cancel,
                QWidget *parent = nullptr);

    void set(const Message &message, const QString &author, bool branch);
    QString title() const;
    QString preview() const;
    ui::GlyphButton *cancelButton() const { return m_cancel; }
    bool isBranch() const { return m_branch; }

    static QString titleFor(bool branch, const QString &author);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    std::function<void()> m_onCancel;
    bool m_branch = false;
    QWidget *m_icon;
    QLabel *m_title;
    ui::LinesLabel *m_preview;
    ui::GlyphButton *m_cancel;
};
