#include "platform/updater.h"

#include "platform/preferences.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QTimeZone>

namespace {

const QString automaticKey = QStringLiteral("updates.automaticChecks");
const QString lastCheckKey = QStringLiteral("updates.lastCheck");
constexpr qint64 maxFeedBytes = 256 * 1024;
constexpr int timeoutMs = 30'000;
constexpr qint64 checkEverySeconds = 24 * 60 * 60;

QStringList parts(const QString &version)
{
    return version.trimmed().split(u'.');
}

} // namespace

const char *const Updater::defaultFeed = "https://vantrel.com/updates/linux/feed.json";

Updater::Updater(QUrl feed, QString runningVersion, AllowedChannels allowed, Preferences *preferences, QObject *parent)
    : QObject(parent), m_feed(std::move(feed)), m_running(std::move(runningVersion)), m_allowed(std::move(allowed)),
      m_preferences(preferences), m_network(new QNetworkAccessManager(this))
{
    // The feed is public: no cookies, no cache, and redirects only to addresses as safe as the feed.
    m_network->setCookieJar(nullptr);
    m_network->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
}

QUrl Updater::feedFromEnvironment()
{
    const QByteArray value = qgetenv("VANTREL_UPDATE_FEED");
    return QUrl(value.isEmpty() ? QString::fromLatin1(defaultFeed) : QString::fromUtf8(value));
}

bool Updater::isAllowedAddress(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty() || !url.userInfo().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    if (scheme != QLatin1String("http"))
        return false;
    if (url.host().compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    const QHostAddress address(url.host());
    return !address.isNull() && address.isLoopback();
}

bool Updater::automaticallyChecks() const
{
    return !m_preferences || m_preferences->boolValue(automaticKey).value_or(true);
}

void Updater::setAutomaticallyChecks(bool on)
{
    if (m_preferences)
        m_preferences->setValue(automaticKey, on);
}

std::optional<QDateTime> Updater::lastCheck() const
{
    if (!m_preferences)
        return std::nullopt;
    const std::optional<double> seconds = m_preferences->numberValue(lastCheckKey);
    if (!seconds || *seconds < 0 || *seconds > 1e12)
        return std::nullopt;
    return QDateTime::fromSecsSinceEpoch(qint64(*seconds), Qt::UTC);
}

void Updater::checkInBackground()
{
    fetch(false);
}

void Updater::checkForUpdates()
{
    fetch(true);
}

void Updater::startAutomaticChecks()
{
    const auto consider = [this] {
        if (!automaticallyChecks() || isChecking())
            return;
        const std::optional<QDateTime> last = lastCheck();
        const QDateTime now = QDateTime::currentDateTimeUtc();
        if (!last || last->secsTo(now) >= checkEverySeconds || *last > now)
            checkInBackground();
    };
    // Not before the first window: the check waits for the event loop to be idle.
    QTimer::singleShot(0, this, consider);
    auto *hourly = new QTimer(this);
    hourly->setInterval(60 * 60 * 1000);
    connect(hourly, &QTimer::timeout, this, consider);
    hourly->start();
}

void Updater::fetch(bool userInitiated)
{
    if (m_reply) {
        // One request at a time; a check the user asks for during a background one is answered
        // with that one's outcome.
        m_pendingUserInitiated = m_pendingUserInitiated || userInitiated;
        return;
    }
    if (!isAllowedAddress(m_feed)) {
        Result failed;
        failed.error = QStringLiteral("The update feed's address is not a secure (https) address.");
        emit checked(failed, userInitiated);
        return;
    }
    m_pendingUserInitiated = userInitiated;
    QNetworkRequest request(m_feed);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setTransferTimeout(timeoutMs);
    request.setMaximumRedirectsAllowed(5);
    QNetworkReply *reply = m_network->get(request);
    reply->setReadBufferSize(maxFeedBytes + 1);
    m_reply = reply;
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply](qint64 received, qint64) {
        if (received > maxFeedBytes)
            reply->abort();
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        m_reply = nullptr;
        const bool user = m_pendingUserInitiated;
        m_pendingUserInitiated = false;
        Result result;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->read(maxFeedBytes + 1);
        if (body.size() > maxFeedBytes || reply->bytesAvailable() > 0) {
            result.error = QStringLiteral("The update feed is too large.");
        } else if (reply->error() != QNetworkReply::NoError) {
            result.error = reply->error() == QNetworkReply::OperationCanceledError
                               ? QStringLiteral("The update feed is too large.")
                               : reply->errorString();
        } else if (status != 200) {
            result.error = QStringLiteral("The update feed answered with status %1.").arg(status);
        } else if (!isAllowedAddress(reply->url())) {
            result.error = QStringLiteral("The update feed's address is not a secure (https) address.");
        } else {
            result = evaluate(body, m_running, m_allowed ? m_allowed() : QSet<QString>());
        }
        if (m_preferences && result.outcome != Outcome::failed)
            m_preferences->setValue(lastCheckKey, double(QDateTime::currentSecsSinceEpoch()));
        emit checked(result, user);
    });
}

int Updater::compareVersions(const QString &a, const QString &b)
{
    const QStringList x = parts(a);
    const QStringList y = parts(b);
    for (qsizetype i = 0; i < std::max(x.size(), y.size()); ++i) {
        const qulonglong p = i < x.size() ? x.at(i).toULongLong() : 0;
        const qulonglong q = i < y.size() ? y.at(i).toULongLong() : 0;
        if (p != q)
            return p < q ? -1 : 1;
    }
    return 0;
}

std::optional<Updater::Release> Updater::pickRelease(const QByteArray &feedJson, const QSet<QString> &allowed,
                                                     QString *error)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(feedJson, &parseError);
    const QJsonObject channels = doc.object().value(QLatin1String("channels")).toObject();
    if (parseError.error != QJsonParseError::NoError || channels.isEmpty()) {
        if (error)
            *error = QStringLiteral("The update feed could not be read.");
        return std::nullopt;
    }
    QStringList names{QStringLiteral("production")};
    for (const QString &name : allowed)
        if (name != names.first())
            names.append(name);
    names.sort();
    std::optional<Release> best;
    for (const QString &name : std::as_const(names)) {
        const QJsonObject entry = channels.value(name).toObject();
        const QString version = entry.value(QLatin1String("version")).toString().trimmed();
        const QUrl page(entry.value(QLatin1String("url")).toString(), QUrl::StrictMode);
        if (version.isEmpty() || version.size() > 64)
            continue;
        Release release{name, version, entry.value(QLatin1String("build")).toString().left(64),
                        isAllowedAddress(page) ? page : QUrl()};
        if (!best || compareVersions(release.version, best->version) > 0)
            best = release;
    }
    if (!best && error)
        *error = QStringLiteral("The update feed lists no release for this channel.");
    return best;
}

Updater::Result Updater::evaluate(const QByteArray &feedJson, const QString &runningVersion,
                                  const QSet<QString> &allowed)
{
    Result result;
    result.release = pickRelease(feedJson, allowed, &result.error);
    if (!result.release)
        return result;
    result.error.clear();
    result.outcome = compareVersions(result.release->version, runningVersion) > 0 ? Outcome::newer : Outcome::upToDate;
    return result;
}
