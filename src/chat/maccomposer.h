#pragma once
// The message composer, as much of it as the chat needs before the composer has its own work:
// a text field that sends on a plain Return (Shift-Return breaks the line) or its send button, the
// error it is given, an add menu holding what the chat hands in (the model choice), and the images
// dropped on the chat: each is prepared and uploaded, shown in a tray above the field meanwhile,
// and attached to the next message once the service has it.

#include "chat/composertray.h"
#include "chat/imagedrop.h"
#include "client/apierror.h"
#include "client/models.h"

#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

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
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    MacComposer *m_owner;
};

class MacComposer : public QWidget {
    Q_OBJECT
public:
    // Sends one prepared image to the service and answers the attachment it made; `progress`
    // receives the sent fraction.
    using Uploader = std::function<QCoro::Task<Result<Attachment>>(QByteArray data, QString filename, QString mime,
                                                                  std::function<void(double)> progress)>;
    // Attached and pending images together; more are refused.
    static constexpr int maxImages = 5;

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

    // ---- Images
    void setUploader(Uploader uploader) { m_uploader = std::move(uploader); }
    // Items waiting to be taken: a non-empty list is emptied at once, each item becoming a
    // pending upload.
    const QList<DroppedItem> &dropped() const { return m_dropped; }
    void setDropped(const QList<DroppedItem> &items);
    void addDropped(const QList<DroppedItem> &items);
    const QList<MacComposerTray::Pending> &pendingUploads() const { return m_pending; }
    bool isUploading() const { return !m_pending.isEmpty(); }
    // Drops a pending upload; its result, when it comes, is thrown away.
    void removePending(quint64 id);
    void removeFile(const Attachment &file);
    MacComposerTray *tray() const { return m_tray; }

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
    // The user's own change of the attached files: an upload finished or a tile was removed.
    void filesEdited(const QList<Attachment> &files);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void relayout();
    void refresh();
    QRect panelRect() const;
    int trayHeight() const;
    void takeDropped();
    void refreshTray();
    void report(const QString &text);
    void setProgress(quint64 id, double progress);
    QCoro::Task<> intake(DroppedItem item, quint64 id);

    MacComposerField *m_field;
    chatui::GlyphButton *m_send;
    chatui::GlyphButton *m_plus;
    QLabel *m_errorLabel;
    QPointer<QMenu> m_plusMenu;
    MacComposerTray *m_tray;
    QList<Attachment> m_files;
    QList<DroppedItem> m_dropped;
    QList<MacComposerTray::Pending> m_pending;
    // Thumbnails of what this composer uploaded, by attachment id.
    QHash<QString, QImage> m_thumbs;
    Uploader m_uploader;
    quint64 m_nextUpload = 0;
    std::optional<QString> m_error;
    std::optional<QString> m_focusRequest;
    bool m_settingDraft = false;
};
