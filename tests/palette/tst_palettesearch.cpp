// The palette's two jobs against the stand-in: the load of bots and rooms (two requests at once;
// either failing changes nothing) and the debounced message search (one request for a burst of
// typing, none for one character, the query as one encoded value, a null keeping the rows and an
// empty list clearing them, and nothing written by a reply that comes after a newer search or
// after the palette closed).

#include "client/origin.h"
#include "palette/palettemodel.h"
#include "platform/timescale.h"
#include "session/session.h"
#include "standin/demo.h"
#include "standin/standin.h"
#include "support/signedinfixture.h"
#include "support/testsupport.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <memory>

using Item = CommandPaletteModel::Item;

namespace {

QStringList ids(const QList<Item> &rows)
{
    QStringList out;
    for (const Item &r : rows)
        out << r.id;
    return out;
}

std::string hits(std::initializer_list<const char *> ids)
{
    std::string out = "[";
    for (const char *id : ids) {
        if (out.size() > 1)
            out += ',';
        out += std::string(R"({"id":")") + id + R"(","snippet":"about )" + id
               + R"(","bot_id":"b-atlas","bot_name":"Atlas"})";
    }
    return out + "]";
}

} // namespace

class TestPaletteSearch : public QObject {
    Q_OBJECT
    QTemporaryDir home;
    standin::Server server;
    Session *session = nullptr;

    std::unique_ptr<CommandPaletteModel> makeModel()
    {
        return std::make_unique<CommandPaletteModel>(session, CommandPaletteModel::Hooks{});
    }

    std::vector<std::string> searched() const
    {
        std::vector<std::string> out;
        for (const standin::Request &r : server.requests("GET", "/api/search"))
            out.push_back(r.param("q"));
        return out;
    }

    // A request the test makes itself, answered after `ms`: when it is back, a reply the service
    // sent before it has had its chance to land.
    void waitForMarker(int ms)
    {
        server.on("GET", "/api/marker", [ms](const standin::Request &) {
            standin::Reply r = standin::Reply::json("{}");
            r.delayMs = ms;
            return r;
        });
        bool done = false;
        auto task = [](Session *s, bool *flag) -> QCoro::Task<> {
            co_await s->request<JSON>(QStringLiteral("/api/marker"));
            *flag = true;
        };
        auto running = task(session, &done);
        QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        QVERIFY(testsupport::isolateWithStandIn(home, server));
        // Long enough that three synchronous edits fall inside it, short enough not to wait on.
        timescale::setFactor(0.2);
        session = new Session(home.filePath(QStringLiteral("cookies")));
        testsupport::SignedInFixture::giveDemoCookie(session);
    }

    void cleanupTestCase() { delete session; }

    void init()
    {
        server.clearScripts();
        standin::installDemo(server);
        server.clearRequests();
    }

    void loadAsksForBotsAndRoomsAtOnce()
    {
        // Both are in flight together: the bots answer only once the rooms were asked for.
        server.on("GET", "/api/bots", [this](const standin::Request &) {
            for (int i = 0; i < 500 && server.requests("GET", "/api/rooms").empty(); ++i)
                QThread::msleep(10);
            return standin::Reply::json(
                R"([{"id":"b1","name":"Atlas","role":"Lead","color":"bleu","shape":"idle","pinned":false},
                                            {"id":"b2","name":"Quill","role":"Writer","color":"rose","shape":"egg","pinned":false}])");
        });
        server.on("GET", "/api/rooms",
                  standin::Reply::json(
                      R"([{"id":"r1","name":"Launch","bots":[{"name":"Atlas"},{"name":"Quill","id":"x"}]},
                                                               {"id":"r2","name":"Ops","bots":null},{"id":"r3","name":"Quiet"}])"));
        auto model = makeModel();
        QSignalSpy finished(model.get(), &CommandPaletteModel::loadFinished);
        model->load();
        QVERIFY(finished.wait(10000));
        QCOMPARE(server.requests("GET", "/api/bots").size(), size_t(1));
        QCOMPARE(server.requests("GET", "/api/rooms").size(), size_t(1));
        QCOMPARE(ids(model->items()), (QStringList{"bb1", "bb2", "rr1", "rr2", "rr3"}));
        QCOMPARE(model->items().at(2).hint, QStringLiteral("Atlas, Quill"));
        QCOMPARE(model->items().at(3).hint, QString());
        QCOMPARE(model->bots().size(), 2);
        // Once per showing.
        model->load();
        waitForMarker(0);
        QCOMPARE(server.requests("GET", "/api/bots").size(), size_t(1));
    }

    void aFailedLoadChangesNothing_data()
    {
        QTest::addColumn<int>("botsStatus");
        QTest::addColumn<QString>("rooms");
        QTest::newRow("bots fail") << 500 << R"([{"id":"r1","name":"Launch"}])";
        QTest::newRow("bots refused") << 401 << R"([{"id":"r1","name":"Launch"}])";
        QTest::newRow("a room without a name") << 200 << R"([{"id":"r1","name":"Launch"},{"id":"r2"}])";
        QTest::newRow("rooms not a list") << 200 << R"({"rooms":[]})";
    }
    void aFailedLoadChangesNothing()
    {
        QFETCH(int, botsStatus);
        QFETCH(QString, rooms);
        if (botsStatus != 200)
            server.on("GET", "/api/bots", standin::Reply::error(botsStatus, "no"));
        server.on("GET", "/api/rooms", standin::Reply::json(rooms.toStdString()));
        auto model = makeModel();
        QSignalSpy changed(model.get(), &CommandPaletteModel::changed);
        QSignalSpy finished(model.get(), &CommandPaletteModel::loadFinished);
        model->load();
        QVERIFY(finished.wait(10000));
        QVERIFY(model->items().isEmpty());
        QVERIFY(model->bots().isEmpty());
        QCOMPARE(changed.size(), 0);
        if (botsStatus == 401) // a refusal signs the session out, as any request's does
            testsupport::SignedInFixture::giveDemoCookie(session);
    }

    void aBurstOfTypingSendsOneSearch()
    {
        server.on("GET", "/api/search", standin::Reply::json(hits({"1"})));
        auto model = makeModel();
        QSignalSpy answered(model.get(), &CommandPaletteModel::searchAnswered);
        model->setQuery(QStringLiteral("ab"));
        model->setQuery(QStringLiteral("abc"));
        model->setQuery(QStringLiteral("abcd"));
        QVERIFY(answered.wait(10000));
        QCOMPARE(searched(), std::vector<std::string>{"abcd"});
        QCOMPARE(ids(model->messages()), QStringList{QStringLiteral("m1")});

        // A new text is a new search, even for the same normalised query; the text sent is the
        // normalised one.
        model->setQuery(QStringLiteral("Abcd "));
        QVERIFY(answered.wait(10000));
        model->setQuery(QStringLiteral("Hello  "));
        QVERIFY(answered.wait(10000));
        QCOMPARE(searched(), (std::vector<std::string>{"abcd", "abcd", "hello"}));
    }

    void oneCharacterSendsNone()
    {
        server.on("GET", "/api/search", standin::Reply::json(hits({"1"})));
        auto model = makeModel();
        QSignalSpy answered(model.get(), &CommandPaletteModel::searchAnswered);
        model->setQuery(QStringLiteral("a"));
        model->setQuery(QStringLiteral(" b  "));
        model->setQuery(QStringLiteral("\u00E9"));
        model->setQuery(QStringLiteral("e\u0301"));
        // The marker: a later two-character query is the first to go out.
        model->setQuery(QStringLiteral("ab"));
        QVERIFY(answered.wait(10000));
        QCOMPARE(searched(), std::vector<std::string>{"ab"});
    }

    void theQueryGoesAsOneValue_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ampersand, equals, plus") << "a&b=c+d"
                                                 << "a&b=c+d";
        QTest::newRow("hash and percent") << "50% #1"
                                          << "50% #1";
        QTest::newRow("path and query marks") << "../x?y=1"
                                              << "../x?y=1";
        QTest::newRow("non-ascii") << "Caf\u00E9 \U0001F600"
                                   << "caf\u00E9 \U0001F600";
    }
    void theQueryGoesAsOneValue()
    {
        QFETCH(QString, typed);
        QFETCH(QString, expected);
        server.on("GET", "/api/search", standin::Reply::json("[]"));
        auto model = makeModel();
        QSignalSpy answered(model.get(), &CommandPaletteModel::searchAnswered);
        model->setQuery(typed);
        QVERIFY(answered.wait(10000));
        const auto requests = server.requests("GET", "/api/search");
        QCOMPARE(requests.size(), size_t(1));
        QCOMPARE(requests.front().params.size(), size_t(1));
        QCOMPARE(QString::fromStdString(requests.front().param("q")), expected);
    }

    void nullKeepsTheRowsAndAnEmptyListClearsThem()
    {
        server.on("GET", "/api/search?q=ab", standin::Reply::json(hits({"1", "2"})));
        server.on("GET", "/api/search?q=abc", standin::Reply::json("null"));
        server.on("GET", "/api/search?q=abd", standin::Reply::error(500, "down"));
        server.on("GET", "/api/search?q=abe", standin::Reply::json(R"([{"id":"9"}])")); // no snippet: all rejected
        server.on("GET", "/api/search?q=abf", standin::Reply::json(R"([{"id":"7","snippet":"nowhere"}])"));
        server.on("GET", "/api/search?q=abg", standin::Reply::json("[]"));
        auto model = makeModel();
        QSignalSpy answered(model.get(), &CommandPaletteModel::searchAnswered);
        model->setQuery(QStringLiteral("ab"));
        QVERIFY(answered.wait(10000));
        QCOMPARE(ids(model->messages()), (QStringList{"m1", "m2"}));
        for (const char *kept : {"abc", "abd", "abe"}) {
            model->setQuery(QLatin1String(kept));
            QVERIFY(answered.wait(10000));
            QCOMPARE(ids(model->messages()), (QStringList{"m1", "m2"}));
            // Shown under the query as it is now.
            QCOMPARE(ids(model->sections()).mid(ids(model->sections()).size() - 2), (QStringList{"m1", "m2"}));
        }
        model->setQuery(QStringLiteral("abf")); // a hit leading nowhere is skipped
        QVERIFY(answered.wait(10000));
        QVERIFY(model->messages().isEmpty());
        model->setQuery(QStringLiteral("ab"));
        QVERIFY(answered.wait(10000));
        model->setQuery(QStringLiteral("abg"));
        QVERIFY(answered.wait(10000));
        QVERIFY(model->messages().isEmpty());
    }

    void anOlderReplyChangesNothing()
    {
        standin::Reply slow = standin::Reply::json(hits({"old"}));
        slow.delayMs = 400;
        server.on("GET", "/api/search?q=ab", slow);
        server.on("GET", "/api/search?q=abc", standin::Reply::json(hits({"new"})));
        auto model = makeModel();
        QSignalSpy answered(model.get(), &CommandPaletteModel::searchAnswered);
        model->setQuery(QStringLiteral("ab"));
        QTRY_COMPARE_WITH_TIMEOUT(server.requests("GET", "/api/search").size(), size_t(1), 10000);
        model->setQuery(QStringLiteral("abc"));
        QVERIFY(answered.wait(10000));
        QCOMPARE(ids(model->messages()), QStringList{QStringLiteral("mnew")});
        // Long past the older reply's moment.
        waitForMarker(800);
        QCOMPARE(ids(model->messages()), QStringList{QStringLiteral("mnew")});
        QCOMPARE(answered.size(), 1);
    }

    void aReplyAfterCloseChangesNothing()
    {
        standin::Reply slow = standin::Reply::json(hits({"late"}));
        slow.delayMs = 400;
        server.on("GET", "/api/search?q=ab", slow);
        CommandPaletteModel::Hooks hooks;
        int closed = 0;
        hooks.setPresented = [&closed](bool shown) { closed += shown ? 0 : 1; };
        CommandPaletteModel model(session, hooks);
        QSignalSpy changed(&model, &CommandPaletteModel::changed);
        QSignalSpy answered(&model, &CommandPaletteModel::searchAnswered);
        model.setQuery(QStringLiteral("ab"));
        QTRY_COMPARE_WITH_TIMEOUT(server.requests("GET", "/api/search").size(), size_t(1), 10000);
        changed.clear();
        model.close();
        QCOMPARE(closed, 1);
        waitForMarker(800);
        QVERIFY(model.messages().isEmpty());
        QCOMPARE(changed.size(), 0);
        QCOMPARE(answered.size(), 0);
        // And a search timer that had not fired yet never fires.
        model.setQuery(QStringLiteral("abc"));
        waitForMarker(200);
        QCOMPARE(server.requests("GET", "/api/search").size(), size_t(1));
    }

    void theLoadEndsWithThePalette()
    {
        standin::Reply slow = standin::Reply::json("[]");
        slow.delayMs = 400;
        server.on("GET", "/api/rooms", slow);
        auto model = makeModel();
        QSignalSpy changed(model.get(), &CommandPaletteModel::changed);
        model->load();
        QTRY_COMPARE_WITH_TIMEOUT(server.requests("GET", "/api/rooms").size(), size_t(1), 10000);
        model->end();
        waitForMarker(800);
        QVERIFY(model->items().isEmpty());
        QCOMPARE(changed.size(), 0);
        // Destroyed with a search in flight: nothing is left waiting on it.
        server.on("GET", "/api/search", slow);
        auto other = makeModel();
        other->setQuery(QStringLiteral("xy"));
        QTRY_COMPARE_WITH_TIMEOUT(server.requests("GET", "/api/search").size(), size_t(1), 10000);
        other.reset();
        waitForMarker(800);
        QCOMPARE(session->api()->inFlight(), 0);
    }
};

QTEST_MAIN(TestPaletteSearch)
#include "tst_palettesearch.moc"
