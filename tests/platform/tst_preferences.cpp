#include "platform/cookiejar.h"
#include "platform/preferences.h"
#include "platform/privatefile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QNetworkCookie>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {
// The jar's cookies, as it read them.
class OpenJar : public CookieJar {
public:
    using CookieJar::CookieJar;
    using QNetworkCookieJar::allCookies;
};

int mode(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 0777) : -1;
}

ino_t inode(const QString &path)
{
    struct stat st {};
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : 0;
}
} // namespace

class TestPreferences : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void unchangedFilesAreLeftAlone_data()
    {
        QTest::addColumn<QByteArray>("before"); // empty: no file yet
        QTest::addColumn<int>("beforeMode");
        QTest::addColumn<bool>("rewritten");
        QTest::newRow("no file") << QByteArray() << 0 << true;
        QTest::newRow("same bytes") << QByteArray("{\"a\":1}") << 0600 << false;
        QTest::newRow("other bytes") << QByteArray("{\"a\":2}") << 0600 << true;
        QTest::newRow("longer file") << QByteArray("{\"a\":1}  ") << 0600 << true;
        QTest::newRow("same bytes, readable by others") << QByteArray("{\"a\":1}") << 0644 << true;
    }
    void unchangedFilesAreLeftAlone()
    {
        QFETCH(QByteArray, before);
        QFETCH(int, beforeMode);
        QFETCH(bool, rewritten);
        const QString path = dir.filePath(QStringLiteral("same/%1").arg(QTest::currentDataTag()));
        QVERIFY(privatefile::ensureFolder(QFileInfo(path).absolutePath()));
        if (!before.isEmpty()) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(before);
            file.close();
            QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(beforeMode)) == 0);
        }
        const ino_t was = inode(path);
        QVERIFY(privatefile::writeIfChanged(path, "{\"a\":1}"));
        QFile after(path);
        QVERIFY(after.open(QIODevice::ReadOnly));
        QCOMPARE(after.readAll(), QByteArray("{\"a\":1}"));
        QCOMPARE(mode(path), 0600);
        // An atomic rewrite renames a new file into place.
        QCOMPARE(inode(path) != was, rewritten);
    }

    void typedReads_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<bool>("isBool");
        QTest::addColumn<bool>("isNumber");
        QTest::addColumn<bool>("isString");
        QTest::addColumn<bool>("isList");
        QTest::newRow("bool") << QJsonValue(true) << true << false << false << false;
        QTest::newRow("number") << QJsonValue(3.5) << false << true << false << false;
        QTest::newRow("string") << QJsonValue(QStringLiteral("dark")) << false << false << true << false;
        QTest::newRow("string list") << QJsonValue(QJsonArray{QStringLiteral("b1"), QStringLiteral("b2")}) << false
                                     << false << false << true;
        QTest::newRow("mixed list") << QJsonValue(QJsonArray{QStringLiteral("b1"), 2}) << false << false << false
                                    << false;
        QTest::newRow("string that looks like a bool")
            << QJsonValue(QStringLiteral("true")) << false << false << true << false;
    }
    void typedReads()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(bool, isBool);
        QFETCH(bool, isNumber);
        QFETCH(bool, isString);
        QFETCH(bool, isList);
        const QString path = dir.filePath(QStringLiteral("typed/%1.json").arg(QTest::currentDataTag()));
        {
            Preferences prefs(path);
            prefs.setValue(QStringLiteral("k"), stored);
        }
        Preferences reread(path); // the type survives the file
        QCOMPARE(reread.boolValue(QStringLiteral("k")).has_value(), isBool);
        QCOMPARE(reread.numberValue(QStringLiteral("k")).has_value(), isNumber);
        QCOMPARE(reread.stringValue(QStringLiteral("k")).has_value(), isString);
        QCOMPARE(reread.stringListValue(QStringLiteral("k")).has_value(), isList);
        QVERIFY(!reread.boolValue(QStringLiteral("missing")));
        QCOMPARE(mode(path), 0600);
    }

    void changesAndRemoval()
    {
        Preferences prefs(dir.filePath(QStringLiteral("changes.json")));
        QSignalSpy spy(&prefs, &Preferences::changed);
        prefs.setValue(QStringLiteral("theme"), QStringLiteral("dark"));
        prefs.setValue(QStringLiteral("theme"), QStringLiteral("dark"));
        QCOMPARE(spy.size(), 1);
        prefs.remove(QStringLiteral("theme"));
        prefs.remove(QStringLiteral("theme"));
        QCOMPARE(spy.size(), 2);
        QVERIFY(!prefs.contains(QStringLiteral("theme")));
    }

    void corruptFileIsEmpty()
    {
        const QString path = dir.filePath(QStringLiteral("corrupt.json"));
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{not json");
        f.close();
        Preferences prefs(path);
        QVERIFY(!prefs.contains(QStringLiteral("a")));
        prefs.setValue(QStringLiteral("a"), 1);
        Preferences reread(path);
        QCOMPARE(reread.numberValue(QStringLiteral("a")), std::optional<double>(1));
    }

    // The saved file is read by hand, without the general Set-Cookie reader; every line reads
    // as that reader reads it, the lines the jar writes and others alike.
    void cookieJarReadsAsTheGeneralReader_data()
    {
        QTest::addColumn<QByteArray>("line");
        const QByteArray expires = QLocale::c()
                                       .toString(QDateTime::currentDateTimeUtc().addDays(3),
                                                 QStringLiteral("ddd, dd-MMM-yyyy hh:mm:ss 'GMT'"))
                                       .toLatin1();
        const QByteArray past = "Thu, 01-Jan-2004 00:00:00 GMT";
        QNetworkCookie full("sid", "abc.DEF-123_~");
        full.setSecure(true);
        full.setHttpOnly(true);
        full.setSameSitePolicy(QNetworkCookie::SameSite::Lax);
        full.setExpirationDate(QDateTime::currentDateTimeUtc().addDays(30));
        full.setDomain(QStringLiteral(".o.test"));
        full.setPath(QStringLiteral("/api"));
        QTest::newRow("written in full") << full.toRawForm(QNetworkCookie::Full);
        QNetworkCookie plain("a", "");
        plain.setExpirationDate(QDateTime::currentDateTimeUtc().addSecs(3600));
        plain.setDomain(QStringLiteral("127.0.0.1"));
        QTest::newRow("empty value, an address") << plain.toRawForm(QNetworkCookie::Full);
        for (const QByteArray &line : QList<QByteArray>{"n=v; expires=" + expires,
                                                        "n=v; expires=" + past,
                                                        "n=v",
                                                        "n=v; secure; expires=" + expires,
                                                        " n = v ; Expires=" + expires + " ; PATH=/x ;HttpOnly",
                                                        "n=\"a;b\"; expires=" + expires,
                                                        "n=v; expires=" + expires + "; samesite=strict",
                                                        "n=v; expires=" + expires + "; SameSite=odd",
                                                        "n=v; expires=" + expires + "; path=relative",
                                                        "n=v; expires=" + expires + "; domain=O.Test",
                                                        "n=v; expires=" + expires + "; domain=xn--bcher-kva.test",
                                                        "n=v; expires=" + expires + "; domain=..o.test",
                                                        "n=v; expires=" + expires + "; max-age=60",
                                                        "n=v; expires=Someday, 99-Foo-2030 25:00:00 GMT",
                                                        "n=v; expires=Sun, 31-Feb-2030 10:00:00 GMT",
                                                        "=v; expires=" + expires,
                                                        "novalue; expires=" + expires,
                                                        "n=v; expires=" + expires + "; secure=1",
                                                        "n=v; expires=" + expires + "; unknown",
                                                        "n=v=w; expires=" + expires,
                                                        "n=v; expires=" + expires + "; domain=[::1]"})
            QTest::newRow(line.constData()) << line;
    }
    void cookieJarReadsAsTheGeneralReader()
    {
        QFETCH(QByteArray, line);
        const QString path = dir.filePath(QStringLiteral("jar/read-cookies"));
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(line + '\n');
        file.close();

        QList<QByteArray> expected;
        for (const QNetworkCookie &c : QNetworkCookie::parseCookies(line))
            if (!c.isSessionCookie() && c.expirationDate() > QDateTime::currentDateTimeUtc())
                expected << c.toRawForm(QNetworkCookie::Full);
        QList<QByteArray> read;
        for (const QNetworkCookie &c : OpenJar(path).allCookies())
            read << c.toRawForm(QNetworkCookie::Full);
        QCOMPARE(read, expected);
    }

    void cookieJarKeepsDatedCookiesPrivately()
    {
        const QString path = dir.filePath(QStringLiteral("jar/cookies"));
        const QUrl origin(QStringLiteral("https://o.test/"));
        {
            CookieJar jar(path);
            auto cookies = QNetworkCookie::parseCookies("sid=secret; Max-Age=3600; Path=/");
            cookies += QNetworkCookie::parseCookies("temp=1; Path=/");
            QVERIFY(jar.setCookiesFromUrl(cookies, origin));
            QCOMPARE(jar.cookieHeader(origin), QByteArray("sid=secret; temp=1"));
        }
        QCOMPARE(mode(path), 0600);
        CookieJar again(path);
        QCOMPARE(again.cookieHeader(origin), QByteArray("sid=secret")); // the session cookie ended with the process
        again.deleteCookiesFor(origin);
        QVERIFY(again.cookieHeader(origin).isEmpty());
        CookieJar empty(path);
        QVERIFY(empty.cookieHeader(origin).isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestPreferences)
#include "tst_preferences.moc"
