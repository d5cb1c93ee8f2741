// The connection pill: its texts for each state, "Back online" for a scaled two seconds, the
// sleeping mascot's instant and colour, and that it never takes clicks.

#include "app/connectionbanner.h"
#include "mascot/botcharacter.h"
#include "platform/timescale.h"
#include "session/directory.h"
#include "ui/motion.h"
#include "ui/ticker.h"

#include "appfixture.h"

#include <QAccessible>
#include <QPushButton>

using Conn = Session::Connection;
Q_DECLARE_METATYPE(QList<Session::Connection>)

namespace {
Bot bot(const QString &id, const QString &color, std::optional<bool> primary)
{
    Bot b;
    b.id = id;
    b.name = id;
    b.color = color;
    b.shape = QStringLiteral("idle");
    b.isPrimary = primary;
    return b;
}
} // namespace

class TestBanner : public QObject {
    Q_OBJECT
    QTemporaryDir home;
    Session *session = nullptr;
    double clock = 1000.0;

private slots:
    void initTestCase()
    {
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        timescale::setFactor(0.01);
        session = new Session(home.filePath(QStringLiteral("cookies")));
        Ticker::instance()->setClock([this] { return clock; });
    }

    void cleanupTestCase()
    {
        Ticker::instance()->setClock({});
        delete session;
    }

    void init()
    {
        Motion::instance()->setReduceMotion(false);
        session->directory()->setBots({});
    }

    // Each row: the state the banner is made with, then the changes it sees.
    void textsFollowChanges_data()
    {
        QTest::addColumn<int>("initial");
        QTest::addColumn<QList<Session::Connection>>("changes");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("back");

        const QString offline = QStringLiteral("Offline. Waiting for network\u2026");
        const QString reconnecting = QStringLiteral("Reconnecting\u2026");
        QTest::newRow("made online") << int(Conn::online) << QList<Conn>{} << QString() << false;
        QTest::newRow("online again is no change")
            << int(Conn::online) << QList<Conn>{Conn::online} << QString() << false;
        QTest::newRow("made offline shows at once") << int(Conn::offline) << QList<Conn>{} << offline << false;
        QTest::newRow("goes offline") << int(Conn::online) << QList<Conn>{Conn::offline} << offline << false;
        QTest::newRow("reconnecting") << int(Conn::online) << QList<Conn>{Conn::offline, Conn::reconnecting}
                                      << reconnecting << false;
        QTest::newRow("comes back") << int(Conn::online) << QList<Conn>{Conn::offline, Conn::reconnecting, Conn::online}
                                    << QStringLiteral("Back online") << true;
        QTest::newRow("back then down again")
            << int(Conn::reconnecting) << QList<Conn>{Conn::online, Conn::offline} << offline << false;
    }

    void textsFollowChanges()
    {
        QFETCH(int, initial);
        QFETCH(QList<Session::Connection>, changes);
        QFETCH(QString, text);
        QFETCH(bool, back);

        ConnectionBanner banner(session, Conn(initial));
        banner.resize(600, 40);
        banner.show();
        for (Conn c : changes)
            banner.setConnection(c);
        QCOMPARE(banner.text(), text);
        QCOMPARE(banner.back(), back);
        QCOMPARE(banner.pillShown(), !text.isEmpty());
        if (!text.isEmpty()) {
            QCOMPARE(banner.pill()->text(), text);
            QCOMPARE(banner.pill()->accessibleName(), text);
            QVERIFY(banner.pill()->isVisible());
        }
    }

    void backOnlineLeavesAfterItsTime()
    {
        ConnectionBanner banner(session, Conn::reconnecting);
        banner.resize(600, 40);
        banner.show();
        QTRY_COMPARE(banner.pill()->fade(), 1.0);
        QSignalSpy shown(&banner, &ConnectionBanner::pillShownChanged);
        banner.setConnection(Conn::online);
        QVERIFY(banner.back());
        QCOMPARE(banner.text(), QStringLiteral("Back online"));
        // Once the texts have cross-faded the pill fits the shorter text, centred.
        QTRY_COMPARE(banner.pill()->width(), banner.pill()->sizeHint().width());
        QCOMPARE(banner.pill()->x(), (banner.width() - banner.pill()->width()) / 2);
        QTRY_VERIFY(!banner.back());
        QVERIFY(!banner.pillShown());
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first().first().toBool(), false);
        // The pill leaves with its transition and is then gone.
        QTRY_VERIFY(!banner.pill()->isVisible());
    }

    void outageDuringBackCancelsTheHide()
    {
        ConnectionBanner banner(session, Conn::reconnecting);
        banner.show();
        banner.setConnection(Conn::online);
        banner.setConnection(Conn::offline);
        QVERIFY(!banner.back());
        // Longer than the scaled two seconds: the pending hide must not take the pill away.
        QTest::qWait(apptiming::ms(ConnectionBanner::backSeconds) * 3);
        QVERIFY(banner.pillShown());
        QCOMPARE(banner.text(), QStringLiteral("Offline. Waiting for network\u2026"));
    }

    void secondReturnRestartsTheHide()
    {
        ConnectionBanner banner(session, Conn::offline);
        banner.show();
        banner.setConnection(Conn::online);
        banner.setConnection(Conn::reconnecting);
        banner.setConnection(Conn::online);
        QVERIFY(banner.back());
        QTRY_VERIFY(!banner.pillShown());
    }

    void mascotSleepsAndWakes()
    {
        ConnectionBanner banner(session, Conn::online);
        banner.show();
        banner.setConnection(Conn::offline);
        SleepyBloub *mascot = banner.pill()->mascot();
        QVERIFY(mascot);
        QVERIFY(!mascot->awake());
        QVERIFY(!mascot->wokeAt());
        const double first = BotCharacter::blinkTimes().front();
        QCOMPARE(first, 1.4);
        QCOMPARE(mascot->instantAt(clock), first + 0.081);
        QVERIFY(!mascot->isAnimating()); // asleep it is drawn once and stays still

        banner.setConnection(Conn::online);
        QCOMPARE(banner.pill()->mascot(), mascot); // the same mascot wakes up
        QVERIFY(mascot->awake());
        QCOMPARE(*mascot->wokeAt(), clock);
        QVERIFY(mascot->isAnimating());
        QVERIFY(qAbs(mascot->instantAt(clock + 0.3) - (first + 0.081 + 0.0495)) < 1e-9);
        QVERIFY(qAbs(mascot->instantAt(clock + 0.6) - (first + 0.18)) < 1e-9);
        QVERIFY(qAbs(mascot->instantAt(clock + 5) - (first + 0.18)) < 1e-9);

        // A later outage gets a fresh, sleeping mascot.
        QTRY_VERIFY(!banner.pill()->isVisible());
        banner.setConnection(Conn::reconnecting);
        QVERIFY(!banner.pill()->mascot()->awake());
    }

    void reducedMotionWakesAtOnce()
    {
        Motion::instance()->setReduceMotion(true);
        SleepyBloub mascot(false, QStringLiteral("bleu"));
        mascot.show();
        mascot.setAwake(true);
        QVERIFY(qAbs(mascot.instantAt(clock) - 1.58) < 1e-9);
        QVERIFY(!mascot.isAnimating());
    }

    void mascotColourIsThePrimaryBots()
    {
        ConnectionBanner banner(session, Conn::offline);
        banner.show();
        QCOMPARE(banner.mascotColor(), QStringLiteral("bleu"));
        session->directory()->setBots({bot(QStringLiteral("a"), QStringLiteral("rose"), false),
                                       bot(QStringLiteral("b"), QStringLiteral("vert"), std::nullopt)});
        QCOMPARE(banner.mascotColor(), QStringLiteral("bleu"));
        session->directory()->setBots({bot(QStringLiteral("a"), QStringLiteral("rose"), false),
                                       bot(QStringLiteral("b"), QStringLiteral("vert"), true),
                                       bot(QStringLiteral("c"), QStringLiteral("ambre"), true)});
        QCOMPARE(banner.mascotColor(), QStringLiteral("vert"));
        QCOMPARE(banner.pill()->mascot()->colorName(), QStringLiteral("vert"));
    }

    void clicksPassThrough()
    {
        QWidget window;
        window.resize(600, 300);
        auto *button = new QPushButton(QStringLiteral("under"), &window);
        button->setGeometry(window.rect());
        auto *banner = new ConnectionBanner(session, Conn::offline, &window);
        banner->setGeometry(0, 0, 600, 40);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_COMPARE(banner->pill()->pos().y(), ConnectionBanner::topPadding);
        const QPoint onPill = banner->pill()->geometry().center();
        QCOMPARE(window.childAt(onPill), button);
    }

    void pillIsOneAccessibleElement()
    {
        ConnectionBanner banner(session, Conn::reconnecting);
        banner.show();
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(banner.pill());
        QVERIFY(iface);
        QCOMPARE(iface->text(QAccessible::Name), QStringLiteral("Reconnecting\u2026"));
        QCOMPARE(iface->role(), QAccessible::Notification);
        QCOMPARE(iface->childCount(), 0);
    }
};

QTEST_MAIN(TestBanner)
#include "tst_banner.moc"
