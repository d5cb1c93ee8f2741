#include "app/sidebarrows.h"

#include "session/session.h"
#include "ui/easing.h"
#include "ui/motion.h"
#include "ui/spring.h"
#include "ui/tween.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>
#include <cmath>

namespace {

QSet<QString> workingOf(const QPointer<Session> &session)
{
    return session ? session->board()->workingBots() : QSet<QString>();
}

// A closed padlock drawn into a square of side `s` at (x, y).
void paintLock(QPainter &p, QRectF box, const QColor &color)
{
    const qreal s = box.width();
    p.save();
    p.setRenderHint(QPainter::Antialiasing, true);
    p.translate(box.topLeft());
    QPainterPath shackle;
    shackle.moveTo(0.28 * s, 0.48 * s);
    shackle.lineTo(0.28 * s, 0.32 * s);
    shackle.arcTo(QRectF(0.28 * s, 0.08 * s, 0.44 * s, 0.48 * s), 180, -180);
    shackle.lineTo(0.72 * s, 0.48 * s);
    p.setPen(QPen(color, std::max<qreal>(1, 0.12 * s), Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(shackle);
    QPainterPath body;
    body.addRoundedRect(QRectF(0.14 * s, 0.44 * s, 0.72 * s, 0.52 * s), 0.12 * s, 0.12 * s);
    p.fillPath(body, color);
    p.restore();
}

qreal smooth(qreal x)
{
    x = std::clamp(x, 0.0, 1.0);
    return x * x * (3 - 2 * x);
}

} // namespace

// ---- Sidebar mascot ------------------------------------------------------------------------

SidebarBloub::SidebarBloub(const Bot &bot, qreal size, Session *session, QWidget *parent)
    : BotCharacter(shapeFor(bot, session ? session->board()->workingBots() : QSet<QString>()), bot.color, size, 10,
                   false, false, true, parent),
      m_bot(bot), m_session(session)
{
    const int side = int(std::ceil(size));
    setFixedSize(side, side);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    if (session)
        connect(session->board(), &Board::workingBotsChanged, this, &SidebarBloub::refreshShape);
    connect(Motion::instance(), &Motion::reduceMotionChanged, this, &SidebarBloub::applyEffect);
}

QString SidebarBloub::shapeFor(const Bot &bot, const QSet<QString> &working)
{
    return working.contains(bot.id) ? QStringLiteral("thinking") : bot.shape;
}

void SidebarBloub::refreshShape()
{
    setShape(shapeFor(m_bot, workingOf(m_session)));
}

void SidebarBloub::setBot(const Bot &bot)
{
    const std::optional<QString> before = m_bot.lastMessage ? std::optional(m_bot.lastMessage->content) : std::nullopt;
    const std::optional<QString> after = bot.lastMessage ? std::optional(bot.lastMessage->content) : std::nullopt;
    m_bot = bot;
    setColorName(bot.color);
    refreshShape();
    if (before != after)
        bounce();
}

QSizeF SidebarBloub::bounceScale(double t)
{
    // Two timed keys, then a spring home: width 1.08, 0.96, 1; height 0.92, 1.05, 1.
    struct Key {
        double at;
        double w, h;
    };
    static constexpr Key keys[] = {{0, 1, 1}, {0.09, 1.08, 0.92}, {0.19, 0.96, 1.05}};
    if (t <= 0 || t >= bounceSeconds)
        return {1, 1};
    for (int i = 1; i < 3; ++i) {
        if (t < keys[i].at) {
            const double f = smooth((t - keys[i - 1].at) / (keys[i].at - keys[i - 1].at));
            return {keys[i - 1].w + (keys[i].w - keys[i - 1].w) * f, keys[i - 1].h + (keys[i].h - keys[i - 1].h) * f};
        }
    }
    static const Spring home = Spring::withDuration(0.5, 0);
    const double f = home.value(t - keys[2].at);
    return {keys[2].w + (1 - keys[2].w) * f, keys[2].h + (1 - keys[2].h) * f};
}

qreal SidebarBloub::reducedOpacity(qreal heightFactor)
{
    return std::clamp(1 - 4 * (1 - heightFactor), 0.0, 1.0);
}

void SidebarBloub::bounce()
{
    ++m_bounces;
    if (m_bounceAnimation)
        m_bounceAnimation->stop();
    if (!isVisible()) {
        m_squash = {1, 1};
        applyEffect();
        return;
    }
    m_bounceAnimation = tween::timed(this, 0, bounceSeconds, Easing::linear, [this](double p) {
        m_squash = p >= 1 ? QSizeF(1, 1) : bounceScale(p * bounceSeconds);
        applyEffect();
    });
}

void SidebarBloub::setLean(double lean)
{
    lean = std::isfinite(lean) ? std::clamp(lean, -1.0, 1.0) : 0.0;
    if (lean == m_lean)
        return;
    m_lean = lean;
    if (m_leanAnimation)
        m_leanAnimation->stop();
    if (tween::reduceMotion() || !isVisible()) {
        m_shownLean = lean;
        applyEffect();
        return;
    }
    const double from = m_shownLean;
    m_leanAnimation = tween::spring(this, Spring(0.25, 0.85), [this, from, lean](double p) {
        m_shownLean = from + (lean - from) * p;
        applyEffect();
    });
}

void SidebarBloub::setConcealed(bool concealed)
{
    if (concealed == m_concealed)
        return;
    m_concealed = concealed;
    applyEffect();
}

void SidebarBloub::applyEffect()
{
    const bool reduce = tween::reduceMotion();
    const qreal rotation = reduce ? 0 : m_shownLean * 4;
    const QSizeF scale = reduce ? QSizeF(1, 1) : m_squash;
    const qreal opacity = (m_concealed ? 0 : 1) * (reduce ? reducedOpacity(m_squash.height()) : 1);
    if (!m_effect) {
        if (qFuzzyIsNull(rotation) && scale == QSizeF(1, 1) && qFuzzyCompare(opacity, 1.0))
            return;
        auto *effect = new SidebarPaintEffect(this);
        setGraphicsEffect(effect);
        m_effect = effect;
    }
    m_effect->setRotation(rotation);
    m_effect->setScale(scale);
    m_effect->setOpacity(opacity);
}

// ---- Chips ----------------------------------------------------------------------------------

namespace {
constexpr int chipPadX = 6;
constexpr int chipPadY = 2;
constexpr qreal chipRadius = 5;

QFont chipFont()
{
    return sidebarfont::font(sidebarfont::caption);
}
} // namespace

RoleChip::RoleChip(const QString &role, QWidget *parent) : QWidget(parent), m_role(role)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

void RoleChip::setRole(const QString &role)
{
    if (role == m_role)
        return;
    m_role = role;
    updateGeometry();
    update();
}

QSize RoleChip::sizeHint() const
{
    const QFontMetricsF fm(chipFont());
    return {int(std::ceil(fm.horizontalAdvance(m_role))) + 2 * chipPadX + 1,
            int(std::ceil(fm.height())) + 2 * chipPadY};
}

QSize RoleChip::minimumSizeHint() const
{
    const QSize hint = sizeHint();
    return {std::min(hint.width(), 2 * chipPadX + 24), hint.height()};
}

void RoleChip::paintEvent(QPaintEvent *)
{
    if (m_role.isEmpty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), chipRadius, chipRadius);
    p.fillPath(shape, Theme::hover());
    // Shrinks to 85 % before it truncates.
    const QFont font = chipFont();
    const QFontMetricsF fm(font);
    const qreal room = width() - 2 * chipPadX;
    const qreal full = fm.horizontalAdvance(m_role);
    const qreal scale = full > room ? std::max(0.85, room / std::max<qreal>(1, full)) : 1.0;
    const QString shown = fm.elidedText(m_role, Qt::ElideRight, room / scale);
    p.setFont(font);
    p.setPen(Theme::muted());
    p.translate(chipPadX, (height() - fm.height() * scale) / 2);
    p.scale(scale, scale);
    p.drawText(QPointF(0, fm.ascent()), shown);
}

PrivateChip::PrivateChip(QWidget *parent) : QWidget(parent)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
}

QSize PrivateChip::sizeHint() const
{
    const QFontMetricsF fm(chipFont());
    return {int(std::ceil(9 + 3 + fm.horizontalAdvance(text()))) + 2 * chipPadX + 1,
            int(std::ceil(fm.height())) + 2 * chipPadY};
}

void PrivateChip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), chipRadius, chipRadius);
    QColor tint = Theme::accent();
    tint.setAlphaF(0.18f);
    p.fillPath(shape, tint);
    const QFontMetricsF fm(chipFont());
    paintLock(p, QRectF(chipPadX, (height() - 9) / 2.0, 9, 9), Theme::accent());
    p.setFont(chipFont());
    p.setPen(Theme::accent());
    p.drawText(QPointF(chipPadX + 9 + 3, (height() - fm.height()) / 2 + fm.ascent()), text());
}

BotChips::BotChips(const Bot &bot, QWidget *parent)
    : QWidget(parent), m_role(new RoleChip(bot.role, this)), m_private(new PrivateChip(this))
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_role);
    layout->addWidget(m_private);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setBot(bot);
}

void BotChips::setBot(const Bot &bot)
{
    m_role->setRole(bot.role);
    const bool priv = isPrivate(bot);
    m_private->setVisible(priv);
    m_role->setVisible(!priv);
}

bool BotChips::showsPrivate() const
{
    return !m_private->isHidden();
}

// ---- Bot row --------------------------------------------------------------------------------

QString BotRow::previewText(const Bot &bot)
{
    if (!bot.lastMessage)
        return QStringLiteral("No messages yet");
    // Runs of ASCII white space become one space, none at either end; other spaces stay.
    const QString &content = bot.lastMessage->content;
    QString out;
    out.reserve(content.size());
    bool gap = false;
    for (const QChar ch : content) {
        const char16_t c = ch.unicode();
        if (c == u' ' || (c >= u'\t' && c <= u'\r')) {
            gap = !out.isEmpty();
            continue;
        }
        if (gap)
            out.append(u' ');
        gap = false;
        out.append(ch);
    }
    return out;
}

BotRow::BotRow(const Bot &bot, bool selected, Session *session, QWidget *parent)
    : SidebarItem(10, parent), m_bot(bot), m_mascot(new SidebarBloub(bot, mascotSize, session, this)),
      m_name(new SidebarLabel(bot.name, sidebarfont::font(sidebarfont::body, QFont::DemiBold), Theme::Role::ink, this)),
      m_chips(new BotChips(bot, this)),
      m_preview(new SidebarLabel(previewText(bot), sidebarfont::font(13), Theme::Role::muted, this))
{
    m_preview->setCrossFade(true);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(10);
    row->addWidget(m_mascot, 0, Qt::AlignVCenter);

    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    auto *title = new QHBoxLayout;
    title->setSpacing(6);
    title->addWidget(m_name, 0, Qt::AlignVCenter);
    title->addWidget(m_chips, 0, Qt::AlignVCenter);
    title->addStretch(1);
    column->addLayout(title);
    column->addWidget(m_preview);
    row->addLayout(column, 1);

    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(accessibleLabel(bot));
    setSelected(selected);
}

void BotRow::setBot(const Bot &bot)
{
    m_bot = bot;
    m_mascot->setBot(bot);
    m_name->setText(bot.name);
    m_chips->setBot(bot);
    m_preview->setText(previewText(bot));
    setAccessibleName(accessibleLabel(bot));
}

// ---- Room row -------------------------------------------------------------------------------

namespace {
// The 6-point unread dot.
class UnreadDot : public QWidget {
public:
    explicit UnreadDot(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(6, 6);
        setAttribute(Qt::WA_TransparentForMouseEvents, true);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing, true);
        p.setPen(Qt::NoPen);
        p.setBrush(Theme::accent());
        p.drawEllipse(QRectF(rect()));
    }
};

const Bot *findBot(const QList<Bot> &bots, const QString &id)
{
    for (const Bot &b : bots) {
        if (b.id == id)
            return &b;
    }
    return nullptr;
}
} // namespace

QString RoomRow::previewText(const Room &room)
{
    if (room.lastMessage)
        return room.lastMessage->content;
    QStringList names;
    for (const Room::Member &m : room.bots)
        names << m.name;
    return names.join(QStringLiteral(", "));
}

QString RoomRow::accessibleLabel(const Room &room)
{
    return room.unread.value_or(false) ? room.name + QStringLiteral(", unread") : room.name;
}

QString RoomRow::memberShape(const Room::Member &member, const QList<Bot> &bots, const QSet<QString> &working)
{
    if (working.contains(member.id))
        return QStringLiteral("thinking");
    const Bot *bot = findBot(bots, member.id);
    return bot ? bot->shape : QStringLiteral("idle");
}

QString RoomRow::memberColor(const Room::Member &member, const QList<Bot> &bots)
{
    const Bot *bot = findBot(bots, member.id);
    return bot ? bot->color : QStringLiteral("gris");
}

RoomRow::RoomRow(const Room &room, const QList<Bot> &bots, bool selected, Session *session, QWidget *parent)
    : SidebarItem(10, parent), m_room(room), m_bots(bots), m_session(session), m_dot(new UnreadDot(this)),
      m_name(new SidebarLabel(room.name, sidebarfont::font(sidebarfont::body, QFont::Medium), Theme::Role::ink, this)),
      m_preview(new SidebarLabel(previewText(room), sidebarfont::font(13), Theme::Role::muted, this))
{
    m_preview->setCrossFade(true);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(10);
    // The member mascots are placed by hand over this space: the second overhangs it.
    auto *frame = new QWidget(this);
    frame->setFixedSize(BotRow::mascotSize, BotRow::mascotSize);
    frame->setAttribute(Qt::WA_TransparentForMouseEvents, true);
    row->addWidget(frame, 0, Qt::AlignVCenter);

    auto *column = new QVBoxLayout;
    column->setSpacing(2);
    auto *title = new QHBoxLayout;
    title->setSpacing(6);
    title->addWidget(m_dot, 0, Qt::AlignVCenter);
    title->addWidget(m_name, 0, Qt::AlignVCenter);
    title->addStretch(1);
    column->addLayout(title);
    column->addWidget(m_preview);
    row->addLayout(column, 1);
    setMinimumHeight(BotRow::mascotSize + 16);

    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    if (session)
        connect(session->board(), &Board::workingBotsChanged, this, &RoomRow::refreshMembers);
    setRoom(room, bots);
    setSelected(selected);
}

void RoomRow::setRoom(const Room &room, const QList<Bot> &bots)
{
    m_room = room;
    m_bots = bots;
    m_dot->setVisible(room.unread.value_or(false));
    m_name->setText(room.name);
    m_preview->setText(previewText(room));
    setAccessibleName(accessibleLabel(room));
    refreshMembers();
}

QList<BotCharacter *> RoomRow::memberMascots() const
{
    QList<BotCharacter *> out;
    for (const auto &m : m_members)
        out << m.second;
    return out;
}

bool RoomRow::showsUnreadDot() const
{
    return !m_dot->isHidden();
}

void RoomRow::refreshMembers()
{
    const QSet<QString> working = workingOf(m_session);
    const qsizetype count = std::min<qsizetype>(2, m_room.bots.size());
    bool changed = false;
    for (qsizetype i = 0; i < count; ++i) {
        const Room::Member &member = m_room.bots.at(i);
        const QString shape = memberShape(member, m_bots, working);
        const QString color = memberColor(member, m_bots);
        if (i < m_members.size() && m_members.at(i).first == member.id) {
            m_members.at(i).second->setShape(shape);
            m_members.at(i).second->setColorName(color);
            continue;
        }
        // Another member in this place is another mascot.
        if (i < m_members.size()) {
            delete m_members.at(i).second;
            m_members.removeAt(i);
        }
        auto *mascot = new BotCharacter(shape, color, memberSize, 10, false, false, false, this);
        mascot->setAttribute(Qt::WA_TransparentForMouseEvents, true);
        m_members.insert(i, {member.id, mascot});
        if (isVisible())
            mascot->show();
        changed = true;
    }
    while (m_members.size() > count) {
        delete m_members.takeLast().second;
        changed = true;
    }
    if (changed) {
        // Later members are drawn over earlier ones.
        for (const auto &m : m_members)
            m.second->raise();
        placeMembers();
    }
}

void RoomRow::placeMembers()
{
    const int y = (height() - memberSize) / 2;
    for (int i = 0; i < m_members.size(); ++i)
        m_members.at(i).second->move(8 + i * (memberSize - memberOverlap), y);
}

void RoomRow::resizeEvent(QResizeEvent *event)
{
    SidebarItem::resizeEvent(event);
    placeMembers();
}
