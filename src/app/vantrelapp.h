#pragma once
// The application: applies the saved appearance, holds the application-lifetime stores and
// their runs (app/appstores.h) and the process's image service, opens main windows (handing each
// the services) and the Settings window, and keeps the tray entry of Quick Ask while the
// "showMenuBarIcon" preference is on and the desktop has a tray. Closing the last window ends the
// process only while neither the tray entry nor Quick Ask's global shortcut is there to come back
// through.

#include "app/appservices.h"
#include "app/appstores.h"
#include "app/mainwindow.h"
#include "app/quickasktray.h"
#include "devicejobs/devicejobstore.h"
#include "inbox/inboxstore.h"
#include "quickask/quickaskshortcut.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

class Appearance;
class GlobalShortcut;
class QuickAskFloatingPanel;
class Navigator;
class Notifications;
class Session;
class Updater;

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
    // What every window is handed; the image service is built once, on the session's network.
    const AppServices &services() const { return m_services; }
    DeviceJobStore *deviceJobs();
    AppStores *stores();
    // The desktop's notifications, shared by the stores that post them.
    Notifications *notifications();

    // A new window of the "main" group, in the frame the last one left (its content starts afresh).
    MainWindow *openMainWindow();
    // Brings a main window forward, opening one when none is open.
    MainWindow *showMainWindow();
    // A later launch asked for the window (see platform/singleinstance.h): shown and brought
    // forward with the desktop's activation token it passed on.
    void showForLaterLaunch(const QByteArray &activationToken);
    QList<MainWindow *> mainWindows() const;
    // A device job's card, as its notification's Show asks: a main window forward, at the job's
    // chat when its bot is known (else its floating card shows it).
    void showDeviceJob(const JobKey &job);
    // The one Settings window, opened or brought forward.
    QWidget *showSettings();
    QWidget *settingsWindow() const { return m_settings; }
    Updater *updater() const { return m_updater; }

    // The tray entry, while it is shown.
    QuickAskTray *tray() const { return m_tray; }
    // The backend Quick Ask's global shortcut is installed on (the desktop's by default); call
    // before the event loop first runs. The app takes it.
    void useGlobalShortcut(GlobalShortcut *backend);
    // Quick Ask's global shortcut, once installed (the event loop's first turn).
    QuickAskShortcut *quickAskShortcut() const { return m_shortcut; }
    // Quick Ask's floating panel, made on first use; the global shortcut toggles it.
    QuickAskFloatingPanel *quickAskPanel();
    void toggleQuickAsk();
    // Shows a bot (and thread) from Quick Ask in the main window, then brings the window forward.
    void openFromQuickAsk(const std::optional<QString> &bot, const std::optional<QString> &thread);
    // Whether the tray entry should exist: the preference (default on) and a desktop tray.
    static bool wantsTray();

private:
    void updateTray();
    void installShortcut();
    // Whether closing the last window quits: not while the tray entry or the held chord can bring
    // a window back.
    void updateQuitOnClose();

    QPointer<Session> m_session;
    QPointer<Navigator> m_navigator;
    QPointer<InboxStore> m_inbox;
    QPointer<DeviceJobStore> m_deviceJobs;
    QPointer<AppStores> m_stores;
    Notifications *m_notifications = nullptr;
    QPointer<QWidget> m_settings;
    Updater *m_updater = nullptr;
    QPointer<QuickAskTray> m_tray;
    AppServices m_services;
    Appearance *m_desktop = nullptr;
    bool m_hotkeyScheduled = false;
    QPointer<GlobalShortcut> m_shortcutBackend;
    QPointer<QuickAskShortcut> m_shortcut;
    QPointer<QuickAskFloatingPanel> m_quickAsk;
    QList<QPointer<MainWindow>> m_windows;
};
