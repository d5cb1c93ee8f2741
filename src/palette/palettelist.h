#pragma once
// The palette's result list: the visible rows painted in one view under their section titles,
// the selected row behind a highlight that slides from row to row, and a slim scroll bar. At
// most `maxHeight` tall, shorter for a short list. Only the rows in view are painted, so a long
// list costs its layout (one pass over the rows) and no more. Names, hints and snippets are drawn
// as plain text.

#include "palette/palettemodel.h"

#include <QAbstractScrollArea>
#include <QAccessible>
#include <QHash>
#include <QPixmap>

class QVariantAnimation;

class PaletteList : public QAbstractScrollArea {
    Q_OBJECT
public:
    using Item = CommandPaletteModel::Item;

    static constexpr int maxHeight = 380;
    static constexpr int padding = 8;
    static constexpr int spacing = 2;
    static constexpr int rowHeight = 34;
    static constexpr int rowInset = 10;
    static constexpr int iconWidth = 24;
    static constexpr int mascotSize = 22;
    static constexpr int highlightRadius = 10;

    explicit PaletteList(QWidget *parent = nullptr);
    ~PaletteList() override;

    // New rows, laid out at once; the highlight jumps to `sel`.
    void setRows(QList<Item> rows, int sel);
    const QList<Item> &rows() const { return m_rows; }
    // Moves the highlight (sliding unless reduce motion is on) and scrolls the row into view.
    void setSel(int sel);
    int sel() const { return m_sel; }

    // The laid-out height of every row and title, padding included.
    int contentHeight() const { return m_contentHeight; }
    // The height the list asks for: its content, at most maxHeight.
    int preferredHeight() const { return std::min(maxHeight, m_contentHeight); }
    // Row i, in the coordinates of the viewport as it is scrolled now.
    QRect rowRect(int i) const;
    // Whether a section title is drawn above row i.
    bool hasTitle(int i) const;
    int rowAt(const QPoint &viewportPos) const;
    // Scrolls the least needed to show row i whole.
    void scrollToRow(int i);
    // Where the highlight is drawn now (content coordinates); empty when nothing is selected.
    QRectF highlightRect() const;

    QSize sizeHint() const override;

    // The position of the row with this id, -1 when it is not listed.
    int rowIndex(const QString &id) const;
    // The row as screen readers reach it, kept while the row is listed.
    QAccessibleInterface *accessibleRow(int i);
    // Runs row i as a click does.
    void activateRow(int i) { emit clicked(i); }

signals:
    // The pointer entered row i.
    void hovered(int row);
    // Row i was clicked.
    void clicked(int row);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    void relayout();
    void updateScrollRange();
    int rowTop(int i) const { return m_rowTops.at(i); }
    QPixmap mascot(const QString &shape, const QString &color);
    void paintRow(QPainter &p, int i, const QRect &r);

    QList<Item> m_rows;
    QList<int> m_rowTops;   // content y of each row
    QList<int> m_titleTops; // content y of the title above each row, -1 for none
    int m_contentHeight = 0;
    int m_titleHeight = 0;
    int m_sel = 0;
    int m_hover = -1;
    qreal m_highlightFrom = 0;
    qreal m_highlightTo = 0;
    qreal m_highlightProgress = 1;
    QVariantAnimation *m_slide = nullptr;
    QHash<QString, QPixmap> m_mascots;
    QHash<QString, QAccessible::Id> m_accessibles;
};
