#pragma once
// A window of the "main" group: the root view in the content font, the app's menu commands,
// and the two stores started anew on every change of the session's phase.

#include "session/session.h"

#include <QMainWindow>
#include <QPointer>
#include <QTimer>

#include <functional>

class InboxStore;
class MainSplit;
class Navigator;
class QAction;
class QMenu;
class RootView;

class MacMainWindow : public QMainWindow {
    Q_OBJECT
public:
    static constexpr int minimumWidth = 960;
    static constexpr int minimumHeight = 640;
    static constexpr int storesFallbackMs = 250;

    MacMainWindow(Session *session, Navigator *navigator, InboxStore *inbox, QWidget *parent = nullptr);

    RootView *rootView() const { return m_root; }
    // The split view while the window shows it (it publishes the palette flag).
    MainSplit *mainSplit() const;

    QMenu *appMenu() const { return m_appMenu; }
    QMenu *viewMenu() const { return m_viewMenu; }
    QMenu *goMenu() const { return m_goMenu; }
    QAction *settingsAction() const { return m_settings; }
    QAction *checkForUpdatesAction() const { return m_checkForUpdates; }
    QAction *signOutAction() const { return m_signOut; }
    QAction *summariseAction() const { return m_summarise; }
    QAction *searchAction() const { return m_search; }
    QAction *quitAction() const { return m_quit; }

    // Whether the on-device language model can summarise; "Summarise Thread" exists only then.
    // Asked every time the commands are re-evaluated. No model is available by default.
    static void setLanguageModelAvailable(std::function<bool()> available);
    static bool languageModelAvailable();

    // Enables and shows the commands for the current state (phase, shown screen, model).
    void updateCommands();

signals:
    void settingsRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void buildMenus();
    void phaseChanged();
    void screenChanged();
    void startStores();
    void startPendingStores();
    // The detail's "summarise" flag, when the shown chat publishes one.
    QObject *summariseTarget() const;

    QPointer<Session> m_session;
    QPointer<InboxStore> m_inbox;
    RootView *m_root = nullptr;
    qint64 m_badgeCount = -1;
    // A start for the ready phase waits for the window's next picture, so the needs' requests
    // and replies do not hold up the sidebar's first lists; the timer covers a window that is
    // not being painted.
    bool m_storesPending = false;
    QTimer m_storesFallback;

    QMenu *m_appMenu = nullptr;
    QMenu *m_viewMenu = nullptr;
    QMenu *m_goMenu = nullptr;
    QAction *m_settings = nullptr;
    QAction *m_checkForUpdates = nullptr;
    QAction *m_signOut = nullptr;
    QAction *m_summarise = nullptr;
    QAction *m_search = nullptr;
    QAction *m_quit = nullptr;
};
