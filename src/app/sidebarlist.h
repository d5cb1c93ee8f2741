#pragma once
// The scrolled part of the sidebar: the pinned tiles, the "Bots" rows and the "Rooms" rows. Every
// kind of item has one height, so where each item sits follows from the counts alone; only the
// items in and near the visible part exist as widgets, and the list tells screen readers about all
// of them through its accessible interface.

#include <QAccessible>
#include <QHash>
#include <QRect>
#include <QWidget>

#include <utility>

// Where the items of the list sit, in the list's coordinates. The order is the tiles, then the
// "Bots" header and rows, then the "Rooms" header and rows; a section without rows has no header.
struct SidebarListLayout {
    enum class Kind { tile, botsHeader, botRow, roomsHeader, roomRow };
    struct Entry {
        Kind kind = Kind::tile;
        int index = 0; // within its kind; 0 for the headers
        friend bool operator==(const Entry &, const Entry &) = default;
    };

    static constexpr int columns = 3;
    static constexpr int tileSpacing = 6;
    static constexpr int rowSpacing = 2;

    int width = 0;  // the list's width
    int top = 0;    // room left under the bar
    int bottom = 0; // room left over the footer
    int side = 12;  // margin left and right
    int tiles = 0;
    int bots = 0;
    int rooms = 0;
    int tileHeight = 128;
    int headerHeight = 36;
    int botRowHeight = 60;
    int roomRowHeight = 60;

    int count() const;
    Entry entry(int position) const;        // position in [0, count())
    int position(const Entry &entry) const; // -1 when the list has no such entry
    QRect rect(const Entry &entry) const;
    int height() const;
    // The first and last positions of the entries that reach into [top, bottom); first > last when
    // none does.
    std::pair<int, int> span(int top, int bottom) const;
    static bool isHeader(Kind kind) { return kind == Kind::botsHeader || kind == Kind::roomsHeader; }

private:
    int gridHeight() const;
    int botsTop() const { return top + gridHeight(); }
    int botsHeight() const;
    int roomsTop() const { return botsTop() + botsHeight(); }
    int roomsHeight() const;
};

class SidebarView;

// The widget the sidebar scrolls. It holds the built items and hands keyboard moves between
// items, and screen readers' questions about the list, to the sidebar.
class SidebarListContent : public QWidget {
    Q_OBJECT
public:
    explicit SidebarListContent(SidebarView *sidebar, QWidget *parent = nullptr);
    ~SidebarListContent() override;
    SidebarView *sidebar() const { return m_sidebar; }

    // The interface of an item that is not built, kept while the item is in the list.
    QAccessibleInterface *accessibleItem(const QString &key);
    void forgetAccessibles();

protected:
    bool focusNextPrevChild(bool next) override;

private:
    SidebarView *m_sidebar;
    QHash<QString, QAccessible::Id> m_accessibles;
};
