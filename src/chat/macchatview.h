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
    // Images load through `images`; `accessories` adds the cards of subsystems above the chat.
    MacChatView(Session *session, const QString &botId, ImageService *images, ChatAccessories accessories = {},
                QWidget *parent = nullptr);
    ~MacChatView() override;

    // The chat's state, loading, live thread and sending.
    ChatConversation *conversation() const { return m_conversation; }
    MacChatLayout *chatLayout() const { return m_layout; }

    // A new bot on a shown screen loads the chat again; the draft of the bot left is kept, and the
    // new bot's own (or none) shows.
    void setBotID(const QString &id);

    // ---- State
    bool showInfo() const { return m_showInfo; }
    // Presents the bot information sheet over the window; it clears the flag when it closes.
    void setShowInfo(bool on);
    MacBotInfo *infoSheet() const;

    // ---- The language model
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
    QList<ChatConversation::ModelSection> m_menuSections;
    QString m_menuDefault;
    std::optional<QString> m_accessoryThread;
    QString m_accessoryBotId;
    std::optional<Bot> m_accessoryBot;
    QPointer<QWidget> m_jobCards;

    bool m_showInfo = false;
    QPointer<MacBotInfo> m_infoSheet;
};
