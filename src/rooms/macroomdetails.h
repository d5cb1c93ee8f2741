#pragma once
// Which bots are in a room: the details popover (name, count, rules, member bots and, for a
// user who may edit the room, the bots that may be added) and the bar that asks before a message
// brings mentioned bots in. Neither talks to the service: "Add" writes a mention into the draft,
// and the bar only lets the send go ahead.

#include "client/models.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

#include <functional>
#include <optional>

class QScrollArea;
namespace ui {
struct GlassLook;
}

// The popover's glass: nearly opaque, lifted off the room behind it.
ui::GlassLook popoverGlass();
class QVBoxLayout;

// A capsule button on glass; the prominent one is filled with the accent colour.
class RoomGlassButton : public QAbstractButton {
    Q_OBJECT
public:
    RoomGlassButton(const QString &text, bool prominent, bool small, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    bool m_prominent;
    bool m_small;
};

// Mascots side by side, each overlapping the one before it.
class AvatarStack : public QWidget {
    Q_OBJECT
public:
    AvatarStack(const QList<Bot> &bots, int size, int overlap, double fps, QWidget *parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

private:
    int m_count;
    int m_size;
    int m_overlap;
};

class MacRoomDetails : public QWidget {
    Q_OBJECT
public:
    static constexpr int popoverWidth = 320;
    static constexpr int maxHeight = 520;
    static constexpr int inset = 8;
    static inline const QString rulesTitle = QStringLiteral("Room rules");
    static inline const QString rulesNote = QStringLiteral("Every teammate in this room follows these.");
    static inline const QString botsTitle = QStringLiteral("Bots");
    static inline const QString addTitle = QStringLiteral("Add a bot");
    static inline const QString addNote = QStringLiteral("They join with your next message, which mentions them.");

    MacRoomDetails(const QString &name, const std::optional<QString> &rules, const QList<Bot> &members,
                   const QList<Bot> &addable, std::function<void(const Bot &)> onAdd, QWidget *parent = nullptr);

    // The sections shown, by title, in order (tests).
    QStringList sectionTitles() const { return m_sections; }
    QList<QAbstractButton *> addButtons() const { return m_addButtons; }
    QScrollArea *scrollArea() const { return m_scroll; }
    // Its content's height, up to maxHeight.
    int idealHeight() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void build();
    QWidget *section(const QString &title, const std::optional<QString> &note, QWidget *content);
    QWidget *row(const Bot &bot, QWidget *trailing);

    QString m_name;
    std::optional<QString> m_rules;
    QList<Bot> m_members;
    QList<Bot> m_addable;
    std::function<void(const Bot &)> m_onAdd;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    QStringList m_sections;
    QList<QAbstractButton *> m_addButtons;
};

class MacAddBotConfirm : public QWidget {
    Q_OBJECT
public:
    MacAddBotConfirm(const QList<Bot> &bots, const QString &room, std::function<void()> onAdd,
                     std::function<void()> onCancel, QWidget *parent = nullptr);

    QString title() const { return m_title; }
    QString body() const { return m_body; }
    QAbstractButton *addButton() const { return m_add; }
    QAbstractButton *cancelButton() const { return m_cancel; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
    QString m_body;
    QAbstractButton *m_add = nullptr;
    QAbstractButton *m_cancel = nullptr;
};
