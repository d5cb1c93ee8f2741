#include "rooms/macroomlayout.h"

#include "composer/maccomposer.h"
#include "conversation/decorations.h"
#include "conversation/mentionlist.h"
#include "conversation/mentions.h"
#include "mascot/botcharacter.h"
#include "rooms/macroomdetails.h"
#include "rooms/roomrules.h"
#include "ui/glass.h"
#include "ui/kit.h"
#include "ui/theme.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

namespace {

// The details popover's place: the whole layout, closing on a click outside the panel or Escape.
class DetailsOverlay : public QWidget {
public:
    DetailsOverlay(std::function<void()> onClose, QWidget *parent) : QWidget(parent), m_onClose(std::move(onClose))
    {
        setFocusPolicy(Qt::StrongFocus);
    }
    MacRoomDetails *panel = nullptr;

protected:
    void mousePressEvent(QMouseEvent *event) override
    {
        if (panel && !panel->geometry().contains(event->position().toPoint()) && m_onClose)
            m_onClose();
    }
    void keyPressEvent(QKeyEvent *event) override
    {
        if (event->key() == Qt::Key_Escape && m_onClose)
            m_onClose();
        else
            QWidget::keyPressEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        if (!panel)
            return;
        // The popover's arrow, pointing up at the header.
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRect g = panel->geometry();
        const QPointF tip(g.center().x(), g.top() - 8);
        QPainterPath arrow;
        arrow.moveTo(tip);
        arrow.lineTo(tip.x() + 10, g.top() + 1);
        arrow.lineTo(tip.x() - 10, g.top() + 1);
        arrow.closeSubpath();
        ui::paintGlass(p, arrow, popoverGlass());
    }

private:
    std::function<void()> m_onClose;
};

// The "@" rows of a room: bots named by their mascots, with the caption of those a mention adds.
QList<MentionEntry> mentionEntries(const QList<Bot> &options, const QList<Bot> &members)
{
    QList<MentionEntry> entries;
    entries.reserve(options.size());
    for (const Bot &bot : options) {
        const bool member = members.contains(bot);
        entries.append(MentionEntry{MentionOption{bot.name, bot.role, false}, bot,
                                    member ? QString() : QStringLiteral("Add to room")});
    }
    return entries;
}

QColor userFill()
{
    // The panel a shade towards the ink: darker on the light side, lighter on the dark one.
    return Theme::mixOklab(Theme::fill(), Theme::ink(), 0.12);
}

bool isLive(const QString &status)
{
    return status == QLatin1String("pending") || status == QLatin1String("processing");
}

} // namespace

// ---- Header ----------------------------------------------------------------------------------

RoomHeader::RoomHeader(QWidget *parent) : HeaderCapsule(parent), m_name(new QLabel(this))
{
    setObjectName(QStringLiteral("roomHeader"));
    setNameLabel(m_name);
    setToolTip(QStringLiteral("Room details"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    m_name->setTextFormat(Qt::PlainText);
    m_name->setFont(ui::font(ui::TextStyle::headline));
    m_name->setAttribute(Qt::WA_TransparentForMouseEvents);
}

void RoomHeader::set(const QString &name, const QList<Bot> &members, const QSet<QString> &working)
{
    if (m_name->text() != name)
        m_name->setText(name);
    setAccessibleName(name + QStringLiteral(" details"));
    QStringList keys;
    const QList<Bot> shown = members.mid(0, maxAvatars);
    for (const Bot &b : shown)
        keys.append(b.id + u'|' + b.color + u'|' + b.shape);
    if (keys != m_avatarKeys) {
        qDeleteAll(m_avatars);
        m_avatars.clear();
        for (const Bot &b : shown) {
            auto *mascot = new BotCharacter(b.shape, b.color, 24, 10, false, false, false, this);
            mascot->setAttribute(Qt::WA_TransparentForMouseEvents);
            mascot->setProperty("botID", b.id);
            mascot->show();
            m_avatars.append(mascot);
        }
        m_avatarKeys = keys;
    }
    for (qsizetype i = 0; i < m_avatars.size(); ++i) {
        auto *mascot = static_cast<BotCharacter *>(m_avatars.at(i));
        const QString shape = working.contains(shown.at(i).id) ? QStringLiteral("thinking") : shown.at(i).shape;
        if (mascot->shape() != shape)
            mascot->setShape(shape);
    }
    updateGeometry();
    resize(sizeHint());
    resizeEvent(nullptr);
    update();
}

QSize RoomHeader::sizeHint() const
{
    const int n = int(m_avatars.size());
    const int avatars = n > 0 ? 24 + (n - 1) * 14 + 8 : 0;
    return {8 + avatars + m_name->fontMetrics().horizontalAdvance(m_name->text()) + 2 + 16, 24 + 12};
}

void RoomHeader::resizeEvent(QResizeEvent *)
{
    const int h = height();
    int x = 8;
    for (QWidget *a : std::as_const(m_avatars)) {
        a->setGeometry(x, (h - 24) / 2, 24, 24);
        x += 14;
    }
    if (!m_avatars.isEmpty())
        x += 10 + 8;
    const int nh = m_name->sizeHint().height();
    m_name->setGeometry(x, (h - nh) / 2, m_name->fontMetrics().horizontalAdvance(m_name->text()) + 2, nh);
}

// ---- Layout ----------------------------------------------------------------------------------

MacRoomLayout::MacRoomLayout(ImageService *images, QWidget *parent)
    : ConversationLayout(
        images, [](QWidget *layout) { return new RoomHeader(layout); }, parent),
      m_header(static_cast<RoomHeader *>(headerCapsule())), m_typing(new QLabel(this))
{
    setObjectName(QStringLiteral("roomLayout"));
    setAutoFillBackground(true);
    list()->setColor(bubbleColor);
    list()->setUserFill(userFill());
    // Teammates write here too: only the user's own rows take the user's side.
    list()->setOwnByUserId(true);
    m_typing->setObjectName(QStringLiteral("typing"));
    m_typing->setTextFormat(Qt::PlainText);
    m_typing->setFont(ui::font(ui::TextStyle::caption));
    m_typing->setAlignment(Qt::AlignHCenter);
    m_typing->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_typing->hide();
    const auto colours = [this] {
        QPalette p = palette();
        p.setColor(QPalette::Window, Theme::background());
        setPalette(p);
        QPalette t = m_typing->palette();
        t.setColor(QPalette::WindowText, Theme::muted());
        m_typing->setPalette(t);
        list()->setUserFill(userFill());
    };
    colours();
    connect(Theme::instance(), &Theme::sideChanged, this, colours);

    connect(m_header, &QAbstractButton::clicked, this, [this] { setDetailsShown(!m_details); });
    composer()->field()->installEventFilter(this);

    // The sender lines, worked out only for the rows the list builds. The names, colours and
    // shapes are shared strings.
    MessageList::RowHeaders headers;
    headers.has = [this](const QList<Message> &rows, qsizetype i) {
        return roomrules::hasSenderLine(rows, i, m_in.myID);
    };
    headers.make = [this](const QList<Message> &rows, qsizetype i) {
        static const QString grey = QStringLiteral("gris");
        static const QString thinking = QStringLiteral("thinking");
        static const QString idle = QStringLiteral("idle");
        const Message &m = rows.at(i);
        MessageList::RowHeader h;
        if (roomrules::isTeammate(m, m_in.myID)) {
            // A person: named, without a mascot.
            h.name = roomrules::teammateName(m, m_in.people);
            h.color = grey;
            return h;
        }
        const Bot *bot = roomrules::findBot(m, m_in.bots);
        h.name = roomrules::senderName(m, bot);
        h.color = bot ? bot->color : grey;
        h.shape = isLive(m.status) ? thinking : bot ? bot->shape : idle;
        return h;
    };
    list()->setRowHeaders(headers);
}

MacRoomLayout::~MacRoomLayout()
{
    // The list, a child, outlives the inputs its sender lines read: it asks for none from here on.
    list()->setRowHeaders({});
}

void MacRoomLayout::setActions(const Actions &actions)
{
    m_actions = actions;
    setConversationActions(actions, {});
}

void MacRoomLayout::setInputs(const Inputs &in)
{
    const Inputs before = std::exchange(m_in, in);
    m_header->set(in.name, in.members, in.working);
    const std::optional<QString> typing = roomrules::typingLine(in.rows, in.bots);
    m_typing->setText(typing.value_or(QString()));
    m_typing->setVisible(typing.has_value());

    applyListState(in);
    list()->setRows(in.rows);
    // Teammates' sender lines read the names as they are now.
    if (in.people != before.people)
        list()->flush();

    applyComposer(in);

    const QList<Bot> options = roomrules::mentionOptions(in.draft, in.members, in.addable);
    const bool changed = options != m_options;
    m_options = options;
    refreshSuggestions(changed);

    if (in.confirm != before.confirm || in.name != before.name) {
        delete m_confirm;
        m_confirm = nullptr;
        if (!in.confirm.isEmpty()) {
            m_confirm = new MacAddBotConfirm(
                in.confirm, in.name,
                [this] {
                if (m_actions.onConfirm)
                    m_actions.onConfirm(true);
                },
                [this] {
                if (m_actions.onConfirm)
                    m_actions.onConfirm(false);
            },
            bottomBar());
            m_confirm->show();
        }
    }
    if (m_details && details()
        && (in.members != before.members || in.addable != before.addable || in.name != before.name
            || in.rules != before.rules)) {
        // The popover shows the room as it is now.
        setDetailsShown(false);
        setDetailsShown(true);
    }
    relayout();
}

bool MacRoomLayout::acceptSuggestion()
{
    if (pick() < 0 || pick() >= m_options.size())
        return false;
    const QString draft = MentionOption::insert(m_options.at(pick()).name, m_in.draft, MentionOption::roomPattern());
    if (m_actions.onDraft)
        m_actions.onDraft(draft);
    return true;
}

void MacRoomLayout::showSuggestions()
{
    mentionList()->set(mentionEntries(m_options, m_in.members), pick());
}

void MacRoomLayout::addMention(const Bot &bot)
{
    setDetailsShown(false);
    if (m_actions.onDraft)
        m_actions.onDraft(roomrules::withMention(m_in.draft, bot.name));
}

MacRoomDetails *MacRoomLayout::details() const
{
    return m_overlay ? m_overlay->findChild<MacRoomDetails *>() : nullptr;
}

void MacRoomLayout::setDetailsShown(bool on)
{
    const bool changed = on != m_details;
    m_details = on;
    if (!on) {
        if (m_overlay)
            m_overlay->deleteLater();
        m_overlay = nullptr;
    } else if (!m_overlay) {
        auto *overlay = new DetailsOverlay([this] { setDetailsShown(false); }, this);
        overlay->panel = new MacRoomDetails(
            m_in.name, m_in.rules, m_in.members, m_in.addable, [this](const Bot &b) { addMention(b); }, overlay);
        m_overlay = overlay;
        overlay->show();
        overlay->setFocus();
        relayout();
    }
    if (changed)
        emit detailsShownChanged(on);
}

void MacRoomLayout::relayout()
{
    const int w = width();
    const int h = height();
    const QSize hs = placeListAndHeader();
    int headerBottom = headerTop + hs.height();
    if (!m_typing->isHidden()) {
        const int th = m_typing->sizeHint().height();
        m_typing->setGeometry(0, headerBottom + 6, w, th);
        headerBottom += 6 + th;
    }

    const int barW = barWidth();
    Stack stack(8);
    if (!mentionList()->isHidden())
        stack.place(mentionList(), mentionWidth());
    if (m_confirm)
        stack.place(m_confirm, barW);
    stack.place(composer(), barW);
    const int y = stack.height;
    bottomBar()->setGeometry((w - barW) / 2, h - barBottom - y, barW, y);
    for (const auto &[part, r] : std::as_const(stack.parts))
        part->setGeometry(r);
    if (!mentionList()->isHidden())
        showSuggestions();
    const int barTop = h - barBottom - y;

    placeFades(headerBottom + 8, barTop);
    m_typing->raise();
    bottomBar()->raise();

    if (auto *overlay = static_cast<DetailsOverlay *>(m_overlay.data())) {
        overlay->setGeometry(rect());
        MacRoomDetails *panel = overlay->panel;
        const int ph = std::min(panel->idealHeight(), std::max(120, h - (headerTop + hs.height() + 12) - 12));
        panel->setFixedHeight(ph);
        panel->setGeometry((w - MacRoomDetails::popoverWidth) / 2, headerTop + hs.height() + 12,
                           MacRoomDetails::popoverWidth, ph);
        overlay->raise();
    }
}

bool MacRoomLayout::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == composer()->field() && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Escape withdraws a pending confirmation and keeps the draft.
        if (key->key() == Qt::Key_Escape && !m_in.confirm.isEmpty()) {
            if (m_actions.onConfirm)
                m_actions.onConfirm(false);
            return true;
        }
    }
    return ConversationLayout::eventFilter(watched, event);
}
