#pragma once
// The choices a bot offers under its reply, as a row of capsules. A click sends the choice; once a
// later user message has picked one, it shows as chosen, the others dim and the row takes no more
// clicks. On first appearance the chips reveal one after another.

#include <QAbstractButton>
#include <QList>
#include <QScrollArea>
#include <QUuid>

#include <functional>
#include <optional>

class OptionChip;

// Where a picked chip flies: the chat list publishes one to everything inside it, and a chip that
// is picked hands over its look and frame under the identity its pick's message will carry.
// Outside a chat there is none and nothing flies.
class PickSpace : public QObject {
    Q_OBJECT
public:
    // Called with the identity, the chip's look and its frame on screen.
    using TakeOff = std::function<void(const QString &, const QPixmap &, const QRect &)>;
    // Published to `scope` and everything inside it; lives as long as `scope`.
    PickSpace(QWidget *scope, TakeOff onTakeOff);
    static PickSpace *of(const QWidget *widget);
    void takeOff(const QString &matchId, const QPixmap &look, const QRect &globalFrame) const;

private:
    TakeOff m_onTakeOff;
};

class MacOptionChips : public QScrollArea {
    Q_OBJECT
public:
    using PickAction = std::function<void(const QString &)>;

    // `chosen` is read from the chat environment of `parent` when not given.
    MacOptionChips(const QStringList &choices, PickAction onPick, QWidget *parent = nullptr,
                   std::optional<QUuid> key = std::nullopt);
    ~MacOptionChips() override;

    const QStringList &choices() const { return m_choices; }
    const std::optional<QString> &chosen() const { return m_chosen; }
    // A change of the choice recolours the chips after a short pause (below).
    void setChosen(const std::optional<QString> &chosen);
    // Takes or drops the pick action, keeping the chips as they are.
    void setOnPick(PickAction onPick);
    bool isChosen(const QString &choice) const { return m_chosen && *m_chosen == choice; }
    // Whether clicks, hover and scrolling reach the chips.
    bool isInteractive() const { return m_onPick && !m_chosen; }
    // How many chips the reveal shows so far; absent when all are shown.
    std::optional<int> shown() const { return m_shown; }
    // The identity a chip's frame carries to the bubble its pick becomes.
    QString matchId(const QString &choice) const;
    QList<OptionChip *> chips() const { return m_chips; }
    std::optional<QString> hovered() const { return m_hovered; }

    // The reveal starts a chip every step; each fades in over revealFade seconds.
    static constexpr double revealStep = 0.04;
    static constexpr double revealFade = 0.2;
    bool isRevealing() const { return m_revealing; }
    // Moves the reveal to a moment of the shared ticker's clock (tests).
    void advanceReveal(double now);

    // How a chip is coloured: its text, its border and the tint of its glass (invalid for none).
    struct Look {
        QColor text;
        QColor border;
        QColor tint;
    };
    static Look lookFor(const QString &choice, const std::optional<QString> &chosen,
                        const std::optional<QString> &hovered);
    // The look drawn now: once the choice changes, the colours wait chosenDelay seconds, then
    // ease out to the new look over chosenFade.
    Look currentLook(const QString &choice) const;
    static constexpr double chosenDelay = 0.15;
    static constexpr double chosenFade = 0.2;
    // How far the colours are from the look before the change to the look after it (0 to 1).
    double chosenProgress() const;
    bool isRecolouring() const { return m_recolourStart >= 0; }
    void advance(double now);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void wheelEvent(QWheelEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class OptionChip;
    void pick(OptionChip *chip);
    void setHovered(const QString &choice, bool on);
    void finishReveal();
    void refresh();
    void startTicking();
    void stopTickingIfIdle();
    void finishRecolour();

    QStringList m_choices;
    PickAction m_onPick;
    QUuid m_key;
    std::optional<QString> m_chosen;
    std::optional<QString> m_hovered;
    std::optional<int> m_shown;
    bool m_revealing = false;
    double m_revealStart = 0;
    // The choice and hover the colours come from while they change.
    std::optional<QString> m_chosenBefore;
    std::optional<QString> m_hoveredBefore;
    double m_recolourStart = -1;
    QList<OptionChip *> m_chips;
};

class OptionChip : public QAbstractButton {
    Q_OBJECT
public:
    OptionChip(const QString &choice, MacOptionChips *owner);
    const QString &choice() const { return m_choice; }
    QSize sizeHint() const override;
    // 0 hidden to 1 shown, for the reveal.
    void setReveal(qreal opacity);
    qreal reveal() const { return m_reveal; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;

private:
    QString m_choice;
    MacOptionChips *m_owner;
    qreal m_reveal = 1;
};
