#pragma once
// Quick Ask's global shortcut, installed once per process: holds the chord of the stored choice,
// moves it when the "quickAskHotkey" preference changes, releases it for "off", and toggles the
// floating panel when the chord is pressed (checked against the preference as it is at that
// moment) or when the desktop says the shortcut it holds for us fired. On first installation it writes "quickAskAXPrompted"; this desktop asks no permission.
// A chord another program holds is tried again when the application is next activated (no
// timer: a hidden client wakes for nothing) and when the choice changes.

#include <QObject>

#include <functional>

class GlobalShortcut;
class Preferences;

class QuickAskShortcut : public QObject {
    Q_OBJECT
public:
    // Takes the shortcut; `toggle` runs on every matching press.
    QuickAskShortcut(GlobalShortcut *shortcut, Preferences *prefs, std::function<void()> toggle,
                     QObject *parent = nullptr);

    void install();
    GlobalShortcut *shortcut() const { return m_shortcut; }

private:
    void rebind();

    GlobalShortcut *m_shortcut = nullptr;
    Preferences *m_prefs = nullptr;
    std::function<void()> m_toggle;
    bool m_installed = false;
};
