#pragma once
// The message composer, as much of it as the chat needs before the composer has its own work:
// a text field that sends on a plain Return (Shift-Return breaks the line) or its send button, the
// error it is given, and an add menu holding what the chat hands in (the model choice).

#include "client/models.h"

#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class MacComposer;

namespace chatui {
class GlyphButton;
}

// The text field: Return sends, Shift-Return breaks the line, and the owner sees Tab and the
// arrow keys first.
class MacComposerField : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit MacComposerField(MacComposer *owner);
    int idealHeight() const;

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    MacComposer *m_owner;
};

class MacComposer : public QWidget {
    Q_OBJECT
public:
    explicit MacComposer(QWidget *parent = nullptr);

    void setName(const QString &name);
    QString draft() const;
    void setDraft(const QString &draft);
    const QList<Attachment> &files() const { return m_files; }
    void setFiles(const QList<Attachment> &files);
    std::optional<QString> error() const { return m_error; }
    void setError(const std::optional<QString> &error);
    // The add menu's content; none hides the add button.
    void setPlusMenu(QMenu *menu);
    QMenu *plusMenu() const { return m_plusMenu.data(); }
    // Each new value moves keyboard focus into the text field.
    void setFocusRequest(const std::optional<QString> &request);

    // Called on a plain Return before sending: true means it was handled and nothing is sent.
    std::function<bool()> interceptReturn;
    // Sees Tab, Up and Down before the text field; true when it used the key.
    std::function<bool(int key)> keyHandler;
    std::function<void()> onSend;
    std::function<void(const QString &)> onError;

    bool canSend() const;
    // A plain Return or the send button.
    void returnPressed();
    void sendPressed();

    MacComposerField *field() const { return m_field; }
    QAbstractButton *sendButton() const;
    QAbstractButton *plusButton() const;
    QLabel *errorLabel() const { return m_errorLabel; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

signals:
    void draftEdited(const QString &draft);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();
    void refresh();
    QRect panelRect() const;

    MacComposerField *m_field;
    chatui::GlyphButton *m_send;
    chatui::GlyphButton *m_plus;
    QLabel *m_errorLabel;
    QPointer<QMenu> m_plusMenu;
    QList<Attachment> m_files;
    std::optional<QString> m_error;
    std::optional<QString> m_focusRequest;
    bool m_settingDraft = false;
};
