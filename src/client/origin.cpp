#include "client/origin.h"

#include <QFile>
#include <QHostAddress>
#include <QSysInfo>

#include <cstdio>

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress address;
    if (!address.setAddress(host))
        return false;
    return address.isLoopback();
}

QUrl originFromOverride(const QString &value, QString *problem)
{
    const auto refuse = [&](const char *why) {
        if (problem)
            *problem = QLatin1String(why);
        return QUrl();
    };
    const QUrl url(value.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return refuse("not a URL with a host");
    if (!(url.path().isEmpty() || url.path() == QLatin1String("/")) || url.hasQuery() || url.hasFragment()
        || !url.userInfo().isEmpty())
        return refuse("an origin has no path, query, fragment or user");
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http")) {
        if (!isLoopbackHost(url.host()))
            return refuse("http is accepted only for loopback hosts");
    } else if (scheme != QLatin1String("https")) {
        return refuse("the scheme must be https");
    }
    QUrl origin;
    origin.setScheme(scheme);
    origin.setHost(url.host());
    origin.setPort(url.port());
    return origin;
}

QUrl serviceOrigin()
{
    static const QUrl origin = [] {
        const QString value = qEnvironmentVariable("VANTREL_ORIGIN");
        if (!value.isEmpty()) {
            QString problem;
            QUrl url = originFromOverride(value, &problem);
            if (url.isValid())
                return url;
            std::fprintf(stderr, "vantrel: ignoring VANTREL_ORIGIN: %s\n", qPrintable(problem));
        }
        return QUrl(QString::fromLatin1(builtInOrigin));
    }();
    return origin;
}

QString deviceHeaderFor(const QString &name)
{
    QString text = QStringLiteral("Mac/") + name;
    text.replace(QChar(0x2019), QLatin1Char('\''));
    QString ascii;
    ascii.reserve(text.size());
    for (const QChar ch : std::as_const(text)) {
        // Surrogates belong to scalars above U+007F as well.
        if (ch.unicode() <= 0x7F)
            ascii.append(ch);
    }
    return ascii;
}

QString computerName()
{
    QFile info(QStringLiteral("/etc/machine-info"));
    if (info.open(QIODevice::ReadOnly | QIODevice::Text)) {
        while (!info.atEnd()) {
            const QString line = QString::fromUtf8(info.readLine()).trimmed();
            if (line.startsWith(QLatin1String("PRETTY_HOSTNAME="))) {
                QString value = line.mid(16);
                if (value.size() >= 2 && (value.startsWith(u'"') || value.startsWith(u'\''))
                    && value.endsWith(value.at(0)))
                    value = value.mid(1, value.size() - 2);
                if (!value.isEmpty())
                    return value;
            }
        }
    }
    return QSysInfo::machineHostName();
}

QString deviceHeader()
{
    static const QString header = deviceHeaderFor(computerName());
    return header;
}

QString pathSegment(const QString &id)
{
    if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String(".."))
        return QString::fromLatin1(refusedSegment);
    return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

QString queryValue(const QString &value)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(value));
}

QUrl serviceUrl(const QUrl &origin, const QString &path)
{
    if (!path.startsWith(u'/') || path.startsWith(QLatin1String("//")) || path.contains(QLatin1String(refusedSegment)))
        return {};
    const QUrl url = QUrl::fromEncoded(origin.toString(QUrl::FullyEncoded).toUtf8() + path.toUtf8(), QUrl::StrictMode);
    if (!url.isValid() || url.host() != origin.host() || url.port() != origin.port() || url.scheme() != origin.scheme())
        return {};
    return url;
}

QUrl serviceUrl(const QString &path)
{
    return serviceUrl(serviceOrigin(), path);
}

bool isServiceUrl(const QUrl &url)
{
    const QUrl origin = serviceOrigin();
    return url.scheme().compare(origin.scheme(), Qt::CaseInsensitive) == 0
           && url.host().compare(origin.host(), Qt::CaseInsensitive) == 0
           && url.port(origin.scheme() == QLatin1String("https") ? 443 : 80)
                  == origin.port(origin.scheme() == QLatin1String("https") ? 443 : 80);
}
