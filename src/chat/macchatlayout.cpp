#include "chat/macchatlayout.h"

#include "chat/quotebar.h"
#include "composer/maccomposer.h"
#include "conversation/decorations.h"
#include "conversation/pendingsend.h"
#include "mascot/botcharacter.h"
#include "ui/glass.h"
#include "ui/kit.h"
#include "ui/motion.h"
#include "ui/scrollbar.h"
#include "ui/spring.h"
#include "ui/theme.h"
#include "ui/ticker.h"

#include <QEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>

#include <cmath>

using ui::setFade;

namespace {

std::optional<QString> replyKeyOf(const MacChatLayout::Inputs &in)
{
    if (!in.replyTo)
        return std::nullopt;
    return in.replyTo->id + (in.branch ? QStringLiteral("true") : QStringLiteral("false"));
}

const Spring &barSpring()
{
    static const Spring spring(MacChatLayout::barResponse, MacChatLayout::barDamping);
    return spring;
}

} // namespace

// ---- Header ---------------------------------------------------------------------------------------

ChatHeader::ChatHeader(QWidget *parent)
    : HeaderCapsule(parent),
      m_mascot(new BotCharacter(QStringLiteral("idle"), QStringLiteral("gris"), 24, 10, false, false, false, this)),
      m_rock(new MacTalkingRock(m_mascot)), m_name(new QLabel(this)), m_private(new ui::PrivateBadge(this))
{
    setObjectName(QStringLiteral("chatHeader"));
    setNameLabel(m_name);
    setToolTip(QStringLiteral("Bot Info"));
    setAccessibleName(QStringLiteral("Bot Info"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    m_mascot->setGraphicsEffect(m_rock);
    m_mascot->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_name->setObjectName(QStringLiteral("botName"));
    m_name->setTextFormat(Qt::PlainText);
    m_name->setFont(ui::font(ui::TextStyle::headline));
    m_name->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_private->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_private->hide();
    // The name takes the new side's ink at once on a switch, not at the capsule's next paint.
    connect(Theme::instance(), &Theme::sideChanged, this, [this] {
        QPalette pal = m_name->palette();
        pal.setColor(QPalette::WindowText, Theme::ink());
        m_name->setPalette(pal);
        update();
    });
}

void ChatHeader::set(const QString &name, const QString &color, const QString &shape, bool talking, bool isPrivate)
{
    if (m_name->text() != name) {
        m_name->setText(name);
        setAccessibleDescription(name);
    }
    if (m_mascot->colorName() != color)
        m_mascot->setColorName(color);
    if (m_mascot->shape() != shape)
        m_mascot->setShape(shape);
    m_rock->setOn(talking);
    m_private->setVisible(isPrivate);
    updateGeometry();
    resize(sizeHint());
    resizeEvent(nullptr);
}

bool ChatHeader::showsPrivate() const
{
    return !m_private->isHidden();
}

QSize ChatHeader::sizeHint() const
{
    int w = 8 + 24 + 8 + m_name->fontMetrics().horizontalAdvance(m_name->text());
    if (!m_private->isHidden())
        w += 8 + m_private->sizeHint().width();
    w += 16;
    return {w, 24 + 12};
}

void ChatHeader::resizeEvent(QResizeEvent *)
{
    const int h = height();
    m_mascot->setGeometry(8, (h - 24) / 2, 24, 24);
    const int nw = m_name->fontMetrics().horizontalAdvance(m_name->text()) + 2;
    m_name->setGeometry(8 + 24 + 8, (h - m_name->sizeHint().height()) / 2, nw, m_name->sizeHint().height());
    const QSize ps = m_private->sizeHint();
    m_private->setGeometry(m_name->geometry().right() + 1 + 6, (h - ps.height()) / 2, ps.width(), ps.height());
}

// ---- Layout ---------------------------------------------------------------------------------------

MacChatLayout::MacChatLayout(ImageService *images, QWidget *parent)
    : ConversationLayout(
        images, [](QWidget *layout) { return new ChatHeader(layout); }, parent),
      m_header(static_cast<ChatHeader *>(headerCapsule())), m_accessoryScroll(new QScrollArea(bottomBar())),
      m_hint(new QLabel(bottomBar())), m_pill(new MacNewMessagesPill(this))
{
    setObjectName(QStringLiteral("chatLayout"));
    // The accessory's and the hint's places in the bar: above the suggestions and the composer, in
    // the tab chain right after the header.
    m_accessoryScroll->stackUnder(mentionList());
    m_hint->stackUnder(composer());
    QWidget::setTabOrder(m_header, m_accessoryScroll);
    m_accessoryScroll->setObjectName(QStringLiteral("accessoryScroll"));
    m_accessoryScroll->setFrameShape(QFrame::NoFrame);
    m_accessoryScroll->setWidgetResizable(true);
    m_accessoryScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_accessoryScroll->setVerticalScrollBar(new ScrollBar(m_accessoryScroll));
    m_accessoryScroll->setAutoFillBackground(false);
    m_accessoryScroll->viewport()->setAutoFillBackground(false);
    m_accessoryScroll->hide();
    m_hint->setObjectName(QStringLiteral("hint"));
    m_hint->setTextFormat(Qt::PlainText);
    m_hint->setWordWrap(true);
    m_hint->setFont(ui::font(ui::TextStyle::footnote));
    m_hint->setContentsMargins(12, 0, 12, 0);
    m_hint->hide();
    m_pill->hide();
    const auto colours = [this] {
        QPalette p = m_hint->palette();
        p.setColor(QPalette::WindowText, Theme::muted());
        m_hint->setPalette(p);
    };
    colours();
    connect(Theme::instance(), &Theme::sideChanged, this, colours);

    connect(m_header, &QAbstractButton::clicked, this, [this] {
        if (m_actions.onInfo)
            m_actions.onInfo();
    });
    connect(m_pill, &QAbstractButton::clicked, list(), &MessageList::scrollToEnd);
    connect(list(), &MessageList::unseenChanged, this, &MacChatLayout::updatePill);
    m_header->raise();
    bottomBar()->raise();
    m_pill->raise();
    connect(Motion::instance(), &Motion::reduceMotionChanged, this, [this](bool on) {
        if (!on)
            return;
        // No frames will come: everything lands where it is going.
        m_barMotion.reset();
        delete m_leavingQuote.data();
        m_pillStart.reset();
        m_pillShown = m_pillTarget ? 1 : 0;
        m_ticking = false;
        Ticker::instance()->unsubscribe(this);
        relayout();
    });
}

MacChatLayout::~MacChatLayout()
{
    Ticker::instance()->unsubscribe(this);
}

void MacChatLayout::setActions(const Actions &actions)
{
    m_actions = actions;
    MessageList::Actions rows;
    rows.onReact = actions.onReact;
    rows.onQuote = actions.onQuote;
    rows.onThread = m_in.canThread ? actions.onThread : nullptr;
    rows.onPick = actions.onPick;
    setConversationActions(actions, rows);
}

QString MacChatLayout::quoteAuthor(const Message &message, const QString &botName)
{
    if (message.speaker)
        return *message.speaker;
    return isUserMessage(message) ? QStringLiteral("You") : botName;
}

std::optional<QString> MacChatLayout::replyKey() const
{
    return replyKeyOf(m_in);
}

void MacChatLayout::setInputs(const Inputs &in)
{
    const Inputs before = std::exchange(m_in, in);
    m_header->set(in.name, in.color, in.shape, in.talking, in.isPrivate);

    // The list: everything that changes its rows first, then the rows.
    list()->setColor(in.color);
    list()->setName(in.name);
    applyListState(in);
    if (in.canThread != before.canThread)
        setActions(m_actions);
    list()->setRows(in.rows);

    applyComposer(in);

    refreshSuggestions(in.mentions != before.mentions);

    m_hint->setText(in.hint.value_or(QString()));
    m_hint->setVisible(in.hint.has_value());

    const std::optional<QString> key = replyKey();
    if (key != replyKeyOf(before) && animates())
        beginBarMotion();
    if (in.replyTo) {
        const QString author = quoteAuthor(*in.replyTo, in.name);
        if (!m_quoteBar) {
            m_quoteBar = new MacQuoteBar(
                *in.replyTo, author, in.branch,
                [this] {
                if (m_actions.onCancelReply)
                    m_actions.onCancelReply();
                },
                bottomBar());
            m_quoteBar->show();
            if (m_barMotion)
                m_barMotion->quoteEntering = true;
        } else {
            m_quoteBar->set(*in.replyTo, author, in.branch);
        }
    } else if (m_quoteBar) {
        if (m_barMotion) {
            // It fades out where it was; nothing on it answers any more.
            m_leavingQuote = m_quoteBar;
            m_leavingBottom = m_barMotion->fromBottom.value(m_quoteBar, 0);
            m_leavingQuote->setAttribute(Qt::WA_TransparentForMouseEvents);
            m_leavingQuote->cancelButton()->setShortcut(QKeySequence());
        } else {
            delete m_quoteBar;
        }
        m_quoteBar = nullptr;
    }
    if (key)
        composer()->setFocusRequest(key);
    updatePill();
    relayout();
}

void MacChatLayout::setAccessory(QWidget *accessory)
{
    if (accessory == m_accessory)
        return;
    if (QWidget *old = m_accessoryScroll->takeWidget()) {
        old->hide();
        old->deleteLater();
    }
    m_accessory = accessory;
    if (accessory) {
        m_accessoryScroll->setWidget(accessory);
        // The glass of the cards shows the list behind them, as without the scroll area.
        accessory->setAutoFillBackground(false);
        accessory->installEventFilter(this);
        accessory->show();
    }
    m_accessoryScroll->setVisible(accessory != nullptr);
    relayout();
}

int MacChatLayout::accessoryMaxHeight() const
{
    return std::max(120, height() / 2);
}

void MacChatLayout::setFooter(QWidget *footer)
{
    list()->setFooter(footer);
}

void MacChatLayout::setPlusMenu(QMenu *menu)
{
    composer()->setPlusMenu(menu);
}

void MacChatLayout::setToolbar(QWidget *toolbar)
{
    if (m_toolbar)
        m_toolbar->deleteLater();
    m_toolbar = toolbar;
    if (toolbar) {
        toolbar->setParent(this);
        toolbar->show();
        toolbar->raise();
    }
    relayout();
}

bool MacChatLayout::acceptSuggestion()
{
    if (pick() < 0 || pick() >= m_in.mentions.size())
        return false;
    if (m_actions.onMention)
        m_actions.onMention(m_in.mentions.at(pick()));
    return true;
}

void MacChatLayout::showSuggestions()
{
    mentionList()->set(m_in.mentions, pick());
}

void MacChatLayout::updatePill()
{
    const bool show = list()->unseen() && !m_in.rows.isEmpty();
    if (show == m_pillTarget)
        return;
    m_pillTarget = show;
    if (animates()) {
        m_pillFrom = m_pillShown;
        m_pillStart = Ticker::instance()->now();
        startTicking();
    } else {
        m_pillStart.reset();
        m_pillShown = show ? 1 : 0;
    }
    relayout();
}

bool MacChatLayout::animates() const
{
    return isVisible() && !Motion::instance()->reduceMotion();
}

void MacChatLayout::beginBarMotion()
{
    // From wherever the parts are drawn now, mid-move included.
    BarMotion motion;
    motion.start = Ticker::instance()->now();
    motion.fromHeight = m_stackShown;
    for (QWidget *part :
         {static_cast<QWidget *>(m_accessoryScroll), static_cast<QWidget *>(mentionList()),
          static_cast<QWidget *>(m_hint), static_cast<QWidget *>(m_quoteBar), static_cast<QWidget *>(composer())})
        if (part && !part->isHidden())
            motion.fromBottom.insert(part, bottomBar()->height() - (part->geometry().bottom() + 1));
    // An older exit gives way to this change.
    delete m_leavingQuote.data();
    m_barMotion = std::move(motion);
    startTicking();
}

void MacChatLayout::startTicking()
{
    if (m_ticking)
        return;
    m_ticking = true;
    Ticker::instance()->subscribe(this, 60, [this](double now) { tick(now); });
}

void MacChatLayout::tick(double now)
{
    const Spring &spring = barSpring();
    bool busy = false;
    if (m_barMotion) {
        if (now - m_barMotion->start >= spring.settlingDuration()) {
            m_barMotion.reset();
            delete m_leavingQuote.data();
        } else {
            busy = true;
        }
    }
    if (m_pillStart) {
        const double t = now - *m_pillStart;
        const double target = m_pillTarget ? 1.0 : 0.0;
        if (t >= spring.settlingDuration()) {
            m_pillStart.reset();
            m_pillShown = target;
        } else {
            m_pillShown = std::clamp(m_pillFrom + (target - m_pillFrom) * spring.value(t), 0.0, 1.0);
            busy = true;
        }
    }
    relayout();
    if (!busy) {
        m_ticking = false;
        Ticker::instance()->unsubscribe(this);
    }
}

void MacChatLayout::relayout()
{
    const int w = width();
    const int h = height();
    const QSize hs = placeListAndHeader();
    if (m_toolbar) {
        const QSize ts = m_toolbar->sizeHint();
        m_toolbar->setGeometry(w - ts.width() - 12, headerTop + (hs.height() - ts.height()) / 2, ts.width(),
                               ts.height());
    }

    const int barW = barWidth();
    // Where each part belongs, from the top of the stack.
    Stack stack(10);
    if (m_accessory && !m_accessory->isHidden() && m_accessory->sizeHint().height() > 0) {
        // All of it while it fits in about half the window; beyond that it scrolls, and the
        // scroll bar takes its width from the content.
        const int full = Stack::heightOf(m_accessory, barW);
        const int cap = accessoryMaxHeight();
        const bool scrolls = full > cap;
        const int shown = scrolls ? cap : full;
        m_accessoryScroll->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        stack.place(m_accessoryScroll, barW, 0, shown);
    } else {
        // Nothing to show: an empty accessory must not lie over the composer and take its clicks.
        m_accessoryScroll->setGeometry(0, 0, 0, 0);
    }
    if (!mentionList()->isHidden())
        stack.place(mentionList(), mentionWidth());
    if (!m_hint->isHidden())
        stack.place(m_hint, barW);
    if (m_quoteBar)
        stack.place(m_quoteBar, barW);
    stack.place(composer(), barW);
    const QList<std::pair<QWidget *, QRect>> &parts = stack.parts;
    const int stackHeight = stack.height;

    // Where each part is drawn now: measured from the bar's bottom, which stays put.
    const double p = m_barMotion ? barSpring().value(Ticker::instance()->now() - m_barMotion->start) : 1.0;
    const auto between = [p](int from, int to) { return int(std::lround(from + (to - from) * p)); };
    m_stackShown = m_barMotion ? std::max(0, between(m_barMotion->fromHeight, stackHeight)) : stackHeight;
    QList<int> bottoms;
    int extent = m_stackShown;
    for (const auto &[part, r] : std::as_const(parts)) {
        const int to = stackHeight - (r.bottom() + 1);
        int bottom = to;
        if (m_barMotion) {
            const bool entering = part == m_quoteBar && m_barMotion->quoteEntering;
            bottom = between(m_barMotion->fromBottom.value(part, entering ? to + 8 : to), to);
        }
        bottoms.append(bottom);
        extent = std::max(extent, bottom + r.height());
    }
    int leavingBottom = 0;
    if (m_leavingQuote) {
        leavingBottom = between(m_leavingBottom, m_leavingBottom + 8);
        extent = std::max(extent, leavingBottom + m_leavingQuote->height());
    }
    // The bar is as tall as what it draws, a part on its way in or out included.
    bottomBar()->setGeometry((w - barW) / 2, h - barBottom - extent, barW, extent);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const auto &[part, r] = parts.at(i);
        part->setGeometry(r.x(), extent - bottoms.at(i) - r.height(), r.width(), r.height());
    }
    if (!mentionList()->isHidden())
        showSuggestions();
    if (m_quoteBar)
        setFade(m_quoteBar, m_barMotion && m_barMotion->quoteEntering ? std::clamp(p, 0.0, 1.0) : 1.0);
    if (m_leavingQuote) {
        m_leavingQuote->move(0, extent - leavingBottom - m_leavingQuote->height());
        setFade(m_leavingQuote, std::clamp(1 - p, 0.0, 1.0));
    }
    const int barTop = h - barBottom - m_stackShown;

    if (m_pillShown > 0) {
        const QSize ps = m_pill->sizeHint();
        const int rise = int(std::lround(12 * (1 - m_pillShown)));
        m_pill->setGeometry((w - ps.width()) / 2, barTop - ps.height() - 8 + rise, ps.width(), ps.height());
        setFade(m_pill, m_pillShown);
        m_pill->show();
    } else {
        m_pill->hide();
    }

    placeFades(headerTop + hs.height() + 8, barTop);
    if (m_toolbar)
        m_toolbar->raise();
    bottomBar()->raise();
    m_pill->raise();
}

bool MacChatLayout::eventFilter(QObject *watched, QEvent *event)
{
    // A new card asked for another size.
    if (watched == m_accessory && m_accessory && event->type() == QEvent::LayoutRequest)
        relayout();
    return ConversationLayout::eventFilter(watched, event);
}
