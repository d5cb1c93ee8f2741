#include "platform/cookiejar.h"

#include "platform/privatefile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QNetworkCookie>
#include <QStandardPaths>

QString CookieJar::defaultPath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(QStringLiteral("vantrel/cookies"));
}

CookieJar::CookieJar(const QString &path, QObject *parent) : QNetworkCookieJar(parent), m_path(path) { load(); }

void CookieJar::load()
{
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > 4 * 1024 * 1024)
        return;
    QList<QNetworkCookie> cookies;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.isEmpty())
            continue;
        for (const QNetworkCookie &c : QNetworkCookie::parseCookies(line)) {
            if (!c.isSessionCookie() && c.expirationDate() > now)
                cookies << c;
        }
    }
    setAllCookies(cookies);
}

void CookieJar::save() const
{
    // Session cookies end with the process, as in any browser; only dated ones are kept.
    QByteArray out;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const QNetworkCookie &c : allCookies()) {
        if (c.isSessionCookie() || c.expirationDate() <= now)
            continue;
        out += c.toRawForm(QNetworkCookie::Full) + '\n';
    }
    privatefile::write(m_path, out);
}

bool CookieJar::setCookiesFromUrl(const QList<QNetworkCookie> &cookies, const QUrl &url)
{
    const bool changed = QNetworkCookieJar::setCookiesFromUrl(cookies, url);
    if (changed)
        save();
    return changed;
}

bool CookieJar::insertCookie(const QNetworkCookie &cookie)
{
    const bool changed = QNetworkCookieJar::insertCookie(cookie);
    if (changed)
        save();
    return changed;
}

bool CookieJar::updateCookie(const QNetworkCookie &cookie)
{
    const bool changed = QNetworkCookieJar::updateCookie(cookie);
    if (changed)
        save();
    return changed;
}

bool CookieJar::deleteCookie(const QNetworkCookie &cookie)
{
    const bool changed = QNetworkCookieJar::deleteCookie(cookie);
    if (changed)
        save();
    return changed;
}

QByteArray CookieJar::cookieHeader(const QUrl &url) const
{
    QByteArrayList parts;
    for (const QNetworkCookie &c : cookiesForUrl(url))
        parts << c.toRawForm(QNetworkCookie::NameAndValueOnly);
    return parts.join("; ");
}

void CookieJar::deleteCookiesFor(const QUrl &url)
{
    for (const QNetworkCookie &c : cookiesForUrl(url))
        deleteCookie(c);
}
