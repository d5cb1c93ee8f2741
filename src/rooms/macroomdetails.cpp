#include "rooms/macroomdetails.h"

#include "mascot/botcharacter.h"
#include "rooms/roomrules.h"
#include "ui/buttontext.h"
#include "ui/glass.h"
#include "ui/kit.h"
#include "ui/scrollbar.h"
#include "ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include <cmath>

namespace {

QLabel *plainLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    return label;
}

QFont titleFont()
{
    QFont f = ui::font(ui::TextStyle::headline, QFont::Bold);
    if (f.pixelSize() > 0)
        f.setPixelSize(int(std::lround(f.pixelSize() * 1.25)));
    else
        f.setPointSizeF(f.pointSizeF() * 1.25);
    return f;
}

} // namespace

ui::GlassLook popoverGlass()
{
    ui::GlassLook look = ui::GlassLook::dense();
    look.lightAlpha = 0.98;
    look.darkAlpha = 0.97;
    look.lift = true;
    return look;
}

// ---- Buttons and avatars ---------------------------------------------------------------------

RoomGlassButton::RoomGlassButton(const QString &text, bool prominent, bool small, QWidget *parent)
    : QAbstractButton(parent), m_prominent(prominent), m_small(small)
{
    ui::setLiteralText(this, text);
    setAccessibleName(text);
    setCursor(Qt::PointingHandCursor);
    setFont(ui::font(small ? ui::TextStyle::footnote : ui::TextStyle::callout,
                     prominent ? QFont::DemiBold : QFont::Medium));
}

QSize RoomGlassButton::sizeHint() const
{
    const QFontMetrics fm(font());
    const int pad = m_small ? 10 : 14;
    return {fm.horizontalAdvance(text()) + 2 * pad, fm.height() + (m_small ? 8 : 12)};
}

void RoomGlassButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath shape;
    shape.addRoundedRect(r, r.height() / 2, r.height() / 2);
    QColor textColor = Theme::ink();
    if (m_prominent) {
        QColor fill = Theme::accent();
        if (underMouse())
            fill = fill.lighter(110);
        if (isDown())
            fill = fill.darker(110);
        p.fillPath(shape, fill);
        textColor = Qt::white;
    } else {
        ui::paintGlass(p, shape, ui::GlassLook::bar(underMouse()));
    }
    if (hasFocus()) {
        p.setPen(QPen(Theme::withAlpha(Theme::accent(), 0.6), 2));
        p.drawPath(shape);
    }
    p.setPen(textColor);
    p.setFont(font());
    p.drawText(rect(), Qt::AlignCenter, text());
}

void RoomGlassButton::enterEvent(QEnterEvent *event)
{
    update();
    QAbstractButton::enterEvent(event);
}

void RoomGlassButton::leaveEvent(QEvent *event)
{
    update();
    QAbstractButton::leaveEvent(event);
}

AvatarStack::AvatarStack(const QList<Bot> &bots, int size, int overlap, double fps, QWidget *parent)
    : QWidget(parent), m_count(int(bots.size())), m_size(size), m_overlap(overlap)
{
    // Decoration: the names are read elsewhere.
    setAccessibleName(QString());
    setAttribute(Qt::WA_TransparentForMouseEvents);
    int x = 0;
    for (const Bot &b : bots) {
        auto *mascot = new BotCharacter(b.shape, b.color, size, fps, false, false, false, this);
        mascot->setGeometry(x, 0, size, size);
        x += size - overlap;
    }
}

QSize AvatarStack::sizeHint() const
{
    if (m_count == 0)
        return {0, 0};
    return {m_size + (m_count - 1) * (m_size - m_overlap), m_size};
}

// ---- Details ---------------------------------------------------------------------------------

MacRoomDetails::MacRoomDetails(const QString &name, const std::optional<QString> &rules, const QList<Bot> &members,
                               const QList<Bot> &addable, std::function<void(const Bot &)> onAdd, QWidget *parent)
    : QWidget(parent), m_name(name), m_rules(rules), m_members(members), m_addable(addable), m_onAdd(std::move(onAdd))
{
    setObjectName(QStringLiteral("roomDetails"));
    setAccessibleName(name + QStringLiteral(" details"));
    setFixedWidth(popoverWidth);
    auto *outer = new QVBoxLayout(this);
    // Scrolled content stays clear of the rounded corners.
    outer->setContentsMargins(0, inset, 0, inset);
    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBar(new ScrollBar(m_scroll));
    m_scroll->setAutoFillBackground(false);
    m_scroll->viewport()->setAutoFillBackground(false);
    outer->addWidget(m_scroll);
    build();
    connect(Theme::instance(), &Theme::sideChanged, this, [this] {
        build();
        update();
    });
}

void MacRoomDetails::build()
{
    m_sections.clear();
    m_addButtons.clear();
    delete m_content;
    m_content = new QWidget;
    m_content->setAutoFillBackground(false);
    auto *stack = new QVBoxLayout(m_content);
    stack->setContentsMargins(18, 18 - inset, 18, 18 - inset);
    stack->setSpacing(18);

    // Header: overlapping mascots, the name, the count.
    auto *header = new QWidget(m_content);
    auto *lines = new QVBoxLayout(header);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(8);
    auto *avatars = new AvatarStack(m_members.mid(0, 3), 48, 18, 30, header);
    lines->addWidget(avatars, 0, Qt::AlignHCenter);
    avatars->setVisible(!m_members.isEmpty());
    auto *title = plainLabel(m_name, titleFont(), Theme::ink(), header);
    title->setObjectName(QStringLiteral("detailsName"));
    title->setAlignment(Qt::AlignHCenter);
    title->setWordWrap(true);
    lines->addWidget(title);
    auto *count = plainLabel(roomrules::botCount(int(m_members.size())), ui::font(ui::TextStyle::callout),
                             Theme::muted(), header);
    count->setObjectName(QStringLiteral("detailsCount"));
    count->setAlignment(Qt::AlignHCenter);
    lines->addWidget(count);
    stack->addWidget(header);

    if (m_rules && !m_rules->isEmpty()) {
        auto *text = plainLabel(*m_rules, ui::font(ui::TextStyle::body), Theme::ink(), m_content);
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        stack->addWidget(section(rulesTitle, rulesNote, text));
    }

    auto *memberList = new QWidget(m_content);
    auto *memberRows = new QVBoxLayout(memberList);
    memberRows->setContentsMargins(0, 0, 0, 0);
    memberRows->setSpacing(8);
    if (m_members.isEmpty())
        memberRows->addWidget(
            plainLabel(QStringLiteral("No bots"), ui::font(ui::TextStyle::body), Theme::muted(), memberList));
    for (const Bot &b : std::as_const(m_members))
        memberRows->addWidget(row(b, nullptr));
    stack->addWidget(section(botsTitle, std::nullopt, memberList));

    if (!m_addable.isEmpty()) {
        auto *addList = new QWidget(m_content);
        auto *addRows = new QVBoxLayout(addList);
        addRows->setContentsMargins(0, 0, 0, 0);
        addRows->setSpacing(8);
        for (const Bot &b : std::as_const(m_addable)) {
            auto *add = new RoomGlassButton(QStringLiteral("Add"), false, true);
            add->setAccessibleName(QStringLiteral("Add ") + b.name);
            connect(add, &QAbstractButton::clicked, this, [this, b] {
                if (m_onAdd)
                    m_onAdd(b);
            });
            m_addButtons.append(add);
            addRows->addWidget(row(b, add));
        }
        stack->addWidget(section(addTitle, addNote, addList));
    }
    stack->addStretch(1);
    m_scroll->setWidget(m_content);
    // The scroll area paints its content's background; the glass shows through instead.
    m_content->setAutoFillBackground(false);
    setFixedHeight(idealHeight());
}

QWidget *MacRoomDetails::section(const QString &title, const std::optional<QString> &note, QWidget *content)
{
    m_sections.append(title);
    auto *box = new QWidget(m_content);
    auto *lines = new QVBoxLayout(box);
    lines->setContentsMargins(0, 0, 0, 0);
    lines->setSpacing(8);
    auto *heading = plainLabel(title.toUpper(), ui::font(ui::TextStyle::caption, QFont::Bold), Theme::muted(), box);
    heading->setAccessibleName(title);
    lines->addWidget(heading);
    content->setParent(box);
    lines->addWidget(content);
    if (note) {
        auto *line = plainLabel(*note, ui::font(ui::TextStyle::caption), Theme::muted(), box);
        line->setWordWrap(true);
        lines->addWidget(line);
    }
    return box;
}

QWidget *MacRoomDetails::row(const Bot &bot, QWidget *trailing)
{
    auto *line = new QWidget(m_content);
    line->setAccessibleName(bot.role.isEmpty() ? bot.name : bot.name + QStringLiteral(", ") + bot.role);
    auto *parts = new QHBoxLayout(line);
    parts->setContentsMargins(0, 0, 0, 0);
    parts->setSpacing(10);
    auto *mascot = new BotCharacter(bot.shape, bot.color, 32, 10, false, false, false, line);
    mascot->setFixedSize(32, 32);
    parts->addWidget(mascot);
    auto *names = new QVBoxLayout;
    names->setSpacing(1);
    names->addWidget(plainLabel(bot.name, ui::font(ui::TextStyle::body, QFont::Medium),
                                BotCharacter::displayColor(bot.color, Theme::side() == Theme::Side::Dark), line));
    if (!bot.role.isEmpty()) {
        auto *role = plainLabel(bot.role, ui::font(ui::TextStyle::callout), Theme::muted(), line);
        role->setMinimumWidth(1);
        role->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
        names->addWidget(role);
    }
    parts->addLayout(names, 1);
    if (trailing) {
        parts->addSpacing(8);
        trailing->setParent(line);
        trailing->setFixedSize(trailing->sizeHint());
        parts->addWidget(trailing, 0, Qt::AlignVCenter);
    }
    return line;
}

int MacRoomDetails::idealHeight() const
{
    if (!m_content)
        return 0;
    const int h = m_content->layout()->hasHeightForWidth() ? m_content->layout()->heightForWidth(popoverWidth)
                                                           : m_content->sizeHint().height();
    return std::min(maxHeight, h + 2 * inset);
}

QSize MacRoomDetails::sizeHint() const
{
    return {popoverWidth, idealHeight()};
}

void MacRoomDetails::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ui::paintGlass(p, QRectF(rect()), 18, popoverGlass());
}

// ---- Confirmation ----------------------------------------------------------------------------

MacAddBotConfirm::MacAddBotConfirm(const QList<Bot> &bots, const QString &room, std::function<void()> onAdd,
                                   std::function<void()> onCancel, QWidget *parent)
    : QWidget(parent), m_title(roomrules::confirmTitle(bots, room)), m_body(roomrules::confirmBody(int(bots.size())))
{
    setObjectName(QStringLiteral("addBotConfirm"));
    setAccessibleName(m_title);
    auto *parts = new QHBoxLayout(this);
    parts->setContentsMargins(12, 8, 8, 8);
    parts->setSpacing(10);
    parts->addWidget(new AvatarStack(bots, 28, 10, 10, this));
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    auto *title = plainLabel(m_title, ui::font(ui::TextStyle::callout, QFont::Bold), Theme::ink(), this);
    title->setObjectName(QStringLiteral("confirmTitle"));
    title->setWordWrap(true);
    lines->addWidget(title);
    lines->addWidget(plainLabel(m_body, ui::font(ui::TextStyle::caption), Theme::muted(), this));
    parts->addLayout(lines, 1);
    parts->addSpacing(8);
    m_cancel = new RoomGlassButton(QStringLiteral("Cancel"), false, false, this);
    m_add = new RoomGlassButton(QStringLiteral("Add & Send"), true, false, this);
    connect(m_cancel, &QAbstractButton::clicked, this, [onCancel] {
        if (onCancel)
            onCancel();
    });
    connect(m_add, &QAbstractButton::clicked, this, [onAdd] {
        if (onAdd)
            onAdd();
    });
    parts->addWidget(m_cancel);
    parts->addWidget(m_add);
}

void MacAddBotConfirm::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    ui::paintGlass(p, QRectF(rect()), 16, ui::GlassLook::bar());
}
