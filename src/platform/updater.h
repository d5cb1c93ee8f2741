#pragma once
// The check-only updater: reads a JSON feed of releases per channel over HTTPS and reports whether
// a newer version than the running one is out. It never downloads or runs anything; a newer
// release is offered as its release page, which the user opens in the browser.
//
// The feed: {"channels": {"production": {"version": "1.4.0", "build": "212", "url": "https://…"},
// "beta": {…}}}. The default channel is "production"; the extra channels the delegate allows are
// read at every check.

#include <QDateTime>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>

class Preferences;
class QNetworkAccessManager;


class Updater : public QObject {
    Q_OBJECT
public:
    struct Release {
        QString channel;
        QString version;
        QString build;
        QUrl page;
    };
    enum class Outcome { newer, upToDate, failed };
    struct Result {
        Outcome outcome = Outcome::failed;
        std::optional<Release> release; // the newest release offered, when there is one
        QString error;                  // for failed
    };
    using AllowedChannels = std::function<QSet<QString>()>;

    // `feed` must be https, or http on a loopback host (the stand-in); any other address makes
    // every check fail without a request.
    Updater(QUrl feed, QString runningVersion, AllowedChannels allowed, Preferences *preferences,
            QObject *parent = nullptr);

    // The feed's address: VANTREL_UPDATE_FEED when set, else the built-in one.
    static QUrl feedFromEnvironment();
    static const char *const defaultFeed;

    QUrl feed() const { return m_feed; }
    QString runningVersion() const { return m_running; }

    // The automatic-check flag, kept by the updater itself (default on).
    bool automaticallyChecks() const;
    void setAutomaticallyChecks(bool on);

    // Fetches the feed without any user interface; the outcome arrives as checked(…, false).
    void checkInBackground();
    // A check the user asked for: checked(…, true), which the app shows.
    void checkForUpdates();
    // At launch and then hourly: a background check when automatic checks are on and the last one
    // is a day old or more.
    void startAutomaticChecks();
    bool isChecking() const { return m_reply != nullptr; }
    std::optional<QDateTime> lastCheck() const;

    // Dotted numeric versions compared part by part ("1.10" > "1.9", "1.2" == "1.2.0"); a part
    // that is not a number counts as 0.
    static int compareVersions(const QString &a, const QString &b);
    // The newest release among "production" and the allowed channels; none when the feed lists
    // none of them in a readable form.
    static std::optional<Release> pickRelease(const QByteArray &feedJson, const QSet<QString> &allowed, QString *error);
    // The outcome of a feed for a running version.
    static Result evaluate(const QByteArray &feedJson, const QString &runningVersion, const QSet<QString> &allowed);
    // https only (http for loopback hosts).
    static bool isAllowedAddress(const QUrl &url);

signals:
    void checked(const Updater::Result &result, bool userInitiated);

private:
    void fetch(bool userInitiated);

    QUrl m_feed;
    QString m_running;
    AllowedChannels m_allowed;
    QPointer<Preferences> m_preferences;
    QNetworkAccessManager *m_network = nullptr;
    QPointer<QNetworkReply> m_reply;
    bool m_pendingUserInitiated = false;
};
