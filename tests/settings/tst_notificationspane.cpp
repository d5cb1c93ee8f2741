// The Notifications pane against the stand-in: its two loads in order, keys written only when a
// control changes, each e-mail switch's exact PUT, the reload after a failed PUT, the test e-mail's
// outcomes, muted bots and the badge following its switch at once.

#include "inbox/inboxstore.h"
#include "platform/badge.h"
#include "settings/notificationspane.h"
#include "settings/settingsform.h"

#include "settingsfixture.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimeEdit>

using namespace settingsfixture;
using Switch = settingsform::Switch;
Q_DECLARE_METATYPE(standin::Reply)

namespace {

QJsonObject body(const standin::Request &r)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(r.body)).object();
}

} // namespace

class TestNotificationsPane : public QObject {
    Q_OBJECT
    Service service;

    // A shown pane whose two loads have finished.
    std::unique_ptr<NotificationsPane> loaded(SettingsEnv env)
    {
        auto pane = std::make_unique<NotificationsPane>(std::move(env));
        QSignalSpy bots(pane.get(), &NotificationsPane::botsLoaded);
        pane->show();
        if (!bots.wait(20000))
            return nullptr;
        return pane;
    }

private slots:
    void initTestCase() { QVERIFY(service.start()); }
    void init() { service.reset(QString::fromLatin1(QTest::currentTestFunction())); }

    // Settings first, bots after; nothing is written until a control changes.
    void loadsInOrderAndWritesNothing()
    {
        auto pane = loaded(service.env());
        QVERIFY(pane);
        const QStringList seen = service.paths();
        QCOMPARE(seen, (QStringList{"GET /api/notifications/settings", "GET /api/bots"}));
        QVERIFY(pane->mail());
        QVERIFY(pane->findChild<Switch *>(QStringLiteral("email"))->isVisible());
        for (const char *key : {"notify.approvals", "notify.mentions", "notify.badge", "notify.sound"})
            QVERIFY(pane->findChild<Switch *>(QString::fromLatin1(key))->isChecked());
        QVERIFY(!pane->findChild<Switch *>(QStringLiteral("notify.quiet"))->isChecked());
        QCOMPARE(pane->findChild<QTimeEdit *>(QStringLiteral("notify.quietFrom"))->time(), QTime(22, 0));
        QCOMPARE(pane->findChild<QTimeEdit *>(QStringLiteral("notify.quietTo"))->time(), QTime(8, 0));
        QVERIFY(!pane->findChild<QTimeEdit *>(QStringLiteral("notify.quietFrom"))->isEnabled());
        QVERIFY(!QFile::exists(service.prefs->path()));

        // Quiet hours off greys the pickers but keeps their values.
        pane->findChild<Switch *>(QStringLiteral("notify.quiet"))->click();
        QCOMPARE(service.prefs->boolValue(QStringLiteral("notify.quiet")), true);
        auto *to = pane->findChild<QTimeEdit *>(QStringLiteral("notify.quietTo"));
        QVERIFY(to->isEnabled());
        to->setTime(QTime(7, 30));
        QCOMPARE(service.prefs->numberValue(QStringLiteral("notify.quietTo")), 450.0);
        pane->findChild<Switch *>(QStringLiteral("notify.quiet"))->click();
        QVERIFY(!to->isEnabled());
        QCOMPARE(to->time(), QTime(7, 30));

        pane->findChild<Switch *>(QStringLiteral("notify.mentions"))->click();
        QCOMPARE(service.prefs->boolValue(QStringLiteral("notify.mentions")), false);
        QVERIFY(!service.prefs->contains(QStringLiteral("notify.approvals")));
    }

    void hiddenSectionsWithoutData_data()
    {
        QTest::addColumn<standin::Reply>("settings");
        QTest::addColumn<standin::Reply>("bots");
        QTest::newRow("null replies") << standin::Reply::json("null") << standin::Reply::json("null");
        QTest::newRow("errors") << standin::Reply::error(500, "no") << standin::Reply::error(500, "no");
        QTest::newRow("settings without configured")
            << standin::Reply::json(R"({"email":true})") << standin::Reply::json("[]");
    }
    void hiddenSectionsWithoutData()
    {
        QFETCH(standin::Reply, settings);
        QFETCH(standin::Reply, bots);
        service.server.on("GET", "/api/notifications/settings", settings);
        service.server.on("GET", "/api/bots", bots);
        auto pane = loaded(service.env());
        QVERIFY(pane);
        QVERIFY(!pane->mail());
        QVERIFY(!pane->findChild<Switch *>(QStringLiteral("email"))->isVisible());
        QVERIFY(pane->findChildren<Switch *>(QRegularExpression(QStringLiteral("^muted:"))).isEmpty());
        QCOMPARE(service.server.requests("GET", "/api/bots").size(), size_t(1));
    }

    void mailNotes_data()
    {
        QTest::addColumn<std::string>("settings");
        QTest::addColumn<QString>("note");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<bool>("checkins");
        QTest::addColumn<bool>("testButton");
        QTest::newRow("not configured") << std::string(R"({"email":true,"configured":false})")
                                        << "Email is not set up on this server yet." << false << true << false;
        QTest::newRow("no address") << std::string(R"({"email":false,"checkins":false,"configured":true})")
                                    << "Sent to your address when an approval, question or key request is still open "
                                       "after two minutes."
                                    << true << false << true;
        QTest::newRow("address")
            << std::string(R"({"email":true,"configured":true,"address":"<b>x@y.z</b>"})")
            << "Sent to <b>x@y.z</b> when an approval, question or key request is still open after "
               "two minutes."
            << true << true << true;
    }
    void mailNotes()
    {
        QFETCH(std::string, settings);
        QFETCH(QString, note);
        QFETCH(bool, enabled);
        QFETCH(bool, checkins);
        QFETCH(bool, testButton);
        service.server.on("GET", "/api/notifications/settings", standin::Reply::json(settings));
        auto pane = loaded(service.env());
        QVERIFY(pane);
        auto *email = pane->findChild<Switch *>(QStringLiteral("email"));
        QCOMPARE(email->isEnabled(), enabled);
        QCOMPARE(email->parentWidget()->findChild<QLabel *>(QStringLiteral("note"))->text(), note);
        QCOMPARE(email->parentWidget()->findChild<QLabel *>(QStringLiteral("note"))->textFormat(), Qt::PlainText);
        QCOMPARE(pane->findChild<Switch *>(QStringLiteral("checkins"))->isChecked(), checkins);
        QCOMPARE(pane->findChild<QPushButton *>(QStringLiteral("sendTest"))->isVisible(), testButton);
    }

    // Each switch sends exactly its one key; the reply is what the switch then shows.
    void mailSwitchesPut()
    {
        auto pane = loaded(service.env());
        QVERIFY(pane);
        QSignalSpy changed(pane.get(), &NotificationsPane::mailChanged);
        pane->findChild<Switch *>(QStringLiteral("checkins"))->click();
        QVERIFY(changed.wait(20000));
        pane->findChild<Switch *>(QStringLiteral("email"))->click();
        QVERIFY(changed.wait(20000));
        const auto puts = service.server.requests("PUT", "/api/notifications/settings");
        QCOMPARE(puts.size(), size_t(2));
        QCOMPARE(body(puts[0]), QJsonObject({{"checkins", false}}));
        QCOMPARE(body(puts[1]), QJsonObject({{"email", false}}));
        QVERIFY(!pane->findChild<Switch *>(QStringLiteral("checkins"))->isChecked());
        QVERIFY(!pane->findChild<Switch *>(QStringLiteral("email"))->isChecked());
    }

    // A failed PUT reloads; the switch shows the service's value; a failed reload hides the section.
    void failedPutReloads()
    {
        auto pane = loaded(service.env());
        QVERIFY(pane);
        service.server.clearRequests();
        service.server.on("PUT", "/api/notifications/settings", standin::Reply::error(500, "nope"));
        QSignalSpy changed(pane.get(), &NotificationsPane::mailChanged);
        pane->findChild<Switch *>(QStringLiteral("email"))->click();
        QVERIFY(changed.wait(20000));
        QCOMPARE(service.paths(), (QStringList{"PUT /api/notifications/settings", "GET /api/notifications/settings"}));
        QVERIFY(pane->findChild<Switch *>(QStringLiteral("email"))->isChecked());
        QVERIFY(pane->mail());

        service.server.on("GET", "/api/notifications/settings", standin::Reply::error(500, "down"));
        pane->findChild<Switch *>(QStringLiteral("email"))->click();
        QVERIFY(changed.wait(20000));
        QVERIFY(!pane->mail());
        QVERIFY(!pane->findChild<Switch *>(QStringLiteral("email"))->isVisible());
    }

    void testEmail_data()
    {
        QTest::addColumn<standin::Reply>("reply");
        QTest::addColumn<QString>("note");
        QTest::newRow("address") << standin::Reply::json(R"({"to":"ada@vantrel.test"})") << "Sent to ada@vantrel.test";
        QTest::newRow("no address") << standin::Reply::json("{}") << "Sent to you";
        QTest::newRow("null") << standin::Reply::json("null") << "Couldn't send";
        QTest::newRow("error") << standin::Reply::error(502, "mail down") << "Couldn't send";
    }
    void testEmail()
    {
        QFETCH(standin::Reply, reply);
        QFETCH(QString, note);
        service.server.on("POST", "/api/notifications/test", reply);
        auto pane = loaded(service.env());
        QVERIFY(pane);
        QSignalSpy notes(pane.get(), &NotificationsPane::testNoteChanged);
        pane->findChild<QPushButton *>(QStringLiteral("sendTest"))->click();
        QCOMPARE(pane->testNote(), QStringLiteral("Sending\u2026"));
        QVERIFY(notes.wait(20000) || notes.size() >= 2);
        QTRY_COMPARE_WITH_TIMEOUT(pane->testNote(), note, 20000);
        QCOMPARE(pane->findChild<QLabel *>(QStringLiteral("testNote"))->text(), note);
        const auto posts = service.server.requests("POST", "/api/notifications/test");
        QCOMPARE(posts.size(), size_t(1));
        QVERIFY(posts[0].body.empty());
    }

    void mutedBots()
    {
        service.prefs->setValue(QStringLiteral("notify.mutedBots"), QStringLiteral(",b-quill,,b-zed"));
        auto pane = loaded(service.env());
        QVERIFY(pane);
        const QList<Switch *> rows = pane->findChildren<Switch *>(QRegularExpression(QStringLiteral("^muted:")));
        QVERIFY(rows.size() >= 2);
        auto *quill = pane->findChild<Switch *>(QStringLiteral("muted:b-quill"));
        auto *atlas = pane->findChild<Switch *>(QStringLiteral("muted:b-atlas"));
        QVERIFY(quill && atlas);
        QVERIFY(quill->isChecked());
        QVERIFY(!atlas->isChecked());
        atlas->click();
        QCOMPARE(service.prefs->stringValue(QStringLiteral("notify.mutedBots")),
                 QStringLiteral("b-atlas,b-quill,b-zed"));
        quill->click();
        QCOMPARE(service.prefs->stringValue(QStringLiteral("notify.mutedBots")), QStringLiteral("b-atlas,b-zed"));
    }

    // The badge switch: off clears the number at once, on shows it again.
    void badgeFollowsItsSwitch()
    {
        QCoro::waitFor(service.session->loadNeeds());
        QVERIFY(service.session->needsCount() > 0);
        InboxStore inbox(service.session);
        inbox.updateDockBadge();
        QCOMPARE(Badge::instance()->count(), int(service.session->needsCount()));
        SettingsEnv env = service.env();
        env.preferences = nullptr; // the inbox reads the app's own preferences
        env.inbox = &inbox;
        auto pane = loaded(env);
        QVERIFY(pane);
        auto *badge = pane->findChild<Switch *>(QStringLiteral("notify.badge"));
        badge->click();
        QCOMPARE(Badge::instance()->count(), 0);
        badge->click();
        QCOMPARE(Badge::instance()->count(), int(service.session->needsCount()));
    }
};

QTEST_MAIN(TestNotificationsPane)
#include "tst_notificationspane.moc"
