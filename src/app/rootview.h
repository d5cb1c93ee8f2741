#pragma once
// The content of every main window: boots the session when it first appears and shows the one
// screen of the session's phase (progress, notices, sign-in, or the split view), switching with
// a short fade.

#include "app/appservices.h"
#include "session/session.h"

#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class Navigator;
class QVariantAnimation;

class RootView : public QWidget {
    Q_OBJECT
public:
    static constexpr double transitionSeconds = 0.35;
    // Boot retries while the service cannot be reached: 2 s, doubling, at most 60 s apart.
    static constexpr double firstRetrySeconds = 2.0;
    static constexpr double maxRetrySeconds = 60.0;

    // `services` go on to the screens that show chats.
    RootView(Session *session, Navigator *navigator, AppServices services = {}, QWidget *parent = nullptr);

    Session *session() const { return m_session; }
    // The phase whose screen is shown, and that screen.
    Session::Phase shownPhase() const { return m_shownPhase; }
    QWidget *screen() const { return m_screen; }
    bool isTransitioning() const;

    static QString offlineText();
    static QString noOrgText();
    // The wait before the n-th retry (n from 0) of a boot that found the service unreachable.
    static double retryDelay(int attempt);
    // Retries scheduled since the phase last became offline.
    int retryAttempts() const { return m_retryAttempts; }
    bool retryPending() const { return m_retry.isActive(); }

    // Boots now; the window calls it once, when it first appears.
    void boot();

signals:
    void screenChanged(Session::Phase phase);
    // After each picture of the view, on the next turn of the event loop.
    void painted();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    class Transition;
    QCoro::Task<> runBoot();
    void phaseChanged(Session::Phase phase);
    void present(Session::Phase phase, bool animate);
    QWidget *makeScreen(Session::Phase phase);

    QPointer<Session> m_session;
    QPointer<Navigator> m_navigator;
    AppServices m_services;
    Session::Phase m_shownPhase;
    bool m_painted = false;
    QPointer<QWidget> m_screen;
    Transition *m_transition = nullptr;
    bool m_booted = false;
    bool m_booting = false;
    QTimer m_retry;
    int m_retryAttempts = 0;
};
