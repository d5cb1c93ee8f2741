#pragma once
// The sidebar's list rows: one per unpinned bot and one per room, with the bot mascot as the
// sidebar draws it and the role and private chips beside a bot's name.

#include "app/sidebarstyles.h"
#include "client/models.h"
#include "mascot/botcharacter.h"
#include "ui/sidebaritem.h"

#include <QPointer>
#include <QSet>

class Session;

// A bot's mascot in the sidebar: "thinking" while the bot works, tilted by `lean`, and bounced
// once each time the bot's last message changes.
class SidebarBloub : public BotCharacter {
    Q_OBJECT
public:
    SidebarBloub(const Bot &bot, qreal size, Session *session, QWidget *parent = nullptr);

    const Bot &bot() const { return m_bot; }
    void setBot(const Bot &bot);

    double lean() const { return m_lean; }
    void setLean(double lean); // -1 to 1; the mascot turns by lean × 4 degrees
    int bounceCount() const { return m_bounces; }
    bool isThinking() const { return shape() == QLatin1String("thinking"); }
    // Hidden while a copy of it travels to this place.
    void setConcealed(bool concealed);
    bool isConcealed() const { return m_concealed; }

    static QString shapeFor(const Bot &bot, const QSet<QString> &working);
    // The squash and stretch of a bounce, t seconds after it started; (1, 1) once it is over.
    static QSizeF bounceScale(double t);
    static constexpr double bounceSeconds = 0.34;
    // What a bounce looks like under reduce motion: a dim as deep as the squash.
    static qreal reducedOpacity(qreal heightFactor);

private:
    void refreshShape();
    void bounce();
    void applyEffect();

    Bot m_bot;
    QPointer<Session> m_session;
    double m_lean = 0;      // where the tilt is heading
    double m_shownLean = 0; // the tilt drawn now
    QSizeF m_squash{1, 1};
    bool m_concealed = false;
    int m_bounces = 0;
    QPointer<SidebarPaintEffect> m_effect;
    QPointer<QVariantAnimation> m_leanAnimation;
    QPointer<QVariantAnimation> m_bounceAnimation;
};

// The bot's role in a small grey chip; an empty role keeps its place but shows nothing.
class RoleChip : public QWidget {
    Q_OBJECT
public:
    explicit RoleChip(const QString &role, QWidget *parent = nullptr);
    QString role() const { return m_role; }
    void setRole(const QString &role);
    bool isTransparent() const { return m_role.isEmpty(); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_role;
};

// "Private" with a lock, in the accent colour.
class PrivateChip : public QWidget {
    Q_OBJECT
public:
    explicit PrivateChip(QWidget *parent = nullptr);
    static QString text() { return QStringLiteral("Private"); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent *event) override;
};

// The chip beside a bot's name: private chip for private bots, role chip otherwise.
class BotChips : public QWidget {
    Q_OBJECT
public:
    explicit BotChips(const Bot &bot, QWidget *parent = nullptr);
    void setBot(const Bot &bot);
    bool showsPrivate() const;
    RoleChip *roleChip() const { return m_role; }
    PrivateChip *privateChip() const { return m_private; }

    static bool isPrivate(const Bot &bot) { return bot.visibility == QLatin1String("private"); }

private:
    RoleChip *m_role;
    PrivateChip *m_private;
};

class BotRow : public SidebarItem {
    Q_OBJECT
public:
    static constexpr int mascotSize = 44;

    BotRow(const Bot &bot, bool selected, Session *session, QWidget *parent = nullptr);

    const Bot &bot() const { return m_bot; }
    void setBot(const Bot &bot);

    SidebarBloub *mascot() const { return m_mascot; }
    SidebarLabel *nameLabel() const { return m_name; }
    SidebarLabel *previewLabel() const { return m_preview; }
    BotChips *chips() const { return m_chips; }

    // The last message on one line with its runs of white space made single spaces, or
    // "No messages yet".
    static QString previewText(const Bot &bot);
    static QString accessibleLabel(const Bot &bot) { return bot.name + QStringLiteral(", ") + bot.role; }

private:
    Bot m_bot;
    SidebarBloub *m_mascot;
    SidebarLabel *m_name;
    BotChips *m_chips;
    SidebarLabel *m_preview;
};

class RoomRow : public SidebarItem {
    Q_OBJECT
public:
    static constexpr int memberSize = 34;
    static constexpr int memberOverlap = 18;

    // `bots` is the sidebar's whole list, where the row finds the colour and shape of the
    // room's members.
    RoomRow(const Room &room, const QList<Bot> &bots, bool selected, Session *session, QWidget *parent = nullptr);

    const Room &room() const { return m_room; }
    void setRoom(const Room &room, const QList<Bot> &bots);

    QList<BotCharacter *> memberMascots() const;
    SidebarLabel *nameLabel() const { return m_name; }
    SidebarLabel *previewLabel() const { return m_preview; }
    bool showsUnreadDot() const;

    // The last message exactly as stored, or the members' names joined with ", ".
    static QString previewText(const Room &room);
    static QString accessibleLabel(const Room &room);
    static QString memberShape(const Room::Member &member, const QList<Bot> &bots, const QSet<QString> &working);
    static QString memberColor(const Room::Member &member, const QList<Bot> &bots);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void refreshMembers();
    void placeMembers();

    Room m_room;
    QList<Bot> m_bots;
    QPointer<Session> m_session;
    QList<QPair<QString, BotCharacter *>> m_members;
    QWidget *m_dot;
    SidebarLabel *m_name;
    SidebarLabel *m_preview;
};
