#include "app/sidebarlist.h"

#include "app/sidebarview.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPointer>
#include <QWindow>

#include <algorithm>

// ---- Layout ------------------------------------------------------------------------------------

int SidebarListLayout::gridHeight() const
{
    const int rows = (tiles + columns - 1) / columns;
    return rows > 0 ? rows * tileHeight + (rows - 1) * tileSpacing : 0;
}

int SidebarListLayout::botsHeight() const
{
    return bots > 0 ? headerHeight + bots * (rowSpacing + botRowHeight) : 0;
}

int SidebarListLayout::roomsHeight() const
{
    return rooms > 0 ? headerHeight + rooms * (rowSpacing + roomRowHeight) : 0;
}

int SidebarListLayout::height() const
{
    return roomsTop() + roomsHeight() + bottom;
}

int SidebarListLayout::count() const
{
    return tiles + (bots > 0 ? 1 + bots : 0) + (rooms > 0 ? 1 + rooms : 0);
}

SidebarListLayout::Entry SidebarListLayout::entry(int position) const
{
    if (position < tiles)
        return {Kind::tile, position};
    position -= tiles;
    if (bots > 0) {
        if (position == 0)
            return {Kind::botsHeader, 0};
        if (position <= bots)
            return {Kind::botRow, position - 1};
        position -= 1 + bots;
    }
    if (position == 0)
        return {Kind::roomsHeader, 0};
    return {Kind::roomRow, position - 1};
}

int SidebarListLayout::position(const Entry &e) const
{
    const int botsAt = tiles;
    const int roomsAt = tiles + (bots > 0 ? 1 + bots : 0);
    switch (e.kind) {
    case Kind::tile:
        return e.index >= 0 && e.index < tiles ? e.index : -1;
    case Kind::botsHeader:
        return bots > 0 ? botsAt : -1;
    case Kind::botRow:
        return e.index >= 0 && e.index < bots ? botsAt + 1 + e.index : -1;
    case Kind::roomsHeader:
        return rooms > 0 ? roomsAt : -1;
    case Kind::roomRow:
        return e.index >= 0 && e.index < rooms ? roomsAt + 1 + e.index : -1;
    }
    return -1;
}

QRect SidebarListLayout::rect(const Entry &e) const
{
    const int inner = std::max(0, width - 2 * side);
    switch (e.kind) {
    case Kind::tile: {
        // Three columns of equal share, 6 between them.
        const int row = e.index / columns, column = e.index % columns;
        const int spare = std::max(0, inner - (columns - 1) * tileSpacing);
        const int x0 = side + column * spare / columns + column * tileSpacing;
        const int x1 = side + (column + 1) * spare / columns + column * tileSpacing;
        return {x0, top + row * (tileHeight + tileSpacing), x1 - x0, tileHeight};
    }
    case Kind::botsHeader:
        return {side, botsTop(), inner, headerHeight};
    case Kind::botRow:
        return {side, botsTop() + headerHeight + rowSpacing + e.index * (rowSpacing + botRowHeight), inner,
                botRowHeight};
    case Kind::roomsHeader:
        return {side, roomsTop(), inner, headerHeight};
    case Kind::roomRow:
        return {side, roomsTop() + headerHeight + rowSpacing + e.index * (rowSpacing + roomRowHeight), inner,
                roomRowHeight};
    }
    return {};
}

std::pair<int, int> SidebarListLayout::span(int from, int to) const
{
    int first = -1, last = -2;
    auto take = [&](int position) {
        if (position < 0)
            return;
        if (first < 0)
            first = position;
        last = position;
    };
    // Each section by arithmetic, so the cost does not depend on how long the lists are.
    auto rows = [&](int firstTop, int count, int pitch, Kind kind) {
        // Row k sits at firstTop + k × pitch: start from the row at `from`, one early for safety.
        int k = from > firstTop ? std::max(0, (from - firstTop) / pitch - 1) : 0;
        for (; k < count; ++k) {
            const QRect r = rect({kind, k});
            if (r.top() >= to)
                break;
            if (r.bottom() >= from)
                take(position({kind, k}));
        }
    };
    // The grid, three tiles to a grid row.
    const int gridRows = (tiles + columns - 1) / columns;
    if (gridRows > 0) {
        const int pitch = tileHeight + tileSpacing;
        const int r0 = from > top ? (from - top) / pitch : 0;
        for (int r = std::max(0, r0 - 1); r < gridRows; ++r) {
            const int y = top + r * pitch;
            if (y >= to)
                break;
            if (y + tileHeight <= from)
                continue;
            for (int c = 0; c < columns && r * columns + c < tiles; ++c)
                take(r * columns + c);
        }
    }
    if (bots > 0) {
        const QRect header = rect({Kind::botsHeader, 0});
        if (header.top() < to && header.bottom() >= from)
            take(position({Kind::botsHeader, 0}));
        rows(botsTop() + headerHeight + rowSpacing, bots, rowSpacing + botRowHeight, Kind::botRow);
    }
    if (rooms > 0) {
        const QRect header = rect({Kind::roomsHeader, 0});
        if (header.top() < to && header.bottom() >= from)
            take(position({Kind::roomsHeader, 0}));
        rows(roomsTop() + headerHeight + rowSpacing, rooms, rowSpacing + roomRowHeight, Kind::roomRow);
    }
    return {first, last};
}

// ---- Accessibility -------------------------------------------------------------------------------

namespace {

// An item of the list that is not built: screen readers still find it, read it and press it.
class SidebarEntryAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    SidebarEntryAccessible(SidebarListContent *list, const QString &key) : m_list(list), m_key(key) {}

    SidebarView *sidebar() const { return m_list ? m_list->sidebar() : nullptr; }
    int position() const { return sidebar() ? sidebar()->itemPosition(m_key) : -1; }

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
        return t == QAccessible::Name && sidebar() ? sidebar()->itemLabel(position()) : QString();
    }
    void setText(QAccessible::Text, const QString &) override {}
    QRect rect() const override
    {
        if (!m_list || !sidebar())
            return {};
        const QRect r = sidebar()->itemRect(position());
        return {m_list->mapToGlobal(r.topLeft()), r.size()};
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        s.focusable = true;
        s.selectable = true;
        s.selected = sidebar() && sidebar()->isItemSelected(position());
        // Not built means not in view.
        s.offscreen = true;
        return s;
    }

    void *interface_cast(QAccessible::InterfaceType type) override
    {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface *>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction(), setFocusAction()}; }
    void doAction(const QString &name) override
    {
        SidebarView *view = sidebar();
        if (!view)
            return;
        const int at = position();
        if (name == pressAction()) {
            view->activateItem(at);
        } else if (name == setFocusAction()) {
            if (QWidget *item = view->bringIntoView(at))
                item->setFocus(Qt::TabFocusReason);
        }
    }
    QStringList keyBindingsForAction(const QString &) const override { return {}; }

    QString key() const { return m_key; }

private:
    QPointer<SidebarListContent> m_list;
    QString m_key;
};

// The list as screen readers see it: every item, in order, whether it is built or not.
class SidebarListAccessible : public QAccessibleWidget {
public:
    explicit SidebarListAccessible(SidebarListContent *list) : QAccessibleWidget(list, QAccessible::List) {}

    SidebarListContent *list() const { return static_cast<SidebarListContent *>(widget()); }

    int childCount() const override { return list()->sidebar()->itemCount(); }
    QAccessibleInterface *child(int index) const override
    {
        SidebarView *view = list()->sidebar();
        if (index < 0 || index >= view->itemCount())
            return nullptr;
        if (QWidget *item = view->builtItem(index))
            return QAccessible::queryAccessibleInterface(item);
        return list()->accessibleItem(view->itemKey(index));
    }
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        if (!child)
            return -1;
        if (child->object())
            return list()->sidebar()->builtItemPosition(qobject_cast<const QWidget *>(child->object()));
        if (const auto *entry = dynamic_cast<const SidebarEntryAccessible *>(child))
            return list()->sidebar()->itemPosition(entry->key());
        return -1;
    }
    QAccessibleInterface *childAt(int x, int y) const override
    {
        SidebarView *view = list()->sidebar();
        const QPoint at = list()->mapFromGlobal(QPoint(x, y));
        // The built items cover what is in view.
        for (QWidget *w : list()->findChildren<QWidget *>(QString(), Qt::FindDirectChildrenOnly)) {
            const int position = view->builtItemPosition(w);
            if (position >= 0 && w->isVisible() && w->geometry().contains(at))
                return QAccessible::queryAccessibleInterface(w);
        }
        return nullptr;
    }
};

QAccessibleInterface *listAccessible(const QString &className, QObject *object)
{
    if (className == QLatin1String("SidebarListContent") && object && object->isWidgetType())
        return new SidebarListAccessible(static_cast<SidebarListContent *>(object));
    return nullptr;
}

} // namespace

// ---- Content -------------------------------------------------------------------------------------

SidebarListContent::SidebarListContent(SidebarView *sidebar, QWidget *parent) : QWidget(parent), m_sidebar(sidebar)
{
    static const bool installed = [] {
        QAccessible::installFactory(listAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    setAccessibleName(QStringLiteral("Bots and rooms"));
}

SidebarListContent::~SidebarListContent()
{
    for (const QAccessible::Id id : std::as_const(m_accessibles))
        QAccessible::deleteAccessibleInterface(id);
}

QAccessibleInterface *SidebarListContent::accessibleItem(const QString &key)
{
    if (key.isEmpty())
        return nullptr;
    if (const auto it = m_accessibles.constFind(key); it != m_accessibles.constEnd())
        return QAccessible::accessibleInterface(*it);
    auto *entry = new SidebarEntryAccessible(this, key);
    m_accessibles.insert(key, QAccessible::registerAccessibleInterface(entry));
    return entry;
}

void SidebarListContent::forgetAccessibles()
{
    // Items that left the list take their interfaces with them.
    for (auto it = m_accessibles.begin(); it != m_accessibles.end();) {
        if (m_sidebar->itemPosition(it.key()) < 0) {
            QAccessible::deleteAccessibleInterface(it.value());
            it = m_accessibles.erase(it);
        } else {
            ++it;
        }
    }
}

bool SidebarListContent::focusNextPrevChild(bool next)
{
    // Tab and the arrow keys walk every item, built or not; past either end they leave the list.
    if (m_sidebar->focusNeighbour(next))
        return true;
    return QWidget::focusNextPrevChild(next);
}
