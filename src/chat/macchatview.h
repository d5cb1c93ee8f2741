#pragma once
// The chat with one bot, on screen. Its conversation (state, loading, the live thread, sending,
// reactions, the per-chat model) is a ChatConversation that this view owns; the view draws what
// it derives, through MacChatLayout at most once per frame, and hands the user's input to it.

#include "chat/chataccessories.h"
#include "chat/chatconversation.h"

#include <QAbstractButton>
#include <QMenu>
#include <QPointer>
#include <QWidget>

#include <optional>

class ImageService;
class LanguageModel;
class MacBotInfo;
class SummaryPopover;
class MacChatLayout;
namespace ui {
class GlyphButton;
}

class MacChatView : public QWidget {
    Q_OBJECT
    // The flag for showing the summary; the window's "Summarise Thread" sets it.
    Q_PROPERTY(bool summarise READ summarise WRITE setSummarise NOTIFY summariseChanged)
public:
    static constexpr int pageSize = ChatConversation::pageSize;
    static constexpr int hintMs = ChatConversation::hintMs;

    using Sent = ChatConversation::Sent;
    using ModelRow = ChatConversation::ModelRow;
    using ModelSection = ChatConversation::ModelSection;
    using Outgoing = ChatConversation::Outgoing;
    static const QList<std::pair<QString, QString>> &providers() { return ChatConversation::providers(); }

    // Images load through `images`; `accessories` adds the cards of subsystems above the chat.
    MacChatView(Session *session, const QString &botId, ImageService *images, ChatAccessories accessories = {},
                QWidget *parent = nullptr);
    ~MacChatView() override;

    ChatConversation *conversation() const { return m_conversation; }
    Session *session() const { return m_conversation->session(); }
    MacChatLayout *chatLayout() const { return m_layout; }

    // ---- Given by the builder. Changing one on a shown screen loads the chat again.
    const QString &botID() const { return m_conversation->botID(); }
    // The draft of the bot left is kept, and the new bot's own (or none) shows.
    void setBotID(const QString &id);
    const std::optional<QString> &threadID() const { return m_conversation->threadID(); }
    void setThreadID(std::optional<QString> id) { m_conversation->setThreadID(std::move(id)); }
    bool newThread() const { return m_conversation->newThread(); }
    void setNewThread(bool on) { m_conversation->setNewThread(on); }

    // ---- State
    const std::optional<Bot> &bot() const { return m_conversation->bot(); }
    const std::optional<QString> &thread() const { return m_conversation->thread(); }
    const std::optional<ChatThread> &info() const { return m_conversation->info(); }
    const QList<JSON> &models() const { return m_conversation->models(); }
    const QList<Teammate> &team() const { return m_conversation->team(); }
    const QList<Message> &messages() const { return m_conversation->messages(); }
    bool hasMore() const { return m_conversation->hasMore(); }
    bool loadingOlder() const { return m_conversation->loadingOlder(); }
    QList<PendingSend> outgoing() const { return m_conversation->outgoing(); }
    const QString &draft() const { return m_conversation->draft(); }
    void setDraft(const QString &draft) { m_conversation->setDraft(draft); }
    const QList<Attachment> &files() const { return m_conversation->files(); }
    void setFiles(const QList<Attachment> &files) { m_conversation->setFiles(files); }
    const std::optional<Message> &replyTo() const { return m_conversation->replyTo(); }
    bool branch() const { return m_conversation->branch(); }
    const std::optional<QString> &hint() const { return m_conversation->hint(); }
    const std::optional<QString> &error() const { return m_conversation->error(); }
    void setError(std::optional<QString> error) { m_conversation->setError(std::move(error)); }
    bool showInfo() const { return m_showInfo; }
    // Presents the bot information sheet over the window; it clears the flag when it closes.
    void setShowInfo(bool on);
    MacBotInfo *infoSheet() const;

    // ---- Derived
    bool busy() const { return m_conversation->busy(); }
    bool talking() const { return m_conversation->talking(); }
    QString name() const { return m_conversation->name(); }
    QString color() const { return m_conversation->color(); }
    QString shape() const { return m_conversation->shape(); }
    bool isPrivate() const { return m_conversation->isPrivate(); }
    QList<Message> rows() const { return m_conversation->rows(); }
    QList<MentionOption> mentionOptions() const { return m_conversation->mentionOptions(); }
    // The local language model behind drafts and summaries; none, or one not available, offers
    // neither.
    void setLanguageModel(LanguageModel *model);
    LanguageModel *languageModel() const;
    bool modelAvailable() const;
    bool summarise() const { return m_summarise; }
    // Presents the summary popover under the toolbar's button while true (only while the model is
    // available); closing the popover clears it.
    void setSummarise(bool on);
    SummaryPopover *summaryPopover() const;
    QAbstractButton *summariseButton() const;

    // ---- Actions
    // Sends the draft, or `picked` (an option chip's choice) unchanged.
    void send(const std::optional<QString> &picked = std::nullopt) { m_conversation->send(picked); }
    void requestOlder() { m_conversation->requestOlder(); }
    void react(const Message &message, const QString &emoji) { m_conversation->react(message, emoji); }
    void startReply(const Message &message, bool branch) { m_conversation->startReply(message, branch); }
    void cancelReply() { m_conversation->cancelReply(); }
    void insertMention(const MentionOption &option) { m_conversation->insertMention(option); }
    void restoreFailed(const QString &pendingId) { m_conversation->restoreFailed(pendingId); }
    void dismissFailed(const QString &pendingId) { m_conversation->dismissFailed(pendingId); }
    void pickModel(const QString &tag) { m_conversation->pickModel(tag); }
    // After the user deleted their conversations with the bot: no thread, no rows, and sends
    // still under way stay out of the chat.
    void afterReset() { m_conversation->afterReset(); }

    // ---- The model menu
    QString modelTag() const { return m_conversation->modelTag(); }
    bool offersModelChoice() const { return m_conversation->offersModelChoice(); }
    QString defaultModelText() const { return m_conversation->defaultModelText(); }
    QList<ModelSection> modelSections() const { return m_conversation->modelSections(); }

    // ---- Pure helpers
    static QString pagePath(const QString &thread, const QString &suffix = {})
    {
        return ChatConversation::pagePath(thread, suffix);
    }
    static bool hasMoreHeader(const HttpResponse &response) { return ChatConversation::hasMoreHeader(response); }
    static QList<JSON> selectableModels(const QList<JSON> &entries)
    {
        return ChatConversation::selectableModels(entries);
    }
    static QString unreachableHint(const QStringList &names) { return ChatConversation::unreachableHint(names); }
    static QString mentionHint(const QString &name) { return ChatConversation::mentionHint(name); }

    // Requests started by this chat that have not finished (tests).
    int tasksRunning() const { return m_conversation->tasksRunning(); }
    // Brings the screen up to date now instead of at the next frame (tests, benchmarks).
    void flushScreen();
    // How often the screen has been brought up to date.
    int screenUpdates() const;
    QMenu *plusMenu() const { return m_plusMenu.data(); }
    QAbstractButton *infoButton() const;

signals:
    // Any state change, at once.
    void stateChanged();
    // The bot information sheet was asked for.
    void infoRequested();
    void summariseChanged(bool on);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void changed();
    void syncLayout();
    // Makes the cards and chips of the thread; called only when the thread changes.
    void rebuildAccessories();
    void followBot();
    void rebuildModelMenu();

    ChatConversation *m_conversation = nullptr;
    MacChatLayout *m_layout = nullptr;
    ChatAccessories m_accessories;
    ui::GlyphButton *m_infoButton = nullptr;
    ui::GlyphButton *m_summariseButton = nullptr;
    QPointer<LanguageModel> m_model;
    bool m_summarise = false;
    QPointer<SummaryPopover> m_summary;
    QPointer<QMenu> m_plusMenu;
    bool m_menuOffers = false;
    QString m_menuTag;
    QList<ModelSection> m_menuSections;
    QString m_menuDefault;
    std::optional<QString> m_accessoryThread;
    std::optional<Bot> m_accessoryBot;
    QPointer<QWidget> m_jobCards;

    bool m_showInfo = false;
    QPointer<MacBotInfo> m_infoSheet;
};
