#include "palette/palettelist.h"

#include "mascot/botcharacter.h"
#include "palette/paletteglyphs.h"
#include "ui/kit.h"
#include "ui/motion.h"
#include "ui/scrollbar.h"
#include "ui/spring.h"
#include "ui/theme.h"

#include <QAccessibleWidget>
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

// A row as screen readers see it: found again by its id, read, and pressed like a click.
class PaletteRowAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    PaletteRowAccessible(PaletteList *list, const QString &id) : m_list(list), m_id(id) {}

    int position() const { return m_list ? m_list->rowIndex(m_id) : -1; }

    bool isValid() const override { return position() >= 0; }
    QObject *object() const override { return nullptr; }
    QWindow *window() const override { return m_list ? m_list->window()->windowHandle() : nullptr; }
    QAccessibleInterface *parent() const override { return QAccessible::queryAccessibleInterface(m_list); }
    QAccessibleInterface *child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface *) const override { return -1; }
    QAccessibleInterface *childAt(int, int) const override { return nullptr; }
    QAccessibleInterface *focusChild() const override { return nullptr; }

    QString text(QAccessible::Text t) const override
    {
        const int at = position();
        if (at < 0)
            return {};
        const CommandPaletteModel::Item &row = m_list->rows().at(at);
        if (t == QAccessible::Name)
            return row.name;
        if (t == QAccessible::Description)
            return row.hint.isEmpty() ? row.section : row.section + QStringLiteral(", ") + row.hint;
        return {};
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        const int at = position();
        if (at < 0)
            return {};
        const QRect r = m_list->rowRect(at);
        return {m_list->viewport()->mapToGlobal(r.topLeft()), r.size()};
    }
    QAccessible::Role role() const override { return QAccessible::ListItem; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.selectable = true;
        const int at = position();
        s.selected = at >= 0 && at == m_list->sel();
        s.offscreen = at < 0 || !m_list->viewport()->rect().intersects(m_list->rowRect(at));
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString &name) override
    {
        const int at = position();
        if (name == pressAction() && at >= 0)
            m_list->activateRow(at);
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

private:
    QPointer<PaletteList> m_list;
    QString m_id;
};

// The list as screen readers see it: its rows, in order, painted or not.
class PaletteListAccessible : public QAccessibleWidget {
public:
    explicit PaletteListAccessible(PaletteList *list) : QAccessibleWidget(list, QAccessible::List) {}

    PaletteList *list() const { return static_cast<PaletteList *>(widget()); }

    int childCount() const override { return int(list()->rows().size()); }
    QAccessibleInterface *child(int index) const override { return list()->accessibleRow(index); }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        const auto *row = dynamic_cast<const PaletteRowAccessible *>(child);
        return row ? row->position() : -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        return list()->accessibleRow(list()->rowAt(list()->viewport()->mapFromGlobal(QPoint(x, y))));
    }
};

QAccessibleInterface *listAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("PaletteList") && object && object->isWidgetType())
        return new PaletteListAccessible(static_cast<PaletteList *>(object));
    return nullptr;
}

} // namespace

PaletteList::PaletteList(QWidget *parent) : QAbstractScrollArea(parent)
{
    static const bool installed = [] {
        QAccessible::installFactory(listAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBar(new ScrollBar);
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

PaletteList::~PaletteList()
{
    for (const QAccessible::Id id : std::as_const(m_accessibles))
        QAccessible::deleteAccessibleInterface(id);
}

int PaletteList::rowIndex(const QString &id) const
{
    for (int i = 0; i < m_rows.size(); ++i)
        if (m_rows.at(i).id == id)
            return i;
    return -1;
}

QAccessibleInterface *PaletteList::accessibleRow(int i)
{
    if (i < 0 || i >= m_rows.size())
        return nullptr;
    const QString &id = m_rows.at(i).id;
    if (const auto it = m_accessibles.constFind(id); it != m_accessibles.constEnd())
        return QAccessible::accessibleInterface(*it);
    auto *row = new PaletteRowAccessible(this, id);
    m_accessibles.insert(id, QAccessible::registerAccessibleInterface(row));
    return row;
}

void PaletteList::setRows(QList<Item> rows, int sel)
{
    m_rows = std::move(rows);
    // Rows that left the list take their interfaces with them.
    for (auto it = m_accessibles.begin(); it != m_accessibles.end();) {
        if (rowIndex(it.key()) < 0) {
            QAccessible::deleteAccessibleInterface(it.value());
            it = m_accessibles.erase(it);
        } else {
            ++it;
        }
    }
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
    if (QAccessible::isActive()) {
        if (QAccessibleInterface *row = accessibleRow(sel)) {
            QAccessibleEvent event(row, QAccessible::Selection);
            QAccessible::updateAccessibility(&event);
        }
    }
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
    const QString key = shape + u'\n' + color + u'\n' + QString::number(int(Theme::side())) + u'\n'
                        + QString::number(dpr);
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
            const QRect r(padding + rowInset, m_titleTops.at(i) - scroll,
                          viewport()->width() - 2 * (padding + rowInset), m_titleHeight);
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
        paletteglyphs::paint(p, QStringLiteral("return"),
                             QRectF(right - glyph, r.center().y() + 1 - glyph / 2.0, glyph, glyph), Theme::muted());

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
    p.drawText(QRect(x, r.top(), nameRoom, r.height()), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
               shownName);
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
