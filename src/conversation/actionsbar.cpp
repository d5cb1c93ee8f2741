#include "conversation/actionsbar.h"

#include "ui/focusring.h"
#include "ui/glass.h"
#include "ui/kit.h"
#include "ui/motion.h"
#include "ui/spring.h"
#include "ui/theme.h"
#include "ui/ticker.h"

#include <QGraphicsEffect>
#include <QGridLayout>
#include <QMouseEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <cmath>

const QStringList &quickReactions()
{
    static const QStringList list = {
        QStringLiteral("\U0001F44D"), QStringLiteral("\u2764\uFE0F"), QStringLiteral("\U0001F602"),
        QStringLiteral("\U0001F389"), QStringLiteral("\U0001F440"),
    };
    return list;
}

const QStringList &moreReactions()
{
    static const QStringList list = {
        QStringLiteral("\U0001F64F"),   QStringLiteral("\U0001F525"),   QStringLiteral("\u2705"),
        QStringLiteral("\U0001F4AF"),   QStringLiteral("\U0001F680"),   QStringLiteral("\U0001F44F"),
        QStringLiteral("\U0001F914"),   QStringLiteral("\U0001F605"),   QStringLiteral("\U0001F60D"),
        QStringLiteral("\U0001F64C"),   QStringLiteral("\U0001F44E"),   QStringLiteral("\U0001F622"),
        QStringLiteral("\U0001F62E"),   QStringLiteral("\U0001F91D"),   QStringLiteral("\U0001F4A1"),
        QStringLiteral("\u2B50\uFE0F"), QStringLiteral("\u26A1\uFE0F"), QStringLiteral("\U0001F3AF"),
        QStringLiteral("\U0001F4CC"),   QStringLiteral("\U0001FAE1"),   QStringLiteral("\U0001F60E"),
        QStringLiteral("\U0001F92F"),   QStringLiteral("\U0001F973"),   QStringLiteral("\u274C"),
    };
    return list;
}

QStringList allReactions()
{
    return quickReactions() + moreReactions();
}

namespace {

constexpr int cellWidth = 28;
constexpr int cellHeight = 26;
constexpr int barHeight = 30;
// Below the capsule, room that still counts as the bar, so the pointer can cross from the message
// up to the bar without the bar going away.
constexpr int hitPadding = 6;

// One emoji in the bar's cell, drawn at 15 points times its scale about its bottom centre.
class EmojiCell : public QAbstractButton {
public:
    EmojiCell(const QString &emoji, std::function<double()> scale, QWidget *parent)
        : QAbstractButton(parent), m_emoji(emoji), m_scale(std::move(scale))
    {
        setAccessibleName(QStringLiteral("React ") + emoji);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        FocusRing::attach(this);
        setFixedSize(cellWidth, cellHeight);
    }
    std::function<void(bool)> onHover;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QFont f = font();
        f.setPixelSize(15);
        p.setFont(ui::emojiFont(f));
        const double s = m_scale ? m_scale() : 1.0;
        const QPointF anchor(width() / 2.0, height() - 4.0);
        p.translate(anchor);
        p.scale(s, s);
        p.translate(-anchor);
        p.setPen(Theme::ink());
        p.drawText(rect(), Qt::AlignCenter, m_emoji);
        p.resetTransform();
        ui::paintFocusRing(p, this, QRectF(rect()), 6);
    }
    void enterEvent(QEnterEvent *event) override
    {
        if (onHover)
            onHover(true);
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override
    {
        if (onHover)
            onHover(false);
        QAbstractButton::leaveEvent(event);
    }

private:
    QString m_emoji;
    std::function<double()> m_scale;
};

// Draws a widget scaled about a point of its edge given as an alignment.
class BloomEffect : public QGraphicsEffect {
public:
    BloomEffect(Qt::Alignment anchor, QObject *parent) : QGraphicsEffect(parent), m_anchor(anchor) {}
    void setScale(double scale)
    {
        if (scale == m_scale)
            return;
        m_scale = scale;
        update();
    }

protected:
    void draw(QPainter *painter) override
    {
        if (m_scale == 1) {
            drawSource(painter);
            return;
        }
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        const QRectF r = sourceBoundingRect(Qt::LogicalCoordinates);
        const double x = (m_anchor & Qt::AlignLeft)    ? r.left()
                         : (m_anchor & Qt::AlignRight) ? r.right()
                                                       : r.center().x();
        const double y = (m_anchor & Qt::AlignTop)      ? r.top()
                         : (m_anchor & Qt::AlignBottom) ? r.bottom()
                                                        : r.center().y();
        painter->save();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->translate(x, y);
        painter->scale(m_scale, m_scale);
        painter->translate(-x, -y);
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }

private:
    Qt::Alignment m_anchor;
    double m_scale = 1;
};

// The grid's card, which the bloom scales with the emojis on it.
class GridCard : public QWidget {
public:
    using QWidget::QWidget;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
        p.fillPath(shape, Theme::card());
        p.setPen(QPen(Theme::line(), 1));
        p.drawPath(shape);
    }
};

} // namespace

// ---- The bar

MacMessageActions::MacMessageActions(ReactAction onReact, Action onQuote, Action onThread,
                                     std::function<bool()> picking, std::function<void(bool)> setPicking,
                                     std::optional<int> pinnedHover, QWidget *parent)
    : QWidget(parent), m_onReact(std::move(onReact)), m_onQuote(std::move(onQuote)), m_onThread(std::move(onThread)),
      m_picking(std::move(picking)), m_setPicking(std::move(setPicking)), m_pinnedHover(pinnedHover)
{
    setObjectName(QStringLiteral("messageActions"));
    setAccessibleName(QStringLiteral("Message actions"));
    const QStringList &quick = quickReactions();
    for (int i = 0; i < quick.size(); ++i) {
        const QString emoji = quick.at(i);
        auto *cell = new EmojiCell(
            emoji, [this, i] { return displayedScale(i); }, this);
        cell->onHover = [this, i](bool entered) { hover(i, entered); };
        connect(cell, &QAbstractButton::clicked, this, [this, emoji] {
            if (m_onReact)
                m_onReact(emoji);
        });
        m_quick.append(cell);
    }
    m_more = new ui::GlyphButton(ui::Glyph::more, QStringLiteral("More reactions"), this);
    connect(m_more, &QAbstractButton::clicked, this, [this] { setGridOpen(true); });
    if (m_onQuote || m_onThread) {
        m_divider = new QWidget(this);
        m_divider->setFixedSize(1, 16);
        m_divider->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    if (m_onQuote) {
        m_quote = new ui::GlyphButton(ui::Glyph::quote, QStringLiteral("Quote"), this);
        connect(m_quote, &QAbstractButton::clicked, this, [this] {
            if (m_onQuote)
                m_onQuote();
        });
    }
    if (m_onThread) {
        m_thread = new ui::GlyphButton(ui::Glyph::thread, QStringLiteral("Start thread"), this);
        connect(m_thread, &QAbstractButton::clicked, this, [this] {
            if (m_onThread)
                m_onThread();
        });
    }
    relayout();
    if (m_picking && m_picking())
        setGridOpen(true);
    connect(Motion::instance(), &Motion::reduceMotionChanged, this, [this] {
        // No frames will come: draw the sizes as they are meant to be.
        m_animating = false;
        Ticker::instance()->unsubscribe(this);
        for (QAbstractButton *b : std::as_const(m_quick))
            b->update();
    });
}

MacMessageActions::~MacMessageActions()
{
    Ticker::instance()->unsubscribe(this);
    if (m_grid) {
        m_grid->disconnect(this);
        delete m_grid.data();
    }
}

QSize MacMessageActions::sizeHint() const
{
    int w = 4 + cellWidth * int(m_quick.size()) + cellWidth;
    if (m_divider)
        w += 9;
    if (m_quote)
        w += cellWidth;
    if (m_thread)
        w += cellWidth;
    return {w + 4, barHeight + hitPadding};
}

void MacMessageActions::relayout()
{
    int x = 4;
    const int y = 2;
    for (QAbstractButton *b : std::as_const(m_quick)) {
        b->setGeometry(x, y, cellWidth, cellHeight);
        x += cellWidth;
    }
    m_more->setGeometry(x, y, cellWidth, cellHeight);
    x += cellWidth;
    if (m_divider) {
        m_divider->setGeometry(x + 4, (barHeight - 16) / 2, 1, 16);
        x += 9;
    }
    if (m_quote) {
        m_quote->setGeometry(x, y, cellWidth, cellHeight);
        x += cellWidth;
    }
    if (m_thread)
        m_thread->setGeometry(x, y, cellWidth, cellHeight);
    resize(sizeHint());
}

void MacMessageActions::hover(int index, bool entered)
{
    const std::optional<int> before = m_hovered;
    QList<double> from;
    for (int i = 0; i < m_quick.size(); ++i)
        from.append(displayedScale(i));
    if (entered)
        m_hovered = index;
    else if (m_hovered == index)
        m_hovered.reset();
    if (m_hovered == before)
        return;
    // The emojis spring from where they are drawn now to their new sizes.
    if (!Motion::instance()->reduceMotion()) {
        m_scaleFrom = from;
        m_hoverStart = Ticker::instance()->now();
        if (!m_animating) {
            m_animating = true;
            Ticker::instance()->subscribe(this, 60, [this](double now) { advance(now); });
        }
    }
    // The magnified emoji overlaps its neighbours.
    if (m_hovered && *m_hovered < m_quick.size())
        m_quick.at(*m_hovered)->raise();
    for (QAbstractButton *b : std::as_const(m_quick))
        b->update();
}

double MacMessageActions::reactionScale(int index) const
{
    if (Motion::instance()->reduceMotion())
        return 1;
    const std::optional<int> h = m_hovered ? m_hovered : m_pinnedHover;
    if (!h)
        return 1;
    if (index == *h)
        return 1.35;
    if (std::abs(index - *h) == 1)
        return 1.1;
    return 1;
}

double MacMessageActions::displayedScale(int index) const
{
    const double target = reactionScale(index);
    if (!m_animating || index < 0 || index >= m_scaleFrom.size())
        return target;
    static const Spring spring(hoverResponse, hoverDamping);
    const double p = spring.value(Ticker::instance()->now() - m_hoverStart);
    return m_scaleFrom.at(index) + (target - m_scaleFrom.at(index)) * p;
}

void MacMessageActions::advance(double now)
{
    static const Spring spring(hoverResponse, hoverDamping);
    if (!m_animating)
        return;
    if (now - m_hoverStart >= spring.settlingDuration() || Motion::instance()->reduceMotion()) {
        m_animating = false;
        Ticker::instance()->unsubscribe(this);
    }
    for (QAbstractButton *b : std::as_const(m_quick))
        b->update();
}

void MacMessageActions::setGridOpen(bool open)
{
    if (!open) {
        if (m_grid)
            m_grid->close();
        return;
    }
    if (!m_grid) {
        m_grid = new ReactionGrid([this](const QString &emoji) {
            // Close first, then react.
            setGridOpen(false);
            if (m_onReact)
                m_onReact(emoji);
        });
        m_grid->setAttribute(Qt::WA_DeleteOnClose);
        m_grid->setOpener(m_more);
        connect(m_grid, &ReactionGrid::closed, this, [this] {
            if (m_setPicking)
                m_setPicking(false);
        });
    }
    if (m_setPicking)
        m_setPicking(true);
    // Under the button, its arrow edge at the bottom: the grid opens above the bar.
    const QSize size = m_grid->sizeHint();
    const QPoint anchor = m_more->mapToGlobal(QPoint(m_more->width() / 2, 0));
    m_grid->resize(size);
    m_grid->move(anchor.x() - size.width() / 2, anchor.y() - size.height() - 6);
    m_grid->show();
}

void MacMessageActions::detach()
{
    m_onReact = {};
    m_onQuote = {};
    m_onThread = {};
    m_picking = {};
    m_setPicking = {};
    if (m_grid) {
        m_grid->disconnect(this);
        m_grid->close();
    }
}

void MacMessageActions::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    const QRectF r = QRectF(0, 0, width(), barHeight).adjusted(0.5, 0.5, -0.5, -0.5);
    shape.addRoundedRect(r, r.height() / 2, r.height() / 2);
    ui::paintGlass(p, shape, ui::GlassLook::bar());
    if (m_divider) {
        p.setPen(QPen(Theme::line(), 1));
        const QRect d = m_divider->geometry();
        p.drawLine(d.center().x(), d.top(), d.center().x(), d.bottom());
    }
}

// ---- The grid

ReactionGrid::ReactionGrid(std::function<void(const QString &)> onPick, QWidget *parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("reactionGrid"));
    setAccessibleName(QStringLiteral("More reactions"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *card = new GridCard(this);
    outer->addWidget(card);
    auto *grid = new QGridLayout(card);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(4);
    const QStringList emojis = allReactions();
    for (int i = 0; i < emojis.size(); ++i) {
        const QString emoji = emojis.at(i);
        auto *cell = new EmojiCell(emoji, {}, card);
        cell->setFixedSize(30, cellHeight);
        connect(cell, &QAbstractButton::clicked, this, [onPick, emoji] { onPick(emoji); });
        grid->addWidget(cell, i / 6, i % 6);
        m_buttons.append(cell);
    }
    new MacBloom(this, Qt::AlignTop | Qt::AlignHCenter, card);
}

void ReactionGrid::paintEvent(QPaintEvent *)
{
    // The card draws itself, so that it grows with the bloom.
}

void ReactionGrid::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    emit closed();
}

void ReactionGrid::mousePressEvent(QMouseEvent *event)
{
    // The opener only opens: pressing it again keeps the grid, and the press goes no further (it
    // would reach the button once the grid had closed, and open a grid that is on its way out).
    const QPoint global = event->globalPosition().toPoint();
    if (!rect().contains(event->position().toPoint()) && m_opener && m_opener->isVisible()
        && m_opener->rect().contains(m_opener->mapFromGlobal(global))) {
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}

void ReactionGrid::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- Bloom

MacBloom::MacBloom(QWidget *target, Qt::Alignment anchor, QWidget *scaled)
    : QObject(target), m_target(target), m_scaled(scaled), m_anchor(anchor)
{
    m_scale = scaleWhenHidden(Motion::instance()->reduceMotion());
    if (scaled)
        scaled->setGraphicsEffect(new BloomEffect(anchor, scaled));
    apply();
    target->setWindowOpacity(0);
    // Shown on the next turn, once the window exists.
    QMetaObject::invokeMethod(this, &MacBloom::start, Qt::QueuedConnection);
}

MacBloom::~MacBloom()
{
    Ticker::instance()->unsubscribe(this);
}

void MacBloom::start()
{
    m_shown = true;
    m_start = Ticker::instance()->now();
    if (Motion::instance()->reduceMotion()) {
        // Full size; only the opacity changes, and no frames run: appear at once.
        m_scale = 1;
        m_opacity = 1;
        apply();
        if (m_target)
            m_target->setWindowOpacity(1);
        return;
    }
    Ticker::instance()->subscribe(this, 60, [this](double now) { advance(now); });
}

void MacBloom::apply()
{
    if (!m_scaled)
        return;
    if (m_scale == 1) {
        m_scaled->setGraphicsEffect(nullptr);
        return;
    }
    if (auto *effect = dynamic_cast<BloomEffect *>(m_scaled->graphicsEffect()))
        effect->setScale(m_scale);
}

void MacBloom::advance(double now)
{
    static const Spring spring(0.22, 0.85);
    const double t = now - m_start;
    const double v = std::min(1.0, spring.value(t));
    m_opacity = std::clamp(v, 0.0, 1.0);
    m_scale = 0.92 + 0.08 * spring.value(t);
    if (t >= spring.settlingDuration()) {
        m_scale = 1;
        m_opacity = 1;
        Ticker::instance()->unsubscribe(this);
    }
    apply();
    if (m_target)
        m_target->setWindowOpacity(m_opacity);
}
