#pragma once
// The clickable item of the sidebar's lists and of the other lists drawn the same way (the inbox
// popover's rows): a rounded highlight on hover and press, and the selected state that a list's
// glass marker shows.

#include "ui/focusring.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QPointer>
#include <QVariantAnimation>

#include <functional>
#include <optional>

// How a sidebar item highlights itself.
struct SidebarItemStyle {
    bool selected = false;
    qreal radius = 10;

    // The fill behind the label: none when selected (the glass marker shows instead), the
    // pressed fill before the hover fill.
    static std::optional<Theme::Role> fillRole(bool selected, bool pressed, bool hovering);
};

// A clickable sidebar row or tile: rounded highlight on hover and press, read by screen readers
// as one element with its own label and the selected state.
class SidebarItem : public QAbstractButton {
    Q_OBJECT
public:
    SidebarItem(qreal radius, QWidget *parent = nullptr);

    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    qreal radius() const { return m_radius; }
    bool hovering() const { return m_hovering; }
    // The fill in effect now (none while selected).
    std::optional<Theme::Role> fillRole() const;
    bool showsFocusRing() const { return m_ring->isShown(); }

    // Widgets inside the item that screen readers still reach on their own.
    virtual QList<QWidget *> accessibleChildren() const { return {}; }

signals:
    void selectedChanged(bool selected);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    void fillChanged();

    qreal m_radius;
    FocusRing *m_ring;
    bool m_selected = false;
    bool m_hovering = false;
    std::optional<Theme::Role> m_fillFrom;
    std::optional<Theme::Role> m_fillTo;
    double m_fillProgress = 1;
    QPointer<QVariantAnimation> m_fillAnimation;
};
