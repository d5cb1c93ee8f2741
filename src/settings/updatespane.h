#pragma once
// Updates: the channel, automatic checks, the version with its copy button, and "Check for
// Updates…". Every update operation goes to the application's one updater.

#include "settings/settingsenv.h"

#include <QWidget>

#include <functional>

class QComboBox;
namespace settingsform {
class Switch;
}

class UpdatesPane : public QWidget {
    Q_OBJECT
public:
    explicit UpdatesPane(SettingsEnv env, QWidget *parent = nullptr);

private:
    SettingsEnv m_env;
    QComboBox *m_channel = nullptr;
    settingsform::Switch *m_automatic = nullptr;
};

// Shows a user-initiated check's outcome: a newer version with a button to its release page,
// "up to date", or the failure's text.
class Updater;
void connectUpdatePrompts(Updater *updater, std::function<void(const QUrl &)> openUrl);
