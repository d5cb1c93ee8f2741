#pragma once
// The screen shown while nobody is signed in: e-mail and password, or an e-mailed 6-digit code
// typed into six boxes with a resend countdown.

#include "session/session.h"

#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <functional>
#include <optional>

class QLabel;
class QLineEdit;
class QPushButton;
class QVariantAnimation;
class QVBoxLayout;
class BusyIndicator;
class GlassPanel;

// The row of six boxes showing the code, with the hidden field the user actually types into.
class CodeBoxes : public QWidget {
    Q_OBJECT
public:
    static constexpr int boxWidth = 44;
    static constexpr int boxHeight = 56;
    static constexpr int spacing = 8;

    explicit CodeBoxes(QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    void setCode(const QString &code);
    QString code() const { return m_code; }
    void setRingShown(bool shown);
    // The box that carries the caret ring, when it is shown.
    std::optional<int> ringIndex() const;

    void pop(int index);
    int pops(int index) const { return m_pops.at(size_t(index)); }
    void shake();
    qreal shakeOffset() const { return m_shakeOffset; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

signals:
    void clicked();

private:
    qreal popScale(int index) const;

    QLineEdit *m_field = nullptr;
    QString m_code;
    bool m_ring = false;
    std::array<int, 6> m_pops{};
    std::array<QVariantAnimation *, 6> m_popAnimations{};
    QVariantAnimation *m_shake = nullptr;
    qreal m_shakeOffset = 0;
};

class MacCodeStep : public QWidget {
    Q_OBJECT
public:
    using Clock = std::function<qint64()>; // milliseconds since the epoch
    static constexpr int resendSeconds = 30;

    MacCodeStep(const QString &email, std::function<void()> resend, std::function<void()> back,
                std::function<void()> submit, QWidget *parent = nullptr);

    QString email() const { return m_email; }
    QString code() const { return m_code; }
    // Every change of the code goes through here: the filter runs, the boxes pop, six digits submit.
    void setCode(const QString &code);
    void setError(const std::optional<QString> &error);
    void setBusy(bool busy);

    bool focused() const { return m_focused; }
    void setFocused(bool focused);
    int shakes() const { return m_shakes; }
    int pops(int index) const;
    qint64 resendAt() const { return m_resendAt; }
    // Whole seconds until a resend is possible, rounded up; 0 or less when it is.
    qint64 remainingSeconds() const;
    // Re-reads the clock and updates the resend button (the one-second timeline does this).
    void tick();

    CodeBoxes *boxes() const { return m_boxes; }
    QLineEdit *field() const;
    QPushButton *resendButton() const { return m_resend; }
    QPushButton *backButton() const { return m_back; }
    QLabel *errorLabel() const { return m_errorLabel; }
    BusyIndicator *busyIndicator() const { return m_busy; }

    // The code the service accepts: ASCII digits only, any other decimal digit mapped to its
    // ASCII form, at most six.
    static QString filterCode(const QString &text);

    // The clock the countdown reads; tests replace it. An empty function restores the real one.
    static void setClock(Clock clock);
    static qint64 now();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void codeChanged(const QString &oldCode, const QString &newCode);
    void applyFocus();

    QString m_email;
    std::function<void()> m_resendAction;
    std::function<void()> m_backAction;
    std::function<void()> m_submitAction;

    QString m_code;
    std::optional<QString> m_error;
    bool m_isBusy = false;
    bool m_focused = false;
    qint64 m_resendAt = 0;
    int m_shakes = 0;

    CodeBoxes *m_boxes = nullptr;
    BusyIndicator *m_busy = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPushButton *m_resend = nullptr;
    QPushButton *m_back = nullptr;
    QTimer m_timeline;
};

class MacSignInView : public QWidget {
    Q_OBJECT
public:
    explicit MacSignInView(Session *session, QWidget *parent = nullptr);

    QString email() const;
    QString password() const;
    QString code() const;
    bool codeSent() const { return m_codeSent; }
    std::optional<QString> error() const { return m_error; }
    bool busy() const { return m_busy; }

    QLineEdit *emailField() const { return m_email; }
    QLineEdit *passwordField() const { return m_password; }
    QPushButton *signInButton() const { return m_signIn; }
    QPushButton *sendCodeButton() const { return m_sendCode; }
    QLabel *titleLabel() const { return m_title; }
    QLabel *errorLabel() const { return m_errorLabel; }
    MacCodeStep *codeStep() const { return m_codeStep; }

    // The four actions of the screen, as its buttons run them.
    void signIn();
    void sendCode();
    void verify();
    void back();

signals:
    // An action finished (with or without an error); tests wait on it.
    void actionFinished();

protected:
    void changeEvent(QEvent *event) override;

private:
    enum class Action { signIn, sendCode, verify, resend };
    QCoro::Task<> run(Action action);
    void setError(const std::optional<QString> &error);
    void setBusy(bool busy);
    void setCodeSent(bool sent);
    void applyStyle();

    QPointer<Session> m_session;
    bool m_codeSent = false;
    std::optional<QString> m_error;
    bool m_busy = false;

    GlassPanel *m_card = nullptr;
    QVBoxLayout *m_stack = nullptr;
    QWidget *m_form = nullptr;
    QLabel *m_title = nullptr;
    QLineEdit *m_email = nullptr;
    QLineEdit *m_password = nullptr;
    QPushButton *m_signIn = nullptr;
    QPushButton *m_sendCode = nullptr;
    QLabel *m_errorLabel = nullptr;
    QPointer<MacCodeStep> m_codeStep;
};
