#pragma once
// What the settings window and its panes are handed by the application. Tests hand their own.

#include "platform/autostart.h"

#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class DeviceJobStore;
class GlobalShortcut;
class InboxStore;
class Preferences;
class Session;
class Updater;

// One coding-agent tool as this computer has it: where it is and whether it is signed in.
struct EngineState {
    QString engine;
    std::optional<QString> path;
    bool ready = false;
};

struct SettingsEnv {
    QPointer<Session> session;
    Preferences *preferences = nullptr; // none: Preferences::instance()
    QPointer<InboxStore> inbox;         // the badge follows its switch at once
    QPointer<DeviceJobStore> deviceJobs;
    QPointer<Updater> updater;                 // none: the Updates pane offers no check
    Autostart autostart;                       // "Open at login"
    QPointer<GlobalShortcut> shortcut;         // Quick Ask's; none: General says nothing of the chord
    std::function<void()> signOut;             // none: startSignOut(session)
    std::function<void(const QUrl &)> openUrl; // none: the desktop's browser
    // Looks for the coding-agent tools; called off the GUI thread. None: the device jobs' own look-up.
    std::function<QList<EngineState>()> checkEngines;

    Preferences &prefs() const;
    void open(const QUrl &url) const;
    void runSignOut() const;
};
