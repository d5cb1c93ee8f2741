#include "chat/actionsbar.h"

#include "chat/chatui.h"
#include "ui/motion.h"
#include "ui/spring.h"
#include "ui/theme.h"
#include "ui/ticker.h"

#include <QGridLayout>
#include <QKeyEvent>
#include <QPainter>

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
        QStringLiteral("\U0001F64F"), QStringLiteral("\U0001F525"), QStringLiteral("\u2705"),
        QStringLiteral("\U0001F4AF"), QStringLiteral("\U0001F680"), QStringLiteral("\U0001F44F"),
        QStringLiteral("\U0001F914"), QStringLiteral("\U0001F605"), QStringLiteral("\U0001F60D"),
        QStringLiteral("\U0001F64C"), QStringLiteral("\U0001F44E"), QStringLiteral("\U0001F622"),
        QStringLiteral("\U0001F62E"), QStringLiteral("\U0001F91D"), QStringLiteral("\U0001F4A1"),
        QStringLiteral("\u2B50\uFE0F"), QStringLiteral("\u26A1\uFE0F"), QStringLiteral("\U0001F3AF"),
        QStringLiteral("\U0001F4CC"), QStringLiteral("\U0001FAE1"), QStringLiteral("\U0001F60E"),
        QStringLiteral("\U0001F92F"), QStringLiteral("\U0001F973"), QStringLiteral("\u274C"),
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

// One emoji in the bar's cell, drawn at 15 points times its scale about its bottom centre.
class EmojiCell : public QAbstractButton {
public:
    EmojiCell(const QString &emoji, std::function<double()> scale, QWidget *parent)
        : QAbstractButton(parent), m_emoji(emoji), m_scale(std::move(scale))
    {
        setAccessibleName(QStringLiteral("React ") + emoji);
        setToolTip(emoji);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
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
        p.setFont(f);
        const double s = m_scale ? m_scale() : 1.0;
        const QPointF anchor(width() / 2.0, height() - 4.0);
        p.translate(anchor);
        p.scale(s, s);
        p.translate(-anchor);
        p.setPen(Theme::ink());
        p.drawText(rect(), Qt::AlignCenter, m_emoji);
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
        auto *cell = new EmojiCell(emoji, [this, i] { return reactionScale(i); }, this);
        cell->onHover = [this, i](bool entered) { hover(i, entered); };
        connect(cell, &QAbstractButton::clicked, this, [this, emoji] {
            if (m_onReact)
                m_onReact(emoji);
        });
        m_quick.append(cell);
    }
    m_more = new chatui::GlyphButton(chatui::Glyph::more, QStringLiteral("More reactions"), this);
    connect(m_more, &QAbstractButton::clicked, this, [this] { setGridOpen(true); });
    if (m_onQuote || m_onThread) {
        m_divider = new QWidget(this);
        m_divider->setFixedSize(1, 16);
        m_divider->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    if (m_onQuote) {
        m_quote = new chatui::GlyphButton(chatui::Glyph::quote, QStringLiteral("Quote"), this);
        connect(m_quote, &QAbstractButton::clicked, this, [this] { m_onQuote(); });
    }
    if (m_onThread) {
        m_thread = new chatui::GlyphButton(chatui::Glyph::thread, QStringLiteral("Start thread"), this);
        connect(m_thread, &QAbstractButton::clicked, this, [this] { m_onThread(); });
    }
    relayout();
    if (m_picking && m_picking())
        setGridOpen(true);
}

MacMessageActions::~MacMessageActions()
{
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
    return {w + 4, 30};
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
        m_divider->setGeometry(x + 4, (30 - 16) / 2, 1, 16);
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
    if (entered)
        m_hovered = index;
    else if (m_hovered == index)
        m_hovered.reset();
    if (m_hovered == before)
        return;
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

void MacMessageActions::setGridOpen(bool open)
{
    if (!open) {
        if (m_grid)
            m_grid->close();
        return;
    }
    if (!m_grid) {
        m_grid = new MacReactionGrid([this](const QString &emoji) {
            // Close first, then react.
            setGridOpen(false);
            if (m_onReact)
                m_onReact(emoji);
        });
        m_grid->setAttribute(Qt::WA_DeleteOnClose);
        connect(m_grid, &MacReactionGrid::closed, this, [this] {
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

void MacMessageActions::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    shape.addRoundedRect(r, r.height() / 2, r.height() / 2);
    chatui::paintGlass(p, shape);
    if (m_divider) {
        p.setPen(QPen(Theme::line(), 1));
        const QRect d = m_divider->geometry();
        p.drawLine(d.center().x(), d.top(), d.center().x(), d.bottom());
    }
}

// ---- The grid

MacReactionGrid::MacReactionGrid(std::function<void(const QString &)> onPick, QWidget *parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("reactionGrid"));
    setAccessibleName(QStringLiteral("More reactions"));
    setAttribute(Qt::WA_TranslucentBackground);
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(10, 10, 10, 10);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(4);
    const QStringList emojis = allReactions();
    for (int i = 0; i < emojis.size(); ++i) {
        const QString emoji = emojis.at(i);
        auto *cell = new EmojiCell(emoji, {}, this);
        cell->setFixedSize(30, cellHeight);
        connect(cell, &QAbstractButton::clicked, this, [onPick, emoji] { onPick(emoji); });
        grid->addWidget(cell, i / 6, i % 6);
        m_buttons.append(cell);
    }
    auto *bloom = new MacBloom(this, Qt::AlignTop | Qt::AlignHCenter);
    Q_UNUSED(bloom);
}

void MacReactionGrid::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    QColor fill = Theme::card();
    p.fillPath(shape, fill);
    p.setPen(QPen(Theme::line(), 1));
    p.drawPath(shape);
}

void MacReactionGrid::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    emit closed();
}

void MacReactionGrid::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        close();
        return;
    }
    QWidget::keyPressEvent(event);
}

// ---- Bloom

MacBloom::MacBloom(QWidget *target, Qt::Alignment anchor) : QObject(target), m_target(target), m_anchor(anchor)
{
    m_scale = scaleWhenHidden(Motion::instance()->reduceMotion());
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
        if (m_target)
            m_target->setWindowOpacity(1);
        return;
    }
    Ticker::instance()->subscribe(this, 60, [this](double now) { advance(now); });
}

void MacBloom::advance(double now)
{
    static const Spring spring(0.22, 0.85);
    const double t = now - m_start;
    const double v = std::min(1.0, spring.value(t));
    m_opacity = std::clamp(v, 0.0, 1.0);
    m_scale = 0.92 + 0.08 * spring.value(t);
    if (m_target)
        m_target->setWindowOpacity(m_opacity);
    if (t >= spring.settlingDuration()) {
        m_scale = 1;
        m_opacity = 1;
        if (m_target)
            m_target->setWindowOpacity(1);
        Ticker::instance()->unsubscribe(this);
    }
}
