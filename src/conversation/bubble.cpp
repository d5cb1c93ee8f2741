#include "conversation/bubble.h"

#include "client/plainpreview.h"
#include "conversation/actionsbar.h"
#include "conversation/decorations.h"
#include "conversation/messagerows.h"
#include "conversation/optionchips.h"
#include "conversation/pendingsend.h"
#include "conversation/sendingpill.h"
#include "conversation/swipe.h"
#include "conversation/thinkingrow.h"
#include "images/bubbleextras.h"
#include "images/imageservice.h"
#include "markdown/blockview.h"
#include "mascot/botcharacter.h"
#include "ui/glass.h"
#include "ui/kit.h"
#include "ui/motion.h"
#include "ui/theme.h"

#include <QClipboard>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

constexpr int sidePadding = 80;
constexpr int partSpacing = 4;

bool isLiveStatus(const QString &status)
{
    return status == QLatin1String("pending") || status == QLatin1String("processing");
}

// The row of failure text under a failed message; under a send the chat kept (the user had
// typed since), two buttons follow it: put the text back into the composer, or dismiss it.
class FailureLabel : public QWidget {
public:
    static constexpr int lead = 20;
    static constexpr QSize cell{24, 22};

    explicit FailureLabel(QWidget *parent) : QWidget(parent), m_text(new ui::LinesLabel(4, this))
    {
        setObjectName(QStringLiteral("failure"));
        m_text->setFont(ui::font(ui::TextStyle::callout));
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }
    void setText(const QString &text)
    {
        m_text->setText(text);
        setAccessibleName(text);
        updateGeometry();
    }
    QString text() const { return m_text->text(); }
    void setActions(std::function<void()> restore, std::function<void()> dismiss)
    {
        const bool had = m_restore || m_dismiss;
        setButton(m_restore, ui::Glyph::reply, QStringLiteral("putBack"), QStringLiteral("Put back in composer"),
                  std::move(restore));
        setButton(m_dismiss, ui::Glyph::close, QStringLiteral("dismiss"), QStringLiteral("Dismiss"),
                  std::move(dismiss));
        if (had != (m_restore || m_dismiss))
            updateGeometry();
        placeParts();
    }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override
    {
        const int text = textTop() + m_text->heightForWidth(std::max(1, w - lead - buttonsWidth()));
        return std::max(text, buttonsWidth() ? cell.height() : 0);
    }
    QSize sizeHint() const override
    {
        const QSize t = m_text->sizeHint();
        return {t.width() + lead + buttonsWidth(),
                std::max(textTop() + t.height(), buttonsWidth() ? cell.height() : 0)};
    }

protected:
    void resizeEvent(QResizeEvent *) override { placeParts(); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        m_text->setColor(Theme::danger());
        const int h = QFontMetrics(m_text->font()).height();
        ui::paintGlyph(p, ui::Glyph::warning, QRectF(0, textTop() + (h - 14) / 2.0, 14, 14), Theme::danger());
    }

private:
    int buttonsWidth() const { return (m_restore ? cell.width() : 0) + (m_dismiss ? cell.width() : 0); }
    // The first line of text sits level with the buttons' centres.
    int textTop() const
    {
        return buttonsWidth() ? std::max(0, (cell.height() - QFontMetrics(m_text->font()).height()) / 2) : 0;
    }
    void setButton(ui::GlyphButton *&button, ui::Glyph glyph, const QString &name, const QString &label,
                   std::function<void()> action)
    {
        if (!action) {
            delete button;
            button = nullptr;
            return;
        }
        if (!button) {
            button = new ui::GlyphButton(glyph, label, this);
            button->setObjectName(name);
            button->setCellSize(cell);
            button->show();
        }
        button->disconnect(this);
        connect(button, &QAbstractButton::clicked, this, std::move(action));
    }
    void placeParts()
    {
        const int buttons = buttonsWidth();
        const int top = textTop();
        m_text->setGeometry(lead, top, std::max(1, width() - lead - buttons), std::max(1, height() - top));
        int x = width() - buttons;
        for (ui::GlyphButton *b : {m_restore, m_dismiss}) {
            if (!b)
                continue;
            b->setGeometry(x, 0, cell.width(), cell.height());
            x += cell.width();
        }
    }

    ui::LinesLabel *m_text;
    ui::GlyphButton *m_restore = nullptr;
    ui::GlyphButton *m_dismiss = nullptr;
};

} // namespace

// ---- Body -----------------------------------------------------------------------------------------

BubbleBody::BubbleBody(MacBubble *owner) : QWidget(owner), m_owner(owner)
{
    setObjectName(QStringLiteral("bubble"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(8);
}

int BubbleBody::preferredWidth() const
{
    return layout()->sizeHint().width();
}

int BubbleBody::heightFor(int width) const
{
    return std::max(layout()->totalHeightForWidth(width), 20);
}

void BubbleBody::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool user = m_owner->isUser();
    const QPainterPath shape = ui::roundedPath(QRectF(rect()), 18, 18, user ? 8 : 18, user ? 18 : 8);
    p.fillPath(shape, m_owner->fill());
}

// ---- Bubble ---------------------------------------------------------------------------------------

MacBubble::MacBubble(const Message &message, const QString &color, ImageService *images, QWidget *parent)
    : QWidget(parent), m_message(message), m_color(color), m_images(images)
{
    setObjectName(QStringLiteral("messageRow"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setMouseTracking(true);
    connect(Theme::instance(), &Theme::sideChanged, this, &MacBubble::updateColors);
    rebuild();
    setActions({});
}

MacBubble::~MacBubble()
{
    delete m_bar.data();
    // The rows go with the bubble; nothing they do on the way may reach it.
    if (m_reactions)
        m_reactions->disconnect(this);
    if (m_leavingReactions)
        m_leavingReactions->disconnect(this);
}

void MacBubble::rebuild()
{
    delete m_eventLine;
    m_eventLine = nullptr;
    delete m_quote;
    m_quote = nullptr;
    delete m_body;
    m_body = nullptr;
    m_selection = nullptr;
    m_blocks.clear();
    m_blockViews.clear();
    m_extras = nullptr;
    m_thinking = nullptr;
    m_failure = nullptr;
    delete m_reactions;
    m_reactions = nullptr;
    delete m_leavingReactions.data();
    delete m_pill;
    m_pill = nullptr;

    if (isEventLine()) {
        m_eventLine = new ui::LinesLabel(100, this);
        m_eventLine->setObjectName(QStringLiteral("eventLine"));
        m_eventLine->setFont(ui::font(ui::TextStyle::footnote));
        m_eventLine->setAlignment(Qt::AlignHCenter);
        m_eventLine->setText(m_message.content);
        m_eventLine->show();
    } else {
        m_body = new BubbleBody(this);
        m_selection = new TextSelection(m_body);
        m_extras = new MacMessageExtras(m_message, m_images, m_body);
        m_body->layout()->addWidget(m_extras);
        m_body->show();
        updateBlocks();
        updateStatus();
        updateQuote();
        updateReactions(false);
    }
    updateColors();
    setAccessibleName(authorName());
    setAccessibleDescription(plainPreview(m_message.content));
    updateGeometry();
    applyGeometry();
}

void MacBubble::setMessage(const Message &message)
{
    if (sameMessage(message, m_message))
        return;
    const bool wasEvent = isEventLine();
    const Message before = std::exchange(m_message, message);
    if (isEventLine() != wasEvent) {
        rebuild();
        return;
    }
    if (isEventLine()) {
        m_eventLine->setText(m_message.content);
    } else {
        if (before.content != m_message.content)
            updateBlocks();
        if (before.attachments != m_message.attachments)
            m_extras->setMessage(m_message);
        updateStatus();
        if (before.replyToPreview != m_message.replyToPreview)
            updateQuote();
        if (before.reactions != m_message.reactions)
            updateReactions(true);
        updateColors();
    }
    setAccessibleDescription(plainPreview(m_message.content));
    updateGeometry();
    applyGeometry();
    scheduleBar();
}

void MacBubble::setColor(const QString &color)
{
    if (color == m_color)
        return;
    m_color = color;
    if (m_thinking)
        m_thinking->setColor(color);
    updateColors();
}

void MacBubble::setUserFill(const std::optional<QColor> &fill)
{
    m_userFill = fill;
    updateColors();
}

void MacBubble::setChosen(const std::optional<QString> &chosen)
{
    if (chosen == m_chosen)
        return;
    m_chosen = chosen;
    refreshChips();
}

void MacBubble::refreshChips()
{
    if (!m_body)
        return;
    ConversationEnvironment::setChosenOption(m_body, m_chosen);
    for (MacOptionChips *chips : m_body->findChildren<MacOptionChips *>())
        chips->setChosen(m_chosen);
}

void MacBubble::setActions(const Actions &actions)
{
    const bool quoteBefore = bool(m_actions.onQuote);
    const bool pickBefore = bool(m_actions.onPick);
    const bool reactBefore = bool(m_actions.onReact);
    const bool threadBefore = bool(m_actions.onThread);
    m_actions = actions;
    if (bool(m_actions.onPick) != pickBefore && m_body) {
        // The chips stay (a choice that was just made recolours them) and only take or drop the
        // action; chips quoted inside a block never take one.
        m_blocksPickable = bool(m_actions.onPick);
        const BlockView::PickAction pick = pickAction();
        for (BlockView *view : std::as_const(m_blockViews))
            for (MacOptionChips *chips : view->findChildren<MacOptionChips *>(Qt::FindDirectChildrenOnly))
                chips->setOnPick(pick);
    }
    if (bool(m_actions.onQuote) != quoteBefore || !m_swipe) {
        delete m_swipe;
        m_swipe = nullptr;
        std::function<void()> reply;
        if (m_actions.onQuote)
            reply = [this] {
                if (m_actions.onQuote)
                    m_actions.onQuote();
            };
        m_swipe = new MacSwipeToReply(this, reply, [this](bool on) { setSwiping(on); });
        connect(m_swipe, &MacSwipeToReply::offsetChanged, this, [this] {
            applyGeometry();
            update();
        });
        m_swipe->setHovering(m_hovering);
    }
    if (m_failure) {
        static_cast<FailureLabel *>(m_failure)->setActions(failureAction(&Actions::onRestore),
                                                           failureAction(&Actions::onDismiss));
    }
    if (bool(m_actions.onReact) != reactBefore || bool(m_actions.onQuote) != quoteBefore
        || bool(m_actions.onThread) != threadBefore) {
        dropBar();
        if (m_reactions)
            m_reactions->setReactable(bool(m_actions.onReact));
    }
    scheduleBar();
}

void MacBubble::setQuotedBot(const std::optional<QString> &name)
{
    if (name == m_quotedBot)
        return;
    m_quotedBot = name;
    setAccessibleName(authorName());
    updateQuote();
    updateGeometry();
    applyGeometry();
}

void MacBubble::setMyID(const QString &id)
{
    if (id == m_myID)
        return;
    m_myID = id;
    updateReactions(true);
    applyGeometry();
}

QString MacBubble::authorName() const
{
    if (isUser())
        return QStringLiteral("You");
    // A teammate's row, drawn as theirs.
    if (isUserMessage(m_message))
        return m_message.speaker.value_or(QStringLiteral("Teammate"));
    return m_quotedBot.value_or(QStringLiteral("Bot"));
}

void MacBubble::setOwn(std::optional<bool> own)
{
    const bool before = isUser();
    m_own = own;
    // The side decides the parts' places and colours: they are made again for the other side.
    if (isUser() != before)
        rebuild();
}

// ---- Derived --------------------------------------------------------------------------------------

bool MacBubble::isUser() const
{
    return m_own.value_or(isUserMessage(m_message));
}

bool MacBubble::isLive() const
{
    // A bot's reply being written, whoever's side a row is drawn on.
    return !isUserMessage(m_message) && isLiveStatus(m_message.status);
}

bool MacBubble::isLight() const
{
    return isLightBotColor(m_color);
}

bool MacBubble::isEventLine() const
{
    return m_message.kind == QLatin1String("event");
}

QColor MacBubble::fill() const
{
    if (isUser())
        return m_userFill ? *m_userFill : BotCharacter::color(m_color);
    return Theme::fill();
}

QColor MacBubble::textColor() const
{
    return isUser() && isLight() ? QColor(Qt::black) : Theme::ink();
}

QColor MacBubble::tint() const
{
    if (isUser())
        return isLight() ? QColor(Qt::black) : QColor(Qt::white);
    return Theme::accent();
}

QString MacBubble::matchIdOf(const Message &message)
{
    if (isUserMessage(message) && message.status == QLatin1String("sending"))
        return QStringLiteral("pick-") + message.content;
    return QStringLiteral("row-") + (message.clientId ? *message.clientId : message.id);
}

QString MacBubble::liveLabel(const Message &message)
{
    if (message.liveTool)
        return *message.liveTool;
    return message.content.isEmpty() ? MacThinkingRow::thinkingText() : MacThinkingRow::writingText();
}

QList<std::pair<QString, QStringList>> MacBubble::reactionEntries(const Message &message)
{
    QList<std::pair<QString, QStringList>> out;
    if (!message.reactions)
        return out;
    for (auto it = message.reactions->constBegin(); it != message.reactions->constEnd(); ++it)
        if (!it.value().isEmpty())
            out.append({it.key(), it.value()});
    std::sort(out.begin(), out.end(),
              [](const auto &a, const auto &b) { return ReactionsRow::emojiLess(a.first, b.first); });
    return out;
}

QString MacBubble::reactionLabel(const QString &emoji, int count)
{
    return count < 2 ? emoji : emoji + QLatin1Char(' ') + QString::number(count);
}

QString MacBubble::reactionAccessibleName(const QString &emoji, int count, bool mine)
{
    return QStringLiteral("Reaction ") + emoji + QStringLiteral(", ") + QString::number(count)
           + (mine ? QStringLiteral(", yours") : QString());
}

std::optional<QString> MacBubble::quoteName(const JSON &preview, const std::optional<QString> &quotedBot)
{
    if (const auto speaker = preview.subscript(QStringLiteral("speaker")); speaker && speaker->isString())
        return speaker->toString();
    if (const auto role = preview.subscript(QStringLiteral("role"));
        role && role->isString() && role->toString() == QLatin1String("user"))
        return QStringLiteral("You");
    return quotedBot;
}

// ---- Parts ----------------------------------------------------------------------------------------

void MacBubble::updateBlocks()
{
    if (!m_body)
        return;
    auto *layout = static_cast<QVBoxLayout *>(m_body->layout());
    const bool pickable = bool(m_actions.onPick);
    if (pickable != m_blocksPickable) {
        m_blocksPickable = pickable;
        m_blocks.clear();
    }
    const QList<Block> next = Block::parse(m_message.content);
    // A streaming reply changes at its end: keep every block that is the same as before.
    qsizetype same = 0;
    while (same < next.size() && same < m_blocks.size() && same < m_blockViews.size()
           && next.at(same) == m_blocks.at(same))
        ++same;
    while (m_blockViews.size() > same)
        delete m_blockViews.takeLast();
    ConversationEnvironment::setChosenOption(m_body, m_chosen);
    const BlockView::PickAction pick = pickAction();
    // Options blocks draw the chat's own chips.
    const BlockView::Context context{m_images,
                                     [](const QStringList &choices, const BlockView::PickAction &onPick,
                                        QWidget *parent) { return new MacOptionChips(choices, onPick, parent); }};
    for (qsizetype i = same; i < next.size(); ++i) {
        auto *view = new BlockView(next.at(i), context, pick, 20, m_body);
        layout->insertWidget(int(i), view);
        // A block shows with the body, at the body's width: showing it by itself first would
        // lay its text out at a default width nobody sees.
        if (m_body->isVisible()) {
            view->resize(std::max(1, layout->contentsRect().width()), view->height());
            view->show();
        }
        m_blockViews.append(view);
        ++m_blockBuilds;
    }
    m_blocks = next;
}

std::function<void()> MacBubble::failureAction(std::function<void()> Actions::*which)
{
    if (!(m_actions.*which))
        return {};
    return [this, which] {
        if (m_actions.*which)
            (m_actions.*which)();
    };
}

BlockView::PickAction MacBubble::pickAction()
{
    if (!m_actions.onPick)
        return {};
    return [this](const QString &choice) {
        if (m_actions.onPick)
            m_actions.onPick(choice);
    };
}

void MacBubble::updateStatus()
{
    if (!m_body)
        return;
    auto *layout = static_cast<QVBoxLayout *>(m_body->layout());
    if (isLive()) {
        const QString label = liveLabel(m_message);
        if (!m_thinking) {
            m_thinking = new MacThinkingRow(m_color, label, m_body);
            layout->addWidget(m_thinking);
            m_thinking->show();
        } else {
            m_thinking->setLabel(label);
        }
    } else if (m_thinking) {
        delete m_thinking;
        m_thinking = nullptr;
    }
    if (m_message.status == QLatin1String("failed")) {
        if (!m_failure) {
            m_failure = new FailureLabel(m_body);
            layout->addWidget(m_failure);
            m_failure->show();
        }
        auto *failure = static_cast<FailureLabel *>(m_failure);
        failure->setText(m_message.error.value_or(QStringLiteral("Reply failed")));
        failure->setActions(failureAction(&Actions::onRestore), failureAction(&Actions::onDismiss));
    } else if (m_failure) {
        delete m_failure;
        m_failure = nullptr;
    }
    if (m_message.status == QLatin1String("sending")) {
        if (!m_pill) {
            m_pill = new SendingPill(this);
            m_pill->setAccessibleName(QStringLiteral("Sending"));
            m_pill->show();
        }
    } else if (m_pill) {
        delete m_pill;
        m_pill = nullptr;
    }
    if (m_extras)
        m_extras->setVisible(!m_extras->isEmpty());
}

void MacBubble::updateQuote()
{
    if (isEventLine())
        return;
    const std::optional<JSON> &preview = m_message.replyToPreview;
    const std::optional<JSON> content = preview ? preview->subscript(QStringLiteral("content")) : std::nullopt;
    if (!content || !content->isString()) {
        delete m_quote;
        m_quote = nullptr;
        return;
    }
    if (!m_quote) {
        m_quote = new ui::LinesLabel(2, this);
        m_quote->setObjectName(QStringLiteral("quotePreview"));
        m_quote->setContentsMargins(0, 0, 0, 0);
        m_quote->show();
    }
    // The caption size of the message's own text (the row's font), not of the desktop's default.
    m_quote->setFont(ui::font(ui::TextStyle::caption, QFont::Normal, font()));
    const std::optional<QString> name = quoteName(*preview, m_quotedBot);
    // The arrow is drawn before the text, in the label's leading room.
    m_quote->setLead(name ? QStringLiteral("\u21A9 ") + *name + QStringLiteral("  ") : QStringLiteral("\u21A9 "),
                     Theme::ink());
    m_quote->setText(plainPreview(content->toString()));
    m_quote->setColor(Theme::muted());
}

ReactionsRow *MacBubble::shownReactions() const
{
    return m_reactions ? m_reactions : m_leavingReactions.data();
}

QList<ReactionChip *> MacBubble::reactionChips() const
{
    return m_reactions ? m_reactions->chips() : QList<ReactionChip *>();
}

void MacBubble::updateReactions(bool animate)
{
    if (isEventLine())
        return;
    // Changes of the reactions spring, on screen and with motion on.
    animate = animate && isVisible() && !Motion::instance()->reduceMotion();
    const auto entries = reactionEntries(m_message);
    if (entries.isEmpty()) {
        if (!m_reactions)
            return;
        ReactionsRow *row = std::exchange(m_reactions, nullptr);
        if (!animate) {
            delete row;
            return;
        }
        // It keeps its room until it has faded, then the bubble closes up.
        delete m_leavingReactions.data();
        m_leavingReactions = row;
        row->leave();
        return;
    }
    QList<ReactionsRow::Entry> list;
    for (const auto &[emoji, ids] : entries)
        list.append({emoji, int(ids.size()), ids.contains(m_myID)});
    bool entering = false;
    if (!m_reactions && m_leavingReactions) {
        // Back before it was gone.
        m_reactions = m_leavingReactions.data();
        m_leavingReactions = nullptr;
        entering = true;
    } else if (!m_reactions) {
        m_reactions = new ReactionsRow(
            isUser(),
            [this](const QString &emoji) {
            if (m_actions.onReact)
                m_actions.onReact(emoji);
            },
            this);
        ReactionsRow *row = m_reactions;
        connect(row, &ReactionsRow::gone, this, [this, row] {
            if (row == m_reactions)
                return;
            if (m_leavingReactions == row)
                m_leavingReactions = nullptr;
            row->hide();
            row->deleteLater();
            updateGeometry();
            applyGeometry();
        });
        m_reactions->show();
        // A new row comes in as a whole; its chips do not come in one by one.
        m_reactions->setEntries(list, false);
        entering = animate;
    }
    m_reactions->setTrailing(isUser());
    m_reactions->setReactable(bool(m_actions.onReact));
    m_reactions->setEntries(list, animate);
    if (entering)
        m_reactions->enter();
}

void MacBubble::updateColors()
{
    if (m_body) {
        QPalette p = m_body->palette();
        p.setColor(QPalette::WindowText, textColor());
        p.setColor(QPalette::Text, textColor());
        p.setColor(QPalette::Link, tint());
        p.setColor(QPalette::Highlight, tint());
        m_body->setPalette(p);
        m_body->update();
    }
    if (m_eventLine)
        m_eventLine->setColor(Theme::muted());
    if (m_quote)
        updateQuote();
}

// ---- Geometry -------------------------------------------------------------------------------------

MacBubble::Geometry MacBubble::layoutFor(int width) const
{
    Geometry g;
    if (m_eventLine) {
        const int h = m_eventLine->heightForWidth(std::max(1, width - sidePadding * 2));
        g.event = QRect(sidePadding, 0, std::max(1, width - sidePadding * 2), h);
        g.height = h;
        return g;
    }
    const bool user = isUser();
    const int avail = std::max(40, width - sidePadding);
    const int left = user ? sidePadding : 0;
    const auto place = [&](int w, int h, int y) {
        w = std::min(w, avail);
        return QRect(user ? left + avail - w : left, y, w, h);
    };
    int y = 0;
    if (m_quote) {
        const int w = std::min(avail, m_quote->sizeHint().width());
        g.quote = place(w, m_quote->heightForWidth(w), y);
        y = g.quote.bottom() + 1 + partSpacing;
    }
    const int bw = std::min(avail, std::max(44, m_body->preferredWidth()));
    g.body = place(bw, m_body->heightFor(bw), y);
    y = g.body.bottom() + 1;
    if (shownReactions()) {
        // The row spans the room a bubble may take, its chips against the bubble's side.
        y += partSpacing;
        g.reactions = QRect(left, y, avail, ReactionsRow::rowHeight());
        y = g.reactions.bottom() + 1;
    }
    if (m_pill) {
        y += partSpacing;
        g.pill = place(m_pill->sizeHint().width(), m_pill->sizeHint().height(), y);
        y = g.pill.bottom() + 1;
    }
    g.height = y;
    return g;
}

int MacBubble::heightForWidth(int width) const
{
    return layoutFor(width).height;
}

QSize MacBubble::sizeHint() const
{
    return {480, heightForWidth(480)};
}

void MacBubble::applyGeometry()
{
    // Until whoever holds the row gives it a width, the default one means nothing, and measuring
    // a long message at it (a sliver of a column) costs more than anything else the row does.
    if (!testAttribute(Qt::WA_Resized))
        return;
    const Geometry g = layoutFor(width());
    const int dx = m_swipe ? int(std::lround(m_swipe->displayedOffset())) : 0;
    if (m_eventLine)
        m_eventLine->setGeometry(g.event.translated(dx, 0));
    if (m_quote)
        m_quote->setGeometry(g.quote.translated(dx, 0));
    if (m_body)
        m_body->setGeometry(g.body.translated(dx, 0));
    if (ReactionsRow *row = shownReactions()) {
        const int bleed = ReactionsRow::bleed;
        row->setGeometry(g.reactions.adjusted(0, -bleed, 0, bleed).translated(dx, 0));
    }
    if (m_pill)
        m_pill->setGeometry(g.pill.translated(dx, 0));
    placeBar();
}

bool MacBubble::event(QEvent *event)
{
    if (event->type() == QEvent::FontChange && m_quote) {
        updateQuote();
        applyGeometry();
        updateGeometry();
    }
    if (event->type() == QEvent::LayoutRequest) {
        // A part asked for another size after the fact (chips shown, an image loaded): place the
        // parts again, and when the row needs another height, ask whoever holds the row.
        applyGeometry();
        if (testAttribute(Qt::WA_Resized) && heightForWidth(width()) != height())
            updateGeometry();
    }
    return QWidget::event(event);
}

void MacBubble::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    applyGeometry();
}

void MacBubble::moveEvent(QMoveEvent *event)
{
    QWidget::moveEvent(event);
    placeBar();
}

void MacBubble::paintEvent(QPaintEvent *)
{
    if (!m_swipe || m_swipe->displayedOffset() <= 0)
        return;
    // The reply arrow behind the row, uncovered as the row slides right.
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const double progress = m_swipe->progress();
    const QRect anchor = m_body ? m_body->geometry() : rect();
    const QPointF centre(12 + 16, anchor.center().y());
    p.setOpacity(progress);
    p.translate(centre);
    p.scale(progress, progress);
    QPainterPath circle;
    circle.addEllipse(QPointF(0, 0), 16, 16);
    ui::paintGlass(p, circle, ui::GlassLook::bar());
    const bool full = m_swipe->displayedOffset() >= MacSwipeToReply::swipeThreshold;
    ui::paintGlyph(p, full ? ui::Glyph::replyFill : ui::Glyph::reply, QRectF(-7, -7, 14, 14), Theme::muted());
}

// ---- Hover, bar, menu -----------------------------------------------------------------------------

void MacBubble::setHovering(bool on)
{
    m_hovering = on;
    if (m_swipe)
        m_swipe->setHovering(on);
    scheduleBar();
}

void MacBubble::setBarHovering(bool on)
{
    m_barHovering = on;
    scheduleBar();
}

void MacBubble::setPicking(bool on)
{
    m_picking = on;
    scheduleBar();
}

void MacBubble::setSwiping(bool on)
{
    m_swiping = on;
    updateBar();
}

bool MacBubble::barWanted() const
{
    return !isEventLine() && m_actions.onReact && !m_swiping && (m_hovering || m_barHovering || m_picking);
}

void MacBubble::scheduleBar()
{
    // On the next turn: the pointer leaves the row before it enters the bar.
    if (m_barScheduled)
        return;
    m_barScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_barScheduled = false;
        updateBar();
    });
}

void MacBubble::updateBar()
{
    if (!barWanted()) {
        if (!m_picking)
            dropBar();
        return;
    }
    if (m_bar)
        return;
    QWidget *host = parentWidget() ? parentWidget() : this;
    m_bar = new MacMessageActions(
        m_actions.onReact, m_actions.onQuote, m_actions.onThread, [this] { return m_picking; },
        [this](bool on) { setPicking(on); }, std::nullopt, host);
    m_bar->installEventFilter(this);
    placeBar();
    m_bar->show();
    m_bar->raise();
}

void MacBubble::dropBar()
{
    // The bar lives beside the bubble, among the list's rows, and the bubble lets go of it while
    // Qt may be walking those rows (hiding the chat that holds them, with the pointer resting on
    // the bar's message): it goes out of sight now, cut off from this bubble, and is deleted
    // once that walk is over.
    MacMessageActions *bar = m_bar.data();
    if (!bar)
        return;
    m_bar = nullptr;
    m_barHovering = false;
    bar->removeEventFilter(this);
    bar->detach();
    bar->hide();
    bar->deleteLater();
}

void MacBubble::placeBar()
{
    if (!m_bar || !m_body)
        return;
    const QSize s = m_bar->sizeHint();
    const QRect body = m_body->geometry();
    QPoint at = isUser() ? QPoint(body.right() + 1 - s.width(), body.top() - 36) : QPoint(body.left(), body.top() - 36);
    if (m_bar->parentWidget() != this)
        at = mapTo(m_bar->parentWidget(), at);
    m_bar->setGeometry(QRect(at, s));
}

bool MacBubble::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_bar) {
        if (event->type() == QEvent::Enter)
            setBarHovering(true);
        else if (event->type() == QEvent::Leave)
            setBarHovering(false);
    }
    return QWidget::eventFilter(watched, event);
}

void MacBubble::enterEvent(QEnterEvent *event)
{
    setHovering(true);
    QWidget::enterEvent(event);
}

void MacBubble::leaveEvent(QEvent *event)
{
    setHovering(false);
    QWidget::leaveEvent(event);
}

void MacBubble::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (m_swipe)
        m_swipe->disappear();
    m_hovering = false;
    m_barHovering = false;
    if (!m_picking)
        dropBar();
}

QMenu *MacBubble::buildContextMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    if (isEventLine())
        return menu;
    if (m_actions.onReact) {
        QMenu *react = menu->addMenu(QStringLiteral("React"));
        const QFont emojiFont = ui::emojiFont(react->font());
        for (const QString &emoji : allReactions()) {
            QAction *a = react->addAction(emoji);
            a->setFont(emojiFont);
            connect(a, &QAction::triggered, this, [this, emoji] {
                if (m_actions.onReact)
                    m_actions.onReact(emoji);
            });
        }
    }
    QAction *copy = menu->addAction(ui::glyphIcon(ui::Glyph::copy, Theme::ink()), QStringLiteral("Copy"));
    // What is selected when the menu opens is what the user means to copy.
    const QString content = copyText();
    connect(copy, &QAction::triggered, this, [content] {
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(content);
    });
    if (m_actions.onQuote) {
        QAction *quote = menu->addAction(ui::glyphIcon(ui::Glyph::quote, Theme::ink()), QStringLiteral("Quote"));
        connect(quote, &QAction::triggered, this, [this] {
            if (m_actions.onQuote)
                m_actions.onQuote();
        });
    }
    if (m_actions.onThread) {
        QAction *thread = menu->addAction(ui::glyphIcon(ui::Glyph::thread, Theme::ink()),
                                          QStringLiteral("Start thread"));
        connect(thread, &QAction::triggered, this, [this] {
            if (m_actions.onThread)
                m_actions.onThread();
        });
    }
    return menu;
}

QString MacBubble::copyText() const
{
    if (m_selection && m_selection->hasSelection())
        return m_selection->selectedText();
    if (m_body)
        for (const CodeText *code : m_body->findChildren<CodeText *>())
            if (code->hasSelectedText())
                return code->selectedText();
    return m_message.content;
}

void MacBubble::contextMenuEvent(QContextMenuEvent *event)
{
    if (isEventLine()) {
        event->ignore();
        return;
    }
    QMenu *menu = buildContextMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}
