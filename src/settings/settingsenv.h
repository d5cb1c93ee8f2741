#pragma once
// What the settings window and its panes are handed by the application. Tests hand their own.

#include "platform/autostart.h"

#include <QPointer>
#include <QUrl>

#include <functional>

class DeviceJobStore;
class InboxStore;
class Preferences;
class Session;
class Updater;

struct SettingsEnv {
    QPointer<Session> session;
    Preferences *preferences = nullptr;      // none: Preferences::instance()
    QPointer<InboxStore> inbox;              // the badge follows its switch at once
    QPointer<DeviceJobStore> deviceJobs;
    QPointer<Updater> updater;               // none: the Updates pane offers no check
    Autostart autostart;                     // "Open at login"
    std::function<void()> signOut;           // none: signOutOnMainActor()
    std::function<void(const QUrl &)> openUrl; // none: the desktop's browser

    Preferences &prefs() const;
    void open(const QUrl &url) const;
    void runSignOut() const;
};
