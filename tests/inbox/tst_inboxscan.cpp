// The inbox store's rules without a network: the banners the needs make, the first look and what
// counts as seen, the switches, muted bots and quiet hours (against an injected clock), the
// notifications' texts and the routing of their answers, and the badge.

#include "inbox/inboxstore.h"
#include "platform/badge.h"
#include "platform/notificationsfake.h"
#include "platform/notifysettings.h"
#include "platform/preferences.h"
#include "session/directory.h"
#include "session/session.h"
#include "standin/standin.h"
#include "support/testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>

#include <QCoroTask>

namespace {

JSON parsed(const char *text)
{
    return *JSON::parse(QByteArray(text));
}

QList<JSON> items(const char *array)
{
    QList<JSON> out;
    for (const QJsonValue &v : parsed(array).toArray())
        out << JSON(v);
    return out;
}

Me me(const QString &userId, bool approveAny)
{
    Me m;
    m.user = Me::User{userId, QStringLiteral("ada@example.test"), std::nullopt};
    m.permissions = QMap<QString, bool>{{QStringLiteral("approve_any"), approveAny}};
    return m;
}

const QStringList allKeys{"notify.approvals", "notify.mentions",  "notify.sound",   "notify.badge",
                          "notify.quiet",     "notify.quietFrom", "notify.quietTo", "notify.mutedBots"};

} // namespace

class TestInboxScan : public QObject {
    Q_OBJECT
    standin::Server server;
    QTemporaryDir home;
    Session *session = nullptr;
    InboxStore *store = nullptr;
    FakeNotifications *notes = nullptr;
    QTime now{12, 0};

    Preferences *prefs() { return Preferences::instance(); }

    void setNeeds(const char *approvals, const char *inbox = "{}")
    {
        Session::Needs needs;
        needs.approvals = items(approvals);
        needs.inbox = parsed(inbox);
        needs.loaded = true;
        session->setNeeds(needs);
    }

    QStringList posted() const
    {
        QStringList out;
        for (const NotificationRequest &r : notes->posts())
            out << r.identifier;
        return out;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        QVERIFY(testsupport::isolateWithStandIn(home, server));
    }

    void init()
    {
        for (const QString &key : allKeys)
            prefs()->remove(key);
        session = new Session(home.filePath(QStringLiteral("cookies")));
        session->setPhase(Session::Phase::ready);
        session->account()->setMe(me(QStringLiteral("u1"), true));
        notes = new FakeNotifications;
        store = new InboxStore(session);
        store->setNotifications(notes);
        now = QTime(12, 0);
        store->setClock([this] { return now; });
    }

    void cleanup()
    {
        delete store;
        delete notes;
        delete session;
        for (const QString &key : allKeys)
            prefs()->remove(key);
    }

    // ---- Preferences -------------------------------------------------------------------------

    void quietHours_data()
    {
        QTest::addColumn<QJsonValue>("quiet");
        QTest::addColumn<QJsonValue>("from");
        QTest::addColumn<QJsonValue>("to");
        QTest::addColumn<QTime>("at");
        QTest::addColumn<bool>("expected");
        const QJsonValue none;
        QTest::newRow("off by default") << none << none << none << QTime(23, 0) << false;
        QTest::newRow("stored false") << QJsonValue(false) << none << none << QTime(23, 0) << false;
        QTest::newRow("on but text") << QJsonValue("true") << none << none << QTime(23, 0) << false;
        QTest::newRow("default window 22:00") << QJsonValue(true) << none << none << QTime(22, 0) << true;
        QTest::newRow("default window midnight") << QJsonValue(true) << none << none << QTime(0, 0) << true;
        QTest::newRow("default window 07:59") << QJsonValue(true) << none << none << QTime(7, 59) << true;
        QTest::newRow("default window 08:00") << QJsonValue(true) << none << none << QTime(8, 0) << false;
        QTest::newRow("default window 21:59") << QJsonValue(true) << none << none << QTime(21, 59) << false;
        QTest::newRow("day window inside")
            << QJsonValue(true) << QJsonValue(540) << QJsonValue(1020) << QTime(9, 0) << true;
        QTest::newRow("day window last minute")
            << QJsonValue(true) << QJsonValue(540) << QJsonValue(1020) << QTime(16, 59) << true;
        QTest::newRow("day window end") << QJsonValue(true) << QJsonValue(540) << QJsonValue(1020) << QTime(17, 0)
                                        << false;
        QTest::newRow("day window before")
            << QJsonValue(true) << QJsonValue(540) << QJsonValue(1020) << QTime(8, 59) << false;
        QTest::newRow("equal ends at them")
            << QJsonValue(true) << QJsonValue(600) << QJsonValue(600) << QTime(10, 0) << false;
        QTest::newRow("equal ends elsewhere")
            << QJsonValue(true) << QJsonValue(600) << QJsonValue(600) << QTime(3, 0) << false;
        QTest::newRow("from as number") << QJsonValue(true) << QJsonValue(540) << QJsonValue(1020) << QTime(22, 30)
                                        << false;
        QTest::newRow("from as text is 22:00")
            << QJsonValue(true) << QJsonValue("540") << QJsonValue(1020) << QTime(22, 30) << true;
        QTest::newRow("from not whole is 22:00")
            << QJsonValue(true) << QJsonValue(540.5) << QJsonValue(1020) << QTime(22, 30) << true;
        QTest::newRow("to as text is 08:00")
            << QJsonValue(true) << QJsonValue(0) << QJsonValue(true) << QTime(7, 59) << true;
        QTest::newRow("across midnight short")
            << QJsonValue(true) << QJsonValue(1439) << QJsonValue(1) << QTime(0, 0) << true;
        QTest::newRow("across midnight short, end")
            << QJsonValue(true) << QJsonValue(1439) << QJsonValue(1) << QTime(0, 1) << false;
    }

    void quietHours()
    {
        QFETCH(QJsonValue, quiet);
        QFETCH(QJsonValue, from);
        QFETCH(QJsonValue, to);
        QFETCH(QTime, at);
        QFETCH(bool, expected);
        const QList<std::pair<QString, QJsonValue>> values{{"notify.quiet", quiet},
                                                           {"notify.quietFrom", from},
                                                           {"notify.quietTo", to}};
        for (const auto &[key, value] : values)
            if (!value.isUndefined())
                prefs()->setValue(key, value);
        now = at;
        QCOMPARE(store->isQuietHours(), expected);
        QCOMPARE(notifysettings::isQuietHours(at), expected);
    }

    // The switches are on until a Boolean false is stored; any other type counts as on.
    void switches_data()
    {
        QTest::addColumn<QJsonValue>("stored");
        QTest::addColumn<bool>("expected");
        QTest::newRow("never written") << QJsonValue() << true;
        QTest::newRow("false") << QJsonValue(false) << false;
        QTest::newRow("true") << QJsonValue(true) << true;
        QTest::newRow("text false") << QJsonValue("false") << true;
        QTest::newRow("zero") << QJsonValue(0) << true;
    }

    void switches()
    {
        QFETCH(QJsonValue, stored);
        QFETCH(bool, expected);
        for (const char *key : {"notify.approvals", "notify.mentions", "notify.sound", "notify.badge"}) {
            if (!stored.isUndefined())
                prefs()->setValue(QString::fromLatin1(key), stored);
            QCOMPARE(InboxStore::defaultsBool(QString::fromLatin1(key)), expected);
        }
        // The stored value survives a new reading of the file.
        prefs()->reload();
        QCOMPARE(InboxStore::defaultsBool(QStringLiteral("notify.badge")), expected);
    }

    void muted_data()
    {
        QTest::addColumn<QJsonValue>("list");
        QTest::addColumn<QString>("bot");
        QTest::addColumn<bool>("expected");
        QTest::newRow("nothing stored") << QJsonValue() << "b1" << false;
        QTest::newRow("one") << QJsonValue("b1") << "b1" << true;
        QTest::newRow("two commas, first") << QJsonValue("b1,,b2") << "b1" << true;
        QTest::newRow("two commas, second") << QJsonValue("b1,,b2") << "b2" << true;
        QTest::newRow("space after comma") << QJsonValue("b1, b2") << "b2" << false;
        QTest::newRow("case sensitive") << QJsonValue("B1") << "b1" << false;
        QTest::newRow("prefix only") << QJsonValue("b10") << "b1" << false;
        QTest::newRow("empty piece is no id") << QJsonValue("b1,,b2") << "" << false;
        QTest::newRow("not text") << QJsonValue(QJsonArray{"b1"}) << "b1" << false;
    }

    void muted()
    {
        QFETCH(QJsonValue, list);
        QFETCH(QString, bot);
        QFETCH(bool, expected);
        if (!list.isUndefined())
            prefs()->setValue(QStringLiteral("notify.mutedBots"), list);
        QCOMPARE(InboxStore::isMuted(bot), expected);
        QVERIFY(!InboxStore::isMuted(std::nullopt));
    }

    // ---- Banners ------------------------------------------------------------------------------

    void banners_data()
    {
        QTest::addColumn<QString>("user");
        QTest::addColumn<bool>("approveAny");
        QTest::addColumn<QByteArray>("approvals");
        QTest::addColumn<QByteArray>("inbox");
        QTest::addColumn<QString>("title");
        QTest::addColumn<QString>("body");
        QTest::addColumn<QString>("category");
        QTest::addColumn<QString>("bot");

        QTest::newRow("tool, for me")
            << "u1" << false
            << QByteArray(
                   R"([{"approval_id":"a1","bot_id":"b1","bot_name":"Forge","tool":"git.merge","requested_for":"u1"}])")
            << QByteArray("{}") << "Forge"
            << "Wants to use git.merge"
            << "INBOX_TOOL"
            << "b1";
        QTest::newRow("tool, for another")
            << "u1" << true << QByteArray(R"([{"approval_id":"a1","requested_for":"u2"}])") << QByteArray("{}")
            << "A bot"
            << "Wants to use a tool"
            << ""
            << "";
        QTest::newRow("tool, no requested_for, no permission")
            << "u1" << false << QByteArray(R"([{"approval_id":"a1","tool":7}])") << QByteArray("{}") << "A bot"
            << "Wants to use a tool"
            << ""
            << "";
        QTest::newRow("tool, requested_for not text, permission")
            << "u1" << true
            << QByteArray(R"([{"approval_id":"a1","requested_for":5,"bot":{"id":"b2","name":"Nested"}}])")
            << QByteArray("{}") << "Nested"
            << "Wants to use a tool"
            << "INBOX_TOOL"
            << "b2";
        QTest::newRow("access, can_decide false")
            << "u1" << true << QByteArray("[]")
            << QByteArray(
                   R"({"approvals":[{"request_id":"r1","bot_id":"b3","connector_name":"Drive","can_decide":false}]})")
            << "A bot"
            << "Wants to use Drive"
            << ""
            << "b3";
        QTest::newRow("access, no can_decide, permission")
            << "u1" << true << QByteArray("[]")
            << QByteArray(R"({"approvals":[{"request_id":"r1","connector":{"name":"Mail"}}]})") << "A bot"
            << "Wants to use Mail"
            << "INBOX_ACCESS"
            << "";
        QTest::newRow("access, connector text")
            << "u1" << false << QByteArray("[]")
            << QByteArray(R"({"approvals":[{"request_id":"r1","connector":"Slack","can_decide":true}]})") << "A bot"
            << "Wants to use Slack"
            << "INBOX_ACCESS"
            << "";
        QTest::newRow("access, no connector")
            << "u1" << false << QByteArray("[]") << QByteArray(R"({"approvals":[{"request_id":"r1","connector":3}]})")
            << "A bot"
            << "Wants to use a connector"
            << ""
            << "";
        QTest::newRow("mention, lines joined")
            << "u1" << true << QByteArray("[]")
            << QByteArray(
                   R"({"mentions":[{"id":"m1","speaker":"Atlas","bot_id":"b1","content":"first line\n\n    second  line \t"}]})")
            << "Atlas"
            << "first line second line"
            << ""
            << "b1";
        QTest::newRow("mention, no speaker or content")
            << "u1" << true << QByteArray("[]") << QByteArray(R"({"thread_mentions":[{"id":"m1"}]})") << "Mentioned you"
            << ""
            << ""
            << "";
    }

    void banners()
    {
        QFETCH(QString, user);
        QFETCH(bool, approveAny);
        QFETCH(QByteArray, approvals);
        QFETCH(QByteArray, inbox);
        QFETCH(QString, title);
        QFETCH(QString, body);
        QFETCH(QString, category);
        QFETCH(QString, bot);
        session->account()->setMe(me(user, approveAny));
        setNeeds(approvals.constData(), inbox.constData());
        const QList<InboxStore::Banner> banners = store->banners();
        QCOMPARE(banners.size(), 1);
        const InboxStore::Banner &b = banners.first();
        QCOMPARE(b.title, title);
        QCOMPARE(b.body, body);
        QCOMPARE(b.category.value_or(QString()), category);
        QCOMPARE(b.bot.value_or(QString()), bot);
    }

    // A bot's name comes from the session's bots when the item names only its id.
    void botNameFromBots()
    {
        Bot bot;
        bot.id = QStringLiteral("b9");
        bot.name = QStringLiteral("Ledger");
        session->directory()->setBots({bot});
        QCOMPARE(store->botName(parsed(R"({"bot_id":"b9"})")), QStringLiteral("Ledger"));
        QCOMPARE(store->botName(parsed(R"({"bot_id":"b8"})")), QStringLiteral("A bot"));
        QCOMPARE(store->botName(parsed(R"("not an object")")), QStringLiteral("A bot"));
    }

    // ---- First look and seen -----------------------------------------------------------------

    void firstLookPostsNothing()
    {
        setNeeds(R"([{"approval_id":"a1"}])", R"({"mentions":[{"id":"m1"}]})");
        store->scan();
        QVERIFY(notes->posts().isEmpty());
        QCOMPARE(*store->seen(), (QSet<QString>{"a1", "m1"}));
        // Already there at the first look: never announced.
        setNeeds(R"([{"approval_id":"a1"},{"approval_id":"a2"}])", R"({"mentions":[{"id":"m1"}]})");
        store->scan();
        QCOMPARE(posted(), QStringList{"inbox-a2"});
    }

    // Not loaded or not signed in: what was seen is forgotten, and the next look is silent.
    void seenClearedOutsideReady_data()
    {
        QTest::addColumn<bool>("signedOut");
        QTest::newRow("needs not loaded") << false;
        QTest::newRow("phase not ready") << true;
    }

    void seenClearedOutsideReady()
    {
        QFETCH(bool, signedOut);
        setNeeds(R"([{"approval_id":"a1"}])");
        store->scan();
        QVERIFY(store->seen());
        if (signedOut) {
            session->setPhase(Session::Phase::signedOut);
        } else {
            session->setNeeds({});
        }
        store->scan();
        QVERIFY(!store->seen());
        session->setPhase(Session::Phase::ready);
        setNeeds(R"([{"approval_id":"a1"},{"approval_id":"a2"}])");
        store->scan();
        QVERIFY(notes->posts().isEmpty());
        QCOMPARE(*store->seen(), (QSet<QString>{"a1", "a2"}));
    }

    // Whatever held a need back, it counts as seen and is never announced later.
    void heldBackCountsAsSeen_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QJsonValue>("value");
        QTest::newRow("quiet hours") << "notify.quiet" << QJsonValue(true);
        QTest::newRow("muted bot") << "notify.mutedBots" << QJsonValue("b0,b1");
        QTest::newRow("approvals off") << "notify.approvals" << QJsonValue(false);
    }

    void heldBackCountsAsSeen()
    {
        QFETCH(QString, key);
        QFETCH(QJsonValue, value);
        now = QTime(23, 30);
        setNeeds("[]");
        store->scan();
        prefs()->setValue(key, value);
        setNeeds(R"([{"approval_id":"a1","bot_id":"b1"}])");
        store->scan();
        QVERIFY(notes->posts().isEmpty());
        QVERIFY(store->seen()->contains(QStringLiteral("a1")));
        prefs()->remove(key);
        now = QTime(12, 0);
        setNeeds(R"([{"approval_id":"a1","bot_id":"b1"}])");
        store->scan();
        QVERIFY(notes->posts().isEmpty());
    }

    // Seen holds only the last scan: a need that leaves and comes back is announced again.
    void returningNeedIsAnnouncedAgain()
    {
        setNeeds("[]");
        store->scan();
        setNeeds(R"([{"approval_id":"a1"}])");
        store->scan();
        setNeeds("[]");
        store->scan();
        setNeeds(R"([{"approval_id":"a1"}])");
        store->scan();
        QCOMPARE(posted(), (QStringList{"inbox-a1", "inbox-a1"}));
    }

    // Order and filters of one batch: tools, access requests, mentions; no id never; duplicates
    // both; with approvals off, only mentions, the others still seen.
    void batch()
    {
        setNeeds("[]");
        store->scan();
        setNeeds(R"([{"approval_id":"a1"},{"tool":"x"},{"approval_id":"a1"}])",
                 R"({"approvals":[{"request_id":"r1"}],"mentions":[{"id":"m1","speaker":"Atlas"}]})");
        store->scan();
        QCOMPARE(posted(), (QStringList{"inbox-a1", "inbox-a1", "inbox-r1", "inbox-m1"}));

        notes->clear();
        prefs()->setValue(QStringLiteral("notify.approvals"), false);
        setNeeds(R"([{"approval_id":"a2"}])", R"({"approvals":[{"request_id":"r2"}],"mentions":[{"id":"m2"}]})");
        store->scan();
        QCOMPARE(posted(), QStringList{"inbox-m2"});
        QCOMPARE(*store->seen(), (QSet<QString>{"a2", "r2", "m2"}));

        notes->clear();
        prefs()->setValue(QStringLiteral("notify.approvals"), true);
        prefs()->setValue(QStringLiteral("notify.mentions"), false);
        setNeeds(R"([{"approval_id":"a3"}])", R"({"mentions":[{"id":"m3"}]})");
        store->scan();
        QCOMPARE(posted(), QStringList{"inbox-a3"});
    }

    // The window in use shows the needs itself: nothing is announced while it is active, and
    // what came meanwhile counts as seen.
    void activeAppAnnouncesNothing()
    {
        setNeeds("[]");
        store->scan();
        notes->setAppActive(true);
        setNeeds(R"([{"approval_id":"a1"}])", R"({"approvals":[{"request_id":"r1"}],"mentions":[{"id":"m1"}]})");
        store->scan();
        QVERIFY(notes->posts().isEmpty());
        QCOMPARE(*store->seen(), (QSet<QString>{"a1", "r1", "m1"}));

        notes->setAppActive(false);
        setNeeds(R"([{"approval_id":"a1"},{"approval_id":"a2"}])", R"({"mentions":[{"id":"m1"}]})");
        store->scan();
        QCOMPARE(posted(), QStringList{"inbox-a2"});
    }

    // An approval stays on screen until it is answered, so once its need leaves the lists
    // (decided in the app, or by a teammate) it is taken back; a mention is the desktop's to end.
    void approvalsLeaveWithTheirNeed()
    {
        setNeeds("[]");
        store->scan();
        setNeeds(R"([{"approval_id":"a1"},{"approval_id":"a2"}])",
                 R"({"approvals":[{"request_id":"r1"}],"mentions":[{"id":"m1"}]})");
        store->scan();
        QCOMPARE(notes->shownIdentifiers(), (QStringList{"inbox-a1", "inbox-a2", "inbox-r1", "inbox-m1"}));

        setNeeds(R"([{"approval_id":"a2"}])");
        store->scan();
        QStringList withdrawn = notes->withdrawals();
        withdrawn.sort();
        QCOMPARE(withdrawn, (QStringList{"inbox-a1", "inbox-r1"}));
        QCOMPARE(notes->shownIdentifiers(), (QStringList{"inbox-a2", "inbox-m1"}));

        // Signing out takes back what is left of them.
        session->setPhase(Session::Phase::signedOut);
        store->scan();
        QCOMPARE(notes->shownIdentifiers(), QStringList{"inbox-m1"});
    }

    // ---- Requests -------------------------------------------------------------------------------

    void requestFields()
    {
        setNeeds("[]");
        store->scan();
        setNeeds(R"([{"approval_id":"a1","bot_name":"Forge","tool":"git.merge"}])",
                 R"({"mentions":[{"id":"m1","content":"hi"}]})");
        store->scan();
        QCOMPARE(notes->posts().size(), 2);
        const NotificationRequest tool = notes->posts().at(0);
        // An approval stays until it is answered; a mention goes as the desktop decides.
        QCOMPARE(tool, (NotificationRequest{"inbox-a1", "Forge", "Wants to use git.merge", "INBOX_TOOL", QString("a1"),
                                            true, true, std::nullopt}));
        const NotificationRequest mention = notes->posts().at(1);
        QCOMPARE(mention, (NotificationRequest{"inbox-m1", "Mentioned you", "hi", "", QString("m1"), true, false,
                                               std::nullopt}));

        prefs()->setValue(QStringLiteral("notify.sound"), false);
        QVERIFY(!store->request({"a1", "t", "b", {}, {}, true}).sound);
    }

    // The cut counts user-perceived characters and never splits one.
    void cut_data()
    {
        QTest::addColumn<QString>("unit");
        QTest::addColumn<int>("count");
        QTest::newRow("ascii 300") << "a" << 300;
        QTest::newRow("ascii 240") << "a" << 240;
        QTest::newRow("ascii 239") << "a" << 239;
        QTest::newRow("emoji pair") << QString::fromUtf8("\xF0\x9F\x98\x80") << 300;
        QTest::newRow("combining mark") << QString::fromUtf8("e\xCC\x81") << 300;
        QTest::newRow("combining marks, 240") << QString::fromUtf8("e\xCC\x81\xCC\xA3") << 240;
        QTest::newRow("flag") << QString::fromUtf8("\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7") << 241;
        QTest::newRow("family") << QString::fromUtf8("\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7") << 250;
    }

    void cut()
    {
        QFETCH(QString, unit);
        QFETCH(int, count);
        QCOMPARE(InboxStore::cut(unit.repeated(count)), unit.repeated(std::min(count, 240)));
        // One plain letter first, so a cut by code units falls inside a character.
        QCOMPARE(InboxStore::cut(QStringLiteral("x") + unit.repeated(count)),
                 QStringLiteral("x") + unit.repeated(std::min(count, 239)));
    }

    // ---- Answers ---------------------------------------------------------------------------------

    void routing_data()
    {
        QTest::addColumn<QString>("category");
        QTest::addColumn<bool>("withId");
        QTest::addColumn<QString>("action");
        QTest::addColumn<bool>("taken");
        QTest::newRow("device job") << "MACRUN" << true << "approve" << false;
        QTest::newRow("mention, no category") << "" << true << "default" << false;
        QTest::newRow("tool, no id") << "INBOX_TOOL" << false << "INBOX_APPROVE" << true;
        QTest::newRow("tool, empty id refused") << "INBOX_TOOL" << true << "INBOX_APPROVE" << true;
        QTest::newRow("tool, body click") << "INBOX_TOOL" << true << "default" << true;
        QTest::newRow("access, other action") << "INBOX_ACCESS" << true << "approve" << true;
    }

    // Answers that decide nothing; the deciding ones are tested against the stand-in.
    void routing()
    {
        QFETCH(QString, category);
        QFETCH(bool, withId);
        QFETCH(QString, action);
        QFETCH(bool, taken);
        server.on("POST", "/api/marker", standin::Reply::json(R"({"ok":true})"));
        const size_t before = server.requests().size();
        const std::optional<QString> id = withId ? std::optional<QString>(
                                              QTest::currentDataTag() == QByteArray("tool, empty id refused") ? ""
                                                                                                              : "a1")
                                                 : std::nullopt;
        QCOMPARE(store->handleResponse(category, id, action), taken);
        // A request of our own after the answer: whatever the answer sent comes before it.
        QVERIFY(!QCoro::waitFor(session->post(QStringLiteral("/api/marker"))));
        const auto log = server.requests();
        QStringList posts;
        for (auto it = log.begin() + qsizetype(before); it != log.end(); ++it)
            if (it->method == "POST")
                posts << QString::fromStdString(it->path);
        QCOMPARE(posts, QStringList{"/api/marker"});
    }

    // Each batch puts the inbox's categories back next to the others.
    void categoriesRestored()
    {
        notes->setCategory({QStringLiteral("MACRUN"), {}}, this, [](const NotificationResponse &) {});
        notes->setCategory({QStringLiteral("INBOX_TOOL"), {}}, this, [](const NotificationResponse &) {});
        setNeeds("[]");
        store->scan();
        setNeeds(R"([{"approval_id":"a1"}])");
        store->scan();
        QCOMPARE(notes->categoryIds(), (QStringList{"INBOX_TOOL", "INBOX_ACCESS", "MACRUN"}));
        QCOMPARE(notes->category(QStringLiteral("INBOX_TOOL"))->actions.size(), 2);
        QCOMPARE(notes->category(QStringLiteral("INBOX_TOOL"))->actions.first().id, QStringLiteral("INBOX_APPROVE"));
        QCOMPARE(notes->category(QStringLiteral("INBOX_TOOL"))->actions.last().id, QStringLiteral("INBOX_DENY"));
        QVERIFY(notes->category(QStringLiteral("INBOX_TOOL"))->actions.last().destructive);
    }

    // ---- Badge ------------------------------------------------------------------------------------

    // The one table of the launcher badge: the count from the needs, shown while the switch is
    // on, without a cap.
    void badge_data()
    {
        QTest::addColumn<int>("approvals");
        QTest::addColumn<QJsonValue>("badgeSwitch"); // undefined: never written
        QTest::addColumn<int>("shown");
        QTest::newRow("none") << 0 << QJsonValue(QJsonValue::Undefined) << 0;
        QTest::newRow("switch off") << 5 << QJsonValue(false) << 0;
        QTest::newRow("no cap") << 120 << QJsonValue(QJsonValue::Undefined) << 120;
        QTest::newRow("switch on") << 7 << QJsonValue(true) << 7;
        QTest::newRow("text counts as on") << 3 << QJsonValue("off") << 3;
    }

    void badge()
    {
        QFETCH(int, approvals);
        QFETCH(QJsonValue, badgeSwitch);
        QFETCH(int, shown);
        if (!badgeSwitch.isUndefined())
            prefs()->setValue(QStringLiteral("notify.badge"), badgeSwitch);
        QJsonArray list;
        for (int i = 0; i < approvals; ++i)
            list.append(QJsonObject{{"approval_id", QString::number(i)}});
        Session::Needs needs;
        needs.approvals = items(QJsonDocument(list).toJson().constData());
        needs.loaded = true;
        session->setNeeds(needs);
        Badge::instance()->setCount(77);
        store->updateDockBadge();
        QCOMPARE(Badge::instance()->count(), shown);
    }
};

QTEST_MAIN(TestInboxScan)
#include "tst_inboxscan.moc"
