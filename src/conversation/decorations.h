#pragma once
// What a conversation screen (a bot chat or a room) and its bubbles share: the chosen option
// handed down to the chips of a message, the header mascot's rocking, the "New messages" pill
// and the placeholder that stands for older messages.

#include "ui/animatedwidget.h"

#include <QAbstractButton>
#include <QGraphicsEffect>
#include <QPointer>
#include <QWidget>

#include <optional>

// Rows fade out under the floating bars: the background colour, solid at the bar's edge.
class ListEdgeFade : public QWidget {
public:
    ListEdgeFade(bool top, QWidget *parent);

protected:
    void paintEvent(QPaintEvent *) override;

private:
    bool m_top;
};

// Values a widget hands down to everything inside it, looked up through the parent chain. Outside
// any widget that sets them they are absent.
namespace ConversationEnvironment {
std::optional<QString> chosenOption(const QWidget *widget);
void setChosenOption(QWidget *widget, const std::optional<QString> &choice);
} // namespace ConversationEnvironment

// Rocks the widget it is set on about the middle of its bottom edge while `on`: +2 and -2 degrees,
// one swing every sixth of a second; springs back upright when turned off or under reduce motion.
class MacTalkingRock : public QGraphicsEffect {
    Q_OBJECT
public:
    explicit MacTalkingRock(QObject *parent = nullptr);
    ~MacTalkingRock() override;

    bool isOn() const { return m_on; }
    void setOn(bool on);
    double angle() const { return m_angle; }
    bool isAnimating() const { return m_animating; }
    // Moves the animation to a moment of its own clock (tests).
    void advance(double now);

    static constexpr double swingSeconds = 1.0 / 6.0;
    static constexpr double swingDegrees = 2.0;

protected:
    QRectF boundingRectFor(const QRectF &rect) const override;
    void draw(QPainter *painter) override;

private:
    void reconsider();
    void setAnimating(bool on);

    bool m_on = false;
    double m_angle = 0;
    bool m_animating = false;
    // Rocking: the swing under way.
    bool m_rocking = false;
    double m_swingStart = 0;
    double m_swingFrom = 0;
    double m_swingTo = 0;
    // Settling: the spring back to upright.
    double m_settleStart = 0;
    double m_settleFrom = 0;
};

// "New messages" with a down arrow on a glass capsule.
class MacNewMessagesPill : public QAbstractButton {
    Q_OBJECT
public:
    explicit MacNewMessagesPill(QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
};

// Three placeholder bubbles (bot, user, bot) standing for older messages; a light band sweeps
// across them while `loading`, unless motion is reduced.
class MacOlderSkeleton : public AnimatedWidget {
    Q_OBJECT
public:
    explicit MacOlderSkeleton(QWidget *parent = nullptr);

    bool isLoading() const { return m_loading; }
    void setLoading(bool loading);
    bool isShimmering() const;

    struct Bubble {
        bool user;
        int width;
    };
    static Bubble bubble(int index);
    // The band's leading edge for a phase in [0, 1] of its 1.3 s sweep, for a placeholder of width w.
    static double sweepOffset(double phase, double width);
    static constexpr double sweepSeconds = 1.3;
    static constexpr int bubbleHeight = 40;
    static constexpr int spacing = 14;
    static constexpr int totalHeight = 3 * bubbleHeight + 2 * spacing;

    // Placeholder bubble i laid out in a column of the given width.
    static QRectF bubbleRect(int index, double width);

    QSize sizeHint() const override { return {400, totalHeight}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool wantsAnimation() const override { return m_loading; }

private:
    bool m_loading = false;
    double m_start = 0; // when loading began: the sweep's phase runs from there
};
