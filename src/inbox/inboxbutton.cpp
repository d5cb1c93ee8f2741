#include "inbox/inboxbutton.h"

#include "client/plainpreview.h"
#include "session/directory.h"
#include "session/session.h"
#include "ui/appfont.h"
#include "ui/easing.h"
#include "ui/focusring.h"
#include "ui/motion.h"
#include "ui/spring.h"
#include "ui/theme.h"
#include "ui/ticker.h"

#include <QFontDatabase>
#include <QHideEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace {

// ---- Timing ------------------------------------------------------------------------------------

// Every change of the count: insertion, removal, the digits and the capsule's width.
const Spring &changeSpring()
{
    static const Spring spring(0.3, 1.0);
    return spring;
}

double changeSeconds()
{
    static const double seconds = changeSpring().settlingDuration();
    return seconds;
}

// The way back from the peak of a pulse: the spring's curve, cut off where the way back ends and
// stretched so that it lands there. A spring of 0.5 s left to settle on its own would take over
// half a second to come back.
const Spring &pulseBackSpring()
{
    static const Spring spring = Spring::withDuration(InboxBadge::pulseBackSpringDuration, 0);
    return spring;
}

double pulseBackProgress(double back)
{
    static const double end = pulseBackSpring().value(InboxBadge::pulseBackSeconds);
    return std::clamp(pulseBackSpring().value(back) / end, 0.0, 1.0);
}

// ---- Fonts and text ------------------------------------------------------------------------------

QFont systemFont(qreal size, QFont::Weight weight = QFont::Normal)
{
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(qMax(1, qRound(size)));
    font.setWeight(weight);
    return font;
}

constexpr qreal callout = 12;
constexpr qreal caption = 10;

QFont headerFont()
{
    return appfont::content(13, QFont::DemiBold);
}
QFont emptyFont()
{
    return systemFont(callout);
}
QFont rowNameFont()
{
    return systemFont(callout, QFont::Medium);
}
QFont rowKindFont()
{
    return appfont::content(10, QFont::Medium);
}
QFont rowSummaryFont()
{
    return systemFont(caption);
}

// Only one line of a summary ever shows; eliding a huge text on every paint would be wasted work.
QString displayLine(const QString &text)
{
    constexpr qsizetype cap = 1000;
    if (text.size() <= cap)
        return text;
    qsizetype cut = cap;
    if (text.at(cut - 1).isHighSurrogate())
        --cut;
    return text.left(cut);
}

// Digits of equal width: each digit takes the cell of the widest one.
qreal digitCell(const QFontMetricsF &fm)
{
    qreal widest = 0;
    for (char c = '0'; c <= '9'; ++c)
        widest = std::max(widest, fm.horizontalAdvance(QLatin1Char(c)));
    return widest;
}

qreal tabularWidth(const QString &text, const QFontMetricsF &fm)
{
    const qreal cell = digitCell(fm);
    qreal width = 0;
    for (const QChar c : text)
        width += c.isDigit() ? cell : fm.horizontalAdvance(c);
    return width;
}

void drawTabular(QPainter &p, const QRectF &box, const QString &text, const QFontMetricsF &fm)
{
    const qreal cell = digitCell(fm);
    qreal x = box.center().x() - tabularWidth(text, fm) / 2;
    const qreal baseline = box.center().y() - fm.height() / 2 + fm.ascent();
    for (const QChar c : text) {
        const qreal advance = c.isDigit() ? cell : fm.horizontalAdvance(c);
        const qreal glyph = fm.horizontalAdvance(c);
        p.drawText(QPointF(x + (advance - glyph) / 2, baseline), QString(c));
        x += advance;
    }
}

// One line of plain text in a theme colour, read while painting so it follows light and dark.
class PlainLine : public QWidget {
public:
    PlainLine(const QString &text, const QFont &font, Theme::Role color, const QMargins &padding, QWidget *parent)
        : QWidget(parent), m_text(text), m_font(font), m_color(color), m_padding(padding)
    {
        setAccessibleName(text);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    }

    QString text() const { return m_text; }

    QSize sizeHint() const override
    {
        const QFontMetricsF fm(m_font);
        return {int(std::ceil(fm.horizontalAdvance(m_text))) + m_padding.left() + m_padding.right(),
                int(std::ceil(fm.height())) + m_padding.top() + m_padding.bottom()};
    }
    QSize minimumSizeHint() const override { return {0, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setFont(m_font);
        p.setPen(Theme::color(m_color));
        const QFontMetricsF fm(m_font);
        const QRectF box = QRectF(rect()).marginsRemoved(m_padding);
        p.drawText(QPointF(box.left(), box.top() + fm.ascent()),
                   fm.elidedText(m_text, Qt::ElideRight, std::max<qreal>(0, box.width())));
    }

private:
    QString m_text;
    QFont m_font;
    Theme::Role m_color;
    QMargins m_padding;
};

// ---- Reading need items ----------------------------------------------------------------------------

std::optional<QString> stringAt(const std::optional<JSON> &value)
{
    if (value && value->isString())
        return value->toString();
    return std::nullopt;
}

std::optional<QString> stringAt(const JSON &item, const QString &key)
{
    return stringAt(item.subscript(key));
}

// The string under `key` of the object under `object`.
std::optional<QString> nestedString(const JSON &item, const QString &object, const QString &key)
{
    const std::optional<JSON> inner = item.subscript(object);
    return inner ? stringAt(*inner, key) : std::nullopt;
}

// The display text of a key, when the key is there at all.
std::optional<QString> textAt(const JSON &item, const QString &key)
{
    const std::optional<JSON> value = item.subscript(key);
    return value ? std::optional<QString>(value->text()) : std::nullopt;
}

QList<JSON> arrayAt(const JSON &object, const QString &key)
{
    QList<JSON> out;
    if (const std::optional<JSON> list = object.subscript(key); list && list->isArray()) {
        for (const QJsonValue &v : list->toArray())
            out << JSON(v);
    }
    return out;
}

QString oneLine(const QString &text)
{
    // Split at every kind of white space, empty pieces dropped, joined by single spaces.
    return plainPreview(text).simplified();
}

} // namespace

// ---- Badge -----------------------------------------------------------------------------------------

InboxBadge::InboxBadge(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents, true);
    setFocusPolicy(Qt::NoFocus);
    connect(Motion::instance(), &Motion::reduceMotionChanged, this, [this](bool on) {
        // No frames come under reduce motion: land where the badge is heading.
        if (on)
            settle();
    });
}

InboxBadge::~InboxBadge()
{
    Ticker::instance()->unsubscribe(this);
}

QString InboxBadge::text(qint64 count)
{
    if (count <= 0)
        return {};
    if (count > 99)
        return QStringLiteral("99+");
    return QString::number(count);
}

QString InboxBadge::accessibleLabel(qint64 count)
{
    if (count <= 0)
        return {};
    return QString::number(count) + QStringLiteral(" need you");
}

bool InboxBadge::pulsesOn(qint64 from, qint64 to, bool reduceMotion)
{
    return !reduceMotion && from > 0 && to > from;
}

QFont InboxBadge::font()
{
    return appfont::content(10, QFont::DemiBold);
}

double InboxBadge::widthFor(const QString &text)
{
    if (text.isEmpty())
        return minSide;
    return std::max(minSide, std::ceil(tabularWidth(text, QFontMetricsF(font()))) + 2 * padding);
}

double InboxBadge::now() const
{
    return Ticker::instance()->now();
}

double InboxBadge::changeProgress(double t) const
{
    if (!m_changing)
        return 1;
    return std::clamp(changeSpring().value(t - m_changeStart), 0.0, 1.0);
}

double InboxBadge::presenceAt(double t) const
{
    return m_presenceFrom + (m_presenceTo - m_presenceFrom) * changeProgress(t);
}

double InboxBadge::widthAt(double t) const
{
    return m_widthFrom + (m_widthTo - m_widthFrom) * changeProgress(t);
}

double InboxBadge::pulseScaleAt(double t) const
{
    if (!m_pulsing)
        return 1;
    const double u = t - m_pulseStart;
    if (u <= 0)
        return 1;
    if (u < pulseUpSeconds)
        return 1 + (pulsePeak - 1) * Easing::easeInOut(u / pulseUpSeconds);
    const double back = u - pulseUpSeconds;
    if (back >= pulseBackSeconds)
        return 1;
    return pulsePeak + (1 - pulsePeak) * pulseBackProgress(back);
}

bool InboxBadge::isAnimating() const
{
    return Ticker::instance()->isSubscribed(this);
}

double InboxBadge::presence() const
{
    return presenceAt(now());
}

double InboxBadge::opacity() const
{
    return std::clamp(presence(), 0.0, 1.0);
}

double InboxBadge::scale() const
{
    const double t = now();
    // Under reduce motion the badge only fades, never grows.
    if (Motion::instance()->reduceMotion())
        return 1;
    const double insertion = hiddenScale + (1 - hiddenScale) * std::clamp(presenceAt(t), 0.0, 1.0);
    return insertion * pulseScaleAt(t);
}

QRectF InboxBadge::capsuleRect() const
{
    const double w = widthAt(now());
    const QRectF area = QRectF(rect()).adjusted(overflow, overflow, -overflow, -overflow);
    return QRectF(area.center().x() - w / 2, area.center().y() - minSide / 2, w, minSide);
}

QSize InboxBadge::sizeHint() const
{
    return {int(std::ceil(m_widthTo)) + 2 * overflow, int(minSide) + 2 * overflow};
}

void InboxBadge::setCount(qint64 count)
{
    if (count == m_count)
        return;
    const qint64 old = m_count;
    m_count = count;
    const double t = now();
    const bool reduce = Motion::instance()->reduceMotion();
    // A change in mid-flight carries on from what is drawn now.
    const double presenceNow = presenceAt(t);
    const double widthNow = widthAt(t);
    const bool drawn = presenceNow > 0 && !m_text.isEmpty();

    if (count > 0) {
        const QString next = text(count);
        if (drawn && next != m_text) {
            m_oldText = m_text;
            m_rollDirection = count > old ? 1 : -1;
        } else if (!drawn) {
            m_oldText.clear();
        }
        m_text = next;
    }
    m_presenceFrom = presenceNow;
    m_presenceTo = count > 0 ? 1 : 0;
    m_widthTo = widthFor(m_text);
    m_widthFrom = drawn ? widthNow : m_widthTo;

    if (pulsesOn(old, count, reduce)) {
        ++m_pulses;
        if (isVisible()) {
            m_pulsing = true;
            m_pulseStart = t;
        }
    }

    setAccessibleName(accessibleLabel(count));
    if (isVisible() && !reduce) {
        m_changing = true;
        m_changeStart = t;
        Ticker::instance()->subscribe(this, 60, [this](double now) { advance(now); });
        noteChange();
    } else {
        settle();
    }
    updateGeometry();
    update();
}

void InboxBadge::advance(double t)
{
    if (m_changing && t - m_changeStart >= changeSeconds()) {
        m_changing = false;
        m_presenceFrom = m_presenceTo;
        m_widthFrom = m_widthTo;
        m_oldText.clear();
        if (m_count <= 0)
            m_text.clear();
    }
    if (m_pulsing && t - m_pulseStart >= pulseUpSeconds + pulseBackSeconds)
        m_pulsing = false;
    if (!m_changing && !m_pulsing)
        Ticker::instance()->unsubscribe(this);
    update();
    noteChange();
}

void InboxBadge::settle()
{
    m_changing = false;
    m_pulsing = false;
    m_presenceFrom = m_presenceTo;
    m_widthFrom = m_widthTo;
    m_oldText.clear();
    if (m_count <= 0)
        m_text.clear();
    Ticker::instance()->unsubscribe(this);
    update();
    noteChange();
}

void InboxBadge::noteChange()
{
    const bool present = isPresent();
    if (present == m_wasPresent)
        return;
    m_wasPresent = present;
    emit presenceChanged(present);
}

void InboxBadge::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    settle();
}

void InboxBadge::paintEvent(QPaintEvent *)
{
    if (!isPresent() || m_text.isEmpty())
        return;
    const double t = now();
    const double alpha = std::clamp(presenceAt(t), 0.0, 1.0);
    if (alpha <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setOpacity(alpha);
    const QRectF capsule = capsuleRect();
    const double s = scale();
    if (std::abs(s - 1) > 1e-6) {
        p.translate(capsule.center());
        p.scale(s, s);
        p.translate(-capsule.center());
    }
    QPainterPath shape;
    shape.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
    p.fillPath(shape, Theme::danger()); // the coral of badges
    p.setClipPath(shape);
    p.setFont(font());
    p.setPen(Qt::white);
    const QFontMetricsF fm(p.font());
    const double roll = m_oldText.isEmpty() ? 1.0 : changeProgress(t);
    if (roll >= 1) {
        drawTabular(p, capsule, m_text, fm);
        return;
    }
    // The old digits leave the way the count moves while the new ones come in behind them.
    const qreal travel = capsule.height() * 0.7 * m_rollDirection;
    p.save();
    p.setOpacity(alpha * (1 - roll));
    drawTabular(p, capsule.translated(0, -travel * roll), m_oldText, fm);
    p.restore();
    p.setOpacity(alpha * roll);
    drawTabular(p, capsule.translated(0, travel * (1 - roll)), m_text, fm);
}

// ---- Rows -------------------------------------------------------------------------------------------

InboxButton::Row InboxButton::makeRow(const JSON &item, const QString &kind, const std::optional<QString> &summary,
                                      const std::optional<QString> &speaker, const QList<Bot> &bots)
{
    const QString idKey = QStringLiteral("id");
    const QString nameKey = QStringLiteral("name");
    std::optional<QString> botId = stringAt(item, QStringLiteral("bot_id"));
    if (!botId)
        botId = nestedString(item, QStringLiteral("bot"), idKey);
    std::optional<QString> roomId = stringAt(item, QStringLiteral("room_id"));
    if (!roomId)
        roomId = nestedString(item, QStringLiteral("room"), idKey);

    std::optional<QString> name = speaker;
    if (!name)
        name = stringAt(item, QStringLiteral("bot_name"));
    if (!name)
        name = nestedString(item, QStringLiteral("bot"), nameKey);
    if (!name && botId) {
        const auto it = std::find_if(bots.begin(), bots.end(), [&](const Bot &b) { return b.id == *botId; });
        if (it != bots.end())
            name = it->name;
    }
    if (!name)
        name = nestedString(item, QStringLiteral("room"), nameKey);

    Row row;
    row.kind = kind;
    row.name = name.value_or(QStringLiteral("A bot"));
    row.summary = oneLine(summary.value_or(QString()));
    if (roomId)
        row.target = InboxTarget::room(*roomId);
    else if (botId)
        row.target = InboxTarget::bot(*botId);
    row.thread = stringAt(item, QStringLiteral("thread_id"));
    if (!row.thread)
        row.thread = nestedString(item, QStringLiteral("thread"), idKey);
    return row;
}

QList<InboxButton::Row> InboxButton::rows(const SessionNeeds &needs, const QList<Bot> &bots)
{
    const QString approval = QStringLiteral("Approval");
    const QString question = QStringLiteral("Question");
    const QString wantsToUse = QStringLiteral("Wants to use ");
    QList<Row> out;

    for (const JSON &item : needs.approvals) {
        const QString tool = stringAt(item, QStringLiteral("tool")).value_or(QStringLiteral("a tool"));
        out << makeRow(item, approval, wantsToUse + tool, std::nullopt, bots);
    }
    for (const JSON &item : arrayAt(needs.inbox, QStringLiteral("approvals"))) {
        std::optional<QString> connector = stringAt(item, QStringLiteral("connector_name"));
        if (!connector)
            connector = stringAt(item, QStringLiteral("connector"));
        if (!connector)
            connector = nestedString(item, QStringLiteral("connector"), QStringLiteral("name"));
        const QString what = connector.value_or(QStringLiteral("a connector"));
        out << makeRow(item, approval, wantsToUse + what, std::nullopt, bots);
    }
    for (const JSON &item : needs.questions)
        out << makeRow(item, question, stringAt(item, QStringLiteral("question")), std::nullopt, bots);
    for (const JSON &item : arrayAt(needs.inbox, QStringLiteral("questions")))
        out << makeRow(item, question, textAt(item, QStringLiteral("content")), std::nullopt, bots);
    for (const JSON &item : needs.secrets) {
        const QString name = stringAt(item, QStringLiteral("name")).value_or(QString());
        out << makeRow(item, QStringLiteral("Secret"), keyLeadIn + name, std::nullopt, bots);
    }
    for (const JSON &item : Session::mentions(needs.inbox)) {
        out << makeRow(item, QStringLiteral("Mention"), textAt(item, QStringLiteral("content")),
                       textAt(item, QStringLiteral("speaker")), bots);
    }
    return out;
}

QList<InboxButton::Row> InboxButton::rows() const
{
    if (!m_session)
        return {};
    return rows(m_session->needs(), m_session->directory()->bots());
}

// ---- Button ---------------------------------------------------------------------------------------

InboxButton::InboxButton(QWidget *parent)
    : QAbstractButton(parent), m_badge(new InboxBadge(this)), m_ring(FocusRing::attach(this))
{
    setToolTip(QStringLiteral("Needs you"));
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    connect(this, &QAbstractButton::clicked, this, [this] { setOpen(!m_open); });
    connect(m_badge, &InboxBadge::presenceChanged, this, &InboxButton::presenceChanged);
    // Nothing to show, nothing to press.
    setVisible(false);
}

InboxButton::~InboxButton()
{
    for (const QMetaObject::Connection &c : std::as_const(m_sessionConnections))
        disconnect(c);
    m_badge->disconnect(this);
    // The popover closes as it goes; it must not call back into a button that is half gone.
    if (m_popover) {
        m_popover->onChoose = nullptr;
        m_popover->onDismiss = nullptr;
        delete m_popover.data();
    }
}

void InboxButton::setCount(qint64 count)
{
    if (count == m_badge->count())
        return;
    // On screen first, so the badge can play its way in.
    if (count > 0)
        setVisible(true);
    m_badge->setCount(count);
    setAccessibleName(InboxBadge::accessibleLabel(count));
    updateGeometry();
}

void InboxButton::presenceChanged(bool present)
{
    setVisible(present);
    updateGeometry();
}

Session *InboxButton::session() const
{
    return m_session;
}

void InboxButton::setSession(Session *session)
{
    for (const QMetaObject::Connection &c : std::as_const(m_sessionConnections))
        disconnect(c);
    m_sessionConnections.clear();
    m_session = session;
    if (session) {
        // An open popover follows the needs and the bots that name them.
        m_sessionConnections << connect(session, &Session::needsChanged, this, &InboxButton::refreshRows)
                             << connect(session->directory(), &Directory::botsChanged, this, &InboxButton::refreshRows);
    }
    refreshRows();
}

void InboxButton::refreshRows()
{
    if (m_open && m_popover)
        m_popover->setRows(rows());
}

void InboxButton::setOpen(bool open)
{
    if (open == m_open)
        return;
    m_open = open;
    if (open) {
        if (!m_popover) {
            m_popover = new InboxPopover(this);
            m_popover->onChoose = [this](const Row &row) { choose(row); };
            m_popover->onDismiss = [this] { setOpen(false); };
        }
        m_popover->setRows(rows());
        m_popover->place();
        m_popover->show();
    } else if (m_popover && m_popover->isVisible()) {
        m_popover->hide();
    }
    emit openChanged(open);
}

void InboxButton::choose(const Row &row)
{
    // The row may belong to the popover that is closing, and the navigation may outlive us.
    const Row chosen = row;
    const Navigation navigation = m_navigation;
    setOpen(false);
    if (chosen.target && chosen.target->isBot() && navigation.setPendingThreadID)
        navigation.setPendingThreadID(chosen.thread);
    if (navigation.setSelection)
        navigation.setSelection(chosen.target);
}

QSize InboxButton::sizeHint() const
{
    return m_badge->sizeHint();
}

void InboxButton::resizeEvent(QResizeEvent *event)
{
    QAbstractButton::resizeEvent(event);
    m_badge->setGeometry(rect());
}

bool InboxButton::hitButton(const QPoint &pos) const
{
    return m_badge->isPresent() && m_badge->capsuleRect().contains(QPointF(pos));
}

void InboxButton::paintEvent(QPaintEvent *)
{
    // The badge draws the button; only the keyboard focus ring is ours.
    if (!m_ring->isShown() || !m_badge->isPresent())
        return;
    QPainter p(this);
    const QRectF ring = m_badge->capsuleRect().adjusted(-3, -3, 3, 3);
    ui::paintFocusRing(p, this, ring, ring.height() / 2);
}

// ---- Row view ----------------------------------------------------------------------------------------

InboxRowView::InboxRowView(const InboxButton::Row &row, QWidget *parent) : SidebarItem(cornerRadius, parent), m_row(row)
{
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAccessibleName(row.name);
    setAccessibleDescription(row.summary.isEmpty() ? row.kind : row.kind + QStringLiteral(", ") + row.summary);
}

QSize InboxRowView::sizeHint() const
{
    const QFontMetricsF name(rowNameFont()), kind(rowKindFont()), summary(rowSummaryFont());
    const qreal first = std::max(name.height(), kind.height());
    const int height = int(std::ceil(padding + first + 2 + summary.height() + padding));
    const qreal line = name.horizontalAdvance(m_row.name) + 8 + kind.horizontalAdvance(m_row.kind);
    const int width = int(std::ceil(2 * padding + line));
    return {width, height};
}

QSize InboxRowView::minimumSizeHint() const
{
    return {0, sizeHint().height()};
}

void InboxRowView::paintEvent(QPaintEvent *event)
{
    SidebarItem::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    const QRectF box = QRectF(rect()).adjusted(padding, padding, -padding, -padding);
    const QFontMetricsF name(rowNameFont()), kind(rowKindFont()), summary(rowSummaryFont());
    const qreal first = std::max(name.height(), kind.height());

    // The kind keeps its width; the name gives way to it, with at least 8 between them.
    const qreal kindWidth = kind.horizontalAdvance(m_row.kind);
    const qreal nameWidth = std::max<qreal>(0, box.width() - kindWidth - 8);
    p.setFont(rowNameFont());
    p.setPen(Theme::ink());
    p.drawText(QPointF(box.left(), box.top() + (first - name.height()) / 2 + name.ascent()),
               name.elidedText(displayLine(m_row.name), Qt::ElideRight, nameWidth));
    p.setFont(rowKindFont());
    p.setPen(Theme::muted());
    p.drawText(QPointF(box.right() - kindWidth, box.top() + (first - kind.height()) / 2 + kind.ascent()), m_row.kind);

    p.setFont(rowSummaryFont());
    p.drawText(QPointF(box.left(), box.top() + first + 2 + summary.ascent()),
               summary.elidedText(displayLine(m_row.summary), Qt::ElideRight, box.width()));
}

// ---- Popover -------------------------------------------------------------------------------------------

InboxPopover::InboxPopover(QWidget *anchor) : QWidget(anchor, Qt::Popup), m_anchor(anchor)
{
    setFixedWidth(popoverWidth);
    setAccessibleName(title);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(2);

    m_header = new PlainLine(title, headerFont(), Theme::Role::ink, QMargins(8, 0, 8, 6), this);
    column->addWidget(m_header);

    m_list = new QScrollArea(this);
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setWidgetResizable(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setFixedWidth(popoverWidth - 20);
    m_listContent = new QWidget;
    auto *rows = new QVBoxLayout(m_listContent);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    rows->addStretch(1);
    m_list->setWidget(m_listContent);
    m_listContent->setAutoFillBackground(false);
    column->addWidget(m_list);

    m_empty = new PlainLine(emptyText, emptyFont(), Theme::Role::muted, QMargins(8, 8, 8, 8), this);
    m_empty->setFixedWidth(popoverWidth - 20);
    column->addWidget(m_empty);
}

void InboxPopover::setRows(const QList<InboxButton::Row> &rows)
{
    auto *layout = static_cast<QVBoxLayout *>(m_listContent->layout());
    // A row may be the one being clicked right now: let it go after the click is done.
    for (const QPointer<InboxRowView> &view : std::as_const(m_rows)) {
        if (view) {
            layout->removeWidget(view);
            view->hide();
            view->deleteLater();
        }
    }
    m_rows.clear();
    int height = 0;
    for (const InboxButton::Row &row : rows) {
        auto *view = new InboxRowView(row, m_listContent);
        connect(view, &QAbstractButton::clicked, this, [this, row] {
            if (onChoose)
                onChoose(row);
        });
        layout->insertWidget(layout->count() - 1, view);
        view->show(); // now, not on the next turn as the layout would
        m_rows << view;
        height += view->sizeHint().height();
    }
    height += 2 * std::max<int>(0, int(rows.size()) - 1);
    m_list->setFixedHeight(std::min(height, maxListHeight));
    m_list->setVisible(!rows.isEmpty());
    m_empty->setVisible(rows.isEmpty());
    adjustSize();
    if (isVisible())
        place();
}

QList<InboxRowView *> InboxPopover::rowViews() const
{
    QList<InboxRowView *> out;
    for (const QPointer<InboxRowView> &view : m_rows) {
        if (view)
            out << view;
    }
    return out;
}

bool InboxPopover::showsEmpty() const
{
    return !m_empty->isHidden();
}

void InboxPopover::place()
{
    if (!m_anchor)
        return;
    adjustSize();
    constexpr int gap = 6; // where the arrow would be
    const QPoint top = m_anchor->mapToGlobal(QPoint(m_anchor->width() / 2, 0));
    QPoint at(top.x() - width() / 2, top.y() - gap - height());
    if (const QScreen *screen = m_anchor->screen()) {
        const QRect area = screen->availableGeometry();
        at.setX(std::clamp(at.x(), area.left(), std::max(area.left(), area.right() + 1 - width())));
        at.setY(std::clamp(at.y(), area.top(), std::max(area.top(), area.bottom() + 1 - height())));
    }
    move(at);
}

void InboxPopover::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::fill()); // the panel colour
    p.setPen(QPen(Theme::line(), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

void InboxPopover::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (onDismiss)
        onDismiss();
}

void InboxPopover::mousePressEvent(QMouseEvent *event)
{
    // A click on the button that opened us only closes us; it must not open us again.
    if (m_anchor && !rect().contains(event->position().toPoint())) {
        const QPoint global = event->globalPosition().toPoint();
        if (QRect(m_anchor->mapToGlobal(QPoint(0, 0)), m_anchor->size()).contains(global))
            setAttribute(Qt::WA_NoMouseReplay);
    }
    QWidget::mousePressEvent(event);
}
