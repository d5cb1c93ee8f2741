#pragma once
// The reactions under a message: a chip per emoji, and the row that lays them out and moves them.

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QPainter;

// A reaction under a message: the emoji and, from two people on, the count. This is what the
// pointer, the keyboard and screen readers reach; the row around it draws it, so that it can
// grow, fade and slide past its own edges.
class ReactionChip : public QAbstractButton {
    Q_OBJECT
public:
    ReactionChip(const QString &emoji, int count, bool mine, QWidget *parent = nullptr);
    const QString &emoji() const { return m_emoji; }
    int count() const { return m_count; }
    bool isMine() const { return m_mine; }
    void setCount(int count, bool mine);
    QSize sizeHint() const override;

    // The label's faces: the emoji in the colour emoji face, the count in the callout face.
    static QFont textFont();
    static QFont emojiFont();
    // 8 points either side of the label, 3 above and below; digits take equal cells.
    static QSize sizeFor(const QString &emoji, int count);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_emoji;
    int m_count;
    bool m_mine;
};

// The reactions under a message, one chip per emoji. Changes spring (response 0.3, damping 0.55):
// chips come and go fading and scaling from 1.2 about their centres, the others slide to make
// room, counts roll up and colours blend; the row as a whole comes and goes the same way. Under
// reduce motion, or off screen, every change is simply there.
class ReactionsRow : public QWidget {
    Q_OBJECT
public:
    struct Entry {
        QString emoji;
        int count = 0;
        bool mine = false;
    };
    static constexpr double response = 0.3;
    static constexpr double damping = 0.55;
    static constexpr double enterScale = 1.2;
    static constexpr int spacing = 6;
    // Room above and below the chips, so one drawn larger is not cut off.
    static constexpr int bleed = 4;

    // The order of reactions, by the code points of their composed (NFC) forms, so emoji beyond
    // the first plane sort where they belong and one emoji sorts the same however it was
    // written; a proper prefix sorts first. Two keys that compose alike fall back to their code
    // points as sent, so the order stays total.
    static bool emojiLess(const QString &a, const QString &b);

    // `trailing`: the chips sit against the right edge (the user's messages).
    ReactionsRow(bool trailing, std::function<void(const QString &)> onReact, QWidget *parent = nullptr);
    ~ReactionsRow() override;

    void setEntries(const QList<Entry> &entries, bool animate);
    void setReactable(bool on);
    void setTrailing(bool trailing);
    // The chips' height, which the row takes in its bubble (the widget is `bleed` taller each way).
    static int rowHeight();
    // The chips present, in order; one on its way out has none.
    QList<ReactionChip *> chips() const;

    // The row as a whole comes in or goes; once gone it says so.
    void enter();
    void leave();
    bool isLeaving() const { return m_leaving; }

    // How the chip of an emoji is drawn now: its frame in the row, opacity, scale about its centre,
    // how far its colours are "mine" (0 to 1) and the count rolling from `countFrom` to `count`.
    struct Look {
        QRectF frame;
        double opacity = 1;
        double scale = 1;
        double mine = 0;
        int count = 0;
        int countFrom = 0;
        double roll = 1;
    };
    std::optional<Look> look(const QString &emoji) const;
    double rowOpacity() const;
    double rowScale() const;
    bool isAnimating() const;
    // Moves every motion to a moment of the shared ticker's clock.
    void advance(double now);

signals:
    void gone();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    // One number springing to its target.
    struct Track {
        double from = 0;
        double to = 0;
        double start = -1;
        double at(double now) const;
        bool moving(double now) const;
        void go(double target, double now, bool animate);
    };
    struct Item {
        QString emoji;
        int count = 0;
        bool mine = false;
        QPointer<ReactionChip> chip;
        // Distance of the chip's near side from the row's aligned edge, and its width.
        Track x;
        Track width;
        Track shown;
        Track mineMix;
        int countFrom = 0;
        Track roll;
        bool placed = false;
        bool leaving = false;
    };
    Look lookOf(const Item &item, double now) const;
    QRectF frameOf(const Item &item, double now) const;
    void place(double now, bool animate);
    void placeChips(double now);
    void startTicking();
    // Everything where it is going; finish() then also ends a leaving row.
    void settle();
    void finish();
    bool busy(double now) const;
    void paintChip(QPainter &p, const Item &item, double now) const;

    bool m_trailing;
    std::function<void(const QString &)> m_onReact;
    bool m_reactable = true;
    std::vector<Item> m_items;
    Track m_shown;
    bool m_leaving = false;
    bool m_ticking = false;
};
