#include "conversation/reactionsrow.h"

#include "conversation/bubble.h"
#include "ui/buttontext.h"
#include "ui/focusring.h"
#include "ui/kit.h"
#include "ui/motion.h"
#include "ui/spring.h"
#include "ui/theme.h"
#include "ui/ticker.h"

#include <QHash>
#include <QPainter>

#include <algorithm>

// ---- Reaction chip --------------------------------------------------------------------------------

namespace {

const Spring &reactionSpring()
{
    static const Spring spring(ReactionsRow::response, ReactionsRow::damping);
    return spring;
}

double reactionSettle()
{
    static const double seconds = reactionSpring().settlingDuration();
    return seconds;
}

QColor mix(const QColor &a, const QColor &b, double t)
{
    const auto at = [t](float x, float y) { return x + (y - x) * float(t); };
    return QColor::fromRgbF(at(a.redF(), b.redF()), at(a.greenF(), b.greenF()), at(a.blueF(), b.blueF()),
                            at(a.alphaF(), b.alphaF()));
}

// The count as the chip shows it: nothing for a single person.
QString countText(int count)
{
    return count < 2 ? QString() : QString::number(count);
}

struct LabelMetrics {
    qreal emoji = 0;
    qreal space = 0;
    qreal digit = 0;
    qreal height = 0;
    qreal countWidth(int count) const
    {
        const QString digits = countText(count);
        return digits.isEmpty() ? 0 : space + digit * qreal(digits.size());
    }
};

LabelMetrics labelMetrics(const QString &emoji)
{
    // Asked for on every frame of a change: kept per face and emoji.
    static QHash<QString, LabelMetrics> cache;
    const QFont face = ReactionChip::textFont();
    const QString key = face.key() + QLatin1Char('\n') + emoji;
    if (const auto known = cache.constFind(key); known != cache.constEnd())
        return *known;
    const QFontMetricsF text(face);
    const QFontMetricsF glyphs(ui::emojiFont(face));
    LabelMetrics m;
    m.emoji = glyphs.horizontalAdvance(emoji);
    m.space = text.horizontalAdvance(QLatin1Char(' '));
    // Monospaced digits: every digit takes the widest one's cell, so a count that changes keeps
    // its width and its digits stay put.
    for (char c = '0'; c <= '9'; ++c)
        m.digit = std::max(m.digit, text.horizontalAdvance(QLatin1Char(c)));
    m.height = std::max(text.height(), glyphs.height());
    if (cache.size() > 512)
        cache.clear();
    cache.insert(key, m);
    return m;
}

} // namespace

ReactionChip::ReactionChip(const QString &emoji, int count, bool mine, QWidget *parent)
    : QAbstractButton(parent), m_emoji(emoji), m_count(-1), m_mine(!mine)
{
    setObjectName(QStringLiteral("reaction"));
    setFont(textFont());
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    FocusRing::attach(this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setCount(count, mine);
}

void ReactionChip::setCount(int count, bool mine)
{
    if (count == m_count && mine == m_mine)
        return;
    m_count = count;
    m_mine = mine;
    // The emoji is the service's key: any text, never an Alt shortcut.
    ui::setLiteralText(this, MacBubble::reactionLabel(m_emoji, count));
    setAccessibleName(MacBubble::reactionAccessibleName(m_emoji, count, mine));
    updateGeometry();
}

QFont ReactionChip::textFont()
{
    return ui::font(ui::TextStyle::callout);
}

QFont ReactionChip::emojiFont()
{
    return ui::emojiFont(textFont());
}

QSize ReactionChip::sizeFor(const QString &emoji, int count)
{
    const LabelMetrics m = labelMetrics(emoji);
    return {int(std::ceil(8 + m.emoji + m.countWidth(count) + 8)), int(std::ceil(m.height)) + 6};
}

QSize ReactionChip::sizeHint() const
{
    return sizeFor(m_emoji, m_count);
}

void ReactionChip::paintEvent(QPaintEvent *)
{
    // The row draws the chip; a chip reached by the keyboard shows a ring.
    if (!hasFocus())
        return;
    QPainter p(this);
    ui::paintFocusRing(p, this, QRectF(rect()), height() / 2.0);
}

// ---- Reactions row --------------------------------------------------------------------------------

bool ReactionsRow::emojiLess(const QString &a, const QString &b)
{
    const QList<uint> x = a.normalized(QString::NormalizationForm_C).toUcs4();
    const QList<uint> y = b.normalized(QString::NormalizationForm_C).toUcs4();
    if (x != y)
        return std::lexicographical_compare(x.cbegin(), x.cend(), y.cbegin(), y.cend());
    const QList<uint> rawX = a.toUcs4();
    const QList<uint> rawY = b.toUcs4();
    return std::lexicographical_compare(rawX.cbegin(), rawX.cend(), rawY.cbegin(), rawY.cend());
}

double ReactionsRow::Track::at(double now) const
{
    return start < 0 ? to : from + (to - from) * reactionSpring().value(now - start);
}

bool ReactionsRow::Track::moving(double now) const
{
    return start >= 0 && now - start < reactionSettle();
}

void ReactionsRow::Track::go(double target, double now, bool animate)
{
    if (!animate) {
        from = to = target;
        start = -1;
        return;
    }
    if (target == to)
        return;
    from = at(now);
    to = target;
    start = now;
}

ReactionsRow::ReactionsRow(bool trailing, std::function<void(const QString &)> onReact, QWidget *parent)
    : QWidget(parent), m_trailing(trailing), m_onReact(std::move(onReact))
{
    setObjectName(QStringLiteral("reactions"));
    m_shown.go(1, 0, false);
    // No frames come under reduce motion: whatever is under way is simply there.
    connect(Motion::instance(), &Motion::reduceMotionChanged, this, [this](bool on) {
        if (on)
            finish();
    });
}

ReactionsRow::~ReactionsRow()
{
    Ticker::instance()->unsubscribe(this);
}

int ReactionsRow::rowHeight()
{
    return ReactionChip::sizeFor(QStringLiteral("\U0001F44D"), 1).height();
}

QList<ReactionChip *> ReactionsRow::chips() const
{
    QList<ReactionChip *> out;
    for (const Item &item : m_items)
        if (item.chip)
            out.append(item.chip);
    return out;
}

void ReactionsRow::setReactable(bool on)
{
    m_reactable = on;
    for (ReactionChip *chip : chips())
        chip->setEnabled(on);
}

void ReactionsRow::setTrailing(bool trailing)
{
    if (trailing == m_trailing)
        return;
    m_trailing = trailing;
    place(Ticker::instance()->now(), false);
}

void ReactionsRow::setEntries(const QList<Entry> &entries, bool animate)
{
    const double now = Ticker::instance()->now();
    QHash<QString, const Entry *> wanted;
    for (const Entry &e : entries)
        wanted.insert(e.emoji, &e);
    // What went: out where it stood (or at once).
    for (auto it = m_items.begin(); it != m_items.end();) {
        if (!it->leaving && !wanted.contains(it->emoji)) {
            delete it->chip.data();
            if (!animate) {
                it = m_items.erase(it);
                continue;
            }
            it->leaving = true;
            it->shown.go(0, now, true);
        }
        ++it;
    }
    for (const Entry &e : entries) {
        auto it = std::find_if(m_items.begin(), m_items.end(), [&](const Item &item) { return item.emoji == e.emoji; });
        if (it == m_items.end()) {
            Item item;
            item.emoji = e.emoji;
            item.count = e.count;
            item.countFrom = e.count;
            item.mine = e.mine;
            item.mineMix.go(e.mine ? 1 : 0, now, false);
            item.roll.go(1, now, false);
            item.shown.go(animate ? 0 : 1, now, false);
            item.shown.go(1, now, animate);
            m_items.push_back(std::move(item));
            it = m_items.end() - 1;
        } else {
            if (it->leaving) {
                // Back before it was gone: it returns from where it faded to.
                it->leaving = false;
                it->shown.go(1, now, animate);
            }
            if (e.count != it->count) {
                it->countFrom = animate ? it->count : e.count;
                it->count = e.count;
                it->roll.go(0, now, false);
                it->roll.go(1, now, animate);
            }
            it->mine = e.mine;
            it->mineMix.go(e.mine ? 1 : 0, now, animate);
        }
        if (!it->chip) {
            const QString emoji = e.emoji;
            it->chip = new ReactionChip(emoji, e.count, e.mine, this);
            it->chip->setEnabled(m_reactable);
            connect(it->chip, &QAbstractButton::clicked, this, [this, emoji] {
                if (m_onReact)
                    m_onReact(emoji);
            });
            it->chip->show();
        }
        it->chip->setCount(e.count, e.mine);
    }
    std::stable_sort(m_items.begin(), m_items.end(),
                     [](const Item &a, const Item &b) { return emojiLess(a.emoji, b.emoji); });
    place(now, animate);
    if (!animate)
        settle();
    else if (busy(now))
        startTicking();
}

void ReactionsRow::place(double now, bool animate)
{
    // Where each chip belongs, measured from the edge the row is aligned to; a chip on its way
    // out keeps its place.
    std::vector<Item *> present;
    for (Item &item : m_items)
        if (!item.leaving)
            present.push_back(&item);
    if (m_trailing)
        std::reverse(present.begin(), present.end());
    double x = 0;
    for (Item *item : present) {
        const double w = ReactionChip::sizeFor(item->emoji, item->count).width();
        // A chip that comes in starts in its place.
        const bool move = animate && item->placed;
        item->x.go(x, now, move);
        item->width.go(w, now, move);
        item->placed = true;
        x += w + spacing;
    }
    placeChips(now);
    update();
}

QRectF ReactionsRow::frameOf(const Item &item, double now) const
{
    const double x = item.x.at(now);
    const double w = item.width.at(now);
    const double h = rowHeight();
    return m_trailing ? QRectF(width() - x - w, bleed, w, h) : QRectF(x, bleed, w, h);
}

void ReactionsRow::placeChips(double now)
{
    for (const Item &item : m_items)
        if (item.chip)
            item.chip->setGeometry(frameOf(item, now).toRect());
}

ReactionsRow::Look ReactionsRow::lookOf(const Item &item, double now) const
{
    Look look;
    look.frame = frameOf(item, now);
    const double shown = item.shown.at(now);
    look.opacity = std::clamp(shown, 0.0, 1.0);
    look.scale = Motion::instance()->reduceMotion() ? 1.0 : 1 + (enterScale - 1) * (1 - shown);
    look.mine = std::clamp(item.mineMix.at(now), 0.0, 1.0);
    look.count = item.count;
    look.countFrom = item.roll.moving(now) ? item.countFrom : item.count;
    look.roll = item.roll.at(now);
    return look;
}

std::optional<ReactionsRow::Look> ReactionsRow::look(const QString &emoji) const
{
    for (const Item &item : m_items)
        if (item.emoji == emoji)
            return lookOf(item, Ticker::instance()->now());
    return std::nullopt;
}

double ReactionsRow::rowOpacity() const
{
    return std::clamp(m_shown.at(Ticker::instance()->now()), 0.0, 1.0);
}

double ReactionsRow::rowScale() const
{
    if (Motion::instance()->reduceMotion())
        return 1;
    return 1 + (enterScale - 1) * (1 - m_shown.at(Ticker::instance()->now()));
}

void ReactionsRow::enter()
{
    m_leaving = false;
    if (Motion::instance()->reduceMotion() || !isVisible()) {
        m_shown.go(1, 0, false);
        update();
        return;
    }
    const double now = Ticker::instance()->now();
    if (m_shown.to == 1 && !m_shown.moving(now))
        m_shown.go(0, now, false);
    m_shown.go(1, now, true);
    startTicking();
    update();
}

void ReactionsRow::leave()
{
    m_leaving = true;
    for (ReactionChip *chip : chips())
        chip->setEnabled(false);
    if (Motion::instance()->reduceMotion() || !isVisible()) {
        finish();
        return;
    }
    m_shown.go(0, Ticker::instance()->now(), true);
    startTicking();
}

bool ReactionsRow::busy(double now) const
{
    if (m_shown.moving(now))
        return true;
    return std::any_of(m_items.cbegin(), m_items.cend(), [now](const Item &item) {
        return item.leaving || item.x.moving(now) || item.width.moving(now) || item.shown.moving(now)
               || item.mineMix.moving(now) || item.roll.moving(now);
    });
}

bool ReactionsRow::isAnimating() const
{
    return m_ticking;
}

void ReactionsRow::startTicking()
{
    if (m_ticking)
        return;
    m_ticking = true;
    Ticker::instance()->subscribe(this, 60, [this](double now) { advance(now); });
}

void ReactionsRow::advance(double now)
{
    // A chip on its way out is done once it has faded: the spring's first arrival.
    const auto out = [now](const Track &t) { return t.start < 0 || reactionSpring().value(now - t.start) >= 1; };
    const auto faded = [&](const Item &item) { return item.leaving && out(item.shown); };
    m_items.erase(std::remove_if(m_items.begin(), m_items.end(), faded), m_items.end());
    placeChips(now);
    update();
    if (m_leaving && out(m_shown)) {
        finish();
        return;
    }
    if (!busy(now)) {
        m_ticking = false;
        Ticker::instance()->unsubscribe(this);
    }
}

void ReactionsRow::settle()
{
    m_ticking = false;
    Ticker::instance()->unsubscribe(this);
    m_items.erase(std::remove_if(m_items.begin(), m_items.end(), [](const Item &item) { return item.leaving; }),
                  m_items.end());
    for (Item &item : m_items) {
        item.x.go(item.x.to, 0, false);
        item.width.go(item.width.to, 0, false);
        item.shown.go(1, 0, false);
        item.mineMix.go(item.mineMix.to, 0, false);
        item.roll.go(1, 0, false);
        item.countFrom = item.count;
    }
    m_shown.go(m_shown.to, 0, false);
    placeChips(0);
    update();
}

void ReactionsRow::finish()
{
    settle();
    if (m_leaving) {
        m_shown.go(0, 0, false);
        emit gone();
    } else {
        m_shown.go(1, 0, false);
    }
}

void ReactionsRow::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeChips(Ticker::instance()->now());
}

void ReactionsRow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Motion runs only on screen.
    if (m_ticking)
        finish();
}

void ReactionsRow::paintEvent(QPaintEvent *)
{
    const double now = Ticker::instance()->now();
    const double opacity = std::clamp(m_shown.at(now), 0.0, 1.0);
    if (opacity <= 0 || m_items.empty())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setOpacity(opacity);
    if (const double scale = rowScale(); scale != 1) {
        QRectF bounds;
        for (const Item &item : m_items)
            bounds = bounds.united(frameOf(item, now));
        p.translate(bounds.center());
        p.scale(scale, scale);
        p.translate(-bounds.center());
    }
    // Chips on their way out underneath the others.
    for (const Item &item : m_items)
        if (item.leaving)
            paintChip(p, item, now);
    for (const Item &item : m_items)
        if (!item.leaving)
            paintChip(p, item, now);
}

void ReactionsRow::paintChip(QPainter &p, const Item &item, double now) const
{
    const Look look = lookOf(item, now);
    if (look.opacity <= 0)
        return;
    const QRectF r = look.frame;
    p.save();
    p.setOpacity(p.opacity() * look.opacity);
    if (look.scale != 1) {
        p.translate(r.center());
        p.scale(look.scale, look.scale);
        p.translate(-r.center());
    }
    const QColor fill = mix(Theme::fill(), Theme::withAlpha(Theme::accent(), 0.18), look.mine);
    const QColor border = mix(Theme::line(), Theme::withAlpha(Theme::accent(), 0.6), look.mine);
    const QColor ink = mix(Theme::ink(), Theme::accent(), look.mine);
    const QRectF edge = r.adjusted(0.5, 0.5, -0.5, -0.5);
    QPainterPath capsule;
    capsule.addRoundedRect(edge, edge.height() / 2, edge.height() / 2);
    p.fillPath(capsule, fill);
    p.setPen(QPen(border, 1));
    p.drawPath(capsule);

    // The label: the emoji, then the count in cells of equal width, rolling up digit by digit.
    const LabelMetrics m = labelMetrics(item.emoji);
    const double roll = std::clamp(look.roll, 0.0, 1.0);
    const double countFrom = m.countWidth(look.countFrom);
    const double countWidth = countFrom + (m.countWidth(look.count) - countFrom) * roll;
    const double left = r.center().x() - (m.emoji + countWidth) / 2;
    p.setPen(ink);
    p.setFont(ReactionChip::emojiFont());
    p.drawText(QRectF(left, r.top(), m.emoji + 1, r.height()), Qt::AlignLeft | Qt::AlignVCenter, item.emoji);
    const QString before = countText(look.countFrom);
    const QString after = countText(look.count);
    const qsizetype digits = std::max(before.size(), after.size());
    if (digits == 0) {
        p.restore();
        return;
    }
    p.setFont(ReactionChip::textFont());
    p.setClipRect(r, Qt::IntersectClip);
    const double rise = QFontMetricsF(p.font()).height() * 0.6;
    const double right = left + m.emoji + countWidth;
    const double base = p.opacity();
    for (qsizetype k = 0; k < digits; ++k) {
        const QRectF cell(right - qreal(k + 1) * m.digit, r.top(), m.digit, r.height());
        const QChar was = k < before.size() ? before.at(before.size() - 1 - k) : QChar();
        const QChar is = k < after.size() ? after.at(after.size() - 1 - k) : QChar();
        if (was == is) {
            p.drawText(cell, Qt::AlignCenter, QString(is));
            continue;
        }
        // Counting up: the old digit leaves upwards as the new one comes from below.
        if (!was.isNull()) {
            p.setOpacity(base * (1 - roll));
            p.drawText(cell.translated(0, -rise * look.roll), Qt::AlignCenter, QString(was));
        }
        if (!is.isNull()) {
            p.setOpacity(base * roll);
            p.drawText(cell.translated(0, rise * (1 - look.roll)), Qt::AlignCenter, QString(is));
        }
        p.setOpacity(base);
    }
    p.restore();
}
