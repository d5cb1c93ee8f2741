#pragma once
// The scrolling column of a chat: a placeholder that loads older messages when it comes into
// view, one bubble per row and an optional footer.
//
// Only the rows in and near the viewport exist as widgets; the others are a height each, measured
// once a row has been on screen and estimated before. So opening, painting and updating cost what
// the visible rows cost, however long the thread. The list opens at its newest rows, follows new
// rows while the user is at the end, keeps what the user reads in place otherwise (offering the
// "New messages" pill when a reply arrives far below), jumps to the user's own new message, and
// keeps the visible rows still while older rows are inserted above them.

#include "client/models.h"
#include "conversation/bubble.h"
#include "conversation/messagerows.h"
#include "ui/scrollbar.h"

#include <QAbstractScrollArea>
#include <QGraphicsEffect>
#include <QHash>
#include <QPixmap>
#include <QPointer>
#include <QScrollBar>
#include <QSet>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

class ImageService;
class MacOlderSkeleton;

// How a row is drawn while it enters: faded, and scaled about its bottom trailing corner.
class RowEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    explicit RowEffect(QObject *parent = nullptr);
    double opacity() const { return m_opacity; }
    double scale() const { return m_scale; }
    void set(double opacity, double scale);

protected:
    void draw(QPainter *painter) override;

private:
    double m_opacity = 1;
    double m_scale = 1;
};

class MessageList : public QAbstractScrollArea {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const Message &, const QString &)> onReact;
        std::function<void(const Message &)> onQuote;
        std::function<void(const Message &)> onThread;
        std::function<void(const QString &)> onPick;
        std::function<void()> onLoadOlder;
        // Offered on failed sends only.
        std::function<void(const Message &)> onRestore;
        std::function<void(const Message &)> onDismiss;
    };
    enum class Edge { top, bottom };

    static constexpr int spacing = 14;
    static constexpr int columnMax = 760;
    static constexpr int columnPadding = 24;
    // Distance classes: at the end below 40 points, far from 200 on.
    static constexpr int nearEnd = 40;
    static constexpr int farFromEnd = 200;
    // Rows built beyond the viewport on each side.
    static constexpr int overscan = 240;

    // The messages' images load through `images`.
    explicit MessageList(ImageService *images, QWidget *parent = nullptr);
    ~MessageList() override;

    // ---- Inputs
    void setRows(const QList<Message> &rows);
    int rowCount() const { return int(m_rows.size()); }
    const Message &rowAt(int index) const { return *m_rows.at(size_t(index)).message; }
    void setColor(const QString &color);
    void setName(const QString &name);
    void setMyID(const QString &id);
    void setHasMore(bool hasMore);
    void setLoadingOlder(bool loading);
    void setActions(const Actions &actions);
    // The line over a row that starts a run of one author's messages (rooms name their
    // senders): the mascot (none when `shape` is empty: a person) and the name.
    struct RowHeader {
        QString name;
        QString color;
        QString shape;
        friend bool operator==(const RowHeader &, const RowHeader &) = default;
    };
    // Whether a row takes a line, asked as the row is measured, and the line itself, asked each
    // time a built row is placed: only the rows built are asked, so a long room costs what is
    // on screen. Both are handed the rows as given to setRows and a row's index there.
    struct RowHeaders {
        std::function<bool(const QList<Message> &, qsizetype)> has;
        std::function<RowHeader(const QList<Message> &, qsizetype)> make;
    };
    static constexpr int headerHeight = 26;
    // Every row is measured again under the new rule.
    void setRowHeaders(const RowHeaders &headers);
    QWidget *rowHeader(const QString &key) const
    {
        const auto it = m_headerViews.constFind(key);
        return it == m_headerViews.constEnd() ? nullptr : it->view;
    }
    // The fill of the user's own bubbles; absent gives the bubble's own.
    void setUserFill(const std::optional<QColor> &fill);
    // Where teammates write too (rooms): only pending sends and messages with the signed-in
    // user's id are drawn as the user's own; another person's are drawn as theirs. Off (a bot
    // chat): every user message is the user's.
    void setOwnByUserId(bool on);
    // Row `message` is drawn as the user's own.
    bool isOwn(const Message &message) const;
    void setFooter(QWidget *footer);
    QWidget *footer() const { return m_footer; }
    // Room the floating bars take at the top and bottom.
    void setInsets(int top, int bottom);

    // ---- Scroll state
    bool atBottom() const { return m_atBottom; }
    bool far() const { return m_far; }
    bool unseen() const { return m_unseen; }
    bool holdBottom() const { return m_holdBottom; }
    const QSet<QString> &fresh() const { return m_fresh; }
    bool animateInserts() const { return m_animateInserts; }
    int distanceFromEnd() const;
    int distanceClass() const;
    int contentHeight() const { return m_contentHeight; }
    int scrollValue() const;
    bool isScrollAnimating() const { return m_scrollAnim.has_value(); }
    // The bar drawn over the messages; the area's own bar only keeps the position.
    ScrollBar *scrollBar() const { return m_scrollBar; }

    // How a row is drawn now: its opacity, its scale about the bottom trailing corner (the user's
    // new messages) and how far below its place it is (new bot messages rising, and rows that a
    // change at the end moved sliding to their new place).
    struct RowMotion {
        double opacity = 1;
        double scale = 1;
        int dy = 0;
    };
    RowMotion rowMotion(const QString &key) const;

    // A picked option chip flying into the message its pick became: from the chip's frame to the
    // new bubble's, cross-fading from the chip's look to the bubble's, while the bubble itself
    // waits hidden underneath.
    static constexpr double flightSeconds = 0.3;
    // How long a pick waits for its message before it gives up flying.
    static constexpr double flightWait = 1.0;
    bool isFlying() const { return m_flight && !m_flight->key.isEmpty(); }
    bool awaitsFlight() const { return m_flight && m_flight->key.isEmpty(); }
    // Where the flying look is drawn now, in the viewport's coordinates.
    QRectF flightRect() const;
    double flightProgress() const;

    // Brings the row with `key` to an edge of the visible area; nothing for an unknown key.
    void scrollToKey(const QString &key, Edge edge, bool animated, double response = 0.5, double damping = 0.85);
    // The pill's action: the last row at the bottom edge.
    void scrollToEnd();
    void setScrollValue(int value);

    // ---- Parts (tests, benchmarks)
    MacBubble *bubble(const QString &key) const { return m_bubbles.value(key); }
    int materialisedCount() const { return int(m_bubbles.size()); }
    MacOlderSkeleton *placeholder() const { return m_placeholder; }
    QRect rowRect(const QString &key) const;
    // The option each bot message's chips show as chosen, by message id, worked out for the
    // whole thread (tests); the list itself works it out only for the rows it builds.
    QHash<QString, QString> chosenMap() const { return m_chosenCache.compute(m_messages); }
    bool isMeasured(const QString &key) const;
    // Lays out and builds what is visible now instead of on the next turn.
    void flush();

signals:
    void unseenChanged(bool unseen);
    void scrollStateChanged();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void scrollContentsBy(int dx, int dy) override;
    void showEvent(QShowEvent *event) override;
    bool viewportEvent(QEvent *event) override;

private:
    // Plain data, so a long thread is one block: the key and the chosen option are worked out
    // from the message when needed.
    struct Row {
        // In m_messages.
        const Message *message = nullptr;
        int height = 0;
        bool measured = false;
        // A row header sits over the bubble; decided when the row is measured, so a row never
        // measured has none in its estimate.
        bool header = false;
    };
    struct Anchor {
        bool bottom = true;
        int fromEnd = 0;
        QString key;
        int delta = 0;
    };
    struct ScrollAnimation {
        QString key;
        Edge edge = Edge::bottom;
        double from = 0;
        double start = 0;
        double response = 0.5;
        double damping = 0.85;
    };

    Anchor captureAnchor() const;
    void relayout(const Anchor &anchor);
    void relayout();
    void scheduleLayout();
    void remeasure();
    // The tops of the rows from m_topsFrom on, and the content's height.
    void computeOffsets();
    // A row's height or place changed: the rows below it move.
    void topsChangedFrom(int index) { m_topsFrom = std::min(m_topsFrom, index); }
    static const QString &keyOf(const Row &row);
    // The option row `index` shows as chosen, looked at in the rows after it.
    std::optional<QString> chosenAt(int index) const;
    bool headerAt(const QList<Message> &rows, qsizetype index) const;
    int columnWidth() const;
    int columnLeft() const;
    // Characters per line of the height guess at the column's width now.
    int estimateLineChars() const;
    int estimate(const Message &message, int lineChars) const;
    static int headerOf(const Row &row) { return row.header ? headerHeight : 0; }
    void placeHeader(int index, int x, int y, int width);
    int placeholderHeight() const;
    bool showsPlaceholder() const;
    int rowTop(int index) const { return m_tops[size_t(index)]; }
    int indexOf(const QString &key) const;
    // indexOf for a built row: where it was built, while a row of that key is still there.
    int builtIndex(const QString &key) const;
    int targetFor(const QString &key, Edge edge) const;
    void applyScroll(int value);
    void materialise();
    void syncHover();
    void dropHover();
    MacBubble *makeBubble(int index);
    void configure(MacBubble *bubble, int index);
    MacBubble::Actions actionsFor(const Row &row, bool chosen) const;
    void updateDistance();
    void checkPlaceholder();
    void firstKeyChanged(const std::optional<QString> &before, const std::optional<QString> &after);
    void lastKeyChanged(const std::optional<QString> &after);
    void emptinessChanged();
    void startTicking();
    void tick(double now);
    void setUnseen(bool unseen);
    RowMotion motionAt(const Row &row, double now) const;
    void takeOff(const QString &matchId, const QPixmap &look, const QRect &globalFrame);
    void land(const QSet<QString> &added);
    void endFlight();
    std::optional<QRectF> flightTarget() const;
    void paintFlight(QPainter &painter) const;
    void reduceMotionChanged(bool on);
    void placeScrollBar();
    double slideAt(const QString &key, double now) const;
    QHash<QString, double> drawnTops() const;
    void slideFrom(const QHash<QString, double> &drawnTops);

    // The rows as handed in, shared with the caller: a long thread is not copied row by row.
    QList<Message> m_messages;
    std::vector<Row> m_rows;
    // Row by key, rebuilt on the first lookup after the rows were replaced.
    mutable QHash<QString, int> m_index;
    mutable bool m_indexStale = false;
    std::vector<int> m_tops;
    // The first row whose top is out of date; the rows above it stand.
    int m_topsFrom = 0;
    // Where the first row's top was worked out from.
    int m_topsStart = -1;
    int m_rowsTop = 0;
    int m_contentHeight = 0;
    int m_footerHeight = 0;
    mutable ChosenOptionsCache m_chosenCache;

    QString m_color = QStringLiteral("gris");
    QPointer<ImageService> m_images;
    QString m_name;
    QString m_myID;
    bool m_hasMore = false;
    bool m_loadingOlder = false;
    Actions m_actions;
    QPointer<QWidget> m_footer;
    int m_topInset = 0;
    int m_bottomInset = 0;

    QHash<QString, MacBubble *> m_bubbles;
    // The index of each built row at the last layout.
    QHash<QString, int> m_builtAt;
    RowHeaders m_headers;
    // The sender lines built, by row key, with the line each shows.
    struct HeaderView {
        QWidget *view = nullptr;
        RowHeader header;
    };
    QHash<QString, HeaderView> m_headerViews;
    std::optional<QColor> m_userFill;
    bool m_ownByUserId = false;
    MacOlderSkeleton *m_placeholder = nullptr;
    std::optional<QString> m_placeholderFiredFor;
    bool m_placeholderScheduled = false;

    bool m_atBottom = true;
    bool m_far = false;
    bool m_unseen = false;
    bool m_holdBottom = false;
    QSet<QString> m_fresh;
    double m_freshStart = -1;
    bool m_animateInserts = false;
    int m_class = 0;
    bool m_wasEmpty = true;

    // Rows fading in at the end: key and start time.
    QHash<QString, double> m_appearing;
    // Built rows sliding from where they were drawn before a change to their new place: how far
    // from it they started, and when.
    struct Slide {
        double from = 0;
        double start = 0;
    };
    QHash<QString, Slide> m_slides;
    struct Flight {
        QString matchId;
        QPixmap from;
        // Where the chip was, in content coordinates, so both ends move with the list.
        QRectF fromRect;
        double launched = 0;
        // The row it lands in, once that row is there.
        QString key;
        QPixmap to;
        double start = 0;
    };
    std::optional<Flight> m_flight;
    QWidget *m_flightLayer = nullptr;
    ScrollBar *m_scrollBar = nullptr;
    std::optional<ScrollAnimation> m_scrollAnim;
    bool m_ticking = false;

    bool m_layoutScheduled = false;
    bool m_inLayout = false;
    bool m_settingScroll = false;
    int m_lastWidth = -1;
    // The viewport height of the last layout.
    int m_laidOutHeight = -1;
};
