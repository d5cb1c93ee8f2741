#include "palette/palettelist.h"

#include "mascot/botcharacter.h"
#include "palette/paletteglyphs.h"
#include "ui/kit.h"
#include "ui/motion.h"
#include "ui/scrollbar.h"
#include "ui/spring.h"
#include "ui/theme.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QVariantAnimation>

#include <cmath>

namespace {

constexpr int titleTopFirst = 2;
constexpr int titleTopOther = 10;
constexpr int titleBottom = 2;
constexpr int gap = 10; // between the icon, the name and the hint

const Spring &slideSpring()
{
    static const Spring spring(0.18, 1.0);
    return spring;
}

QFont titleFont(const QFont &base)
{
    return ui::font(ui::TextStyle::caption, QFont::DemiBold, base);
}

// One line of service text: line breaks and runs of blanks become one space.
QString oneLine(const QString &text)
{
    return text.simplified();
}

} // namespace

PaletteList::PaletteList(QWidget *parent) : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBar(new MacScrollBar);
    verticalScrollBar()->setSingleStep(rowHeight / 2);
    viewport()->setAutoFillBackground(false);
    viewport()->setMouseTracking(true);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    setAccessibleName(QStringLiteral("Results"));

    m_slide = new QVariantAnimation(this);
    m_slide->setStartValue(0.0);
    m_slide->setEndValue(1.0);
    m_slide->setDuration(std::max(1, int(std::lround(slideSpring().settlingDuration() * 1000))));
    connect(m_slide, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        const double t = v.toDouble() * slideSpring().settlingDuration();
        m_highlightProgress = std::clamp(slideSpring().value(t), 0.0, 1.2);
        viewport()->update();
    });
    connect(m_slide, &QVariantAnimation::finished, this, [this] {
        m_highlightProgress = 1;
        viewport()->update();
    });
    connect(Theme::instance(), &Theme::sideChanged, this, [this] {
        m_mascots.clear();
        viewport()->update();
    });
}

void PaletteList::setRows(QList<Item> rows, int sel)
{
    m_rows = std::move(rows);
    m_sel = sel;
    m_hover = -1;
    m_slide->stop();
    relayout();
    if (m_sel >= 0 && m_sel < m_rows.size())
        m_highlightFrom = m_highlightTo = rowTop(m_sel);
    m_highlightProgress = 1;
    updateGeometry();
    viewport()->update();
}

void PaletteList::relayout()
{
    const QFontMetrics title(titleFont(font()));
    m_titleHeight = title.height();
    m_rowTops.resize(m_rows.size());
    m_titleTops.resize(m_rows.size());
    int y = padding;
    for (int i = 0; i < m_rows.size(); ++i) {
        if (i > 0)
            y += spacing;
        if (hasTitle(i)) {
            y += i == 0 ? titleTopFirst : titleTopOther;
            m_titleTops[i] = y;
            y += m_titleHeight + titleBottom + spacing;
        } else {
            m_titleTops[i] = -1;
        }
        m_rowTops[i] = y;
        y += rowHeight;
    }
    m_contentHeight = m_rows.isEmpty() ? 0 : y + padding;
    updateScrollRange();
}

void PaletteList::updateScrollRange()
{
    QScrollBar *bar = verticalScrollBar();
    bar->setPageStep(viewport()->height());
    bar->setRange(0, std::max(0, m_contentHeight - viewport()->height()));
}

bool PaletteList::hasTitle(int i) const
{
    return i >= 0 && i < m_rows.size() && (i == 0 || m_rows.at(i).section != m_rows.at(i - 1).section);
}

QRect PaletteList::rowRect(int i) const
{
    if (i < 0 || i >= m_rows.size())
        return {};
    return QRect(padding, rowTop(i) - verticalScrollBar()->value(), viewport()->width() - 2 * padding, rowHeight);
}

int PaletteList::rowAt(const QPoint &pos) const
{
    const int y = pos.y() + verticalScrollBar()->value();
    if (pos.x() < padding || pos.x() >= viewport()->width() - padding)
        return -1;
    const auto it = std::upper_bound(m_rowTops.cbegin(), m_rowTops.cend(), y);
    if (it == m_rowTops.cbegin())
        return -1;
    const int i = int(it - m_rowTops.cbegin()) - 1;
    return y < rowTop(i) + rowHeight ? i : -1;
}

void PaletteList::scrollToRow(int i)
{
    if (i < 0 || i >= m_rows.size())
        return;
    QScrollBar *bar = verticalScrollBar();
    // The title above the first row of a section comes along when the row is the list's first.
    const int top = i == 0 ? 0 : rowTop(i);
    const int bottom = rowTop(i) + rowHeight + (i == m_rows.size() - 1 ? padding : 0);
    if (top < bar->value())
        bar->setValue(top);
    else if (bottom > bar->value() + viewport()->height())
        bar->setValue(bottom - viewport()->height());
}

void PaletteList::setSel(int sel)
{
    if (sel == m_sel)
        return;
    const bool valid = sel >= 0 && sel < m_rows.size();
    const bool wasValid = m_sel >= 0 && m_sel < m_rows.size();
    const QRectF shown = highlightRect();
    m_sel = sel;
    if (!valid) {
        viewport()->update();
        return;
    }
    m_highlightTo = rowTop(sel);
    if (wasValid && !Motion::instance()->reduceMotion() && isVisible()) {
        m_highlightFrom = shown.top();
        m_highlightProgress = 0;
        m_slide->stop();
        m_slide->start();
    } else {
        m_slide->stop();
        m_highlightFrom = m_highlightTo;
        m_highlightProgress = 1;
    }
    scrollToRow(sel);
    viewport()->update();
}

QRectF PaletteList::highlightRect() const
{
    if (m_sel < 0 || m_sel >= m_rows.size())
        return {};
    const qreal y = m_highlightFrom + (m_highlightTo - m_highlightFrom) * m_highlightProgress;
    return QRectF(padding, y, viewport()->width() - 2 * padding, rowHeight);
}

QSize PaletteList::sizeHint() const
{
    return QSize(QAbstractScrollArea::sizeHint().width(), preferredHeight());
}

QPixmap PaletteList::mascot(const QString &shape, const QString &color)
{
    const qreal dpr = devicePixelRatioF();
    const QString key = shape + u'\n' + color + u'\n' + QString::number(int(Theme::side())) + u'\n' + QString::number(dpr);
    if (const auto it = m_mascots.constFind(key); it != m_mascots.constEnd())
        return *it;
    // The mascot as a still row icon: drawn once per look and kept.
    BotCharacter character(shape, color, mascotSize, 30, true, false, false);
    character.setPhase(0);
    character.resize(mascotSize, mascotSize);
    character.setPalette(palette());
    QPixmap pixmap(QSize(mascotSize, mascotSize) * dpr);
    pixmap.setDevicePixelRatio(dpr);
    pixmap.fill(Qt::transparent);
    character.render(&pixmap, QPoint(), QRegion(), QWidget::DrawChildren);
    if (m_mascots.size() > 256)
        m_mascots.clear();
    m_mascots.insert(key, pixmap);
    return pixmap;
}

void PaletteList::paintEvent(QPaintEvent *event)
{
    QPainter p(viewport());
    p.setRenderHint(QPainter::Antialiasing);
    const int scroll = verticalScrollBar()->value();
    const QRect exposed = event->rect().translated(0, scroll);

    // The highlight, behind the rows.
    const QRectF highlight = highlightRect();
    if (!highlight.isEmpty()) {
        // White at a tenth on the dark side; on the light one white would not show on the glass.
        const QColor fill = Theme::side() == Theme::Side::Dark ? Theme::withAlpha(Qt::white, 0.1)
                                                               : Theme::withAlpha(Theme::ink(), 0.07);
        QPainterPath path;
        path.addRoundedRect(highlight.translated(0, -scroll), highlightRadius, highlightRadius);
        p.fillPath(path, fill);
    }

    const QFont title = titleFont(font());
    const auto first = std::upper_bound(m_rowTops.cbegin(), m_rowTops.cend(), exposed.top() - rowHeight - 40);
    for (int i = std::max(0, int(first - m_rowTops.cbegin()) - 1); i < m_rows.size(); ++i) {
        const int top = m_titleTops.at(i) >= 0 ? m_titleTops.at(i) : rowTop(i);
        if (top > exposed.bottom())
            break;
        if (m_titleTops.at(i) >= 0) {
            p.setFont(title);
            p.setPen(Theme::muted());
            const QRect r(padding + rowInset, m_titleTops.at(i) - scroll, viewport()->width() - 2 * (padding + rowInset),
                          m_titleHeight);
            p.drawText(r, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, m_rows.at(i).section);
        }
        paintRow(p, i, rowRect(i));
    }
}

void PaletteList::paintRow(QPainter &p, int i, const QRect &r)
{
    const Item &row = m_rows.at(i);
    int x = r.left() + rowInset;
    const int right = r.right() + 1 - rowInset;
    const QRect icon(x, r.top(), iconWidth, r.height());
    if (row.shape && row.color) {
        const QPixmap pm = mascot(*row.shape, *row.color);
        p.drawPixmap(icon.center().x() - mascotSize / 2 + 1, icon.center().y() - mascotSize / 2 + 1, pm);
    } else {
        const qreal side = 15;
        paletteglyphs::paint(p, row.symbol.value_or(QStringLiteral("text.bubble")),
                             QRectF(icon.center().x() + 0.5 - side / 2, icon.center().y() + 0.5 - side / 2, side, side),
                             Theme::muted());
    }
    x += iconWidth + gap;

    // The return glyph's place is kept on every row, so names do not shift with the selection.
    const QFont caption = ui::font(ui::TextStyle::caption, QFont::Normal, font());
    const int glyph = QFontMetrics(caption).height();
    const int textRight = right - glyph - gap;
    if (i == m_sel)
        paletteglyphs::paint(p, QStringLiteral("return"), QRectF(right - glyph, r.center().y() + 1 - glyph / 2.0, glyph, glyph),
                             Theme::muted());

    const QFontMetrics fm(font());
    const QString name = oneLine(row.name);
    const QString hint = oneLine(row.hint);
    const int room = std::max(0, textRight - x);
    // A little over the advance: eliding measures the glyphs' overhang too.
    const int nameWidth = fm.horizontalAdvance(name) + 4;
    int hintRoom = hint.isEmpty() ? 0 : std::max(0, room - std::min(nameWidth, room) - gap);
    // A name that would squeeze its hint to nothing gives some back.
    const int minHint = std::min(fm.horizontalAdvance(hint), 80);
    if (!hint.isEmpty() && hintRoom < minHint && room > 2 * minHint)
        hintRoom = minHint;
    const int nameRoom = hint.isEmpty() || hintRoom == 0 ? room : room - hintRoom - gap;
    p.setFont(font());
    p.setPen(Theme::ink());
    const QString shownName = fm.elidedText(name, Qt::ElideRight, nameRoom);
    p.drawText(QRect(x, r.top(), nameRoom, r.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shownName);
    if (hintRoom > 0) {
        const int hx = x + std::min(fm.horizontalAdvance(shownName), nameRoom) + gap;
        p.setPen(Theme::muted());
        p.drawText(QRect(hx, r.top(), hintRoom, r.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   fm.elidedText(hint, Qt::ElideRight, hintRoom));
    }
}

void PaletteList::mouseMoveEvent(QMouseEvent *event)
{
    const int row = rowAt(event->position().toPoint());
    if (row != m_hover) {
        m_hover = row;
        if (row >= 0)
            emit hovered(row);
    }
    QAbstractScrollArea::mouseMoveEvent(event);
}

void PaletteList::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::LeftButton) {
        const int row = rowAt(event->position().toPoint());
        if (row >= 0) {
            event->accept();
            emit clicked(row);
            return;
        }
    }
    event->accept(); // a click between rows stays on the card
}

void PaletteList::leaveEvent(QEvent *event)
{
    m_hover = -1;
    QAbstractScrollArea::leaveEvent(event);
}

void PaletteList::resizeEvent(QResizeEvent *event)
{
    QAbstractScrollArea::resizeEvent(event);
    updateScrollRange();
}

void PaletteList::scrollContentsBy(int, int)
{
    viewport()->update();
}
