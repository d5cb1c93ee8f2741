#include "chat/bubble.h"

#include "chat/actionsbar.h"
#include "chat/blockview.h"
#include "chat/botcharacter.h"
#include "chat/bubbleextras.h"
#include "chat/chatrows.h"
#include "chat/chatui.h"
#include "chat/decorations.h"
#include "chat/optionchips.h"
#include "chat/pendingsend.h"
#include "chat/sendingpill.h"
#include "chat/swipe.h"
#include "chat/thinkingrow.h"
#include "client/plainpreview.h"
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
constexpr int chipSpacing = 6;

bool isLiveStatus(const QString &status)
{
    return status == QLatin1String("pending") || status == QLatin1String("processing");
}

// The row of failure text under a failed reply.
class FailureLabel : public QWidget {
public:
    explicit FailureLabel(QWidget *parent) : QWidget(parent), m_text(new chatui::LinesLabel(4, this))
    {
        setObjectName(QStringLiteral("failure"));
        m_text->setFont(chatui::font(chatui::TextStyle::callout));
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
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int w) const override { return m_text->heightForWidth(std::max(1, w - 20)); }
    QSize sizeHint() const override
    {
        const QSize t = m_text->sizeHint();
        return {t.width() + 20, t.height()};
    }

protected:
    void resizeEvent(QResizeEvent *) override { m_text->setGeometry(20, 0, std::max(1, width() - 20), height()); }
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        m_text->setColor(Theme::danger());
        const int h = QFontMetrics(m_text->font()).height();
        chatui::paintGlyph(p, chatui::Glyph::warning, QRectF(0, (h - 14) / 2.0, 14, 14), Theme::danger());
    }

private:
    chatui::LinesLabel *m_text;
};

// Code points, so emoji beyond the first plane sort where they belong.
bool codePointLess(const QString &a, const QString &b)
{
    const QList<uint> x = a.toUcs4();
    const QList<uint> y = b.toUcs4();
    return std::lexicographical_compare(x.cbegin(), x.cend(), y.cbegin(), y.cend());
}

} // namespace

// ---- Body -----------------------------------------------------------------------------------------

MacBubbleBody::MacBubbleBody(MacBubble *owner) : QWidget(owner), m_owner(owner)
{
    setObjectName(QStringLiteral("bubble"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(14, 10, 14, 10);
    layout->setSpacing(8);
}

int MacBubbleBody::preferredWidth() const
{
    return layout()->sizeHint().width();
}

int MacBubbleBody::heightFor(int width) const
{
    return std::max(layout()->totalHeightForWidth(width), 20);
}

void MacBubbleBody::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool user = m_owner->isUser();
    const QPainterPath shape = chatui::roundedPath(QRectF(rect()), 18, 18, user ? 8 : 18, user ? 18 : 8);
    p.fillPath(shape, m_owner->fill());
}

// ---- Reaction chip --------------------------------------------------------------------------------

MacReactionChip::MacReactionChip(const QString &emoji, int count, bool mine, QWidget *parent)
    : QAbstractButton(parent), m_emoji(emoji), m_count(count), m_mine(mine)
{
    setObjectName(QStringLiteral("reaction"));
    setText(MacBubble::reactionLabel(emoji, count));
    setAccessibleName(MacBubble::reactionAccessibleName(emoji, count, mine));
    setFont(chatui::font(chatui::TextStyle::callout));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize MacReactionChip::sizeHint() const
{
    const QFontMetrics fm(font());
    return {fm.horizontalAdvance(text()) + 16, fm.height() + 6};
}

void MacReactionChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, r.height() / 2, r.height() / 2);
    p.fillPath(shape, m_mine ? chatui::withAlpha(Theme::accent(), 0.18) : Theme::fill());
    p.setPen(QPen(m_mine ? chatui::withAlpha(Theme::accent(), 0.6) : Theme::line(), 1));
    p.drawPath(shape);
    p.setPen(m_mine ? Theme::accent() : Theme::ink());
    p.drawText(rect(), Qt::AlignCenter, text());
}

// ---- Bubble ---------------------------------------------------------------------------------------

MacBubble::MacBubble(const Message &message, const QString &color, QWidget *parent)
    : QWidget(parent), m_message(message), m_color(color)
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
    m_reactionChips.clear();
    delete m_pill;
    m_pill = nullptr;

    if (isEventLine()) {
        m_eventLine = new chatui::LinesLabel(100, this);
        m_eventLine->setObjectName(QStringLiteral("eventLine"));
        m_eventLine->setFont(chatui::font(chatui::TextStyle::footnote));
        m_eventLine->setAlignment(Qt::AlignHCenter);
        m_eventLine->setText(m_message.content);
        m_eventLine->show();
    } else {
        m_body = new MacBubbleBody(this);
        m_selection = new TextSelection(m_body);
        m_extras = new MacMessageExtras(m_message, m_body);
        m_body->layout()->addWidget(m_extras);
        m_body->show();
        updateBlocks();
        updateStatus();
        updateQuote();
        updateReactions();
    }
    updateColors();
    setAccessibleName(isUser() ? QStringLiteral("You") : m_quotedBot.value_or(QStringLiteral("Bot")));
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
            updateReactions();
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
    ChatEnvironment::setChosenOption(m_body, m_chosen);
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
        // The option chips take their action when they are built.
        m_blocks.clear();
        updateBlocks();
        updateGeometry();
        applyGeometry();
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
    if (bool(m_actions.onReact) != reactBefore || bool(m_actions.onQuote) != quoteBefore
        || bool(m_actions.onThread) != threadBefore) {
        delete m_bar.data();
        updateReactions();
    }
    scheduleBar();
}

void MacBubble::setQuotedBot(const std::optional<QString> &name)
{
    if (name == m_quotedBot)
        return;
    m_quotedBot = name;
    if (!isUser())
        setAccessibleName(m_quotedBot.value_or(QStringLiteral("Bot")));
    updateQuote();
    updateGeometry();
    applyGeometry();
}

void MacBubble::setMyID(const QString &id)
{
    if (id == m_myID)
        return;
    m_myID = id;
    updateReactions();
    applyGeometry();
}

// ---- Derived --------------------------------------------------------------------------------------

bool MacBubble::isUser() const
{
    return isUserMessage(m_message);
}

bool MacBubble::isLive() const
{
    return !isUser() && isLiveStatus(m_message.status);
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
    std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return codePointLess(a.first, b.first); });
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
    if (const auto role = preview.subscript(QStringLiteral("role")); role && role->isString()
        && role->toString() == QLatin1String("user"))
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
    while (same < next.size() && same < m_blocks.size() && same < m_blockViews.size() && next.at(same) == m_blocks.at(same))
        ++same;
    while (m_blockViews.size() > same)
        delete m_blockViews.takeLast();
    ChatEnvironment::setChosenOption(m_body, m_chosen);
    for (qsizetype i = same; i < next.size(); ++i) {
        BlockView::PickAction pick;
        if (pickable)
            pick = [this](const QString &choice) {
                if (m_actions.onPick)
                    m_actions.onPick(choice);
            };
        auto *view = new BlockView(next.at(i), pick, 20, m_body);
        layout->insertWidget(int(i), view);
        view->show();
        m_blockViews.append(view);
        ++m_blockBuilds;
    }
    m_blocks = next;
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
        static_cast<FailureLabel *>(m_failure)->setText(m_message.error.value_or(QStringLiteral("Reply failed")));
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
        m_quote = new chatui::LinesLabel(2, this);
        m_quote->setObjectName(QStringLiteral("quotePreview"));
        m_quote->setFont(chatui::font(chatui::TextStyle::caption));
        m_quote->setContentsMargins(0, 0, 0, 0);
        m_quote->show();
    }
    const std::optional<QString> name = quoteName(*preview, m_quotedBot);
    // The arrow is drawn before the text, in the label's leading room.
    m_quote->setLead(name ? QStringLiteral("\u21A9 ") + *name + QStringLiteral("  ") : QStringLiteral("\u21A9 "),
                     Theme::ink());
    m_quote->setText(plainPreview(content->toString()));
    m_quote->setColor(Theme::muted());
}

void MacBubble::updateReactions()
{
    if (isEventLine())
        return;
    const auto entries = reactionEntries(m_message);
    if (entries.isEmpty()) {
        delete m_reactions;
        m_reactions = nullptr;
        m_reactionChips.clear();
        return;
    }
    if (!m_reactions) {
        m_reactions = new QWidget(this);
        m_reactions->setObjectName(QStringLiteral("reactions"));
        m_reactions->show();
    }
    qDeleteAll(m_reactionChips);
    m_reactionChips.clear();
    int x = 0;
    for (const auto &[emoji, ids] : entries) {
        auto *chip = new MacReactionChip(emoji, int(ids.size()), ids.contains(m_myID), m_reactions);
        chip->setEnabled(bool(m_actions.onReact));
        const QString e = emoji;
        connect(chip, &QAbstractButton::clicked, this, [this, e] {
            if (m_actions.onReact)
                m_actions.onReact(e);
        });
        const QSize s = chip->sizeHint();
        chip->setGeometry(x, 0, s.width(), s.height());
        chip->show();
        x += s.width() + chipSpacing;
        m_reactionChips.append(chip);
    }
    m_reactions->resize(std::max(0, x - chipSpacing), m_reactionChips.first()->height());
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
    if (m_reactions) {
        y += partSpacing;
        g.reactions = place(m_reactions->width(), m_reactions->height(), y);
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
    const Geometry g = layoutFor(width());
    const int dx = m_swipe ? int(std::lround(m_swipe->displayedOffset())) : 0;
    if (m_eventLine)
        m_eventLine->setGeometry(g.event.translated(dx, 0));
    if (m_quote)
        m_quote->setGeometry(g.quote.translated(dx, 0));
    if (m_body)
        m_body->setGeometry(g.body.translated(dx, 0));
    if (m_reactions)
        m_reactions->setGeometry(g.reactions.translated(dx, 0));
    if (m_pill)
        m_pill->setGeometry(g.pill.translated(dx, 0));
    placeBar();
}

bool MacBubble::event(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest) {
        // A part asked for another size after the fact (chips shown, an image loaded): place the
        // parts again, and when the row needs another height, ask whoever holds the row.
        applyGeometry();
        if (heightForWidth(width()) != height())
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
    chatui::paintGlass(p, circle);
    const bool full = m_swipe->displayedOffset() >= MacSwipeToReply::swipeThreshold;
    chatui::paintGlyph(p, full ? chatui::Glyph::replyFill : chatui::Glyph::reply, QRectF(-7, -7, 14, 14), Theme::muted());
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
        if (m_bar && !m_picking)
            delete m_bar.data();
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
    if (m_bar && !m_picking)
        delete m_bar.data();
}

QMenu *MacBubble::buildContextMenu(QWidget *parent)
{
    auto *menu = new QMenu(parent);
    if (isEventLine())
        return menu;
    if (m_actions.onReact) {
        QMenu *react = menu->addMenu(QStringLiteral("React"));
        for (const QString &emoji : allReactions()) {
            QAction *a = react->addAction(emoji);
            connect(a, &QAction::triggered, this, [this, emoji] {
                if (m_actions.onReact)
                    m_actions.onReact(emoji);
            });
        }
    }
    QAction *copy = menu->addAction(chatui::glyphIcon(chatui::Glyph::copy, Theme::ink()), QStringLiteral("Copy"));
    // What is selected when the menu opens is what the user means to copy.
    const QString content = copyText();
    connect(copy, &QAction::triggered, this, [content] {
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(content);
    });
    if (m_actions.onQuote) {
        QAction *quote = menu->addAction(chatui::glyphIcon(chatui::Glyph::quote, Theme::ink()), QStringLiteral("Quote"));
        connect(quote, &QAction::triggered, this, [this] {
            if (m_actions.onQuote)
                m_actions.onQuote();
        });
    }
    if (m_actions.onThread) {
        QAction *thread =
            menu->addAction(chatui::glyphIcon(chatui::Glyph::thread, Theme::ink()), QStringLiteral("Start thread"));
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
        for (const QLabel *code : m_body->findChildren<QLabel *>(QStringLiteral("codeText")))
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
