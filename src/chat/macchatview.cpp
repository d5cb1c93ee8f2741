#include "chat/macchatview.h"

#include "chat/chataccessories.h"
#include "chat/macbotinfo.h"
#include "chat/macchatlayout.h"
#include "chat/macsummary.h"
#include "composer/languagemodel.h"
#include "composer/maccomposer.h"
#include "conversation/uploadhook.h"
#include "images/imagedrop.h"
#include "images/imagezoom.h"
#include "ui/kit.h"
#include "ui/theme.h"

#include <QActionGroup>
#include <QHBoxLayout>
#include <QMenu>
#include <QShortcut>
#include <QVBoxLayout>

#include <algorithm>

MacChatView::MacChatView(Session *session, const QString &botId, ImageService *images, ChatAccessories accessories,
                         QWidget *parent)
    : QWidget(parent), m_conversation(new ChatConversation(session, botId, this)), m_accessories(std::move(accessories))
{
    setObjectName(QStringLiteral("chat"));
    setAccessibleName(QStringLiteral("Chat"));
    // The conversation's signal reaches here first, then the screen at the next frame.
    connect(m_conversation, &ChatConversation::changed, this, &MacChatView::changed);

    m_layout = new MacChatLayout(images, this);
    m_layout->setSync([this] { syncLayout(); });
    auto *box = new QVBoxLayout(this);
    box->setContentsMargins(0, 0, 0, 0);
    box->addWidget(m_layout);

    MacChatLayout::Actions actions;
    actions.onSend = [this] { m_conversation->send(); };
    actions.onPick = [this](const QString &choice) { m_conversation->send(choice); };
    actions.onError = [this](const QString &text) { m_conversation->setError(text); };
    actions.onLoadOlder = [this] { m_conversation->requestOlder(); };
    actions.onReact = [this](const Message &m, const QString &emoji) { m_conversation->react(m, emoji); };
    actions.onQuote = [this](const Message &m) { m_conversation->startReply(m, false); };
    actions.onThread = [this](const Message &m) { m_conversation->startReply(m, true); };
    actions.onCancelReply = [this] { m_conversation->cancelReply(); };
    actions.onMention = [this](const MentionOption &o) { m_conversation->insertMention(o); };
    actions.onInfo = [this] { setShowInfo(true); };
    actions.onDraft = [this](const QString &text) { m_conversation->setDraft(text); };
    actions.onRestore = [this](const Message &m) { m_conversation->restoreFailed(m.id); };
    actions.onDismiss = [this](const Message &m) { m_conversation->dismissFailed(m.id); };
    actions.onFiles = [this](const QList<Attachment> &files) { m_conversation->setFiles(files); };
    actions.onCaret = [this](int caret) {
        if (m_conversation)
            m_conversation->setCaret(caret);
    };
    m_layout->setActions(actions);

    // Images dropped anywhere on the chat go to the composer, which uploads them and hands back
    // what it attached; thumbnails anywhere on the chat zoom over all of it.
    MacComposer *composer = m_layout->composer();
    connectUploads(composer, session);
    new MacImageDrop(this, [composer = QPointer<MacComposer>(composer)](const QList<DroppedItem> &items) {
        if (composer)
            composer->addDropped(items);
    });
    new MacImageZoom(this, images);

    // The window's toolbar item: the bot's information.
    auto *toolbar = new QWidget;
    auto *row = new QHBoxLayout(toolbar);
    row->setContentsMargins(0, 0, 0, 0);
    m_summariseButton = new ui::GlyphButton(ui::Glyph::sparkle, QStringLiteral("Summarise Thread"), toolbar);
    m_summariseButton->setObjectName(QStringLiteral("summarise"));
    m_summariseButton->setToolTip(QStringLiteral("Summarise Thread (Ctrl+Shift+S)"));
    m_summariseButton->setGlyphColor(Theme::ink());
    m_summariseButton->hide();
    connect(m_summariseButton, &QAbstractButton::clicked, this, [this] { setSummarise(!m_summarise); });
    connect(Theme::instance(), &Theme::sideChanged, m_summariseButton,
            [button = m_summariseButton] { button->setGlyphColor(Theme::ink()); });
    row->addWidget(m_summariseButton);
    m_infoButton = new ui::GlyphButton(ui::Glyph::info, QStringLiteral("Info"), toolbar);
    m_infoButton->setObjectName(QStringLiteral("info"));
    m_infoButton->setToolTip(QStringLiteral("Bot Info (Ctrl+I)"));
    m_infoButton->setEnabled(false);
    connect(m_infoButton, &QAbstractButton::clicked, this, [this] { setShowInfo(true); });
    row->addWidget(m_infoButton);
    auto *shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_I), this);
    connect(shortcut, &QShortcut::activated, this, [this] { setShowInfo(true); });
    m_layout->setToolbar(toolbar);
    rebuildAccessories();
}

MacChatView::~MacChatView()
{
    // Its stream and tasks end while the view is still whole.
    delete std::exchange(m_conversation, nullptr);
    // The sheet belongs to this chat; it goes with it.
    if (m_infoSheet) {
        m_infoSheet->disconnect(this);
        m_infoSheet->close();
    }
    if (SummaryPopover *popover = m_summary.data()) {
        popover->disconnect(this);
        delete popover;
    }
}

void MacChatView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_conversation->start();
}

void MacChatView::setShowInfo(bool on)
{
    if (on && !m_conversation->bot())
        return;
    if (on == m_showInfo)
        return;
    m_showInfo = on;
    changed();
    if (!on) {
        if (m_infoSheet)
            m_infoSheet->close();
        return;
    }
    // The reset answers for the bot it was asked for; by then this chat may show another.
    const QString botId = m_conversation->botID();
    auto onReset = [self = QPointer<MacChatView>(this), botId] {
        if (self && self->conversation()->botID() == botId)
            self->conversation()->afterReset();
    };
    auto *sheet = new MacBotInfo(m_conversation->session(), *m_conversation->bot(), std::move(onReset), window());
    sheet->setAttribute(Qt::WA_DeleteOnClose);
    connect(sheet, &QDialog::finished, this, [this] {
        m_infoSheet = nullptr;
        setShowInfo(false);
    });
    m_infoSheet = sheet;
    sheet->open();
    emit infoRequested();
}

MacBotInfo *MacChatView::infoSheet() const
{
    return m_infoSheet.data();
}

void MacChatView::setLanguageModel(LanguageModel *model)
{
    if (model == m_model)
        return;
    if (m_model)
        m_model->disconnect(this);
    m_model = model;
    const auto follow = [this] {
        const bool available = modelAvailable();
        m_summariseButton->setVisible(available);
        m_layout->composer()->setLanguageModel(available ? m_model.data() : nullptr);
        if (!available)
            setSummarise(false);
    };
    if (model)
        connect(model, &LanguageModel::availabilityChanged, this, follow);
    follow();
}

LanguageModel *MacChatView::languageModel() const
{
    return m_model.data();
}

bool MacChatView::modelAvailable() const
{
    return m_model && m_model->isAvailable();
}

QAbstractButton *MacChatView::summariseButton() const
{
    return m_summariseButton;
}

SummaryPopover *MacChatView::summaryPopover() const
{
    return m_summary.data();
}

void MacChatView::setSummarise(bool on)
{
    on = on && modelAvailable();
    if (on == m_summarise)
        return;
    m_summarise = on;
    if (on) {
        // The rows as they are now; the bot's name, or "Bot" until it has loaded.
        auto *popover = new SummaryPopover(m_model, m_conversation->messages(),
                                           m_conversation->bot() ? m_conversation->name() : QStringLiteral("Bot"),
                                           m_summariseButton);
        m_summary = popover;
        connect(popover, &SummaryPopover::closed, this, [this, popover] {
            if (m_summary == popover) {
                m_summary = nullptr;
                setSummarise(false);
            }
        });
        popover->place();
        popover->show();
    } else if (SummaryPopover *popover = m_summary.data()) {
        m_summary = nullptr;
        popover->disconnect(this);
        popover->close();
    }
    emit summariseChanged(on);
}

// ---- Screen updates ----------------------------------------------------------------------------

void MacChatView::changed()
{
    emit stateChanged();
    m_layout->markChanged();
}

void MacChatView::syncLayout()
{
    MacChatLayout::Inputs in;
    in.name = m_conversation->name();
    in.color = m_conversation->color();
    in.shape = m_conversation->shape();
    in.talking = m_conversation->talking();
    in.isPrivate = m_conversation->isPrivate();
    in.rows = m_conversation->rows();
    in.draft = m_conversation->draft();
    in.files = m_conversation->files();
    in.error = m_conversation->error();
    in.hasMore = m_conversation->hasMore();
    in.loadingOlder = m_conversation->loadingOlder();
    in.replyTo = m_conversation->replyTo();
    in.branch = m_conversation->branch();
    in.mentions = m_conversation->mentionOptions();
    in.hint = m_conversation->hint();
    in.canThread = m_conversation->thread().has_value();
    in.myID = m_conversation->myID().value_or(QString());
    const std::optional<int> caret = m_conversation->takeRestoredCaret();
    m_layout->setInputs(in);
    if (caret)
        m_layout->composer()->setCaret(*caret);
    m_infoButton->setEnabled(m_conversation->bot().has_value());
    m_layout->composer()->setAiRows(m_conversation->messages());
    // A chat of no thread shows the jobs of its own bot: another bot's chat is another list.
    if (m_accessoryThread != m_conversation->thread() || m_accessoryBotId != m_conversation->botID())
        rebuildAccessories();
    else if (m_accessoryBot != m_conversation->bot())
        followBot();
    rebuildModelMenu();
}

void MacChatView::setBotID(const QString &id)
{
    if (id == m_conversation->botID())
        return;
    // Nothing still being written for the bot left (a generated draft, dictation, an upload)
    // reaches the next bot's composer.
    m_layout->composer()->abandonWork();
    m_conversation->setBotID(id);
    flushScreen();
}

void MacChatView::flushScreen()
{
    m_layout->flushScreen();
}

int MacChatView::screenUpdates() const
{
    return m_layout->screenUpdates();
}

void MacChatView::rebuildAccessories()
{
    m_accessoryThread = m_conversation->thread();
    m_accessoryBotId = m_conversation->botID();
    m_accessoryBot = m_conversation->bot();
    QWidget *cards = m_accessories.threadCards ? m_accessories.threadCards(m_conversation->thread(), nullptr) : nullptr;
    QWidget *jobs = m_accessories.jobCards ? m_accessories.jobCards(m_conversation->thread(), m_conversation->botID(),
                                                                    m_conversation->bot(), nullptr)
                                           : nullptr;
    m_jobCards = jobs;
    if (cards || jobs) {
        auto *stack = new QWidget;
        stack->setObjectName(QStringLiteral("accessory"));
        auto *box = new QVBoxLayout(stack);
        box->setContentsMargins(0, 0, 0, 0);
        box->setSpacing(10);
        if (cards)
            box->addWidget(cards, 0, Qt::AlignHCenter);
        if (jobs)
            box->addWidget(jobs, 0, Qt::AlignHCenter);
        m_layout->setAccessory(stack);
    } else {
        m_layout->setAccessory(nullptr);
    }
    m_layout->setFooter(m_accessories.jobChips
                            ? m_accessories.jobChips(m_conversation->thread(), m_conversation->botID(), nullptr)
                            : nullptr);
}

void MacChatView::followBot()
{
    // The bot record changes with every message it writes and every reload of the bot list: the
    // cards take it where they stand, never made anew.
    m_accessoryBot = m_conversation->bot();
    if (m_jobCards && m_accessories.jobCardsBot)
        m_accessories.jobCardsBot(m_jobCards, m_conversation->bot());
}

void MacChatView::rebuildModelMenu()
{
    const bool offers = m_conversation->offersModelChoice();
    const QString tag = m_conversation->modelTag();
    const QList<ChatConversation::ModelSection> sections = offers ? m_conversation->modelSections()
                                                                  : QList<ChatConversation::ModelSection>();
    const QString defaultText = m_conversation->defaultModelText();
    if (offers == m_menuOffers && tag == m_menuTag && sections == m_menuSections && defaultText == m_menuDefault)
        return;
    m_menuOffers = offers;
    m_menuTag = tag;
    m_menuSections = sections;
    m_menuDefault = defaultText;
    delete m_plusMenu.data();
    if (!offers) {
        m_layout->setPlusMenu(nullptr);
        return;
    }
    auto *menu = new QMenu(this);
    menu->setTitle(QStringLiteral("Add"));
    QMenu *picker = menu->addMenu(ui::glyphIcon(ui::Glyph::chip, palette().color(QPalette::WindowText)),
                                  QStringLiteral("Model for this chat"));
    picker->setObjectName(QStringLiteral("modelMenu"));
    auto *group = new QActionGroup(picker);
    group->setExclusive(true);
    const auto add = [&](const QString &text, const QString &rowTag) {
        QAction *a = picker->addAction(text);
        a->setCheckable(true);
        a->setChecked(rowTag == tag);
        a->setData(rowTag);
        group->addAction(a);
        connect(a, &QAction::triggered, this, [this, group, rowTag] {
            // The check mark shows the thread's choice, which changes when the service agrees.
            for (QAction *row : group->actions())
                row->setChecked(row->data().toString() == m_menuTag);
            m_conversation->pickModel(rowTag);
        });
    };
    add(defaultText, QString());
    for (const ChatConversation::ModelSection &section : sections) {
        picker->addSection(section.title);
        for (const ChatConversation::ModelRow &row : section.rows)
            add(row.text, row.tag);
    }
    m_plusMenu = menu;
    m_layout->setPlusMenu(menu);
}

QAbstractButton *MacChatView::infoButton() const
{
    return m_infoButton;
}
