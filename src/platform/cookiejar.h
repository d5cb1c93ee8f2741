#pragma once
// The cookie jar behind every request, kept across launches in a private file (mode 0600).
// Cookie values never leave it except in requests and the widget's shared copy.

#include <QNetworkCookieJar>
#include <QString>

class CookieJar : public QNetworkCookieJar {
    Q_OBJECT
public:
    // "<data>/vantrel/cookies" by default.
    static QString defaultPath();
    explicit CookieJar(const QString &path = defaultPath(), QObject *parent = nullptr);

    bool setCookiesFromUrl(const QList<QNetworkCookie> &cookies, const QUrl &url) override;
    bool insertCookie(const QNetworkCookie &cookie) override;
    bool updateCookie(const QNetworkCookie &cookie) override;
    bool deleteCookie(const QNetworkCookie &cookie) override;

    // The cookies for a URL as a "Cookie" request header value ("a=1; b=2"); empty when none.
    QByteArray cookieHeader(const QUrl &url) const;
    // Deletes every cookie that would be sent to the URL.
    void deleteCookiesFor(const QUrl &url);

private:
    void load();
    void save() const;

    QString m_path;
};
