#include "platform/cookiejar.h"

#include "platform/privatefile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QNetworkCookie>
#include <QStandardPaths>

#include <optional>

QString CookieJar::defaultPath()
{
    const QString base = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    return QDir(base).filePath(QStringLiteral("vantrel/cookies"));
}

CookieJar::CookieJar(const QString &path, QObject *parent) : QNetworkCookieJar(parent), m_path(path)
{
    load();
}

namespace {

// Two ASCII digits at `at`, or -1.
int twoDigits(QByteArrayView text, qsizetype at)
{
    const auto digit = [&](qsizetype i) { return text[i] >= '0' && text[i] <= '9' ? text[i] - '0' : -100; };
    const int value = digit(at) * 10 + digit(at + 1);
    return value < 0 ? -1 : value;
}

// "Wed, 17-Dec-2026 20:00:00 GMT", as toRawForm writes an expiry (the C locale's names).
std::optional<QDateTime> readExpiry(QByteArrayView text)
{
    const qsizetype comma = text.indexOf(',');
    if (comma < 0)
        return std::nullopt;
    const QByteArrayView rest = text.sliced(comma + 1).trimmed();
    // "dd-MMM-yyyy hh:mm:ss GMT"
    if (rest.size() != 24 || rest[2] != '-' || rest[6] != '-' || rest[11] != ' ' || rest[14] != ':' || rest[17] != ':'
        || rest.sliced(20) != " GMT")
        return std::nullopt;
    static constexpr char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    const qsizetype month = QByteArrayView(months).indexOf(rest.sliced(3, 3));
    const int century = twoDigits(rest, 7), year = twoDigits(rest, 9);
    if (month < 0 || month % 3 != 0 || century < 0 || year < 0)
        return std::nullopt;
    const QDate date(century * 100 + year, int(month / 3) + 1, twoDigits(rest, 0));
    const QTime time(twoDigits(rest, 12), twoDigits(rest, 15), twoDigits(rest, 18));
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(date, time, Qt::UTC);
}

// One line of the file as save() writes it (the cookie's full raw form), read without the
// general Set-Cookie reader, whose date parsing compiles regular expressions before the first
// window is up. Nothing when the line holds anything that form does not: the caller then falls
// back to the general reader.
std::optional<QNetworkCookie> readSaved(QByteArrayView line)
{
    const qsizetype equals = line.indexOf('=');
    const qsizetype firstSemicolon = line.indexOf(';');
    if (equals <= 0 || (firstSemicolon >= 0 && firstSemicolon < equals) || line.contains('"'))
        return std::nullopt;
    const QByteArrayView name = line.first(equals).trimmed();
    qsizetype end = firstSemicolon < 0 ? line.size() : firstSemicolon;
    if (name.isEmpty())
        return std::nullopt;
    QNetworkCookie cookie(name.toByteArray(), line.sliced(equals + 1, end - equals - 1).trimmed().toByteArray());
    while (end < line.size()) {
        const qsizetype start = end + 1;
        end = line.indexOf(';', start);
        if (end < 0)
            end = line.size();
        const QByteArrayView field = line.sliced(start, end - start).trimmed();
        const qsizetype eq = field.indexOf('=');
        const QByteArray key = field.first(eq < 0 ? field.size() : eq).trimmed().toByteArray().toLower();
        const QByteArrayView value = eq < 0 ? QByteArrayView() : field.sliced(eq + 1).trimmed();
        if (key == "secure" && eq < 0) {
            cookie.setSecure(true);
        } else if (key == "httponly" && eq < 0) {
            cookie.setHttpOnly(true);
        } else if (key == "samesite" && eq >= 0) {
            const QByteArray policy = value.toByteArray().toLower();
            if (policy == "none")
                cookie.setSameSitePolicy(QNetworkCookie::SameSite::None);
            else if (policy == "lax")
                cookie.setSameSitePolicy(QNetworkCookie::SameSite::Lax);
            else if (policy == "strict")
                cookie.setSameSitePolicy(QNetworkCookie::SameSite::Strict);
            else
                return std::nullopt;
        } else if (key == "expires" && eq >= 0) {
            const std::optional<QDateTime> expiry = readExpiry(value);
            if (!expiry)
                return std::nullopt;
            cookie.setExpirationDate(*expiry);
        } else if (key == "domain" && eq >= 0) {
            // Plain host names only; anything that needs normalising goes the general way.
            for (const char c : value)
                if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-'))
                    return std::nullopt;
            if (value.isEmpty() || value.startsWith("..") || value == "." || value.contains("xn--"))
                return std::nullopt;
            cookie.setDomain(QString::fromLatin1(value));
        } else if (key == "path" && value.startsWith('/')) {
            cookie.setPath(QString::fromUtf8(value));
        } else {
            return std::nullopt;
        }
    }
    return cookie;
}

} // namespace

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
        QList<QNetworkCookie> read;
        if (std::optional<QNetworkCookie> saved = readSaved(line))
            read << *saved;
        else
            read = QNetworkCookie::parseCookies(line);
        for (const QNetworkCookie &c : std::as_const(read)) {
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
