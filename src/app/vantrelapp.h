#pragma once
// The application: applies the saved appearance, holds the two application-lifetime stores,
// opens main windows and the Settings window, and keeps the tray entry of Quick Ask while the
// "showMenuBarIcon" preference is on and the desktop has a tray.

#include "app/mainwindow.h"
#include "app/quickasktray.h"
#include "inbox/inboxstore.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

class Appearance;
class Navigator;
class Session;

class VantrelMacApp : public QObject {
    Q_OBJECT
public:
    // Call after the QApplication exists. The first one made is instance().
    explicit VantrelMacApp(Session *session, Navigator *navigator, QObject *parent = nullptr);
    ~VantrelMacApp() override;

    static VantrelMacApp *instance();
    // Names the process (application name, display name, desktop file) before any window opens.
    static void setUpApplication();

    Session *session() const { return m_session; }
    Navigator *navigator() const { return m_navigator; }
    // Made on first use and kept until exit.
    InboxStore *inbox();

    // A new window of the "main" group (nothing of an earlier run is restored).
    MacMainWindow *openMainWindow();
    // Brings a main window forward, opening one when none is open.
    MacMainWindow *showMainWindow();
    QList<MacMainWindow *> mainWindows() const;
    // The one Settings window, opened or brought forward.
    QWidget *showSettings();
    QWidget *settingsWindow() const { return m_settings; }

    // The tray entry, while it is shown.
    QuickAskTray *tray() const { return m_tray; }
    // Whether the tray entry should exist: the preference (default on) and a desktop tray.
    static bool wantsTray();

private:
    void updateTray();

    QPointer<Session> m_session;
    QPointer<Navigator> m_navigator;
    QPointer<InboxStore> m_inbox;
    QPointer<QWidget> m_settings;
    QPointer<QuickAskTray> m_tray;
    Appearance *m_desktop = nullptr;
    bool m_hotkeyScheduled = false;
    QList<QPointer<MacMainWindow>> m_windows;
};
