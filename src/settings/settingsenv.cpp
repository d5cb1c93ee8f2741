#include "settings/settingsenv.h"

#include "platform/preferences.h"
#include "session/session.h"

#include <QDesktopServices>

Preferences &SettingsEnv::prefs() const
{
    return preferences ? *preferences : *Preferences::instance();
}

void SettingsEnv::open(const QUrl &url) const
{
    // Only web and mail addresses leave the app.
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("https") && scheme != QLatin1String("http") && scheme != QLatin1String("mailto"))
        return;
    if (openUrl)
        openUrl(url);
    else
        QDesktopServices::openUrl(url);
}

void SettingsEnv::runSignOut() const
{
    if (signOut)
        signOut();
    else if (session)
        startSignOut(session);
}
