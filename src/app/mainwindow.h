#pragma once
// A window of the "main" group: the root view in the content font and the app's menu commands.
// The app's stores run on their own; the window tells them it is there and when it paints.

#include "app/appservices.h"
#include "session/session.h"

#include <QMainWindow>
#include <QPointer>

#include <functional>

class AppStores;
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

    // `services` are what the app hands every window (images, chat cards, model, updater).
    MacMainWindow(Session *session, Navigator *navigator, AppStores *stores, AppServices services = {},
                  QWidget *parent = nullptr);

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

    // Whether the on-device language model can summarise, as the services say; "Summarise
    // Thread" exists only then. Asked every time the commands are re-evaluated.
    bool languageModelAvailable() const;

    // Enables and shows the commands for the current state (phase, shown screen, model).
    void updateCommands();

signals:
    void settingsRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    void buildMenus();
    void screenChanged();
    // The detail's "summarise" flag, when the shown chat publishes one.
    QObject *summariseTarget() const;

    QPointer<Session> m_session;
    AppServices m_services;
    RootView *m_root = nullptr;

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
