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
    : QWidget(parent), m_list(new MessageList(images, this)), m_topFade(new ListEdgeFade(true, this)),
      m_bottomFade(new ListEdgeFade(false, this)), m_header(new ChatHeader(this)), m_bar(new QWidget(this)),
      m_accessoryScroll(new QScrollArea(m_bar)), m_mentions(new MentionList(m_bar)), m_hint(new QLabel(m_bar)),
      m_composer(new MacComposer(images, m_bar)), m_pill(new MacNewMessagesPill(this))
{
    setObjectName(QStringLiteral("chatLayout"));
    m_bar->setObjectName(QStringLiteral("bottomBar"));
    m_accessoryScroll->setObjectName(QStringLiteral("accessoryScroll"));
    m_accessoryScroll->setFrameShape(QFrame::NoFrame);
    m_accessoryScroll->setWidgetResizable(true);
    m_accessoryScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_accessoryScroll->setVerticalScrollBar(new ScrollBar(m_accessoryScroll));
    m_accessoryScroll->setAutoFillBackground(false);
    m_accessoryScroll->viewport()->setAutoFillBackground(false);
    m_accessoryScroll->hide();
    m_mentions->hide();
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
    connect(m_pill, &QAbstractButton::clicked, m_list, &MessageList::scrollToEnd);
    connect(m_list, &MessageList::unseenChanged, this, &MacChatLayout::updatePill);
    connect(m_composer, &MacComposer::draftEdited, this, [this](const QString &draft) {
        if (m_actions.onDraft)
            m_actions.onDraft(draft);
    });
    m_composer->interceptReturn = [this] { return acceptSuggestion(); };
    m_composer->keyHandler = [this](int key) {
        if (key == Qt::Key_Tab)
            return acceptSuggestion();
        if (key == Qt::Key_Down)
            return moveHighlight(1);
        if (key == Qt::Key_Up)
            return moveHighlight(-1);
        return false;
    };
    m_mentions->onClick = [this](int index) {
        m_pick = index;
        acceptSuggestion();
    };
    m_bar->installEventFilter(this);
    m_header->raise();
    m_bar->raise();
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
    MessageList::Actions list;
    list.onReact = actions.onReact;
    list.onQuote = actions.onQuote;
    list.onThread = m_in.canThread ? actions.onThread : nullptr;
    list.onPick = actions.onPick;
    list.onLoadOlder = actions.onLoadOlder;
    list.onRestore = actions.onRestore;
    list.onDismiss = actions.onDismiss;
    m_list->setActions(list);
    m_composer->onSend = actions.onSend;
    m_composer->onError = actions.onError;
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
    m_list->setColor(in.color);
    m_list->setName(in.name);
    m_list->setMyID(in.myID);
    m_list->setLoadingOlder(in.loadingOlder);
    m_list->setHasMore(in.hasMore);
    if (in.canThread != before.canThread)
        setActions(m_actions);
    m_list->setRows(in.rows);

    m_composer->setName(in.name);
    m_composer->setDraft(in.draft);
    m_composer->setFiles(in.files);
    m_composer->setError(in.error);

    if (in.mentions != before.mentions)
        m_pick = 0;
    m_mentions->setVisible(!in.mentions.isEmpty());
    m_mentions->set(in.mentions, m_pick);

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
                m_bar);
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
        m_composer->setFocusRequest(key);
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
    m_list->setFooter(footer);
}

void MacChatLayout::setPlusMenu(QMenu *menu)
{
    m_composer->setPlusMenu(menu);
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
    if (m_pick < 0 || m_pick >= m_in.mentions.size())
        return false;
    if (m_actions.onMention)
        m_actions.onMention(m_in.mentions.at(m_pick));
    return true;
}

bool MacChatLayout::moveHighlight(int step)
{
    const int count = int(m_in.mentions.size());
    if (count == 0)
        return false;
    m_pick = ((m_pick + step) % count + count) % count;
    m_mentions->set(m_in.mentions, m_pick);
    return true;
}

void MacChatLayout::updatePill()
{
    const bool show = m_list->unseen() && !m_in.rows.isEmpty();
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
         {static_cast<QWidget *>(m_accessoryScroll), static_cast<QWidget *>(m_mentions), static_cast<QWidget *>(m_hint),
          static_cast<QWidget *>(m_quoteBar), static_cast<QWidget *>(m_composer)})
        if (part && !part->isHidden())
            motion.fromBottom.insert(part, m_bar->height() - (part->geometry().bottom() + 1));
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
    m_list->setGeometry(rect());

    const QSize hs = m_header->sizeHint();
    m_header->setGeometry((w - hs.width()) / 2, headerTop, hs.width(), hs.height());
    if (m_toolbar) {
        const QSize ts = m_toolbar->sizeHint();
        m_toolbar->setGeometry(w - ts.width() - 12, headerTop + (hs.height() - ts.height()) / 2, ts.width(),
                               ts.height());
    }

    const int barWidth = std::max(120, std::min(barMaxWidth, w - 2 * barPadding));
    // Where each part belongs, from the top of the stack.
    QList<std::pair<QWidget *, QRect>> parts;
    int y = 0;
    const auto heightOf = [](QWidget *part, int partWidth) {
        return part->hasHeightForWidth() ? part->heightForWidth(partWidth) : part->sizeHint().height();
    };
    const auto place = [&](QWidget *part, int partWidth, int x = 0, std::optional<int> partHeight = std::nullopt) {
        const int ph = partHeight.value_or(heightOf(part, partWidth));
        if (y > 0)
            y += 10;
        parts.append({part, QRect(x, y, partWidth, ph)});
        y += ph;
    };
    if (m_accessory && !m_accessory->isHidden() && m_accessory->sizeHint().height() > 0) {
        // All of it while it fits in about half the window; beyond that it scrolls, and the
        // scroll bar takes its width from the content.
        const int full = heightOf(m_accessory, barWidth);
        const int cap = accessoryMaxHeight();
        const bool scrolls = full > cap;
        const int shown = scrolls ? cap : full;
        m_accessoryScroll->setVerticalScrollBarPolicy(scrolls ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
        place(m_accessoryScroll, barWidth, 0, shown);
    } else {
        // Nothing to show: an empty accessory must not lie over the composer and take its clicks.
        m_accessoryScroll->setGeometry(0, 0, 0, 0);
    }
    if (!m_mentions->isHidden())
        place(m_mentions, std::min(MentionList::maxWidth, std::max(160, m_mentions->sizeHint().width())));
    if (!m_hint->isHidden())
        place(m_hint, barWidth);
    if (m_quoteBar)
        place(m_quoteBar, barWidth);
    place(m_composer, barWidth);
    const int stackHeight = y;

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
    m_bar->setGeometry((w - barWidth) / 2, h - barBottom - extent, barWidth, extent);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const auto &[part, r] = parts.at(i);
        part->setGeometry(r.x(), extent - bottoms.at(i) - r.height(), r.width(), r.height());
    }
    if (!m_mentions->isHidden())
        m_mentions->set(m_in.mentions, m_pick);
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

    const int topInset = headerTop + hs.height() + 8;
    const int bottomInset = h - barTop + 8;
    m_topFade->setGeometry(0, 0, w, topInset + 4);
    m_bottomFade->setGeometry(0, barTop - 20, w, h - barTop + 20);
    m_list->setInsets(topInset, bottomInset);
    m_topFade->raise();
    m_bottomFade->raise();
    m_header->raise();
    if (m_toolbar)
        m_toolbar->raise();
    m_bar->raise();
    m_pill->raise();
}

void MacChatLayout::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

bool MacChatLayout::eventFilter(QObject *watched, QEvent *event)
{
    // A part of the bottom bar asked for another size (a longer draft, a new card).
    if ((watched == m_bar || (watched == m_accessory && m_accessory)) && event->type() == QEvent::LayoutRequest)
        relayout();
    return QWidget::eventFilter(watched, event);
}
