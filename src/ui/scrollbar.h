#pragma once
// The slim scroll bar of the message list and the sidebar: a thin bar over the right edge, no
// track, a rounded handle in the theme's muted colour that widens and darkens under the pointer.

#include <QColor>
#include <QRectF>
#include <QScrollBar>

class ScrollBar : public QScrollBar {
    Q_OBJECT
public:
    static constexpr int thickness = 8;
    explicit ScrollBar(QWidget *parent = nullptr);
    // Where the handle is drawn, and in what colour.
    QRectF handleRect() const;
    QColor handleColor() const;
    bool isHot() const { return m_hover || isSliderDown(); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool m_hover = false;
};
