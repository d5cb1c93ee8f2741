#pragma once
// The pill at the top of the main window's detail column that says the live board stream is
// down or coming back, with a small sleeping mascot that wakes when the stream returns. It never
// takes clicks: the content underneath gets them.

#include "session/session.h"
#include "ui/animatedwidget.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <optional>

class QVariantAnimation;

// The mascot frozen mid-blink with its leading eye shut; waking plays the rest of that blink.
class SleepyBloub : public AnimatedWidget {
    Q_OBJECT
public:
    static constexpr int side = 22;
    // Seconds of the wake-up, and how far into the first blink the eyes are shut / open again.
    static constexpr double wakeSeconds = 0.6;
    static constexpr double shutOffset = 0.081;
    static constexpr double openOffset = 0.099;

    SleepyBloub(bool awake, const QString &color, QWidget *parent = nullptr);

    bool awake() const { return m_awake; }
    void setAwake(bool awake);
    QString colorName() const { return m_color; }
    void setColorName(const QString &color);
    std::optional<double> wokeAt() const { return m_wokeAt; }

    // The animation instant drawn at `now` (ticker seconds): from the deepest point of the
    // first blink (asleep) to the end of it (awake for wakeSeconds or more).
    double instantAt(double now) const;

    QSize sizeHint() const override { return {side, side}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    // Asleep it is drawn once and stays still; awake it redraws until its eyes are open.
    bool wantsAnimation() const override;
    void animationFrame(double now) override;

private:
    void wakeStateChanged();

    bool m_awake;
    QString m_color;
    std::optional<double> m_wokeAt;
    bool m_shownOnce = false;
};

// The capsule itself: the mascot and one line of text, painted with a cross-fade between texts.
class ConnectionPill : public QWidget {
    Q_OBJECT
public:
    explicit ConnectionPill(QWidget *parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString &text);
    SleepyBloub *mascot() const { return m_mascot; }
    // Replaces the mascot with a new one (each outage gets a fresh, sleeping one).
    SleepyBloub *resetMascot(bool awake, const QString &color);
    // The pill's opacity while it comes and goes.
    void setFade(qreal opacity);
    qreal fade() const { return m_fade; }

    QSize sizeHint() const override;

signals:
    // The width changed with the text; the banner centres the pill again.
    void widthChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QFont textFont() const;
    void fitWidth();

    QString m_text;
    QString m_previousText;
    qreal m_crossFade = 1.0; // 0: the previous text, 1: the current one
    qreal m_fade = 1.0;
    QVariantAnimation *m_textAnimation = nullptr;
    QPointer<SleepyBloub> m_mascot;
};

class ConnectionBanner : public QWidget {
    Q_OBJECT
public:
    static constexpr double backSeconds = 2.0;
    static constexpr int pillHeight = 30;
    static constexpr int topPadding = 10;

    // The session supplies the mascot's colour (its first primary bot); connection is the state
    // to show at first, without counting as a change.
    ConnectionBanner(Session *session, Session::Connection connection, QWidget *parent = nullptr);

    Session::Connection connection() const { return m_connection; }
    // Records a change: returning to online raises the "Back online" flag for backSeconds; any
    // other change clears it.
    void setConnection(Session::Connection connection);

    bool back() const { return m_back; }
    bool problem() const { return m_connection != Session::Connection::online; }
    bool pillShown() const { return problem() || m_back; }
    // What the pill says; empty when no pill is shown.
    QString text() const;
    ConnectionPill *pill() const { return m_pill; }
    // The mascot colour name: the first primary bot's colour, else "bleu".
    QString mascotColor() const;

    static QString offlineText();
    static QString reconnectingText();
    static QString backText();

    QSize sizeHint() const override;

signals:
    void pillShownChanged(bool shown);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void setBack(bool back);
    void refresh(bool problemChanged, bool backChanged);
    void animatePill(bool show);
    void placePill();

    QPointer<Session> m_session;
    Session::Connection m_connection;
    bool m_back = false;
    bool m_wasShown = false;
    QTimer m_hideBack;
    ConnectionPill *m_pill = nullptr;
    QVariantAnimation *m_pillAnimation = nullptr;
    qreal m_pillProgress = 0; // 0 hidden above the top edge, 1 in place
};
