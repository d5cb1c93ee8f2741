#include "conversation/messagelist.h"

#include "conversation/decorations.h"
#include "conversation/optionchips.h"
#include "conversation/pendingsend.h"
#include "images/imageservice.h"
#include "mascot/botcharacter.h"
#include "ui/easing.h"
#include "ui/kit.h"
#include "ui/motion.h"
#include "ui/spring.h"
#include "ui/theme.h"
#include "ui/ticker.h"

#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QPainter>
#include <QScrollBar>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr double freshSeconds = 0.25;

const Spring &appearSpring()
{
    static const Spring spring(0.3, 0.85);
    return spring;
}

bool isSending(const Message &m)
{
    // A failed pending row was never stored: nothing can react to it or quote it either.
    return m.status == QLatin1String("sending") || m.id.startsWith(QLatin1String("pending-"));
}

void applyMotion(QWidget *w, const MessageList::RowMotion &motion)
{
    auto *effect = qobject_cast<RowEffect *>(w->graphicsEffect());
    if (motion.opacity >= 1 && motion.scale == 1) {
        if (effect)
            w->setGraphicsEffect(nullptr);
        return;
    }
    if (!effect) {
        effect = new RowEffect(w);
        w->setGraphicsEffect(effect);
    }
    effect->set(motion.opacity, motion.scale);
}

// Draws the flight of a picked chip over the rows.
class FlightLayer : public QWidget {
public:
    FlightLayer(std::function<void(QPainter &)> paint, QWidget *parent) : QWidget(parent), m_paint(std::move(paint))
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        m_paint(p);
    }

private:
    std::function<void(QPainter &)> m_paint;
};

// A sender line: the author's mascot (none for a person) and name, one element for screen readers.
class RowHeaderView : public QWidget {
public:
    RowHeaderView(const QString &name, const QString &color, const QString &shape, QWidget *parent)
        : QWidget(parent), m_color(color),
          m_mascot(shape.isEmpty() ? nullptr : new BotCharacter(shape, color, 20, 10, false, false, false, this)),
          m_name(new QLabel(name, this))
    {
        setAccessibleName(name);
        m_name->setTextFormat(Qt::PlainText);
        m_name->setFont(ui::font(ui::TextStyle::footnote, QFont::Bold));
        if (m_mascot) {
            m_mascot->setAccessibleName(QString());
            m_mascot->setGeometry(0, 0, 20, 20);
        }
        colour();
        connect(Theme::instance(), &Theme::sideChanged, this, [this] { colour(); });
    }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        const int h = m_name->sizeHint().height();
        const int x = m_mascot ? 26 : 0;
        m_name->setGeometry(x, (20 - h) / 2, std::max(0, width() - x), h);
    }

private:
    void colour()
    {
        QPalette p = m_name->palette();
        p.setColor(QPalette::WindowText, BotCharacter::displayColor(m_color, Theme::side() == Theme::Side::Dark));
        m_name->setPalette(p);
    }
    QString m_color;
    BotCharacter *m_mascot;
    QLabel *m_name;
};

QWidget *makeRowHeader(const QString &name, const QString &color, const QString &shape, QWidget *parent)
{
    return new RowHeaderView(name, color, shape, parent);
}

QRectF lerp(const QRectF &a, const QRectF &b, double t)
{
    return {a.x() + (b.x() - a.x()) * t, a.y() + (b.y() - a.y()) * t, a.width() + (b.width() - a.width()) * t,
            a.height() + (b.height() - a.height()) * t};
}

} // namespace

// ---- List -------------------------------------------------------------------------------------------

MessageList::MessageList(ImageService *images, QWidget *parent) : QAbstractScrollArea(parent), m_images(images)
{
    setObjectName(QStringLiteral("messageList"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The area's own bar keeps the position but never shows: the thin bar is drawn over the
    // messages instead, so the column neither narrows nor moves when it comes and goes.
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAccessibleName(QStringLiteral("Messages"));
    viewport()->setAutoFillBackground(false);
    setAccessibleName(QStringLiteral("Messages"));
    // Reached by Tab; a click on a row or its reactions leaves the typing in the composer.
    setFocusPolicy(Qt::TabFocus);
    verticalScrollBar()->setSingleStep(40);
    m_scrollBar = new ScrollBar(this);
    m_scrollBar->setSingleStep(40);
    m_scrollBar->hide();
    QScrollBar *position = verticalScrollBar();
    connect(position, &QAbstractSlider::rangeChanged, m_scrollBar, [this](int min, int max) {
        m_scrollBar->setRange(min, max);
        m_scrollBar->setVisible(max > min);
    });
    connect(position, &QAbstractSlider::valueChanged, m_scrollBar, &QAbstractSlider::setValue);
    connect(m_scrollBar, &QAbstractSlider::valueChanged, position, &QAbstractSlider::setValue);
    m_placeholder = new MacOlderSkeleton(viewport());
    m_placeholder->hide();
    m_flightLayer = new FlightLayer([this](QPainter &p) { paintFlight(p); }, viewport());
    m_flightLayer->hide();
    // Chips picked inside the list fly to the message their pick becomes.
    new PickSpace(viewport(), [this](const QString &matchId, const QPixmap &look, const QRect &frame) {
        takeOff(matchId, look, frame);
    });
    connect(Theme::instance(), &Theme::sideChanged, viewport(), qOverload<>(&QWidget::update));
    connect(Motion::instance(), &Motion::reduceMotionChanged, this, &MessageList::reduceMotionChanged);
}

// ---- Row effect -------------------------------------------------------------------------------------

RowEffect::RowEffect(QObject *parent) : QGraphicsEffect(parent) {}

void RowEffect::set(double opacity, double scale)
{
    if (opacity == m_opacity && scale == m_scale)
        return;
    m_opacity = opacity;
    m_scale = scale;
    update();
}

void RowEffect::draw(QPainter *painter)
{
    if (m_opacity >= 1 && m_scale == 1) {
        drawSource(painter);
        return;
    }
    if (m_opacity <= 0)
        return;
    QPoint offset;
    const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
    if (pixmap.isNull())
        return;
    painter->save();
    painter->setOpacity(painter->opacity() * m_opacity);
    if (m_scale != 1) {
        const QRectF source = sourceBoundingRect(Qt::LogicalCoordinates);
        const QPointF anchor = QGuiApplication::layoutDirection() == Qt::RightToLeft ? source.bottomLeft()
                                                                                     : source.bottomRight();
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->translate(anchor);
        painter->scale(m_scale, m_scale);
        painter->translate(-anchor);
    }
    painter->drawPixmap(offset, pixmap);
    painter->restore();
}

MessageList::~MessageList()
{
    Ticker::instance()->unsubscribe(this);
}

// ---- Inputs ---------------------------------------------------------------------------------------

void MessageList::setRows(const QList<Message> &rows)
{
    const Anchor anchor = captureAnchor();
    // The column animates a change at its end: the rows it moves slide from where they are drawn.
    const bool animated = m_animateInserts && !Motion::instance()->reduceMotion() && isVisible();
    const QHash<QString, double> drawn = animated ? drawnTops() : QHash<QString, double>();
    const std::optional<QString> firstBefore = m_rows.empty() ? std::nullopt : std::optional(keyOf(m_rows.front()));
    const std::optional<QString> lastBefore = m_rows.empty() ? std::nullopt : std::optional(keyOf(m_rows.back()));
    const bool emptyBefore = m_rows.empty();

    m_chosenCache.trim(rows.size());
    std::vector<Row> next;
    next.reserve(size_t(rows.size()));
    const qsizetype oldCount = qsizetype(m_rows.size());
    // The old rows still stand at the start in their order: the common case of a page or a reply
    // appended, or a row changed in place. The index then only needs the new keys.
    bool samePrefix = true;
    // The first row that moved or changed height: the tops above it stand.
    qsizetype firstMoved = std::min(oldCount, rows.size());
    // Which rows are new matters only to rows entering and to a chip waiting for its message.
    const bool wantAdded = (m_animateInserts && !Motion::instance()->reduceMotion()) || awaitsFlight();
    QSet<QString> added;
    const int lineChars = estimateLineChars();
    int prevOld = -1;
    bool prevChanged = false;
    for (qsizetype i = 0; i < rows.size(); ++i) {
        const Message &m = rows.at(i);
        // Past the end of an unbroken old run every old key is placed already: a new row, found
        // without its key.
        int old = -1;
        if (!samePrefix || i < oldCount) {
            const QString &key = m.clientId ? *m.clientId : m.id;
            if (samePrefix && keyOf(m_rows[size_t(i)]) == key)
                old = int(i);
            else
                old = indexOf(key);
        }
        if (i < oldCount && old != i)
            samePrefix = false;
        Row row;
        bool changed = true;
        if (old >= 0) {
            row = m_rows[size_t(old)];
            changed = !sameMessage(*row.message, m);
            // A sender line depends on the row and the one above it: one that may have come or
            // gone is decided again when the row is next measured.
            if (changed || (i == 0 ? old != 0 : prevChanged || prevOld != old - 1))
                row.measured = false;
        } else {
            if (wantAdded)
                added.insert(rowKey(m));
            // Without its sender line: which rows have one is worked out as they are measured.
            row.height = estimate(m, lineChars);
        }
        prevOld = old;
        prevChanged = changed;
        if (i < firstMoved && (old != i || row.height != m_rows[size_t(i)].height))
            firstMoved = i;
        // Into the shared copy kept below, which nothing writes to, so the address holds.
        row.message = &m;
        next.push_back(row);
    }
    topsChangedFrom(int(firstMoved));
    const bool sameKeys = samePrefix && oldCount == rows.size();
    m_rows = std::move(next);
    m_messages = rows;
    if (!sameKeys) {
        if (samePrefix && oldCount > 0 && oldCount <= rows.size() && !m_indexStale) {
            m_index.reserve(qsizetype(m_rows.size()));
            for (size_t i = size_t(oldCount); i < m_rows.size(); ++i)
                m_index.insert(keyOf(m_rows[i]), int(i));
        } else {
            // Built when first asked for: opening a long thread needs no lookup by key.
            m_index.clear();
            m_indexStale = true;
        }
        // Rows that are new at the end enter once the list animates its changes. Under reduce
        // motion no frames run, so they are simply there.
        if (m_animateInserts && !Motion::instance()->reduceMotion()) {
            const double now = Ticker::instance()->now();
            for (const QString &key : std::as_const(added))
                m_appearing.insert(key, now);
        }
    }
    // Bubbles of rows that went away go with them; the others take their row. Rows that kept
    // their place keep the index they were built at.
    for (auto it = m_bubbles.begin(); it != m_bubbles.end();) {
        const int i = builtIndex(it.key());
        if (i < 0) {
            delete it.value();
            it = m_bubbles.erase(it);
        } else {
            configure(it.value(), i);
            ++it;
        }
    }

    relayout(anchor);

    const std::optional<QString> firstAfter = m_rows.empty() ? std::nullopt : std::optional(keyOf(m_rows.front()));
    const std::optional<QString> lastAfter = m_rows.empty() ? std::nullopt : std::optional(keyOf(m_rows.back()));
    if (firstAfter != firstBefore)
        firstKeyChanged(firstBefore, firstAfter);
    if (lastAfter != lastBefore)
        lastKeyChanged(lastAfter);
    if (m_rows.empty() != emptyBefore)
        emptinessChanged();
    else if (animated && lastAfter != lastBefore)
        slideFrom(drawn);
    m_wasEmpty = m_rows.empty();
    if (!added.isEmpty())
        land(added);
    if (!m_appearing.isEmpty())
        startTicking();
}

void MessageList::setRowHeaders(const RowHeaders &headers)
{
    m_headers = headers;
    // Which rows have a line is decided again as they are measured.
    for (Row &row : m_rows)
        row.measured = false;
    // Another rule may draw other lines: they are built again when next placed.
    for (auto h = m_headerViews.begin(); h != m_headerViews.end();) {
        delete h->view;
        h = m_headerViews.erase(h);
    }
    scheduleLayout();
}

bool MessageList::headerAt(const QList<Message> &rows, qsizetype index) const
{
    return m_headers.has && m_headers.make && m_headers.has(rows, index);
}

void MessageList::setUserFill(const std::optional<QColor> &fill)
{
    if (fill == m_userFill)
        return;
    m_userFill = fill;
    for (MacBubble *b : std::as_const(m_bubbles))
        b->setUserFill(fill);
    viewport()->update();
}

void MessageList::placeHeader(int index, int x, int y, int width)
{
    const Row &row = m_rows[size_t(index)];
    if (!row.header)
        return;
    // Worked out each time the row is placed, so a sender's new name or look shows at once.
    RowHeader header = m_headers.make(m_messages, index);
    HeaderView &built = m_headerViews[keyOf(row)];
    if (!built.view || built.header != header) {
        delete built.view;
        built.view = makeRowHeader(header.name, header.color, header.shape, viewport());
        built.header = std::move(header);
        built.view->show();
    }
    built.view->setGeometry(x, y, width, headerHeight - 6);
}

void MessageList::setColor(const QString &color)
{
    if (color == m_color)
        return;
    m_color = color;
    for (MacBubble *b : std::as_const(m_bubbles))
        b->setColor(color);
    scheduleLayout();
}

void MessageList::setName(const QString &name)
{
    if (name == m_name)
        return;
    m_name = name;
    for (MacBubble *b : std::as_const(m_bubbles))
        b->setQuotedBot(name);
    scheduleLayout();
}

void MessageList::setMyID(const QString &id)
{
    if (id == m_myID)
        return;
    m_myID = id;
    for (MacBubble *b : std::as_const(m_bubbles)) {
        b->setMyID(id);
        if (m_ownByUserId)
            b->setOwn(isOwn(b->message()));
    }
    // Whose rows are whose decides the sender lines too.
    if (m_ownByUserId)
        for (Row &row : m_rows)
            row.measured = false;
    scheduleLayout();
}

void MessageList::setOwnByUserId(bool on)
{
    if (on == m_ownByUserId)
        return;
    m_ownByUserId = on;
    for (MacBubble *b : std::as_const(m_bubbles))
        b->setOwn(on ? std::optional(isOwn(b->message())) : std::nullopt);
    for (Row &row : m_rows)
        row.measured = false;
    scheduleLayout();
}

bool MessageList::isOwn(const Message &message) const
{
    return m_ownByUserId ? isOwnMessage(message, m_myID) : isUserMessage(message);
}

void MessageList::setHasMore(bool hasMore)
{
    if (hasMore == m_hasMore)
        return;
    const Anchor anchor = captureAnchor();
    m_hasMore = hasMore;
    relayout(anchor);
}

void MessageList::setLoadingOlder(bool loading)
{
    if (loading == m_loadingOlder)
        return;
    m_loadingOlder = loading;
    m_placeholder->setLoading(loading);
    if (loading) {
        m_holdBottom = true;
    } else {
        QTimer::singleShot(0, this, [this] {
            if (!m_loadingOlder)
                m_holdBottom = false;
        });
    }
}

void MessageList::setActions(const Actions &actions)
{
    const Anchor anchor = captureAnchor();
    m_actions = actions;
    for (auto it = m_bubbles.begin(); it != m_bubbles.end(); ++it)
        configure(it.value(), builtIndex(it.key()));
    relayout(anchor);
}

void MessageList::setFooter(QWidget *footer)
{
    if (footer == m_footer)
        return;
    const Anchor anchor = captureAnchor();
    if (m_footer)
        m_footer->deleteLater();
    m_footer = footer;
    if (footer) {
        footer->setParent(viewport());
        footer->show();
    }
    relayout(anchor);
}

void MessageList::setInsets(int top, int bottom)
{
    if (top == m_topInset && bottom == m_bottomInset)
        return;
    const Anchor anchor = captureAnchor();
    m_topInset = top;
    m_bottomInset = bottom;
    placeScrollBar();
    relayout(anchor);
}

void MessageList::placeScrollBar()
{
    // Over the messages' right edge, between the bars that float over the list.
    const QRect area = viewport()->geometry();
    int top = area.top() + m_topInset;
    int bottom = area.bottom() - m_bottomInset;
    if (bottom - top < 4 * ScrollBar::thickness) {
        top = area.top();
        bottom = area.bottom();
    }
    const int w = ScrollBar::thickness;
    m_scrollBar->setGeometry(area.right() + 1 - w, top, w, bottom - top + 1);
    m_scrollBar->raise();
}

// ---- Geometry -------------------------------------------------------------------------------------

int MessageList::columnWidth() const
{
    return std::max(120, std::min(columnMax, viewport()->width() - 2 * columnPadding));
}

int MessageList::columnLeft() const
{
    return std::max(0, (viewport()->width() - columnWidth()) / 2);
}

int MessageList::estimateLineChars() const
{
    return std::max(20, (columnWidth() - 80 - 28) / 7);
}

int MessageList::estimate(const Message &m, int lineChars) const
{
    if (m.kind == QLatin1String("event"))
        return 18;
    // Cheap and independent of the text's layout: a guess that measuring replaces.
    const int lines = 1 + int(m.content.size() / lineChars);
    int h = 20 + 18 * std::min(lines, 400);
    if (m.reactions && !m.reactions->isEmpty())
        h += 28;
    if (m.replyToPreview)
        h += 34;
    if (m.status == QLatin1String("sending"))
        h += 12;
    return h;
}

bool MessageList::showsPlaceholder() const
{
    return m_hasMore && m_actions.onLoadOlder;
}

int MessageList::placeholderHeight() const
{
    return MacOlderSkeleton::totalHeight;
}

void MessageList::computeOffsets()
{
    const int n = int(m_rows.size());
    int start = m_topInset;
    if (showsPlaceholder())
        start += placeholderHeight() + spacing;
    // Rows above the first that changed keep their tops, unless everything moved.
    int from = std::min(m_topsFrom, n);
    if (start != m_topsStart)
        from = 0;
    m_tops.resize(size_t(n));
    for (int i = from; i < n; ++i)
        m_tops[size_t(i)] = i == 0 ? start : m_tops[size_t(i) - 1] + m_rows[size_t(i) - 1].height + spacing;
    m_topsFrom = n;
    m_topsStart = start;
    // Below the last row; without rows, where the first would go.
    int y = n > 0 ? m_tops.back() + m_rows.back().height : (showsPlaceholder() ? start - spacing : start);
    const bool first = n == 0 && !showsPlaceholder();
    m_rowsTop = n > 0 ? m_tops[0] : y;
    m_footerHeight = 0;
    if (m_footer) {
        const int w = columnWidth();
        const int fh = m_footer->hasHeightForWidth() ? m_footer->heightForWidth(w) : m_footer->sizeHint().height();
        m_footerHeight = fh;
        if (fh > 0) {
            if (!first)
                y += spacing;
            y += fh;
        }
    }
    m_contentHeight = y + m_bottomInset;
}

QRect MessageList::rowRect(const QString &key) const
{
    const int i = indexOf(key);
    if (i < 0 || size_t(i) >= m_tops.size())
        return {};
    return {columnLeft(), rowTop(i), columnWidth(), m_rows[size_t(i)].height};
}

int MessageList::indexOf(const QString &key) const
{
    // The newest row, which the list scrolls to, is found without indexing a long thread.
    if (!m_rows.empty() && keyOf(m_rows.back()) == key)
        return int(m_rows.size()) - 1;
    if (m_indexStale) {
        m_index.clear();
        m_index.reserve(qsizetype(m_rows.size()));
        for (size_t i = 0; i < m_rows.size(); ++i)
            m_index.insert(keyOf(m_rows[i]), int(i));
        m_indexStale = false;
    }
    return m_index.value(key, -1);
}

int MessageList::builtIndex(const QString &key) const
{
    const int i = m_builtAt.value(key, -1);
    if (i >= 0 && size_t(i) < m_rows.size() && keyOf(m_rows[size_t(i)]) == key)
        return i;
    return indexOf(key);
}

bool MessageList::isMeasured(const QString &key) const
{
    const int i = indexOf(key);
    return i >= 0 && m_rows[size_t(i)].measured;
}

int MessageList::scrollValue() const
{
    return verticalScrollBar()->value();
}

int MessageList::distanceFromEnd() const
{
    return m_contentHeight - (scrollValue() + viewport()->height());
}

int MessageList::distanceClass() const
{
    const int d = distanceFromEnd();
    return d < nearEnd ? 0 : (d < farFromEnd ? 1 : 2);
}

MessageList::Anchor MessageList::captureAnchor() const
{
    Anchor a;
    if (m_atBottom || m_holdBottom) {
        a.bottom = true;
        // Measured against the viewport the list was laid out for: by the time a resize reaches
        // us the viewport has its new height already, and a shrunk one would read as scrolled
        // up by the difference, leaving the newest rows under the composer.
        const int vh = m_laidOutHeight >= 0 ? m_laidOutHeight : viewport()->height();
        a.fromEnd = std::max(0, m_contentHeight - (scrollValue() + vh));
        return a;
    }
    a.bottom = false;
    const int sv = scrollValue();
    // The first row that reaches into the view keeps its place.
    const auto it = std::upper_bound(m_tops.cbegin(), m_tops.cend(), sv);
    int i = int(it - m_tops.cbegin()) - 1;
    if (i < 0)
        i = 0;
    if (size_t(i) < m_rows.size()) {
        a.key = keyOf(m_rows[size_t(i)]);
        a.delta = rowTop(i) - sv;
    }
    return a;
}

void MessageList::relayout()
{
    relayout(captureAnchor());
}

void MessageList::scheduleLayout()
{
    if (m_layoutScheduled)
        return;
    m_layoutScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_layoutScheduled = false;
        relayout();
    });
}

void MessageList::remeasure()
{
    // A row or the footer asked for another height after it was measured.
    if (m_inLayout)
        return;
    const int w = columnWidth();
    bool changed = false;
    for (auto it = m_bubbles.cbegin(); it != m_bubbles.cend(); ++it) {
        const int i = builtIndex(it.key());
        if (i < 0)
            continue;
        Row &row = m_rows[size_t(i)];
        if (row.measured && it.value()->heightForWidth(w) + headerOf(row) != row.height) {
            row.measured = false;
            changed = true;
        }
    }
    if (m_footer && !changed) {
        const int fh = m_footer->hasHeightForWidth() ? m_footer->heightForWidth(w) : m_footer->sizeHint().height();
        changed = fh != m_footerHeight;
    }
    if (changed)
        relayout();
}

void MessageList::flush()
{
    m_layoutScheduled = false;
    relayout();
}

void MessageList::relayout(const Anchor &anchor)
{
    if (m_inLayout)
        return;
    m_inLayout = true;
    if (viewport()->width() != m_lastWidth) {
        // Another width: every row is measured again when it is next seen.
        m_lastWidth = viewport()->width();
        for (Row &row : m_rows)
            row.measured = false;
    }
    for (int pass = 0; pass < 6; ++pass) {
        computeOffsets();
        const int vh = viewport()->height();
        int value = scrollValue();
        if (m_scrollAnim) {
            // The animation owns the position.
        } else if (anchor.bottom) {
            value = m_contentHeight - vh - anchor.fromEnd;
        } else if (const int i = builtIndex(anchor.key); i >= 0) {
            value = rowTop(i) - anchor.delta;
        }
        applyScroll(value);
        // Measuring the rows now in view may change their heights; place them again if so.
        const bool stable = [&] {
            const int w = columnWidth();
            const int sv = scrollValue();
            const int from = sv - overscan;
            const int to = sv + vh + overscan;
            bool same = true;
            auto it = std::upper_bound(m_tops.cbegin(), m_tops.cend(), from);
            int i = std::max(0, int(it - m_tops.cbegin()) - 1);
            for (; size_t(i) < m_rows.size() && rowTop(i) <= to; ++i) {
                Row &row = m_rows[size_t(i)];
                if (rowTop(i) + row.height < from)
                    continue;
                MacBubble *b = m_bubbles.value(keyOf(row));
                if (!b)
                    b = makeBubble(i);
                if (!row.measured) {
                    row.header = headerAt(m_messages, i);
                    const int h = b->heightForWidth(w) + headerOf(row);
                    row.measured = true;
                    if (h != row.height) {
                        row.height = h;
                        topsChangedFrom(i + 1);
                        same = false;
                    }
                }
            }
            return same;
        }();
        if (stable)
            break;
    }
    materialise();
    m_inLayout = false;
    updateDistance();
    checkPlaceholder();
}

void MessageList::applyScroll(int value)
{
    QScrollBar *bar = verticalScrollBar();
    const int vh = viewport()->height();
    const int max = std::max(0, m_contentHeight - vh);
    m_laidOutHeight = vh;
    m_settingScroll = true;
    bar->setPageStep(vh);
    m_scrollBar->setPageStep(vh);
    bar->setRange(0, max);
    bar->setValue(std::clamp(value, 0, max));
    m_settingScroll = false;
}

MacBubble *MessageList::makeBubble(int index)
{
    const Row &row = m_rows[size_t(index)];
    const std::optional<QString> chosen = chosenAt(index);
    auto *bubble = new MacBubble(*row.message, m_color, m_images, viewport());
    bubble->setUserFill(m_userFill);
    bubble->setQuotedBot(m_name);
    bubble->setMyID(m_myID);
    if (m_ownByUserId)
        bubble->setOwn(isOwn(*row.message));
    bubble->setChosen(chosen);
    bubble->setActions(actionsFor(row, chosen.has_value()));
    m_bubbles.insert(keyOf(row), bubble);
    // Its width before it shows: its parts are laid out once, at the column's width.
    bubble->resize(columnWidth(), std::max(1, row.height));
    bubble->show();
    return bubble;
}

MacBubble::Actions MessageList::actionsFor(const Row &row, bool chosen) const
{
    MacBubble::Actions a;
    const QString key = keyOf(row);
    const Message &m = *row.message;
    if (m_actions.onPick && !isUserMessage(m) && !chosen)
        a.onPick = [this](const QString &choice) {
            if (m_actions.onPick)
                m_actions.onPick(choice);
        };
    // Bound to the row's key, so a later version of the message is the one acted on.
    const auto current = [this, key]() -> std::optional<Message> {
        const int i = indexOf(key);
        return i < 0 ? std::nullopt : std::optional(*m_rows[size_t(i)].message);
    };
    if (isFailedSend(m)) {
        if (m_actions.onRestore)
            a.onRestore = [this, current] {
                if (const auto now = current(); now && m_actions.onRestore)
                    m_actions.onRestore(*now);
            };
        if (m_actions.onDismiss)
            a.onDismiss = [this, current] {
                if (const auto now = current(); now && m_actions.onDismiss)
                    m_actions.onDismiss(*now);
            };
    }
    if (isSending(m))
        return a;
    if (m_actions.onReact)
        a.onReact = [this, current](const QString &emoji) {
            if (const auto now = current(); now && m_actions.onReact)
                m_actions.onReact(*now, emoji);
        };
    if (m_actions.onQuote)
        a.onQuote = [this, current] {
            if (const auto now = current(); now && m_actions.onQuote)
                m_actions.onQuote(*now);
        };
    if (m_actions.onThread)
        a.onThread = [this, current] {
            if (const auto now = current(); now && m_actions.onThread)
                m_actions.onThread(*now);
        };
    return a;
}

void MessageList::configure(MacBubble *bubble, int index)
{
    const Row &row = m_rows[size_t(index)];
    const std::optional<QString> chosen = chosenAt(index);
    bubble->setMessage(*row.message);
    if (m_ownByUserId)
        bubble->setOwn(isOwn(*row.message));
    bubble->setChosen(chosen);
    const MacBubble::Actions want = actionsFor(row, chosen.has_value());
    const MacBubble::Actions &have = bubble->actions();
    if (bool(want.onPick) != bool(have.onPick) || bool(want.onReact) != bool(have.onReact)
        || bool(want.onQuote) != bool(have.onQuote) || bool(want.onThread) != bool(have.onThread)
        || bool(want.onRestore) != bool(have.onRestore) || bool(want.onDismiss) != bool(have.onDismiss))
        bubble->setActions(want);
}

const QString &MessageList::keyOf(const Row &row)
{
    // As rowKey, without a copy.
    return row.message->clientId ? *row.message->clientId : row.message->id;
}

std::optional<QString> MessageList::chosenAt(int index) const
{
    return m_chosenCache.chosenAt(m_messages, index);
}

void MessageList::materialise()
{
    const int w = columnWidth();
    const int x = columnLeft();
    const int sv = scrollValue();
    const int vh = viewport()->height();
    const double now = Ticker::instance()->now();
    // A row sliding from far away is still drawn where it slides.
    double reach = 0;
    for (auto slide = m_slides.cbegin(); slide != m_slides.cend(); ++slide)
        reach = std::max(reach, std::abs(slideAt(slide.key(), now)));
    const int from = sv - overscan - int(std::ceil(reach));
    const int to = sv + vh + overscan + int(std::ceil(reach));

    // The built rows by key, with their index: no lookup in the whole thread.
    QHash<QString, int> keep;
    keep.reserve(m_bubbles.size() + 8);
    auto it = std::upper_bound(m_tops.cbegin(), m_tops.cend(), from);
    int i = std::max(0, int(it - m_tops.cbegin()) - 1);
    for (; size_t(i) < m_rows.size() && rowTop(i) <= to; ++i) {
        const Row &row = m_rows[size_t(i)];
        if (rowTop(i) + row.height < from)
            continue;
        MacBubble *b = m_bubbles.value(keyOf(row));
        if (!b)
            b = makeBubble(i);
        keep.insert(keyOf(row), i);
        const RowMotion motion = motionAt(row, now);
        applyMotion(b, motion);
        const int head = headerOf(row);
        b->setGeometry(x, rowTop(i) - sv + motion.dy + head, w, row.height - head);
        placeHeader(i, x, rowTop(i) - sv + motion.dy, w);
        // The bubble a chip flies into waits hidden until the chip lands.
        if (QWidget *body = b->body()) {
            RowMotion hidden;
            hidden.opacity = isFlying() && m_flight->key == keyOf(row) ? 0.0 : 1.0;
            applyMotion(body, hidden);
        }
    }
    for (auto b = m_bubbles.begin(); b != m_bubbles.end();) {
        if (!keep.contains(b.key())) {
            delete b.value();
            b = m_bubbles.erase(b);
        } else {
            ++b;
        }
    }
    for (auto h = m_headerViews.begin(); h != m_headerViews.end();) {
        const auto row = keep.constFind(h.key());
        if (row == keep.constEnd() || !m_rows[size_t(*row)].header) {
            delete h->view;
            h = m_headerViews.erase(h);
        } else {
            ++h;
        }
    }
    m_builtAt = std::move(keep);
    if (showsPlaceholder()) {
        m_placeholder->setGeometry(x, m_topInset - sv, w, placeholderHeight());
        m_placeholder->show();
    } else {
        m_placeholder->hide();
    }
    if (m_footer) {
        const int fh = m_footer->hasHeightForWidth() ? m_footer->heightForWidth(w) : m_footer->sizeHint().height();
        const int top = m_contentHeight - m_bottomInset - fh;
        m_footer->setGeometry(x, top - sv, w, std::max(0, fh));
    }
    if (isFlying()) {
        m_flightLayer->setGeometry(viewport()->rect());
        m_flightLayer->show();
        m_flightLayer->raise();
        m_flightLayer->update();
    } else {
        m_flightLayer->hide();
    }
    syncHover();
    viewport()->update();
}

void MessageList::syncHover()
{
    // Rows move under a resting pointer when the list scrolls or grows, and the pointer's enter
    // and leave come only with its next move: follow the rows here, while it rests on the list.
    if (m_bubbles.isEmpty())
        return;
    if (!viewport()->underMouse()) {
        dropHover();
        return;
    }
    const QPoint pointer = QCursor::pos();
    for (MacBubble *b : std::as_const(m_bubbles)) {
        const bool over = b->isVisible() && b->rect().contains(b->mapFromGlobal(pointer));
        if (over != b->hovering())
            b->setHovering(over);
        if (b->barHovering()) {
            const QWidget *bar = b->actionBar();
            if (!bar || !bar->isVisible() || !bar->rect().contains(bar->mapFromGlobal(pointer)))
                b->setBarHovering(false);
        }
    }
}

void MessageList::dropHover()
{
    // A row hovered because it moved under the pointer never saw the pointer enter, so it sees no
    // leave either when the pointer goes: the list lets go of every row's hover itself.
    for (MacBubble *b : std::as_const(m_bubbles)) {
        if (b->hovering())
            b->setHovering(false);
        if (b->barHovering())
            b->setBarHovering(false);
    }
}

// ---- Scrolling --------------------------------------------------------------------------------------

int MessageList::targetFor(const QString &key, Edge edge) const
{
    const int i = indexOf(key);
    if (i < 0 || size_t(i) >= m_tops.size())
        return scrollValue();
    const int vh = viewport()->height();
    if (edge == Edge::top)
        return rowTop(i) - m_topInset;
    return rowTop(i) + m_rows[size_t(i)].height + m_bottomInset - vh;
}

void MessageList::scrollToKey(const QString &key, Edge edge, bool animated, double response, double damping)
{
    if (indexOf(key) < 0)
        return;
    if (!animated || Motion::instance()->reduceMotion()) {
        m_scrollAnim.reset();
        const int target = targetFor(key, edge);
        applyScroll(target);
        // Keep the row where it was put while the rows around it are measured.
        Anchor a;
        a.bottom = false;
        a.key = key;
        a.delta = rowTop(indexOf(key)) - scrollValue();
        relayout(a);
        return;
    }
    ScrollAnimation anim;
    anim.key = key;
    anim.edge = edge;
    anim.from = scrollValue();
    anim.start = Ticker::instance()->now();
    anim.response = response;
    anim.damping = damping;
    m_scrollAnim = anim;
    startTicking();
}

void MessageList::scrollToEnd()
{
    if (m_rows.empty())
        return;
    scrollToKey(keyOf(m_rows.back()), Edge::bottom, true, 0.35, 1.0);
}

void MessageList::setScrollValue(int value)
{
    m_scrollAnim.reset();
    verticalScrollBar()->setValue(value);
}

void MessageList::scrollContentsBy(int, int)
{
    if (m_settingScroll || m_inLayout)
        return;
    // The user moved the list: it is no longer where an animation would take it.
    m_scrollAnim.reset();
    Anchor a;
    a.bottom = false;
    const int sv = scrollValue();
    const auto it = std::upper_bound(m_tops.cbegin(), m_tops.cend(), sv);
    const int i = std::max(0, int(it - m_tops.cbegin()) - 1);
    if (size_t(i) < m_rows.size()) {
        a.key = keyOf(m_rows[size_t(i)]);
        a.delta = rowTop(i) - sv;
    }
    relayout(a);
}

void MessageList::updateDistance()
{
    const int cls = distanceClass();
    if (cls == m_class)
        return;
    m_class = cls;
    m_atBottom = cls == 0;
    m_far = cls == 2;
    if (cls == 0 && m_unseen)
        setUnseen(false);
    emit scrollStateChanged();
}

void MessageList::setUnseen(bool unseen)
{
    if (unseen == m_unseen)
        return;
    m_unseen = unseen;
    emit unseenChanged(unseen);
    emit scrollStateChanged();
}

void MessageList::checkPlaceholder()
{
    if (!showsPlaceholder() || m_rows.empty())
        return;
    const int sv = scrollValue();
    const int top = m_topInset;
    const int bottom = top + placeholderHeight();
    const int visible = std::min(bottom, sv + viewport()->height()) - std::max(top, sv);
    if (visible * 10 < placeholderHeight()) {
        // Out of view again, with no page on its way: the next time it comes into view asks
        // again, so a page that failed or brought nothing does not end the history there.
        if (!m_loadingOlder)
            m_placeholderFiredFor.reset();
        return;
    }
    const std::optional<QString> identity = keyOf(m_rows.front());
    if (m_placeholderFiredFor == identity)
        return;
    m_placeholderFiredFor = identity;
    if (m_placeholderScheduled)
        return;
    m_placeholderScheduled = true;
    QTimer::singleShot(0, this, [this] {
        m_placeholderScheduled = false;
        if (m_actions.onLoadOlder && showsPlaceholder())
            m_actions.onLoadOlder();
    });
}

// ---- Handlers ---------------------------------------------------------------------------------------

void MessageList::firstKeyChanged(const std::optional<QString> &before, const std::optional<QString> &)
{
    if (!before)
        return;
    const int i = indexOf(*before);
    if (i <= 0)
        return;
    // Rows went in above the old first row: they fade in together.
    m_fresh.clear();
    for (int k = 0; k < i; ++k)
        m_fresh.insert(keyOf(m_rows[size_t(k)]));
    m_freshStart = -1;
    QTimer::singleShot(0, this, [this] {
        m_freshStart = Ticker::instance()->now();
        if (Motion::instance()->reduceMotion()) {
            // No frames under reduce motion: show them now.
            m_fresh.clear();
            materialise();
            return;
        }
        startTicking();
    });
    if (!m_holdBottom)
        scrollToKey(*before, Edge::top, false);
    else
        materialise();
}

void MessageList::lastKeyChanged(const std::optional<QString> &after)
{
    if (!after)
        return;
    const Message &last = *m_rows.back().message;
    // In a bot chat any user message, a teammate's in a shared thread too; in a room only the
    // signed-in user's own, as a teammate's there leaves a reader where they are.
    if (isOwn(last)) {
        // A new user message is brought into view wherever the reader was.
        scrollToKey(*after, Edge::bottom, true, 0.5, 0.85);
    } else if (m_scrollAnim && m_scrollAnim->edge == Edge::bottom) {
        // A reply that lands while the list still travels to the user's message (or replaces
        // it) is where that journey ends, so the answer comes into view with the question.
        m_scrollAnim->key = *after;
    } else if (m_far && m_animateInserts) {
        setUnseen(true);
    }
}

void MessageList::emptinessChanged()
{
    m_animateInserts = false;
    m_appearing.clear();
    m_slides.clear();
    if (m_rows.empty())
        return;
    QTimer::singleShot(0, this, [this] {
        if (!m_rows.empty())
            m_animateInserts = true;
    });
}

void MessageList::startTicking()
{
    if (m_ticking)
        return;
    m_ticking = true;
    Ticker::instance()->subscribe(this, 60, [this](double now) { tick(now); });
}

void MessageList::tick(double now)
{
    bool busy = false;
    if (m_scrollAnim) {
        const Spring spring(m_scrollAnim->response, m_scrollAnim->damping);
        const double t = now - m_scrollAnim->start;
        const int target = targetFor(m_scrollAnim->key, m_scrollAnim->edge);
        if (t >= spring.settlingDuration() || indexOf(m_scrollAnim->key) < 0) {
            m_scrollAnim.reset();
            applyScroll(target);
        } else {
            applyScroll(int(std::lround(m_scrollAnim->from + (target - m_scrollAnim->from) * spring.value(t))));
            busy = true;
        }
        relayout(Anchor{false, 0, {}, 0});
    }
    if (!m_fresh.isEmpty() && m_freshStart >= 0) {
        if (now - m_freshStart >= freshSeconds)
            m_fresh.clear();
        else
            busy = true;
    }
    if (m_flight) {
        if (m_flight->key.isEmpty() ? now - m_flight->launched >= flightWait
                                    : now - m_flight->start >= flightSeconds || !flightTarget())
            endFlight();
        else
            busy = true;
    }
    static const double end = appearSpring().settlingDuration();
    for (auto it = m_appearing.begin(); it != m_appearing.end();) {
        if (now - it.value() >= end) {
            it = m_appearing.erase(it);
        } else {
            busy = true;
            ++it;
        }
    }
    for (auto it = m_slides.begin(); it != m_slides.end();) {
        if (now - it->start >= end || !m_bubbles.contains(it.key())) {
            it = m_slides.erase(it);
        } else {
            busy = true;
            ++it;
        }
    }
    materialise();
    if (!busy) {
        m_ticking = false;
        Ticker::instance()->unsubscribe(this);
    }
}

// ---- Motion -----------------------------------------------------------------------------------------

MessageList::RowMotion MessageList::motionAt(const Row &row, double now) const
{
    RowMotion motion;
    double dy = slideAt(keyOf(row), now);
    if (m_fresh.contains(keyOf(row))) {
        motion.opacity = m_freshStart < 0 ? 0.0
                                          : Easing::progress(Easing::Curve::EaseOut, now - m_freshStart, freshSeconds);
    } else if (const auto appear = m_appearing.constFind(keyOf(row)); appear != m_appearing.constEnd()) {
        const double p = std::clamp(appearSpring().value(now - *appear), 0.0, 1.2);
        motion.opacity = std::clamp(p, 0.0, 1.0);
        // The user's message grows out of its corner by the composer; a reply rises into place.
        if (isOwn(*row.message))
            motion.scale = std::min(1.0, 0.96 + 0.04 * p);
        else
            dy += 6 * (1 - p);
    }
    motion.dy = int(std::lround(dy));
    return motion;
}

double MessageList::slideAt(const QString &key, double now) const
{
    const auto it = m_slides.constFind(key);
    if (it == m_slides.constEnd())
        return 0;
    return it->from * (1 - appearSpring().value(now - it->start));
}

QHash<QString, double> MessageList::drawnTops() const
{
    // Only the built rows: the others are not on screen, and finding them would cost a pass over
    // the whole thread.
    QHash<QString, double> out;
    const double now = Ticker::instance()->now();
    const int sv = scrollValue();
    for (auto it = m_bubbles.cbegin(); it != m_bubbles.cend(); ++it) {
        const int i = builtIndex(it.key());
        if (i >= 0 && size_t(i) < m_tops.size())
            out.insert(it.key(), rowTop(i) - sv + slideAt(it.key(), now));
    }
    return out;
}

void MessageList::slideFrom(const QHash<QString, double> &drawnTops)
{
    const double now = Ticker::instance()->now();
    const int sv = scrollValue();
    bool any = false;
    for (auto it = drawnTops.cbegin(); it != drawnTops.cend(); ++it) {
        const int i = builtIndex(it.key());
        if (i < 0 || !m_bubbles.contains(it.key()))
            continue;
        const double from = it.value() - (rowTop(i) - sv);
        if (std::abs(from) < 0.5) {
            m_slides.remove(it.key());
            continue;
        }
        m_slides.insert(it.key(), Slide{from, now});
        any = true;
    }
    if (!any)
        return;
    materialise();
    startTicking();
}

MessageList::RowMotion MessageList::rowMotion(const QString &key) const
{
    const int i = indexOf(key);
    if (i < 0)
        return {};
    return motionAt(m_rows[size_t(i)], Ticker::instance()->now());
}

void MessageList::takeOff(const QString &matchId, const QPixmap &look, const QRect &globalFrame)
{
    if (Motion::instance()->reduceMotion() || look.isNull())
        return;
    endFlight();
    Flight flight;
    flight.matchId = matchId;
    flight.from = look;
    const QPoint at = viewport()->mapFromGlobal(globalFrame.topLeft());
    flight.fromRect = QRectF(at.x(), at.y() + scrollValue(), globalFrame.width(), globalFrame.height());
    flight.launched = Ticker::instance()->now();
    m_flight = std::move(flight);
    // Waiting for the message counts as motion: a pick whose message never comes gives up.
    startTicking();
}

void MessageList::land(const QSet<QString> &added)
{
    if (!m_flight || !m_flight->key.isEmpty())
        return;
    for (int i = int(m_rows.size()) - 1; i >= 0; --i) {
        const Row &row = m_rows[size_t(i)];
        if (!added.contains(keyOf(row)) || MacBubble::matchIdOf(*row.message) != m_flight->matchId)
            continue;
        // A message that lands out of reach (the list far from its end) takes no flight.
        MacBubble *b = m_bubbles.value(keyOf(row));
        if (!b || !b->body()) {
            endFlight();
            return;
        }
        if (QLayout *layout = b->body()->layout())
            layout->activate();
        m_flight->to = b->body()->grab();
        m_flight->key = keyOf(row);
        m_flight->start = Ticker::instance()->now();
        // The flight is the row's entrance.
        m_appearing.remove(keyOf(row));
        startTicking();
        materialise();
        return;
    }
}

void MessageList::endFlight()
{
    if (!m_flight)
        return;
    m_flight.reset();
    materialise();
}

std::optional<QRectF> MessageList::flightTarget() const
{
    if (!isFlying())
        return std::nullopt;
    const int i = builtIndex(m_flight->key);
    MacBubble *b = m_bubbles.value(m_flight->key);
    if (i < 0 || !b || !b->body())
        return std::nullopt;
    return QRectF(b->body()->geometry()).translated(columnLeft(), rowTop(i));
}

double MessageList::flightProgress() const
{
    if (!isFlying())
        return 0;
    const double t = (Ticker::instance()->now() - m_flight->start) / flightSeconds;
    return Easing::value(Easing::Curve::EaseInOut, std::clamp(t, 0.0, 1.0));
}

QRectF MessageList::flightRect() const
{
    const std::optional<QRectF> target = flightTarget();
    if (!target)
        return {};
    return lerp(m_flight->fromRect, *target, flightProgress()).translated(0, -scrollValue());
}

void MessageList::paintFlight(QPainter &painter) const
{
    const QRectF r = flightRect();
    if (r.isEmpty())
        return;
    const double p = flightProgress();
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.setOpacity(1 - p);
    painter.drawPixmap(r, m_flight->from, QRectF(m_flight->from.rect()));
    painter.setOpacity(p);
    painter.drawPixmap(r, m_flight->to, QRectF(m_flight->to.rect()));
}

void MessageList::reduceMotionChanged(bool on)
{
    if (!on)
        return;
    // No more frames will come: everything under way lands where it is going.
    m_appearing.clear();
    m_slides.clear();
    m_fresh.clear();
    m_flight.reset();
    if (m_scrollAnim) {
        const ScrollAnimation anim = *m_scrollAnim;
        m_scrollAnim.reset();
        scrollToKey(anim.key, anim.edge, false);
    }
    m_ticking = false;
    Ticker::instance()->unsubscribe(this);
    materialise();
}

// ---- Events -----------------------------------------------------------------------------------------

void MessageList::resizeEvent(QResizeEvent *event)
{
    const Anchor anchor = captureAnchor();
    QAbstractScrollArea::resizeEvent(event);
    placeScrollBar();
    relayout(anchor);
}

void MessageList::showEvent(QShowEvent *event)
{
    QAbstractScrollArea::showEvent(event);
    relayout();
}

bool MessageList::viewportEvent(QEvent *event)
{
    if (event->type() == QEvent::LayoutRequest)
        remeasure();
    if (event->type() == QEvent::Leave)
        dropHover();
    if (event->type() == QEvent::Paint) {
        QPainter p(viewport());
        p.fillRect(viewport()->rect(), Theme::background());
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}
