#include "platform/appearance.h"
#include "platform/appearancefake.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QTest>

using Scheme = Appearance::ColorScheme;
using Settings = QMap<QString, QVariantMap>;

// The portal's Settings interface as far as the backend uses it.
class FakePortal : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")
public:
    Settings settings;
    QStringList requested;

public slots:
    Settings ReadAll(const QStringList &groups)
    {
        requested = groups;
        Settings out;
        for (const QString &g : groups) {
            if (settings.contains(g))
                out.insert(g, settings.value(g));
        }
        return out;
    }

signals:
    void SettingChanged(const QString &group, const QString &key, const QDBusVariant &value);
};

namespace {

QVariant wrapped(const QVariant &v, int times)
{
    QVariant out = v;
    for (int i = 0; i < times; ++i)
        out = QVariant::fromValue(QDBusVariant(out));
    return out;
}

} // namespace

class TestAppearance : public QObject {
    Q_OBJECT

private slots:
    void colorScheme_data();
    void colorScheme();
    void reduceMotion_data();
    void reduceMotion();
    void signalsOnlyOnChange();
    void noBusDegradesQuietly();
    void readsAndFollowsPortal();
    void noPortalKeepsDefaults();
    void fakeRecordsCalls();
};

void TestAppearance::colorScheme_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<Scheme>("expected");
    QTest::newRow("1 dark") << QVariant(uint(1)) << Scheme::Dark;
    QTest::newRow("2 light") << QVariant(uint(2)) << Scheme::Light;
    QTest::newRow("0 none") << QVariant(uint(0)) << Scheme::NoPreference;
    QTest::newRow("7 unknown") << QVariant(uint(7)) << Scheme::NoPreference;
    QTest::newRow("int 1") << QVariant(int(1)) << Scheme::Dark;
    QTest::newRow("wrapped once") << wrapped(uint(1), 1) << Scheme::Dark;
    QTest::newRow("wrapped twice") << wrapped(uint(2), 2) << Scheme::Light;
    QTest::newRow("string 1") << QVariant(QStringLiteral("1")) << Scheme::NoPreference;
    QTest::newRow("bool true") << QVariant(true) << Scheme::NoPreference;
    QTest::newRow("invalid") << QVariant() << Scheme::NoPreference;
}

void TestAppearance::colorScheme()
{
    QFETCH(QVariant, value);
    QFETCH(Scheme, expected);
    QCOMPARE(PortalAppearance::colorSchemeFrom(value), expected);
    PortalAppearance a(QDBusConnection(QStringLiteral("unconnected")));
    a.applySetting(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), value);
    QCOMPARE(a.colorScheme(), expected);
}

void TestAppearance::reduceMotion_data()
{
    QTest::addColumn<QString>("group");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<bool>("expected");
    const QString fd = QStringLiteral("org.freedesktop.appearance");
    const QString gnome = QStringLiteral("org.gnome.desktop.interface");
    const QString kde = QStringLiteral("org.kde.kdeglobals.KDE");
    QTest::newRow("reduced-motion 1") << fd << "reduced-motion" << QVariant(uint(1)) << true;
    QTest::newRow("reduced-motion 0") << fd << "reduced-motion" << QVariant(uint(0)) << false;
    QTest::newRow("reduced-motion wrapped") << fd << "reduced-motion" << wrapped(uint(1), 2) << true;
    QTest::newRow("gnome animations off") << gnome << "enable-animations" << QVariant(false) << true;
    QTest::newRow("gnome animations on") << gnome << "enable-animations" << QVariant(true) << false;
    QTest::newRow("gnome not a bool") << gnome << "enable-animations" << QVariant(uint(0)) << false;
    QTest::newRow("kde factor 0") << kde << "AnimationDurationFactor" << QVariant(0.0) << true;
    QTest::newRow("kde factor text 0") << kde << "AnimationDurationFactor" << QVariant(QStringLiteral("0")) << true;
    QTest::newRow("kde factor 1") << kde << "AnimationDurationFactor" << QVariant(1.0) << false;
    QTest::newRow("kde factor junk") << kde << "AnimationDurationFactor" << QVariant(QStringLiteral("x")) << false;
    QTest::newRow("other group") << QStringLiteral("org.example") << "reduced-motion" << QVariant(uint(1)) << false;
}

void TestAppearance::reduceMotion()
{
    QFETCH(QString, group);
    QFETCH(QString, key);
    QFETCH(QVariant, value);
    QFETCH(bool, expected);
    PortalAppearance a(QDBusConnection(QStringLiteral("unconnected")));
    QSignalSpy spy(&a, &Appearance::reduceMotionChanged);
    a.applySetting(group, key, value);
    QCOMPARE(a.reduceMotion(), expected);
    QCOMPARE(spy.size(), expected ? 1 : 0);
}

void TestAppearance::signalsOnlyOnChange()
{
    PortalAppearance a(QDBusConnection(QStringLiteral("unconnected")));
    QSignalSpy scheme(&a, &Appearance::colorSchemeChanged);
    QSignalSpy motion(&a, &Appearance::reduceMotionChanged);
    const QString fd = QStringLiteral("org.freedesktop.appearance");
    const QString gnome = QStringLiteral("org.gnome.desktop.interface");
    a.applySetting(fd, QStringLiteral("color-scheme"), uint(1));
    a.applySetting(fd, QStringLiteral("color-scheme"), uint(1));
    QCOMPARE(scheme.size(), 1);
    // Two sources asking for reduced motion: it ends only when both stop.
    a.applySetting(gnome, QStringLiteral("enable-animations"), false);
    a.applySetting(fd, QStringLiteral("reduced-motion"), uint(1));
    QCOMPARE(motion.size(), 1);
    a.applySetting(fd, QStringLiteral("reduced-motion"), uint(0));
    QVERIFY(a.reduceMotion());
    a.applySetting(gnome, QStringLiteral("enable-animations"), true);
    QVERIFY(!a.reduceMotion());
    QCOMPARE(motion.size(), 2);
}

void TestAppearance::noBusDegradesQuietly()
{
    PortalAppearance a(QDBusConnection(QStringLiteral("unconnected")));
    QSignalSpy scheme(&a, &Appearance::colorSchemeChanged);
    a.start();
    a.start();
    QCoreApplication::processEvents();
    QCOMPARE(a.colorScheme(), Scheme::NoPreference);
    QCOMPARE(a.reduceMotion(), false);
    QCOMPARE(scheme.size(), 0);
}

void TestAppearance::readsAndFollowsPortal()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        QSKIP("no session bus");
    qDBusRegisterMetaType<Settings>();
    FakePortal portal;
    portal.settings.insert(QStringLiteral("org.freedesktop.appearance"), {{QStringLiteral("color-scheme"), uint(1)}});
    portal.settings.insert(QStringLiteral("org.gnome.desktop.interface"),
                           {{QStringLiteral("enable-animations"), false}, {QStringLiteral("font-name"), "Sans 11"}});
    if (!bus.registerService(QString::fromLatin1(PortalAppearance::service)))
        QSKIP("a desktop portal already runs on this bus");
    QVERIFY(bus.registerObject(QString::fromLatin1(PortalAppearance::path), &portal,
                               QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals));

    PortalAppearance a(bus);
    QSignalSpy scheme(&a, &Appearance::colorSchemeChanged);
    a.start();
    // Nothing is read synchronously: start() returns before the portal answers.
    QCOMPARE(a.colorScheme(), Scheme::NoPreference);
    QTRY_VERIFY(a.hasRead());
    QCOMPARE(a.colorScheme(), Scheme::Dark);
    QVERIFY(a.reduceMotion());
    QCOMPARE(portal.requested,
             QStringList({"org.freedesktop.appearance", "org.gnome.desktop.interface", "org.kde.kdeglobals.KDE"}));

    emit portal.SettingChanged(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"),
                               QDBusVariant(uint(2)));
    QTRY_COMPARE(a.colorScheme(), Scheme::Light);
    emit portal.SettingChanged(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("enable-animations"),
                               QDBusVariant(true));
    QTRY_VERIFY(!a.reduceMotion());
    QCOMPARE(scheme.size(), 2);

    bus.unregisterObject(QString::fromLatin1(PortalAppearance::path));
    bus.unregisterService(QString::fromLatin1(PortalAppearance::service));
}

void TestAppearance::noPortalKeepsDefaults()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        QSKIP("no session bus");
    if (bus.interface()->isServiceRegistered(QString::fromLatin1(PortalAppearance::service)))
        QSKIP("a desktop portal runs on this bus");
    PortalAppearance a(bus);
    QSignalSpy scheme(&a, &Appearance::colorSchemeChanged);
    a.start();
    QTRY_VERIFY(a.hasRead());
    QCOMPARE(a.colorScheme(), Scheme::NoPreference);
    QCOMPARE(scheme.size(), 0);
}

void TestAppearance::fakeRecordsCalls()
{
    FakeAppearance f;
    QSignalSpy scheme(&f, &Appearance::colorSchemeChanged);
    QSignalSpy motion(&f, &Appearance::reduceMotionChanged);
    f.start();
    f.setColorScheme(Scheme::Dark);
    f.setColorScheme(Scheme::Dark);
    f.setReduceMotion(true);
    QCOMPARE(f.colorScheme(), Scheme::Dark);
    QVERIFY(f.reduceMotion());
    QCOMPARE(scheme.size(), 1);
    QCOMPARE(motion.size(), 1);
    QCOMPARE(f.calls(), QStringList({"start", "colorScheme", "reduceMotion"}));
}

QTEST_GUILESS_MAIN(TestAppearance)
#include "tst_appearance.moc"
