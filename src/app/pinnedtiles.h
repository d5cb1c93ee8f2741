#pragma once
// The grid tile of one pinned bot: a large mascot that leans toward the pointer, a star on the
// organisation's default bot, the bot's name and its role or private chip.

#include "app/sidebarrows.h"

class Session;

class BotTile : public SidebarItem {
    Q_OBJECT
public:
    static constexpr int mascotSize = 80;
    // 10 padding + 60 for the mascot + 6 + 42 for the text + 10 padding: every tile is as tall.
    static constexpr int tileHeight = 128;

    BotTile(const Bot &bot, bool selected, Session *session, QWidget *parent = nullptr);

    const Bot &bot() const { return m_bot; }
    void setBot(const Bot &bot);

    SidebarBloub *mascot() const { return m_mascot; }
    SidebarLabel *nameLabel() const { return m_name; }
    BotChips *chips() const { return m_chips; }
    QWidget *starBadge() const { return m_star; }
    bool showsStar() const;
    double lean() const { return m_mascot->lean(); }

    // The tilt for a pointer x points from the leading edge of a tile `width` wide: -1 at the
    // leading edge, 0 in the middle, 1 at the trailing edge, in steps of 0.1.
    static double leanAt(qreal x, qreal width);

    QList<QWidget *> accessibleChildren() const override;
    QSize sizeHint() const override { return {10, tileHeight}; }
    QSize minimumSizeHint() const override { return {10, tileHeight}; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    void place();

    Bot m_bot;
    qreal m_width = 1;
    SidebarBloub *m_mascot;
    QWidget *m_star;
    SidebarLabel *m_name;
    BotChips *m_chips;
};
