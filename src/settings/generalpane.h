#pragma once
// General: who is signed in (and Sign Out), the appearance, start at login, the tray entry,
// Quick Ask's shortcut and the time zone the app reports. Everything here is local to this
// computer: the pane makes no request of its own.

#include "settings/settingsenv.h"

#include <QAbstractButton>
#include <QWidget>

class QComboBox;
class QLabel;
namespace settingsform {
class Switch;
}

// A miniature window in the light or dark look, or both halves for "system".
class ThemeThumb : public QWidget {
    Q_OBJECT
public:
    explicit ThemeThumb(const QString &mode, QWidget *parent = nullptr);
    QSize sizeHint() const override { return {68, 46}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_mode;
};

// The display name's first character, upper-cased; empty for an empty name.
QString avatarInitial(const QString &displayName);

class GeneralPane : public QWidget {
    Q_OBJECT
public:
    explicit GeneralPane(SettingsEnv env, QWidget *parent = nullptr);

    // The toggle's setter: writes or removes the autostart entry, then shows what the file says.
    void setOpenAtLogin(bool on);
    bool openAtLogin() const { return m_openAtLogin; }
    std::optional<QString> loginError() const { return m_loginError; }

private:
    void updateAccount();
    void updateThemeChoices();
    void updateStartup();
    void updateShortcut();

    SettingsEnv m_env;
    bool m_openAtLogin = false;
    std::optional<QString> m_loginError;
    QLabel *m_avatar = nullptr;
    QLabel *m_name = nullptr;
    QLabel *m_email = nullptr;
    QList<QAbstractButton *> m_themeButtons;
    settingsform::Switch *m_login = nullptr;
    QLabel *m_loginErrorLabel = nullptr;
    settingsform::Switch *m_tray = nullptr;
    QComboBox *m_shortcut = nullptr;
    QLabel *m_shortcutInUse = nullptr;
};
