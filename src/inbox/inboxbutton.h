#pragma once
// The inbox button of the sidebar's account footer: a count badge that opens the "Needs you"
// popover, which lists everything waiting on the user and leads to the chat or room where it
// is handled. It only shows and navigates; deciding happens in the chat's cards and the
// notifications.

#include "client/json.h"
#include "client/models.h"
#include "session/needs.h"
#include "ui/sidebaritem.h"

#include <QAbstractButton>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class InboxPopover;
class QScrollArea;
class Session;

// Where a popover row leads: a bot's chat or a room. The app turns it into its own selection.
struct InboxTarget {
    enum class Kind { bot, room };
    Kind kind = Kind::bot;
    QString id;

    static InboxTarget bot(const QString &id) { return {Kind::bot, id}; }
    static InboxTarget room(const QString &id) { return {Kind::room, id}; }
    bool isBot() const { return kind == Kind::bot; }
    bool isRoom() const { return kind == Kind::room; }

    friend bool operator==(const InboxTarget &, const InboxTarget &) = default;
};

// The count capsule: nothing while the count is 0 or less, the count up to 99, then "99+". It
// fades and grows in when the count becomes positive, rolls its digits on a change and pulses
// once when the count rises from a positive value. Frames come from the shared ticker, only while
// something moves and the badge is on screen; under reduce motion every change lands at once.
class InboxBadge : public QWidget {
    Q_OBJECT
public:
    // Room left around the capsule so a pulse is not clipped.
    static constexpr int overflow = 5;
    static constexpr qreal minSide = 20;
    static constexpr qreal padding = 7;
    static constexpr qreal hiddenScale = 0.8;
    static constexpr qreal pulsePeak = 1.25;
    // A pulse: up to the peak over pulseUpSeconds, eased in and out, then back to rest over
    // pulseBackSeconds along a spring of pulseBackSpringDuration without bounce.
    static constexpr double pulseUpSeconds = 0.12;
    static constexpr double pulseBackSeconds = 0.18;
    static constexpr double pulseBackSpringDuration = 0.5;

    explicit InboxBadge(QWidget *parent = nullptr);
    ~InboxBadge() override;

    qint64 count() const { return m_count; }
    void setCount(qint64 count);
    // How many pulses have been asked for so far; each qualifying rise adds one.
    int pulses() const { return m_pulses; }

    static QString text(qint64 count);
    static QString accessibleLabel(qint64 count);
    // Whether a change of the count from `from` to `to` plays a pulse.
    static bool pulsesOn(qint64 from, qint64 to, bool reduceMotion);
    static QFont font();

    // The text drawn now; it stays while the badge leaves.
    QString shownText() const { return m_text; }
    // Something is drawn: a positive count, or a badge still on its way out.
    bool isPresent() const { return m_count > 0 || m_changing; }
    bool isAnimating() const;
    // 0 gone, 1 fully in.
    double presence() const;
    double opacity() const;
    // The insertion scale times the pulse, about the centre.
    double scale() const;
    // The capsule in this widget's coordinates, as laid out (before any scale).
    QRectF capsuleRect() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void presenceChanged(bool present);

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    double now() const;
    double changeProgress(double now) const;
    double presenceAt(double now) const;
    double widthAt(double now) const;
    double pulseScaleAt(double now) const;
    static double widthFor(const QString &text);
    void advance(double now);
    void settle();
    void noteChange();

    qint64 m_count = 0;
    QString m_text;
    QString m_oldText;
    int m_rollDirection = 1; // 1: the new digits come up from below
    bool m_changing = false;
    double m_changeStart = 0;
    double m_presenceFrom = 0, m_presenceTo = 0;
    double m_widthFrom = 0, m_widthTo = 0;
    bool m_pulsing = false;
    double m_pulseStart = 0;
    int m_pulses = 0;
    bool m_wasPresent = false;
};

class InboxButton : public QAbstractButton {
    Q_OBJECT
public:
    // One popover row, built afresh from the session each time the popover is filled.
    struct Row {
        QString kind; // "Approval", "Question", "Secret" or "Mention"
        QString name;
        QString summary;
        std::optional<InboxTarget> target;
        std::optional<QString> thread;

        friend bool operator==(const Row &, const Row &) = default;
    };

    // What choosing a row writes, in this order: the pending thread (bot targets only), then the
    // selection. The app fills both with its navigator.
    struct Navigation {
        std::function<void(const std::optional<QString> &)> setPendingThreadID;
        std::function<void(const std::optional<InboxTarget> &)> setSelection;
    };

    // The text before a requested key's name.
    static inline const QString keyLeadIn = QStringLiteral("Needs a key: ");

    explicit InboxButton(QWidget *parent = nullptr);
    ~InboxButton() override;

    qint64 count() const { return m_badge->count(); }
    void setCount(qint64 count);
    InboxBadge *badge() const { return m_badge; }

    // The session the rows are read from; without one the popover has no rows.
    Session *session() const;
    void setSession(Session *session);
    void setNavigation(Navigation navigation) { m_navigation = std::move(navigation); }

    bool isOpen() const { return m_open; }
    void setOpen(bool open);
    // Made on first opening.
    InboxPopover *popover() const { return m_popover; }

    // The popover's rows from the session now.
    QList<Row> rows() const;
    static QList<Row> rows(const SessionNeeds &needs, const QList<Bot> &bots);
    // One row from a need item; `bots` names an item that carries only a bot id.
    static Row makeRow(const JSON &item, const QString &kind, const std::optional<QString> &summary,
                       const std::optional<QString> &speaker, const QList<Bot> &bots);
    // Closes the popover and leads to the row's bot or room. Nothing is sent or marked.
    void choose(const Row &row);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

signals:
    void openChanged(bool open);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    bool hitButton(const QPoint &pos) const override;

private:
    void refreshRows();
    void presenceChanged(bool present);

    InboxBadge *m_badge;
    FocusRing *m_ring;
    QPointer<Session> m_session;
    QList<QMetaObject::Connection> m_sessionConnections;
    Navigation m_navigation;
    bool m_open = false;
    QPointer<InboxPopover> m_popover;
};

// One row of the popover: who asks and what kind of need on the first line, the summary under it.
class InboxRowView : public SidebarItem {
    Q_OBJECT
public:
    static constexpr qreal cornerRadius = 8;
    static constexpr int padding = 8;

    InboxRowView(const InboxButton::Row &row, QWidget *parent = nullptr);
    const InboxButton::Row &row() const { return m_row; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    InboxButton::Row m_row;
};

// The "Needs you" window above the button. A click outside closes it.
class InboxPopover : public QWidget {
    Q_OBJECT
public:
    static constexpr int popoverWidth = 320;
    static constexpr int maxListHeight = 360;
    static inline const QString title = QStringLiteral("Needs you");
    static inline const QString emptyText = QStringLiteral("All caught up");

    // A popup window owned by `anchor`, which it opens above.
    explicit InboxPopover(QWidget *anchor);

    void setRows(const QList<InboxButton::Row> &rows);
    QList<InboxRowView *> rowViews() const;
    bool showsEmpty() const;
    QWidget *emptyLabel() const { return m_empty; }
    QWidget *header() const { return m_header; }
    QScrollArea *list() const { return m_list; }
    // Puts the window above the anchor, centred on it and kept on its screen.
    void place();

    std::function<void(const InboxButton::Row &)> onChoose;
    std::function<void()> onDismiss;

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QPointer<QWidget> m_anchor;
    QWidget *m_header;
    QWidget *m_empty;
    QScrollArea *m_list;
    QWidget *m_listContent;
    QList<QPointer<InboxRowView>> m_rows;
};
