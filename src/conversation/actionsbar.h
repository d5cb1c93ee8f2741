#pragma once
// The small bar a message shows above itself under the pointer: five quick reactions that grow
// under the pointer, a "More reactions" grid, and quote and thread buttons when the message offers
// them. Also the two fixed reaction lists.

#include <QAbstractButton>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

// The five reactions of the bar and the 24 more of the grid, in their order.
const QStringList &quickReactions();
const QStringList &moreReactions();
// quickReactions followed by moreReactions: the grid's and the "React" menu's order.
QStringList allReactions();

namespace ui {
class GlyphButton;
}
class ReactionGrid;

class MacMessageActions : public QWidget {
    Q_OBJECT
public:
    using ReactAction = std::function<void(const QString &)>;
    using Action = std::function<void()>;

    // `setPicking` writes the owner's popover flag; `picking` reads it.
    MacMessageActions(ReactAction onReact, Action onQuote, Action onThread, std::function<bool()> picking,
                      std::function<void(bool)> setPicking, std::optional<int> pinnedHover = std::nullopt,
                      QWidget *parent = nullptr);
    ~MacMessageActions() override;

    std::optional<int> hovered() const { return m_hovered; }
    // The quick reaction at `index` entered (true) or left (false).
    void hover(int index, bool entered);
    // How much the quick reaction at `index` is magnified...
    double reactionScale(int index) const;
    // ...and how much it is drawn magnified now, springing there after a hover change.
    double displayedScale(int index) const;
    bool isAnimating() const { return m_animating; }
    // Moves the hover spring to a moment of the shared ticker's clock.
    void advance(double now);
    static constexpr double hoverResponse = 0.25;
    static constexpr double hoverDamping = 0.6;

    bool hasDivider() const { return m_divider != nullptr; }
    QList<QAbstractButton *> quickButtons() const { return m_quick; }
    ui::GlyphButton *moreButton() const { return m_more; }
    ui::GlyphButton *quoteButton() const { return m_quote; }
    ui::GlyphButton *threadButton() const { return m_thread; }
    ReactionGrid *grid() const { return m_grid; }

    // Opens or closes the "More reactions" grid, keeping the owner's flag in step.
    void setGridOpen(bool open);
    // Lets go of the owner: the bar calls none of its actions from now on (it is on its way out).
    void detach();

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void relayout();

    ReactAction m_onReact;
    Action m_onQuote;
    Action m_onThread;
    std::function<bool()> m_picking;
    std::function<void(bool)> m_setPicking;
    std::optional<int> m_pinnedHover;
    std::optional<int> m_hovered;
    QList<double> m_scaleFrom;
    double m_hoverStart = 0;
    bool m_animating = false;
    QList<QAbstractButton *> m_quick;
    ui::GlyphButton *m_more = nullptr;
    QWidget *m_divider = nullptr;
    ui::GlyphButton *m_quote = nullptr;
    ui::GlyphButton *m_thread = nullptr;
    QPointer<ReactionGrid> m_grid;
};

// The popover grid of every reaction, six to a row; it grows in from its anchor when it opens.
class ReactionGrid : public QWidget {
    Q_OBJECT
public:
    ReactionGrid(std::function<void(const QString &)> onPick, QWidget *parent = nullptr);
    QList<QAbstractButton *> buttons() const { return m_buttons; }
    // The button that opens the grid: a press on it while the grid is open leaves the grid open,
    // where any other press outside closes it.
    void setOpener(QWidget *opener) { m_opener = opener; }

signals:
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    QList<QAbstractButton *> m_buttons;
    QPointer<QWidget> m_opener;
};

// Lets a widget grow in from its anchor as it opens: scaled from 0.92 (1 under reduce motion)
// and faded in with a spring of response 0.22 and damping 0.85.
class MacBloom : public QObject {
    Q_OBJECT
public:
    // `scaled`, when given, is the part of the target drawn at the bloom's scale (a window as a
    // whole only fades).
    MacBloom(QWidget *target, Qt::Alignment anchor, QWidget *scaled = nullptr);
    ~MacBloom() override;
    Qt::Alignment anchor() const { return m_anchor; }
    double scale() const { return m_scale; }
    double opacity() const { return m_opacity; }
    bool isShown() const { return m_shown; }
    // Starts the entrance; called when the target appears.
    void start();
    void advance(double now);

    static double scaleWhenHidden(bool reduceMotion) { return reduceMotion ? 1.0 : 0.92; }

private:
    void apply();

    QPointer<QWidget> m_target;
    QPointer<QWidget> m_scaled;
    Qt::Alignment m_anchor;
    bool m_shown = false;
    double m_start = 0;
    double m_scale = 1;
    double m_opacity = 0;
};
