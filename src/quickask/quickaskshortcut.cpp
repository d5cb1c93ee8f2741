#include "quickask/quickaskshortcut.h"

#include "platform/globalshortcut.h"
#include "platform/preferences.h"
#include "platform/quickaskhotkey.h"

#include <QGuiApplication>

QuickAskShortcut::QuickAskShortcut(GlobalShortcut *shortcut, Preferences *prefs, std::function<void()> toggle,
                                   QObject *parent)
    : QObject(parent), m_shortcut(shortcut), m_prefs(prefs), m_toggle(std::move(toggle))
{
    if (m_shortcut && !m_shortcut->parent())
        m_shortcut->setParent(this);
}

void QuickAskShortcut::install()
{
    if (m_installed || !m_shortcut)
        return;
    m_installed = true;
    // Once per preferences file, whatever comes of it: nothing here ever asks again.
    if (!m_prefs->boolValue(QuickAskHotkey::promptedKey).value_or(false))
        m_prefs->setValue(QuickAskHotkey::promptedKey, true);
    connect(m_prefs, &Preferences::changed, this, [this](const QString &key) {
        if (key == QuickAskHotkey::preferenceKey)
            rebind();
    });
    connect(m_shortcut, &GlobalShortcut::pressed, this, [this](int key, Qt::KeyboardModifiers mods, bool capsLock) {
        if (QuickAskHotkey::matches(key, mods, capsLock, m_prefs->stringValue(QuickAskHotkey::preferenceKey))
            && m_toggle)
            m_toggle();
    });
    // The desktop matched the keys itself, perhaps ones the user picked in its own settings; only
    // "off" stops it, should an activation cross the change.
    connect(m_shortcut, &GlobalShortcut::activated, this, [this] {
        if (QuickAskHotkey::choiceFor(m_prefs->stringValue(QuickAskHotkey::preferenceKey)) && m_toggle)
            m_toggle();
    });
    if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationActive && m_shortcut->mayRetry())
                rebind();
        });
    rebind();
}

void QuickAskShortcut::rebind()
{
    m_shortcut->bind(m_prefs->stringValue(QuickAskHotkey::preferenceKey).value_or(QuickAskHotkey::defaultChoice));
}
