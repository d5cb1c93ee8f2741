#pragma once
// The message composer of a chat or a room: a text field that sends on Return (Shift- or
// Alt-Return breaks the line), one action button (Send, or the microphone while nothing can be
// sent or while dictating), a button that drafts a reply with the local language model, the error its host gives it, a plus control that picks images (with the host's own menu
// items, when it has any), and the images picked, pasted (Ctrl+V) or dropped on the host: each is
// read and prepared off the GUI thread, uploaded with its progress in the tray above the field,
// kept there with a retry when its upload fails, and attached to the next message once the service
// has it. The composer never sends by itself: the host reads and clears draft and files.

#include "client/apierror.h"
#include "client/models.h"
#include "composer/composertray.h"
#include "composer/dictation.h"
#include "composer/languagemodel.h"
#include "platform/speechrecognition.h"
#include "images/imagedrop.h"
#include "images/imagesources.h"
#include "platform/boundtask.h"

#include <QMenu>
#include <QPlainTextEdit>
#include <QHash>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

class QAbstractButton;
class QLabel;
#include <QVariantAnimation>
class ActionSwap;
class MacComposer;

namespace ui {
class GlyphButton;
}

// The text field: Return sends, Shift-Return breaks the line, and the owner sees Tab and the
// arrow keys first.
class ComposerField : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ComposerField(MacComposer *owner);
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
    // receives the sent fraction. The upload is cancelled when `cancelWith` is destroyed.
    using Uploader = std::function<QCoro::Task<Result<Attachment>>(
        QByteArray data, QString filename, QString mime, std::function<void(double)> progress, QObject *cancelWith)>;
    // Attached and pending images together, failed uploads included; more are refused.
    static constexpr int maxImages = 5;
    static QString tooManyText();    // "Up to 5 images per message"
    static QString unreadableText(); // "Couldn't read that image"

    // Attached images show in the tray through `images` (none: those without a thumbnail of their
    // own stay blank).
    explicit MacComposer(ImageService *images, QWidget *parent = nullptr);

    void setName(const QString &name);
    QString draft() const;
    void setDraft(const QString &draft);
    // Where the caret stands in the draft; -1 (or past the end) puts it at the end. The field's
    // cursorPositionChanged tells of every move.
    int caret() const;
    void setCaret(int position);
    const QList<Attachment> &files() const { return m_files; }
    void setFiles(const QList<Attachment> &files);
    std::optional<QString> error() const { return m_error; }
    void setError(const std::optional<QString> &error);
    // The host's own items of the plus menu, after "Add images…"; none gives a plain plus
    // button that opens the picker.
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
    const QList<MacUpload> &pendingUploads() const { return m_pending; }
    const QHash<QString, QImage> &thumbs() const { return m_thumbs; }
    // Some image is still being read, prepared or uploaded (failed uploads do not count).
    bool isUploading() const;
    // One image from `source`, or the limit's message.
    void addImage(ImageSource source);
    // (Re)starts the upload of a prepared entry: the tray's retry.
    void startUpload(const QUuid &id);
    // Takes an entry out of the tray; its upload is cancelled and later results are dropped.
    void removeUpload(const QUuid &id);
    void removeFile(const Attachment &file);
    MacComposerTray *tray() const { return m_tray; }
    // The image picker, for local files (several at once).
    void openPicker();
    QWidget *picker() const { return m_picker; }
    void addFiles(const QStringList &paths);
    // Ctrl+V in the field: true when the clipboard held an image paste, which is then taken.
    bool pasteImages();

    // Called on a plain Return before sending: true means it was handled and nothing is sent.
    std::function<bool()> interceptReturn;
    // Sees Tab, Up and Down before the text field; true when it used the key.
    std::function<bool(int key)> keyHandler;
    std::function<void()> onSend;
    std::function<void(const QString &)> onError;

    // ---- Dictation
    // The recogniser of this composer's dictation; the default is pocketsphinx.
    void setSpeechRecognition(std::shared_ptr<SpeechRecognition> recognition);
    // Made on first use.
    Dictation *dictation();
    // The microphone's action: starts dictating after the field's text, or stops listening (what
    // was heard may still arrive).
    void toggleDictation();

    // ---- Reply drafts
    // The conversation a draft reads; none hides the draft button, as does a missing model.
    void setAiRows(const QList<Message> &rows);
    const QList<Message> &aiRows() const { return m_aiRows; }
    // Only an available model; none hides the draft button.
    void setLanguageModel(LanguageModel *model);
    QAbstractButton *draftButton() const;
    bool drafting() const { return m_drafting; }
    // Streams a suggested next message into the field, after what it holds now.
    void startDraft(const QList<Message> &rows);
    // Ends a running draft; nothing more of it reaches the field.
    void cancelDraft();
    // The host shows another conversation: nothing still being written (a generated draft,
    // dictation) reaches the field, and images still on their way are dropped.
    void abandonWork();

    bool canSend() const;
    // Return without Shift or Alt, or the send button.
    void returnPressed();
    void sendPressed();

    ComposerField *field() const { return m_field; }
    // Exactly one of the two is shown: Send while a message can go, else the microphone.
    QAbstractButton *sendButton() const;
    QAbstractButton *micButton() const;
    QAbstractButton *plusButton() const;
    // The menu the plus control opens when the host gave items; null otherwise.
    QMenu *addMenu() const { return m_addMenu; }
    QLabel *errorLabel() const { return m_errorLabel; }
    ActionSwap *actionSwap() const { return m_swap; }
    // How far the tray has come in (0 gone, 1 in place; a spring may pass 1 on the way).
    double trayShown() const { return m_trayShown; }

    // Springs of the tray's coming and going, and of the action button's change.
    static constexpr double trayResponse = 0.5;
    static constexpr double trayDamping = 0.85;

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
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    void relayout();
    void refresh();
    void refreshDraftButton();
    // Ends dictation, dropping what it would still write.
    void stopDictation();
    // The field's text, as if the user had typed it: the host hears of it.
    void writeDraft(const QString &text);
    QRect panelRect() const;
    int trayHeight() const;
    void takeDropped();
    void focusWhenShown();
    void refreshTray();
    void animateTray(bool in);
    void report(const QString &text);
    // The user moved on: a dictation failure on show goes away.
    void dismissDictationError();
    void showError();
    void setProgress(double progress, const QUuid &id);
    MacUpload *find(const QUuid &id);
    BoundTask prepareAndUpload(ImageSource source, QUuid id);
    BoundTask upload(QUuid id);

    ComposerField *m_field;
    ui::GlyphButton *m_send;
    ui::GlyphButton *m_mic;
    ui::GlyphButton *m_plus;
    QPointer<QMenu> m_addMenu;
    QPointer<QWidget> m_picker;
    QLabel *m_errorLabel;
    QPointer<QMenu> m_plusMenu;
    MacComposerTray *m_tray;
    ActionSwap *m_swap;
    bool m_trayWanted = false;
    bool m_trayLeaving = false; // its room is kept until it has gone
    double m_trayShown = 0;
    QPointer<QVariantAnimation> m_trayAnimation;
    QList<Attachment> m_files;
    QList<DroppedItem> m_dropped;
    QList<MacUpload> m_pending;
    // Thumbnails of what this composer uploaded, by attachment id.
    QHash<QString, QImage> m_thumbs;
    // One per running upload; destroying it cancels the upload.
    QHash<QUuid, QPointer<QObject>> m_uploads;
    Uploader m_uploader;
    std::optional<QString> m_error;
    // The dictation failure this composer last reported, and whether the user has moved on from it
    // (typed, drafted or sent): the host keeps its error, the composer no longer shows it.
    std::optional<QString> m_dictationError;
    bool m_dictationErrorDismissed = false;
    std::optional<QString> m_focusRequest;
    bool m_settingDraft = false;
    bool m_focusOnShow = false;
    ui::GlyphButton *m_draftButton;
    QList<Message> m_aiRows;
    QPointer<LanguageModel> m_model;
    QPointer<ModelReply> m_draftReply;
    bool m_drafting = false;
    QString m_name;
    QTimer *m_draftPulse;
    QTimer *m_micPulse;
    std::shared_ptr<SpeechRecognition> m_recognition;
    QPointer<Dictation> m_dictation;
};
