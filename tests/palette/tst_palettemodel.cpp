// The palette's rules as tables: the score and the rank, the sections and their order, the action
// rows for each selection, the recent list, the rows made of bots, rooms and message hits, what
// picking a row does, and the keys' moves over the visible list.

#include "palette/palettemodel.h"
#include "palette/paletterecent.h"
#include "platform/preferences.h"
#include "session/session.h"
#include "standin/standin.h"
#include "support/testsupport.h"

#include <QTemporaryDir>
#include <QtTest>

using Item = CommandPaletteModel::Item;
using Hit = CommandPaletteModel::Hit;
using PRoom = CommandPaletteModel::Room;
using Member = CommandPaletteModel::Member;
Q_DECLARE_METATYPE(std::optional<int>)
Q_DECLARE_METATYPE(std::optional<PaletteTarget>)

namespace {

const QString recentKey = QStringLiteral("paletteRecent");

Bot bot(const QString &id, const QString &name, bool primary = false)
{
    Bot b;
    b.id = id;
    b.name = name;
    b.role = QStringLiteral("Role of ") + name;
    b.color = QStringLiteral("bleu");
    b.shape = QStringLiteral("idle");
    b.isPrimary = primary;
    return b;
}

PRoom room(const QString &id, const QString &name, std::optional<QStringList> members = std::nullopt)
{
    PRoom r;
    r.id = id;
    r.name = name;
    if (members) {
        QList<Member> list;
        for (const QString &m : *members)
            list << Member{m};
        r.bots = list;
    }
    return r;
}

Item message(const QString &id, const QString &snippet)
{
    Hit h;
    h.id = id;
    h.snippet = snippet;
    h.botId = QStringLiteral("1");
    return *CommandPaletteModel::messageItem(h);
}

QStringList ids(const QList<Item> &rows)
{
    QStringList out;
    for (const Item &r : rows)
        out << r.id;
    return out;
}

QStringList names(const QList<Item> &rows)
{
    QStringList out;
    for (const Item &r : rows)
        out << r.name;
    return out;
}

// The demo-like organisation of the tables: bots 1..4, rooms 7 and 8.
struct Org {
    QList<Bot> bots{bot(QStringLiteral("1"), QStringLiteral("Atlas"), true),
                    bot(QStringLiteral("2"), QStringLiteral("Concierge")),
                    bot(QStringLiteral("3"), QStringLiteral("Deco")),
                    bot(QStringLiteral("4"), QStringLiteral("Crono"))};
    QList<PRoom> rooms{room(QStringLiteral("7"), QStringLiteral("Launch"),
                            QStringList{QStringLiteral("Atlas"), QStringLiteral("Deco")}),
                       room(QStringLiteral("8"), QStringLiteral("Setup crew"))};

    QList<Item> items() const
    {
        QList<Item> out;
        for (const Bot &b : bots)
            out << CommandPaletteModel::botItem(b);
        for (const PRoom &r : rooms)
            out << CommandPaletteModel::roomItem(r);
        return out;
    }
};

// A record of what the hooks were asked to do, in order, and of the pins the account took.
struct Log {
    QStringList calls;
    std::optional<PaletteTarget> selection;

    void followPins(Session *session)
    {
        Account *account = session->account();
        QObject::connect(account, &Account::pinnedBotsChanged, account, [this, account] {
            calls << QStringLiteral("pins:") + account->pinnedBots().value_or(QStringList()).join(u',');
        });
    }

    CommandPaletteModel::Hooks hooks()
    {
        CommandPaletteModel::Hooks h;
        h.setPresented = [this](bool shown) { calls << QStringLiteral("presented:%1").arg(shown); };
        h.onSelect = [this](const PaletteTarget &t) { calls << QStringLiteral("select:") + t.key(); };
        h.selection = [this] { return selection; };
        h.newChat = [this] { calls << QStringLiteral("newChat"); };
        h.openSettings = [this] { calls << QStringLiteral("settings"); };
        h.checkForUpdates = [this] { calls << QStringLiteral("updates"); };
        h.signOut = [this] { calls << QStringLiteral("signOut"); };
        return h;
    }
};

} // namespace

class TestPaletteModel : public QObject {
    Q_OBJECT
    standin::Server server;
    QTemporaryDir home;

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        // The pin action saves on the service: the stand-in's.
        QVERIFY(testsupport::isolateWithStandIn(home, server));
    }

    void init() { Preferences::instance()->remove(recentKey); }

    void normalise_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::newRow("spaces and case") << QStringLiteral("  Co ") << QStringLiteral("co");
        QTest::newRow("tabs") << QStringLiteral("\tSET\t") << QStringLiteral("set");
        QTest::newRow("two spaces only") << QStringLiteral("  ") << QString();
        QTest::newRow("inner spaces kept") << QStringLiteral("Hello  World ") << QStringLiteral("hello  world");
        QTest::newRow("no-break space trimmed") << QStringLiteral("\u00A0ab\u2003") << QStringLiteral("ab");
        QTest::newRow("composed") << QStringLiteral("Cafe\u0301") << QStringLiteral("caf\u00E9");
    }
    void normalise()
    {
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QCOMPARE(CommandPaletteModel::normalise(text), expected);
    }

    void length_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");
        QTest::newRow("ascii") << QStringLiteral("ab") << 2;
        QTest::newRow("combining mark") << QStringLiteral("x\u0301") << 1;
        QTest::newRow("surrogate pair") << QStringLiteral("\U0001F600") << 1;
        QTest::newRow("flag") << QStringLiteral("\U0001F1EB\U0001F1F7") << 1;
        QTest::newRow("crlf") << QStringLiteral("\r\n") << 1;
    }
    void length()
    {
        QFETCH(QString, text);
        QFETCH(int, expected);
        QCOMPARE(CommandPaletteModel::length(text), expected);
    }

    void score_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("name");
        QTest::addColumn<std::optional<int>>("expected");
        const std::optional<int> none;
        QTest::newRow("empty query") << QString() << QStringLiteral("Atlas") << std::optional(0);
        QTest::newRow("prefix") << QStringLiteral("at") << QStringLiteral("Atlas") << std::optional(0);
        QTest::newRow("whole name") << QStringLiteral("atlas") << QStringLiteral("Atlas") << std::optional(0);
        QTest::newRow("substring") << QStringLiteral("las") << QStringLiteral("Atlas") << std::optional(1);
        QTest::newRow("in order") << QStringLiteral("als") << QStringLiteral("Atlas") << std::optional(2);
        QTest::newRow("out of order") << QStringLiteral("sa") << QStringLiteral("Atl") << none;
        QTest::newRow("longer than name") << QStringLiteral("atlases") << QStringLiteral("Atlas") << none;
        QTest::newRow("repeated letters need repeats") << QStringLiteral("tt") << QStringLiteral("Atlas") << none;
        QTest::newRow("punctuation counts") << QStringLiteral("ab") << QStringLiteral("a-b") << std::optional(2);
        QTest::newRow("spaces count") << QStringLiteral("p c") << QStringLiteral("Setup crew") << std::optional(1);
        QTest::newRow("accents count") << QStringLiteral("e") << QStringLiteral("\u00C9lan") << none;
        QTest::newRow("accented prefix") << QStringLiteral("\u00E9l") << QStringLiteral("\u00C9lan")
                                         << std::optional(0);
        QTest::newRow("decomposed name") << QStringLiteral("caf\u00E9") << QStringLiteral("Cafe\u0301")
                                         << std::optional(0);
        QTest::newRow("decomposed name, substring")
            << QStringLiteral("\u00E9") << QStringLiteral("Cafe\u0301") << std::optional(1);
        QTest::newRow("base letter is not the whole character")
            << QStringLiteral("x") << QStringLiteral("ax\u0301") << none;
        QTest::newRow("whole character matches")
            << QStringLiteral("x\u0301") << QStringLiteral("ax\u0301") << std::optional(1);
        QTest::newRow("emoji") << QStringLiteral("\U0001F600") << QStringLiteral("Hi \U0001F600") << std::optional(1);
        QTest::newRow("non-ascii query, ascii name") << QStringLiteral("\u017F") << QStringLiteral("Scout") << none;
    }
    void score()
    {
        QFETCH(QString, query);
        QFETCH(QString, name);
        QFETCH(std::optional<int>, expected);
        QCOMPARE(CommandPaletteModel::score(CommandPaletteModel::normalise(query), name), expected);
    }

    void rank_data()
    {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("prefix, substring, in order")
            << QStringList{"Crono", "Deco", "Concierge", "Atlas"} << "co" << QStringList{"Concierge", "Deco", "Crono"};
        QTest::newRow("equal scores keep their order")
            << QStringList{"Cobalt", "Deco", "Copper", "Crono", "Conrad", "Taco"} << "co"
            << QStringList{"Cobalt", "Copper", "Conrad", "Deco", "Taco", "Crono"};
        QTest::newRow("empty query keeps all") << QStringList{"b", "a"} << "" << QStringList{"b", "a"};
        QTest::newRow("nothing matches") << QStringList{"a", "b"} << "zz" << QStringList{};
    }
    void rank()
    {
        QFETCH(QStringList, names);
        QFETCH(QString, query);
        QFETCH(QStringList, expected);
        QList<Item> items;
        for (const QString &n : names) {
            Item item;
            item.id = n;
            item.name = n;
            items << item;
        }
        QCOMPARE(::names(CommandPaletteModel::rank(items, query)), expected);
    }

    void rowsOfBotsRoomsAndHits()
    {
        const Item b = CommandPaletteModel::botItem(bot(QStringLiteral("3"), QStringLiteral("Deco")));
        QCOMPARE(b.id, QStringLiteral("b3"));
        QCOMPARE(b.section, QStringLiteral("Bots"));
        QCOMPARE(b.hint, QStringLiteral("Role of Deco"));
        QCOMPARE(b.shape, std::optional(QStringLiteral("idle")));
        QCOMPARE(b.color, std::optional(QStringLiteral("bleu")));
        QVERIFY(!b.symbol && !b.action);
        QCOMPARE(b.target, std::optional(PaletteTarget::bot(QStringLiteral("3"))));

        const Item r = CommandPaletteModel::roomItem(
            room(QStringLiteral("7"), QStringLiteral("Launch"),
                 QStringList{QStringLiteral("Atlas"), QStringLiteral("Deco")}));
        QCOMPARE(r.id, QStringLiteral("r7"));
        QCOMPARE(r.section, QStringLiteral("Rooms"));
        QCOMPARE(r.hint, QStringLiteral("Atlas, Deco"));
        QCOMPARE(r.symbol, std::optional(QStringLiteral("person.3.fill")));
        QVERIFY(!r.shape && !r.color);
        QCOMPARE(r.target, std::optional(PaletteTarget::room(QStringLiteral("7"))));
        QCOMPARE(CommandPaletteModel::roomItem(room(QStringLiteral("8"), QStringLiteral("Empty"))).hint, QString());
        QCOMPARE(CommandPaletteModel::roomItem(room(QStringLiteral("8"), QStringLiteral("Empty"), QStringList{})).hint,
                 QString());
    }

    void hitRows_data()
    {
        QTest::addColumn<QVariantMap>("hit");
        QTest::addColumn<std::optional<PaletteTarget>>("target");
        QTest::addColumn<QString>("hint");
        const auto h = [](std::initializer_list<std::pair<const char *, const char *>> fields) {
            QVariantMap m;
            for (const auto &[k, v] : fields)
                m.insert(QLatin1String(k), QString::fromUtf8(v));
            return m;
        };
        const std::optional<PaletteTarget> none;
        QTest::newRow("room before bot; the bot's name as place")
            << h({{"roomId", "7"}, {"roomName", "Launch"}, {"botId", "1"}, {"botName", "Atlas"}, {"speaker", "Sam"}})
            << std::optional(PaletteTarget::room("7")) << QStringLiteral("Atlas \u00B7 Sam");
        QTest::newRow("speaker equal to the place is left out")
            << h({{"botId", "1"}, {"botName", "Atlas"}, {"speaker", "Atlas"}}) << std::optional(PaletteTarget::bot("1"))
            << QStringLiteral("Atlas");
        QTest::newRow("room name when no bot name")
            << h({{"roomId", "7"}, {"roomName", "Launch"}, {"speaker", "Sam"}})
            << std::optional(PaletteTarget::room("7")) << QStringLiteral("Launch \u00B7 Sam");
        QTest::newRow("speaker alone") << h({{"botId", "1"}, {"speaker", "Sam"}})
                                       << std::optional(PaletteTarget::bot("1")) << QStringLiteral("Sam");
        QTest::newRow("neither") << h({{"roomId", "7"}}) << std::optional(PaletteTarget::room("7")) << QString();
        QTest::newRow("speaker compared exactly")
            << h({{"botId", "1"}, {"botName", "Atlas"}, {"speaker", "atlas"}}) << std::optional(PaletteTarget::bot("1"))
            << QStringLiteral("Atlas \u00B7 atlas");
        QTest::newRow("names without an id lead nowhere")
            << h({{"botName", "Atlas"}, {"roomName", "Launch"}}) << none << QString();
    }
    void hitRows()
    {
        QFETCH(QVariantMap, hit);
        QFETCH(std::optional<PaletteTarget>, target);
        QFETCH(QString, hint);
        const auto opt = [&](const char *key) -> std::optional<QString> {
            return hit.contains(QLatin1String(key)) ? std::optional(hit.value(QLatin1String(key)).toString())
                                                    : std::nullopt;
        };
        Hit h;
        h.id = QStringLiteral("42");
        h.snippet = QStringLiteral("<b>the press list</b>");
        h.speaker = opt("speaker");
        h.botId = opt("botId");
        h.botName = opt("botName");
        h.roomId = opt("roomId");
        h.roomName = opt("roomName");
        const std::optional<Item> row = CommandPaletteModel::messageItem(h);
        QCOMPARE(row.has_value(), target.has_value());
        if (!row)
            return;
        QCOMPARE(row->target, target);
        QCOMPARE(row->hint, hint);
        QCOMPARE(row->id, QStringLiteral("m42"));
        QCOMPARE(row->section, QStringLiteral("Messages"));
        QCOMPARE(row->name, QStringLiteral("<b>the press list</b>")); // as sent: shown as plain text
        QVERIFY(!row->symbol && !row->shape && !row->color && !row->action);
    }

    void sections_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QString>("recent");
        QTest::addColumn<bool>("withMessages");
        QTest::addColumn<QStringList>("expected");
        const QStringList all{"b1", "b2", "b3", "b4", "r7", "r8"};
        const QStringList actions{"a-settings", "a-updates", "a-logout"};
        QTest::newRow("empty query: recent first, in stored order")
            << ""
            << "r:7,b:3" << false << QStringList{"rcr7", "rcb3"} + all + actions;
        QTest::newRow("unknown and malformed keys skipped")
            << ""
            << ",x:1,b:9,,b:2,r:3" << false << QStringList{"rcb2"} + all + actions;
        QTest::newRow("a query hides recent") << "atl"
                                              << "b:1" << false << QStringList{"b1"};
        QTest::newRow("blank query counts as empty") << "  \t"
                                                     << "b:1" << false << QStringList{"rcb1"} + all + actions;
        QTest::newRow("best action begins with the query: actions first")
            << "set"
            << "" << false << QStringList{"a-settings", "r8"};
        QTest::newRow("best action contains the query: actions first") << "date"
                                                                       << "" << false << QStringList{"a-updates"};
        QTest::newRow("best action only in order: actions last") << "ce"
                                                                 << "" << false << QStringList{"b2", "r8", "a-updates"};
        QTest::newRow("bots ranked, rooms after") << "co"
                                                  << "" << false << QStringList{"b2", "b3", "b4", "a-updates"};
        QTest::newRow("one character hides messages")
            << "c"
            << "" << true << QStringList{"a-updates", "b2", "b4", "b3", "r7", "r8"};
        QTest::newRow("two characters show messages unfiltered")
            << "cr"
            << "" << true << QStringList{"b4", "b2", "r8", "a-updates", "m1", "m2"};
        QTest::newRow("two characters after trimming") << " la "
                                                       << "" << true << QStringList{"b1", "r7", "m1", "m2"};
        QTest::newRow("empty query shows no messages") << ""
                                                       << "" << true << all + actions;
    }
    void sections()
    {
        QFETCH(QString, query);
        QFETCH(QString, recent);
        QFETCH(bool, withMessages);
        QFETCH(QStringList, expected);
        Preferences::instance()->setValue(recentKey, recent);
        Log log;
        CommandPaletteModel model(nullptr, log.hooks());
        const Org org;
        model.setLoaded(org.bots, org.items());
        if (withMessages)
            model.setMessages({message(QStringLiteral("1"), QStringLiteral("zzz")),
                               message(QStringLiteral("2"), QStringLiteral("q"))});
        model.setQuery(query);
        const QList<Item> rows = model.sections();
        QCOMPARE(ids(rows), expected);
        // A recent row is a copy of its row, under Recent and without an action.
        for (const Item &r : rows) {
            if (r.section != QLatin1String("Recent"))
                continue;
            QVERIFY(r.id.startsWith(QLatin1String("rc")));
            const auto original = std::find_if(rows.cbegin(), rows.cend(),
                                               [&](const Item &o) { return o.id == r.id.mid(2); });
            QVERIFY(original != rows.cend());
            QCOMPARE(r.name, original->name);
            QCOMPARE(r.target, original->target);
        }
    }

    void nothingRecentBeforeTheLoad()
    {
        Preferences::instance()->setValue(recentKey, QStringLiteral("b:1"));
        Log log;
        CommandPaletteModel model(nullptr, log.hooks());
        QCOMPARE(ids(model.sections()), (QStringList{"a-settings", "a-updates", "a-logout"}));
    }

    void actionsForTheSelection_data()
    {
        QTest::addColumn<std::optional<PaletteTarget>>("selection");
        QTest::addColumn<QStringList>("pinned");
        QTest::addColumn<QStringList>("expected");
        const QStringList always{"Settings||gearshape", "Check for Updates||arrow.down.circle",
                                 "Log out||rectangle.portrait.and.arrow.right"};
        QTest::newRow("no selection") << std::optional<PaletteTarget>() << QStringList{} << always;
        QTest::newRow("a room") << std::optional(PaletteTarget::room("7")) << QStringList{} << always;
        QTest::newRow("a bot not loaded") << std::optional(PaletteTarget::bot("99")) << QStringList{} << always;
        QTest::newRow("a bot") << std::optional(PaletteTarget::bot("3")) << QStringList{"1"}
                               << QStringList{"New chat|Deco|plus", "Pin to top|Deco|pin"} + always;
        QTest::newRow("a pinned bot") << std::optional(PaletteTarget::bot("3")) << QStringList{"1", "3"}
                                      << QStringList{"New chat|Deco|plus", "Unpin|Deco|pin.slash"} + always;
    }
    void actionsForTheSelection()
    {
        QFETCH(std::optional<PaletteTarget>, selection);
        QFETCH(QStringList, pinned);
        QFETCH(QStringList, expected);
        Log log;
        log.selection = selection;
        Session session(home.filePath(QStringLiteral("cookies")));
        session.account()->setPinnedBotsField(pinned);
        CommandPaletteModel model(&session, log.hooks());
        const Org org;
        model.setLoaded(org.bots, org.items());
        QStringList got;
        for (const Item &a : model.actions()) {
            got << a.name + u'|' + a.hint + u'|' + a.symbol.value_or(QString());
            QCOMPARE(a.section, QStringLiteral("Actions"));
            QVERIFY(a.action && !a.target);
        }
        QCOMPARE(got, expected);
    }

    void remember_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<std::optional<PaletteTarget>>("visit");
        QTest::addColumn<QString>("expected");
        QTest::newRow("moves to the front") << "r:7,b:3,b:9" << std::optional(PaletteTarget::bot("3")) << "b:3,r:7,b:9";
        QTest::newRow("a new key goes first") << "r:7" << std::optional(PaletteTarget::bot("7")) << "b:7,r:7";
        QTest::newRow("a ninth drops the oldest")
            << "b:1,b:2,b:3,b:4,b:5,b:6,b:7,b:8" << std::optional(PaletteTarget::room("9"))
            << "r:9,b:1,b:2,b:3,b:4,b:5,b:6,b:7";
        QTest::newRow("empty pieces dropped, copies merged")
            << ",b:1,,b:2,b:1," << std::optional(PaletteTarget::bot("1")) << "b:1,b:2";
        QTest::newRow("nothing for no selection") << "b:1" << std::optional<PaletteTarget>() << "b:1";
        QTest::newRow("from nothing") << "" << std::optional(PaletteTarget::room("7")) << "r:7";
    }
    void remember()
    {
        QFETCH(QString, stored);
        QFETCH(std::optional<PaletteTarget>, visit);
        QFETCH(QString, expected);
        Preferences::instance()->setValue(recentKey, stored);
        CommandPaletteModel::remember(visit);
        QCOMPARE(Preferences::instance()->stringValue(recentKey).value_or(QString()), expected);
        QVERIFY(paletterecent::keys().size() <= CommandPaletteModel::recentLimit);
    }

    void recentFollowsTheStoredList()
    {
        Log log;
        CommandPaletteModel model(nullptr, log.hooks());
        const Org org;
        model.setLoaded(org.bots, org.items());
        QSignalSpy changed(&model, &CommandPaletteModel::changed);
        CommandPaletteModel::remember(PaletteTarget::room(QStringLiteral("8")));
        QVERIFY(changed.size() >= 1);
        QCOMPARE(model.sections().first().id, QStringLiteral("rcr8"));
    }

    void performRuns_data()
    {
        QTest::addColumn<QString>("row");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("a bot") << "b3" << QStringList{"presented:0", "select:b:3"};
        QTest::newRow("a recent room") << "rcr7" << QStringList{"presented:0", "select:r:7"};
        QTest::newRow("new chat") << "a-new" << QStringList{"presented:0", "newChat"};
        // Nothing pinned yet: the default pins (all four bots) less the one picked.
        QTest::newRow("pin") << "a-pin" << QStringList{"presented:0", "pins:1,2,4"};
        QTest::newRow("settings") << "a-settings" << QStringList{"presented:0", "settings"};
        QTest::newRow("updates") << "a-updates" << QStringList{"presented:0", "updates"};
        QTest::newRow("log out") << "a-logout" << QStringList{"presented:0", "signOut"};
    }
    void performRuns()
    {
        QFETCH(QString, row);
        QFETCH(QStringList, calls);
        Preferences::instance()->setValue(recentKey, QStringLiteral("r:7"));
        Log log;
        log.selection = PaletteTarget::bot(QStringLiteral("3"));
        Session session(home.filePath(QStringLiteral("cookies")));
        log.followPins(&session);
        CommandPaletteModel model(&session, log.hooks());
        const Org org;
        model.setLoaded(org.bots, org.items());
        const QList<Item> rows = model.sections();
        const int at = int(ids(rows).indexOf(row));
        QVERIFY(at >= 0);
        model.setSel(at);
        model.perform(rows);
        QCOMPARE(log.calls, calls);
        QVERIFY(model.ended());
        // A second Return while it fades out picks nothing more.
        model.perform(rows);
        QCOMPARE(log.calls, calls);
    }

    void performOutsideTheListDoesNothing()
    {
        Log log;
        CommandPaletteModel model(nullptr, log.hooks());
        model.perform({});
        model.setSel(3);
        model.perform(model.sections()); // three action rows: 3 is past the end
        model.setSel(-1);
        model.perform(model.sections());
        QVERIFY(log.calls.isEmpty());
        QVERIFY(!model.ended());
    }

    void pinWithoutABotSelectedDoesNothing()
    {
        Log log;
        log.selection = PaletteTarget::bot(QStringLiteral("3"));
        Session session(home.filePath(QStringLiteral("cookies")));
        log.followPins(&session);
        CommandPaletteModel model(&session, log.hooks());
        const Org org;
        model.setLoaded(org.bots, org.items());
        const QList<Item> rows = model.sections();
        model.setSel(int(ids(rows).indexOf(QStringLiteral("a-pin"))));
        log.selection = PaletteTarget::room(QStringLiteral("7")); // changed since the list was built
        model.perform(rows);
        QCOMPARE(log.calls, QStringList{QStringLiteral("presented:0")});
    }

    void moveWraps_data()
    {
        QTest::addColumn<int>("sel");
        QTest::addColumn<int>("step");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("expected");
        QTest::newRow("down") << 0 << 1 << 5 << 1;
        QTest::newRow("down from the last") << 4 << 1 << 5 << 0;
        QTest::newRow("up from the first") << 0 << -1 << 5 << 4;
        QTest::newRow("no rows") << 2 << 1 << 0 << 2;
        QTest::newRow("past a shrunk list") << 9 << 1 << 3 << 1;
        QTest::newRow("one row") << 0 << -1 << 1 << 0;
    }
    void moveWraps()
    {
        QFETCH(int, sel);
        QFETCH(int, step);
        QFETCH(int, count);
        QFETCH(int, expected);
        Log log;
        CommandPaletteModel model(nullptr, log.hooks());
        model.setSel(sel);
        model.move(step, count);
        QCOMPARE(model.sel(), expected);
    }

    void jumpSection_data()
    {
        QTest::addColumn<int>("sel");
        QTest::addColumn<int>("direction");
        QTest::addColumn<int>("expected");
        // Recent 0-1, Bots 2-6, Rooms 7-9, Actions 10-12.
        QTest::newRow("tab from the fourth bot") << 5 << 1 << 7;
        QTest::newRow("shift-tab from the fourth bot") << 5 << -1 << 0;
        QTest::newRow("tab from a room") << 8 << 1 << 10;
        QTest::newRow("tab from the last section") << 11 << 1 << 0;
        QTest::newRow("shift-tab from the first section") << 1 << -1 << 10;
        QTest::newRow("shift-tab from a section's first row") << 7 << -1 << 2;
        QTest::newRow("past the end counts as the last section") << 40 << 1 << 0;
    }
    void jumpSection()
    {
        QFETCH(int, sel);
        QFETCH(int, direction);
        QFETCH(int, expected);
        QList<Item> rows;
        const auto add = [&](const char *section, int n) {
            for (int i = 0; i < n; ++i) {
                Item item;
                item.id = QStringLiteral("%1%2").arg(QLatin1String(section)).arg(i);
                item.section = QLatin1String(section);
                rows << item;
            }
        };
        add("Recent", 2);
        add("Bots", 5);
        add("Rooms", 3);
        add("Actions", 3);
        Log log;
        CommandPaletteModel model(nullptr, log.hooks());
        model.setSel(sel);
        model.jumpSection(direction, rows);
        QCOMPARE(model.sel(), expected);
        model.jumpSection(1, {});
        QCOMPARE(model.sel(), expected);
    }

    void queryEditsSelectTheFirstRow()
    {
        Log log;
        CommandPaletteModel model(nullptr, log.hooks());
        model.setSel(2);
        model.setQuery(QStringLiteral("s"));
        QCOMPARE(model.sel(), 0);
        model.setSel(1);
        model.setQuery(QStringLiteral("s ")); // same normalised query, new text
        QCOMPARE(model.sel(), 0);
    }
};

QTEST_GUILESS_MAIN(TestPaletteModel)
#include "tst_palettemodel.moc"
