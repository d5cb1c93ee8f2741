#pragma once
// The Quick Ask panel, 360 × 420: the sign-in prompt, or the bot chips, the question field, the
// answer with its live status and the footer. Each host (the tray popup, the floating panel) holds
// its own panel; they share only the chosen bot. The answer is bot text: it is shown through the
// inline renderer only, which escapes everything it did not generate.

#include "ui/animatedwidget.h"

#include <QAbstractButton>
#include <QWidget>

#include <optional>

class BotCharacter;
class Preferences;
class QLabel;
class QLineEdit;
class QScrollArea;
class QStackedLayout;
class QHBoxLayout;
class QuickAskModel;
class Session;

// Three grey dots pulsing in turn; still at 0.7 under reduce motion. Read as "Typing".
class TypingDots : public AnimatedWidget {
    Q_OBJECT
public:
    explicit TypingDots(QWidget *parent = nullptr);
    QSize sizeHint() const override { return {26, 14}; }
    // The opacity of dot i at `seconds`; 0.7 under reduce motion.
    static double dotOpacity(int i, double seconds, bool reduceMotion);

protected:
    bool wantsAnimation() const override;
    void animationFrame(double now) override;
    void paintEvent(QPaintEvent *event) override;

private:
    double m_now = 0;
};

// A capsule of glass with a label: the panel's buttons.
class GlassButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit GlassButton(const QString &text, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
};

class QuickAskPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize panelSize{360, 420};

    // appName is the app's display name, shown by the sign-in prompt and the placeholder.
    QuickAskPanel(Session *session, const QString &appName, Preferences *prefs = nullptr, QWidget *parent = nullptr);

    QuickAskModel *model() const { return m_model; }
    QLineEdit *questionField() const { return m_field; }
    // Rounds the panel's background, for a host that clips it to a card.
    void setCornerRadius(qreal radius)
    {
        m_radius = radius;
        update();
    }

    // What the panel shows, for tests and screen readers alike.
    bool showsSignIn() const;
    QString answerHtml() const;
    QString statusText() const; // "Typing", the failure text, or empty
    QString footerError() const;

signals:
    // Escape: the host hides.
    void dismissRequested();
    // From "Open in app" and the sign-in prompt's button (see QuickAskModel::openRequested).
    void openRequested(const std::optional<QString> &bot, const std::optional<QString> &thread);

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool event(QEvent *event) override;

private:
    void refresh();
    void rebuildChips();
    void focusField();

    QuickAskModel *m_model = nullptr;
    Session *m_session = nullptr;
    QString m_appName;
    qreal m_radius = 0;
    QStackedLayout *m_pages = nullptr;
    QWidget *m_signIn = nullptr;
    QWidget *m_ready = nullptr;
    QHBoxLayout *m_chips = nullptr;
    QList<QString> m_chipIds;
    QLineEdit *m_field = nullptr;
    QLabel *m_role = nullptr;
    QScrollArea *m_answerArea = nullptr;
    QLabel *m_question = nullptr;
    QLabel *m_answer = nullptr;
    QLabel *m_failure = nullptr;
    TypingDots *m_dots = nullptr;
    QLabel *m_error = nullptr;
    GlassButton *m_newQuestion = nullptr;
};
