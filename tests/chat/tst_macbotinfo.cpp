// The bot information sheet against the stand-in: its loads each time it is shown, what each tab
// shows for a full and an empty bot, the routine switch and its replies, the reset and its
// confirmation, and how the chat window opens it and takes the reset. Screenshots of each tab,
// light and dark, go to the artefacts folder.

#include "tst_macchatfixture.h"

#include "chat/macbotinfo.h"
#include "chat/macchatlayout.h"
#include "chat/macchatview.h"
#include "mascot/botcharacter.h"
#include "support/testsupport.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>

using namespace chatfixture;

namespace {

const QLocale us(QLocale::English, QLocale::UnitedStates);

JSON routine(const QJsonObject &o)
{
    return JSON(o);
}

QJsonObject fullProfile()
{
    return QJsonObject{
        {"bot", QJsonObject{{"instructions", "I keep the launch on track."},
                            {"created_at", "2025-03-04T10:20:30.123456+02:00"},
                            {"created_by_name", "Dana Demo"},
                            {"model", "m-large"},
                            {"conversations", "open"}}},
        {"stats_7d", QJsonObject{{"replies", 12.9}, {"tool_calls", 1}}},
        {"connectors",
         QJsonArray{QJsonObject{{"name", "Calendar"}, {"tool_count", 1.5}, {"granted", true}},
                    QJsonObject{{"name", "Docs"}, {"tool_count", 12}, {"granted", "yes"}}, QJsonValue(7)}},
    };
}

QJsonArray allRoutines()
{
    return QJsonArray{
        QJsonObject{{"id", "r1"},
                    {"bot_id", "b1"},
                    {"name", "Morning briefing"},
                    {"schedule", "0 9 * * 1-5"},
                    {"enabled", true}},
        QJsonObject{{"id", "r2"},
                    {"bot_id", "b1"},
                    {"name", "Deploy notes"},
                    {"trigger", "webhook"},
                    {"schedule", "0 9 * * *"}},
        QJsonObject{{"id", "rx"}, {"bot_id", "b2"}, {"name", "Someone else's"}},
        QJsonObject{{"id", "ry"}, {"bot_id", 1}, {"name", "Numeric owner"}},
        QJsonObject{{"id", "rz"}, {"name", "No owner"}},
        QJsonValue("not a routine"),
        QJsonObject{{"bot_id", "b1"}, {"schedule", "30 * * * *"}, {"timezone", "UTC"}, {"enabled", "yes"}},
    };
}

QJsonArray someMemories()
{
    return QJsonArray{QJsonObject{{"content", "Prefers short answers."}},
                      QJsonObject{{"content", "Works on the launch."}}, QJsonObject{{"id", "m3"}}};
}

// The texts of the labels in the sheet's content, in layout order; muted and plain alike.
QStringList contentTexts(MacBotInfo *sheet)
{
    QStringList out;
    auto *scroll = sheet->findChild<QScrollArea *>(QStringLiteral("content"));
    if (!scroll || !scroll->widget())
        return out;
    for (QLabel *label : scroll->widget()->findChildren<QLabel *>())
        if (!label->text().isEmpty())
            out << label->text();
    return out;
}

bool hasSpinner(MacBotInfo *sheet)
{
    auto *scroll = sheet->findChild<QScrollArea *>(QStringLiteral("content"));
    return scroll && scroll->widget() && scroll->widget()->findChild<QProgressBar *>(QStringLiteral("loading"));
}

QList<QAbstractButton *> switches(MacBotInfo *sheet)
{
    auto *scroll = sheet->findChild<QScrollArea *>(QStringLiteral("content"));
    return scroll->widget()->findChildren<QAbstractButton *>(QStringLiteral("routineSwitch"));
}

QLabel *errorLine(MacBotInfo *sheet)
{
    auto *scroll = sheet->findChild<QScrollArea *>(QStringLiteral("content"));
    return scroll && scroll->widget() ? scroll->widget()->findChild<QLabel *>(QStringLiteral("error")) : nullptr;
}

QAbstractButton *resetButton(MacBotInfo *sheet)
{
    auto *scroll = sheet->findChild<QScrollArea *>(QStringLiteral("content"));
    return scroll->widget()->findChild<QAbstractButton *>(QStringLiteral("reset"));
}

} // namespace

class TestMacBotInfo : public QObject {
    Q_OBJECT
    Service svc;
    Session *session = nullptr;
    QPointer<MacBotInfo> sheet;
    MacChatView *view = nullptr;

    Bot bot(const QString &id = QStringLiteral("b1"), bool primary = true,
            const QString &visibility = QStringLiteral("org"))
    {
        Bot b = *decodeValue<Bot>(botJson(id, QStringLiteral("Atlas"), QStringLiteral("bleu"), QStringLiteral("idle"),
                                          visibility),
                                  KeyStyle::SnakeCase);
        b.isPrimary = primary;
        return b;
    }

    // Everything b1 has: a full profile, labelled models, two of its routines among others, memories.
    void scriptFull()
    {
        svc.server.on("GET", "/api/bots/b1/profile", SReply::json(dump(fullProfile())));
        svc.server.on("GET", "/api/models",
                      SReply::json(R"([{"id":"m-small","label":"Small"},{"id":"m-large","label":"Large model"}])"));
        svc.server.on("GET", "/api/routines", SReply::json(dump(allRoutines())));
        svc.server.on("GET", "/api/memory?scope=mine&bot_id=b1", SReply::json(dump(someMemories())));
    }
    void scriptEmpty()
    {
        svc.server.on("GET", "/api/bots/b1/profile", SReply::json("{}"));
        svc.server.on("GET", "/api/models", SReply::json("null"));
        svc.server.on("GET", "/api/routines", SReply::json("null"));
        svc.server.on("GET", "/api/memory?scope=mine&bot_id=b1", SReply::json("null"));
    }

    MacBotInfo *openSheet(const Bot &b, std::function<void()> onReset = {})
    {
        sheet = new MacBotInfo(session, b, std::move(onReset));
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->show();
        return sheet;
    }
    bool loaded() const { return sheet && sheet->loadsRunning() == 0 && sheet->routines() && sheet->memory(); }

private slots:
    void initTestCase()
    {
        QVERIFY(svc.start());
        QLocale::setDefault(us);
        qputenv("TZ", "UTC");
    }

    void init()
    {
        svc.script();
        session = svc.newSession();
        Theme::applyAppearance(QStringLiteral("light"));
    }

    void cleanup()
    {
        delete sheet.data();
        delete view;
        view = nullptr;
        delete session;
        session = nullptr;
    }

    // ---- Loading -----------------------------------------------------------------------------------

    void loadsEverythingEachTimeItIsShown()
    {
        scriptFull();
        for (int opening = 1; opening <= 2; ++opening) {
            openSheet(bot());
            QCOMPARE(sheet->tab(), 0);
            QTRY_VERIFY(loaded());
            QTRY_VERIFY(!sheet->models().isEmpty());
            QCOMPARE(svc.count("GET", "/api/bots/b1/profile"), opening);
            QCOMPARE(svc.count("GET", "/api/models"), opening);
            QCOMPARE(svc.count("GET", "/api/routines"), opening);
            QCOMPARE(svc.count("GET", "/api/memory?scope=mine&bot_id=b1"), opening);
            sheet->setTab(2);
            sheet->close();
            QTRY_VERIFY(!sheet);
        }
        // The model list is asked for after the profile has answered.
        std::vector<std::string> order;
        for (const standin::Request &r : svc.server.requests())
            if (r.path == "/api/bots/b1/profile" || r.path == "/api/models")
                order.push_back(r.path);
        QCOMPARE(order, (std::vector<std::string>{"/api/bots/b1/profile", "/api/models", "/api/bots/b1/profile",
                                                  "/api/models"}));
    }

    void idsGoOutAsOnePathSegment()
    {
        Bot b = bot(QStringLiteral("b/1 ?&"));
        svc.server.on("GET", "/api/routines", SReply::json(R"([{"id":"r/1?x","bot_id":"b/1 ?&","name":"Odd"}])"));
        svc.server.on("PUT", "/api/routines/r%2F1%3Fx",
                      SReply::json(R"({"id":"r/1?x","bot_id":"b/1 ?&","enabled":true})"));
        svc.server.on("DELETE", "/api/bots/b%2F1%20%3F%26/threads", SReply::json(R"({"ok":true})"));
        openSheet(b);
        QTRY_VERIFY(loaded());
        QCOMPARE(svc.count("GET", "/api/bots/b%2F1%20%3F%26/profile"), 1);
        const auto memory = svc.server.requests("GET", "/api/memory");
        QCOMPARE(memory.size(), size_t(1));
        QCOMPARE(memory.front().param("bot_id"), std::string("b/1 ?&"));
        QCOMPARE(memory.front().param("scope"), std::string("mine"));
        sheet->setRoutineEnabled(0, true);
        QTRY_COMPARE(svc.count("PUT", "/api/routines/r%2F1%3Fx"), 1);
        sheet->reset();
        QTRY_COMPARE(svc.count("DELETE", "/api/bots/b%2F1%20%3F%26/threads"), 1);
    }

    void aFailedProfileShowsItsErrorOverEveryTab()
    {
        scriptFull();
        svc.server.on("GET", "/api/bots/b1/profile", SReply::error(500, "Profile is down"));
        svc.server.on("GET", "/api/models", SReply::error(500, "no"));
        openSheet(bot());
        QTRY_VERIFY(loaded());
        QTRY_COMPARE(svc.count("GET", "/api/models"), 1);
        QCOMPARE(sheet->error(), QStringLiteral("Profile is down"));
        for (int tab : {0, 1, 2}) {
            sheet->setTab(tab);
            QVERIFY(errorLine(sheet));
            QCOMPARE(errorLine(sheet)->text(), QStringLiteral("Profile is down"));
            QCOMPARE(errorLine(sheet)->palette().color(QPalette::WindowText), Theme::danger());
            QVERIFY(!hasSpinner(sheet));
        }
        sheet->setTab(0);
        QCOMPARE(contentTexts(sheet), QStringList{"Profile is down"});
        sheet->setTab(1);
        QVERIFY(contentTexts(sheet).contains("Morning briefing"));
    }

    void aNullProfileKeepsLoadingAndFailedListsAreEmpty()
    {
        svc.server.on("GET", "/api/bots/b1/profile", SReply::json("null"));
        svc.server.on("GET", "/api/routines", SReply::error(500, "down"));
        svc.server.on("GET", "/api/memory?scope=mine&bot_id=b1", SReply::error(500, "down"));
        openSheet(bot());
        // A tab whose list has not come shows a spinner.
        sheet->setTab(1);
        QVERIFY(hasSpinner(sheet));
        QTRY_VERIFY(loaded());
        QTRY_COMPARE(svc.count("GET", "/api/models"), 1);
        QVERIFY(!sheet->error());
        sheet->setTab(0);
        QVERIFY(hasSpinner(sheet));
        sheet->setTab(1);
        QCOMPARE(contentTexts(sheet), QStringList{"No automations yet. Ask Atlas to do something on a schedule."});
        sheet->setTab(2);
        QCOMPARE(contentTexts(sheet), QStringList{"Nothing yet. Atlas learns as you chat."});
    }

    // ---- What the tabs show ---------------------------------------------------------------------

    void tabTexts_data()
    {
        QTest::addColumn<bool>("full");
        QTest::addColumn<int>("tab");
        QTest::addColumn<QStringList>("texts");
        const QString dot = QStringLiteral(" \u00B7 ");
        QTest::newRow("details, full") << true << 0
                                       << QStringList{"WHAT I DO",
                                                      "I keep the launch on track.",
                                                      "ABOUT",
                                                      "Born",
                                                      "Mar 4, 2025",
                                                      "Created by",
                                                      "Dana Demo",
                                                      "Model",
                                                      "Large model",
                                                      "Chats",
                                                      "Open",
                                                      "Last 7 days",
                                                      "12 replies" + dot + "1 tool calls",
                                                      "WHAT I CAN USE",
                                                      "Calendar",
                                                      "1 tool",
                                                      "Granted",
                                                      "Docs",
                                                      "12 tools",
                                                      "Not granted",
                                                      "Connector",
                                                      "0 tools",
                                                      "Not granted"};
        QTest::newRow("details, empty") << false << 0
                                        << QStringList{"WHAT I DO",
                                                       "No instructions yet.",
                                                       "ABOUT",
                                                       "Model",
                                                       "Default",
                                                       "Last 7 days",
                                                       "0 replies" + dot + "0 tool calls",
                                                       "WHAT I CAN USE",
                                                       "No connectors yet."};
        QTest::newRow("automations, full")
            << true << 1 << QStringList{"Morning briefing", "Weekdays at 9:00 AM", "Deploy notes",
                                        "On webhook",       "Automation",          "Hourly at :30 UTC"};
        QTest::newRow("automations, empty")
            << false << 1 << QStringList{"No automations yet. Ask Atlas to do something on a schedule."};
        QTest::newRow("memory, full") << true << 2 << QStringList{"Prefers short answers.", "Works on the launch."};
        QTest::newRow("memory, empty") << false << 2 << QStringList{"Nothing yet. Atlas learns as you chat."};
    }
    void tabTexts()
    {
        QFETCH(bool, full);
        QFETCH(int, tab);
        QFETCH(QStringList, texts);
        full ? scriptFull() : scriptEmpty();
        openSheet(bot());
        QTRY_VERIFY(loaded());
        QTRY_VERIFY(sheet->profile().has_value());
        QTRY_COMPARE(svc.count("GET", "/api/models"), 1);
        QTRY_VERIFY(sheet->loadsRunning() == 0);
        sheet->setTab(tab);
        QCOMPARE(contentTexts(sheet), texts);
        QVERIFY(!hasSpinner(sheet));
        if (tab == 1 && full) {
            const auto toggles = switches(sheet);
            QCOMPARE(toggles.size(), 3);
            QCOMPARE(toggles.at(0)->isChecked(), true);
            QCOMPARE(toggles.at(1)->isChecked(), false); // no "enabled"
            QCOMPARE(toggles.at(2)->isChecked(), false); // "enabled" not a Boolean
        }
        if (tab == 2 && full) {
            // The memory without content is an empty box of its own.
            auto *scroll = sheet->findChild<QScrollArea *>(QStringLiteral("content"));
            QCOMPARE(scroll->widget()->findChildren<QWidget *>(QStringLiteral("memory")).size(), 3);
        }
    }

    void theHeaderShowsTheBot_data()
    {
        QTest::addColumn<QString>("visibility");
        QTest::addColumn<QString>("role");
        QTest::addColumn<bool>("chip");
        QTest::newRow("private with a role") << "private"
                                             << "Generalist" << true;
        QTest::newRow("org without a role") << "org"
                                            << "" << false;
        QTest::newRow("Private is not private") << "Private"
                                                << "Writer" << false;
    }
    void theHeaderShowsTheBot()
    {
        QFETCH(QString, visibility);
        QFETCH(QString, role);
        QFETCH(bool, chip);
        Bot b = bot(QStringLiteral("b1"), false, visibility);
        b.role = role;
        // A full profile, before the sheet asks for it: a busy machine lets the request out early.
        svc.server.on("GET", "/api/bots/b1/profile", SReply::json(dump(fullProfile())));
        openSheet(b);
        QCOMPARE(sheet->findChild<QLabel *>(QStringLiteral("name"))->text(), QStringLiteral("Atlas"));
        QCOMPARE(sheet->findChild<QWidget *>(QStringLiteral("private")) != nullptr, chip);
        QLabel *roleLabel = sheet->findChild<QLabel *>(QStringLiteral("role"));
        QCOMPARE(roleLabel != nullptr, !role.isEmpty());
        if (roleLabel)
            QCOMPARE(roleLabel->text(), role);
        QCOMPARE(sheet->size(), QSize(460, 600));
        // Not the primary bot: no Reset, whatever the profile says.
        QTRY_VERIFY(sheet->profile().has_value());
        QVERIFY(!resetButton(sheet));
    }

    void escapeAndTheCloseButtonClose()
    {
        openSheet(bot());
        QTest::keyClick(sheet, Qt::Key_Escape);
        QTRY_VERIFY(!sheet);
        openSheet(bot());
        auto *close = sheet->findChild<QAbstractButton *>(QStringLiteral("close"));
        QCOMPARE(close->accessibleName(), QStringLiteral("Close"));
        close->click();
        QTRY_VERIFY(!sheet);
    }

    // ---- Pure rules --------------------------------------------------------------------------------

    void facts_data()
    {
        QTest::addColumn<QJsonValue>("botRecord"); // undefined: absent
        QTest::addColumn<QJsonValue>("stats");
        QTest::addColumn<QStringList>("facts"); // label=value
        const QJsonValue none;
        QTest::newRow("no bot, no stats")
            << none << none << QStringList{"Model=Default", "Last 7 days=0 replies · 0 tool calls"};
        QTest::newRow("born, fraction and offset cut")
            << QJsonValue(QJsonObject{{"created_at", "2025-03-04T10:20:30.5+02:00"}}) << none
            << QStringList{"Born=Mar 4, 2025", "Model=Default", "Last 7 days=0 replies · 0 tool calls"};
        QTest::newRow("born, plain") << QJsonValue(QJsonObject{{"created_at", "2025-03-04T10:20:30Z"}}) << none
                                     << QStringList{"Born=Mar 4, 2025", "Model=Default",
                                                    "Last 7 days=0 replies · 0 tool calls"};
        QTest::newRow("date alone is no birth") << QJsonValue(QJsonObject{{"created_at", "2025-03-04"}}) << none
                                                << QStringList{"Model=Default", "Last 7 days=0 replies · 0 tool calls"};
        QTest::newRow("unparsable birth") << QJsonValue(QJsonObject{{"created_at", "2025-13-40T99:00:00Z"}}) << none
                                          << QStringList{"Model=Default", "Last 7 days=0 replies · 0 tool calls"};
        QTest::newRow("Open is private") << QJsonValue(QJsonObject{{"conversations", "Open"}}) << none
                                         << QStringList{"Model=Default", "Chats=Private",
                                                        "Last 7 days=0 replies · 0 tool calls"};
        QTest::newRow("open") << QJsonValue(QJsonObject{{"conversations", "open"}, {"created_by_name", "Sam"}}) << none
                              << QStringList{"Created by=Sam", "Model=Default", "Chats=Open",
                                             "Last 7 days=0 replies · 0 tool calls"};
        QTest::newRow("numeric model is default")
            << QJsonValue(QJsonObject{{"model", 4}}) << none
            << QStringList{"Model=Default", "Last 7 days=0 replies · 0 tool calls"};
        QTest::newRow("unknown model shows its id")
            << QJsonValue(QJsonObject{{"model", "m-new"}}) << none
            << QStringList{"Model=m-new", "Last 7 days=0 replies · 0 tool calls"};
        QTest::newRow("counts cut, plural for one")
            << none << QJsonValue(QJsonObject{{"replies", 2.9}, {"tool_calls", 1}})
            << QStringList{"Model=Default", "Last 7 days=2 replies · 1 tool calls"};
        QTest::newRow("counts of other kinds and out of range")
            << none << QJsonValue(QJsonObject{{"replies", "5"}, {"tool_calls", 1e300}})
            << QStringList{"Model=Default", "Last 7 days=0 replies · 0 tool calls"};
        QTest::newRow("negative counts cut towards zero")
            << none << QJsonValue(QJsonObject{{"replies", -2.5}})
            << QStringList{"Model=Default", "Last 7 days=-2 replies · 0 tool calls"};
    }
    void facts()
    {
        QFETCH(QJsonValue, botRecord);
        QFETCH(QJsonValue, stats);
        QFETCH(QStringList, facts);
        const QList<JSON> models{JSON(QJsonObject{{"id", "m-large"}, {"label", "Large"}})};
        const auto optional = [](const QJsonValue &v) {
            return v.isUndefined() ? std::nullopt : std::optional<JSON>(v);
        };
        QStringList got;
        for (const MacBotInfo::Fact &f : MacBotInfo::profileFacts(optional(botRecord), optional(stats), models, us))
            got << f.label + u'=' + f.value;
        QCOMPARE(got, facts);
    }

    void modelLabels_data()
    {
        QTest::addColumn<QByteArray>("models");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("shown");
        QTest::newRow("labelled") << QByteArray(R"([{"id":"a","label":"A one"},{"id":"b","label":"B one"}])") << "b"
                                  << "B one";
        QTest::newRow("first match wins")
            << QByteArray(R"([{"id":"b","label":"First"},{"id":"b","label":"Second"}])") << "b"
            << "First";
        QTest::newRow("no label") << QByteArray(R"([{"id":"b"}])") << "b"
                                  << "b";
        QTest::newRow("label not text") << QByteArray(R"([{"id":"b","label":3}])") << "b"
                                        << "b";
        QTest::newRow("numeric id") << QByteArray(R"([{"id":5,"label":"Five"}])") << "5"
                                    << "5";
        QTest::newRow("not objects") << QByteArray(R"(["b",null])") << "b"
                                     << "b";
        QTest::newRow("empty list") << QByteArray("[]") << "b"
                                    << "b";
    }
    void modelLabels()
    {
        QFETCH(QByteArray, models);
        QFETCH(QString, id);
        QFETCH(QString, shown);
        QList<JSON> list;
        for (const QJsonValue &v : QJsonDocument::fromJson(models).array())
            list << JSON(v);
        QCOMPARE(MacBotInfo::modelLabel(list, id), shown);
    }

    void scheduleTexts_data()
    {
        QTest::addColumn<QString>("schedule"); // null: absent
        QTest::addColumn<QString>("timezone");
        QTest::addColumn<QString>("shown");
        QTest::newRow("hourly") << "0 * * * *"
                                << ""
                                << "Hourly";
        QTest::newRow("hourly at, UTC") << "30 * * * *"
                                        << "UTC"
                                        << "Hourly at :30 UTC";
        QTest::newRow("hourly at :05") << "5 * * * *"
                                       << ""
                                       << "Hourly at :05";
        QTest::newRow("daily") << "0 9 * * *"
                               << ""
                               << "Daily at 9:00 AM";
        QTest::newRow("weekdays, UTC") << "30 8 * * 1-5"
                                       << "UTC"
                                       << "Weekdays at 8:30 AM UTC";
        QTest::newRow("friday") << "0 18 * * 5"
                                << ""
                                << "Every Friday at 6:00 PM";
        QTest::newRow("seven is sunday") << "0 7 * * 7"
                                         << ""
                                         << "Every Sunday at 7:00 AM";
        QTest::newRow("zero is sunday") << "0 7 * * 0"
                                        << ""
                                        << "Every Sunday at 7:00 AM";
        QTest::newRow("eight wraps to monday") << "0 7 * * 8"
                                               << ""
                                               << "Every Monday at 7:00 AM";
        QTest::newRow("monthly") << "15 10 1 * *"
                                 << ""
                                 << "Monthly on day 1 at 10:15 AM";
        QTest::newRow("signed numbers") << "+0 +9 * * *"
                                        << ""
                                        << "Daily at 9:00 AM";
        QTest::newRow("step") << "*/15 * * * *"
                              << ""
                              << "*/15 * * * *";
        QTest::newRow("month set") << "0 9 * 1 *"
                                   << ""
                                   << "0 9 * 1 *";
        QTest::newRow("day and weekday") << "0 9 1 * 1"
                                         << ""
                                         << "0 9 1 * 1";
        QTest::newRow("weekday list") << "0 9 * * 1,3"
                                      << ""
                                      << "0 9 * * 1,3";
        QTest::newRow("weekday name") << "0 9 * * MON"
                                      << ""
                                      << "0 9 * * MON";
        QTest::newRow("four fields") << "0 9 * *"
                                     << ""
                                     << "0 9 * *";
        QTest::newRow("six fields") << "0 9 * * * *"
                                    << ""
                                    << "0 9 * * * *";
        QTest::newRow("runs of spaces") << "  0   9 *  * *  "
                                        << ""
                                        << "Daily at 9:00 AM";
        QTest::newRow("tabs do not separate") << "0\t9 * * * *"
                                              << ""
                                              << "0\t9 * * * *";
        QTest::newRow("utc lower case") << "0 9 * * *"
                                        << "utc"
                                        << "Daily at 9:00 AM";
        QTest::newRow("Etc/UTC") << "0 9 * * *"
                                 << "Etc/UTC"
                                 << "Daily at 9:00 AM";
        QTest::newRow("absent") << QString() << ""
                                << "";
        // Numbers the clock, the week or an integer cannot hold show the schedule as written.
        QTest::newRow("negative weekday") << "0 9 * * -1"
                                          << ""
                                          << "0 9 * * -1";
        QTest::newRow("negative seven") << "0 9 * * -7"
                                        << ""
                                        << "0 9 * * -7";
        QTest::newRow("hour 24") << "0 24 * * *"
                                 << ""
                                 << "0 24 * * *";
        QTest::newRow("negative hour") << "0 -1 * * *"
                                       << ""
                                       << "0 -1 * * *";
        QTest::newRow("minute 60") << "60 9 * * *"
                                   << ""
                                   << "60 9 * * *";
        QTest::newRow("hourly at minute 75") << "75 * * * *"
                                             << ""
                                             << "75 * * * *";
        QTest::newRow("hourly at a negative minute") << "-5 * * * *"
                                                     << ""
                                                     << "-5 * * * *";
        QTest::newRow("minute beyond 64 bits") << "99999999999999999999 * * * *"
                                               << ""
                                               << "99999999999999999999 * * * *";
        QTest::newRow("minute at the 64-bit edge") << "9223372036854775807 * * * *"
                                                   << ""
                                                   << "9223372036854775807 * * * *";
        QTest::newRow("hour beyond 64 bits") << "0 99999999999999999999 * * *"
                                             << ""
                                             << "0 99999999999999999999 * * *";
        QTest::newRow("weekday beyond 64 bits") << "0 9 * * 99999999999999999999"
                                                << ""
                                                << "0 9 * * 99999999999999999999";
        QTest::newRow("largest weekday") << "0 9 * * 9223372036854775807"
                                         << ""
                                         << "Every Sunday at 9:00 AM"; // 2^63-1 = 7k
        QTest::newRow("lowest weekday") << "0 9 * * -9223372036854775808"
                                        << ""
                                        << "0 9 * * -9223372036854775808";
        QTest::newRow("day beyond 64 bits") << "0 9 99999999999999999999 * *"
                                            << ""
                                            << "0 9 99999999999999999999 * *";
        QTest::newRow("sign alone") << "- 9 * * *"
                                    << ""
                                    << "- 9 * * *";
        QTest::newRow("non-ASCII digits") << QStringLiteral("\u0660 9 * * *") << "" << QStringLiteral("\u0660 9 * * *");
    }
    void scheduleTexts()
    {
        QFETCH(QString, schedule);
        QFETCH(QString, timezone);
        QFETCH(QString, shown);
        QJsonObject o{{"name", "R"}};
        if (!schedule.isNull())
            o.insert("schedule", schedule);
        if (!timezone.isEmpty())
            o.insert("timezone", timezone);
        QCOMPARE(MacBotInfo::scheduleText(routine(o), us), shown);
        QCOMPARE(MacBotInfo::triggerText(routine(o), us), shown);
        o.insert("trigger", "webhook");
        QCOMPARE(MacBotInfo::triggerText(routine(o), us), QStringLiteral("On webhook"));
    }

    void timesShowHoursAndMinutesOnly_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("shown");
        QTest::newRow("US English") << us << "Daily at 6:05 PM";
        QTest::newRow("C") << QLocale::c() << "Daily at 18:05";
        QTest::newRow("German") << QLocale(QLocale::German, QLocale::Germany) << "Daily at 18:05";
    }
    void timesShowHoursAndMinutesOnly()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, shown);
        QCOMPARE(MacBotInfo::scheduleText(routine(QJsonObject{{"schedule", "5 18 * * *"}}), locale), shown);
    }

    void routineFilter()
    {
        QList<JSON> all;
        for (const QJsonValue &v : allRoutines())
            all << JSON(v);
        QStringList names;
        for (const JSON &r : MacBotInfo::routinesOf(all, QStringLiteral("b1")))
            names << MacBotInfo::routineName(r);
        QCOMPARE(names, (QStringList{"Morning briefing", "Deploy notes", "Automation"}));
        QVERIFY(MacBotInfo::routinesOf(std::nullopt, QStringLiteral("b1")).isEmpty());
    }

    // ---- The routine switch ---------------------------------------------------------------------------

    void theSwitchFollowsTheReply_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("shownOn");
        QTest::addColumn<QString>("name");
        // The routine itself: what the service says goes, even against the request.
        QTest::newRow("the routine") << QByteArray(
            R"({"id":"r2","bot_id":"b1","name":"Deploy notes v2","trigger":"webhook","enabled":true})")
                                     << true << "Deploy notes v2";
        QTest::newRow("the routine, still off")
            << QByteArray(R"({"id":"r2","name":"Deploy notes","enabled":false})") << false << "Deploy notes";
        // Anything else leaves the row and takes the requested state.
        QTest::newRow("null") << QByteArray("null") << true << "Deploy notes";
        QTest::newRow("ok") << QByteArray(R"({"ok":true})") << true << "Deploy notes";
        QTest::newRow("another routine") << QByteArray(R"({"id":"r1","name":"Other","enabled":false})") << true
                                         << "Deploy notes";
        QTest::newRow("a bare true") << QByteArray("true") << true << "Deploy notes";
        QTest::newRow("a list") << QByteArray("[]") << true << "Deploy notes";
    }
    void theSwitchFollowsTheReply()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, shownOn);
        QFETCH(QString, name);
        scriptFull();
        auto gate = closedGate();
        svc.server.on("PUT", "/api/routines/r2", standin::Handler([gate, reply](const standin::Request &) {
                          gate->pass();
                          return SReply::json(reply.toStdString());
                      }));
        openSheet(bot());
        QTRY_VERIFY(loaded());
        sheet->setTab(1);
        switches(sheet).at(1)->click();
        QTRY_VERIFY(gate->reached());
        // Not switched ahead of the reply.
        QCOMPARE(switches(sheet).at(1)->isChecked(), false);
        const auto puts = svc.server.requests("PUT", "/api/routines/r2");
        QCOMPARE(puts.size(), size_t(1));
        QCOMPARE(QJsonDocument::fromJson(QByteArray::fromStdString(puts.front().body)).object(),
                 (QJsonObject{{"enabled", true}}));
        gate->open();
        QTRY_COMPARE(switches(sheet).at(1)->isChecked(), shownOn);
        QCOMPARE(MacBotInfo::routineName(sheet->routines()->at(1)), name);
        QCOMPARE(sheet->routines()->size(), 2 + 1);
        QCOMPARE(MacBotInfo::routineName(sheet->routines()->at(0)), QStringLiteral("Morning briefing"));
        // Whatever the reply was, the row can be switched again.
        if (shownOn) {
            svc.server.on("PUT", "/api/routines/r2", SReply::json("null"));
            switches(sheet).at(1)->click();
            QTRY_COMPARE(switches(sheet).at(1)->isChecked(), false);
            QCOMPARE(QJsonDocument::fromJson(
                         QByteArray::fromStdString(svc.server.requests("PUT", "/api/routines/r2").back().body))
                         .object(),
                     (QJsonObject{{"enabled", false}}));
        }
    }

    void aFailedSwitchShowsAnErrorUntilOneSucceeds()
    {
        scriptFull();
        svc.server.on("GET", "/api/bots/b1/profile", SReply::error(500, "Profile is down"));
        svc.server.on("PUT", "/api/routines/r1", SReply::error(403, "Not allowed"));
        openSheet(bot());
        QTRY_VERIFY(loaded());
        QTRY_VERIFY(sheet->error().has_value());
        sheet->setTab(1);
        switches(sheet).at(0)->click();
        QTRY_COMPARE(sheet->error(), QStringLiteral("Not allowed"));
        QCOMPARE(errorLine(sheet)->text(), QStringLiteral("Not allowed"));
        QCOMPARE(switches(sheet).at(0)->isChecked(), true);
        // A routine without an id cannot be switched and says nothing.
        switches(sheet).at(2)->click();
        QTest::qWait(0);
        QCOMPARE(svc.server.requests("PUT", "/api/routines").size(), size_t(0));
        svc.server.on("PUT", "/api/routines/r1",
                      SReply::json(R"({"id":"r1","bot_id":"b1","name":"Morning briefing","enabled":false})"));
        switches(sheet).at(0)->click();
        QTRY_VERIFY(!sheet->error());
        QVERIFY(!errorLine(sheet));
        QCOMPARE(switches(sheet).at(0)->isChecked(), false);
    }

    void aSwitchAnsweredAfterCloseChangesNothing()
    {
        scriptFull();
        auto gate = closedGate();
        svc.server.on("PUT", "/api/routines/r1", standin::Handler([gate](const standin::Request &) {
                          gate->pass();
                          return SReply::json(R"({"id":"r1","enabled":false})");
                      }));
        openSheet(bot());
        QTRY_VERIFY(loaded());
        sheet->setRoutineEnabled(0, false);
        QTRY_VERIFY(gate->reached());
        sheet->close();
        QTRY_VERIFY(!sheet);
        gate->open();
        QTRY_VERIFY(gate->answered());
        QTest::qWait(20);
    }

    // ---- The reset -------------------------------------------------------------------------------------

    void theResetAsksThenDeletesAndCallsBack()
    {
        scriptFull();
        svc.server.on("DELETE", "/api/bots/b1/threads", SReply::json(R"({"ok":true})"));
        int calls = 0;
        bool openAtCall = false;
        openSheet(bot(), [&] {
            ++calls;
            openAtCall = sheet && sheet->isVisible();
        });
        QTRY_VERIFY(sheet->profile().has_value());
        QAbstractButton *reset = resetButton(sheet);
        QVERIFY(reset);
        QCOMPARE(reset->text(), QStringLiteral("Reset"));

        // Cancel sends nothing.
        reset->click();
        QVERIFY(sheet->resetting());
        QMessageBox *box = sheet->confirmation();
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Delete all your conversations with Atlas?"));
        QCOMPARE(box->informativeText(),
                 QStringLiteral("Atlas also forgets what it learned about you. Other people's chats stay."));
        QCOMPARE(box->button(QMessageBox::Cancel) != nullptr, true);
        QCOMPARE(box->buttons().size(), 2);
        box->button(QMessageBox::Cancel)->click();
        QTRY_VERIFY(!sheet->resetting());
        QTRY_VERIFY(!sheet->confirmation());
        QTest::qWait(0);
        QCOMPARE(svc.count("DELETE", "/api/bots/b1/threads"), 0);
        QVERIFY(sheet->isVisible());

        resetButton(sheet)->click();
        auto *confirm = sheet->confirmation()->findChild<QPushButton *>(QStringLiteral("confirmReset"));
        QCOMPARE(confirm->text(), QStringLiteral("Reset"));
        QCOMPARE(sheet->confirmation()->buttonRole(confirm), QMessageBox::DestructiveRole);
        confirm->click();
        QTRY_VERIFY(!sheet);
        QCOMPARE(svc.count("DELETE", "/api/bots/b1/threads"), 1);
        QVERIFY(svc.server.requests("DELETE", "/api/bots/b1/threads").front().body.empty());
        QCOMPARE(calls, 1);
        QVERIFY(openAtCall);
    }

    void aFailedResetKeepsTheSheetOpen()
    {
        scriptFull();
        svc.server.on("DELETE", "/api/bots/b1/threads", SReply::error(409, "Try again later"));
        int calls = 0;
        openSheet(bot(), [&] { ++calls; });
        QTRY_VERIFY(sheet->profile().has_value());
        resetButton(sheet)->click();
        sheet->confirmation()->findChild<QPushButton *>(QStringLiteral("confirmReset"))->click();
        QTRY_COMPARE(sheet->error(), QStringLiteral("Try again later"));
        QCOMPARE(errorLine(sheet)->text(), QStringLiteral("Try again later"));
        QVERIFY(!sheet->resetting());
        QVERIFY(sheet->isVisible());
        QCOMPARE(calls, 0);
    }

    void aResetFinishesAfterTheSheetHasClosed()
    {
        auto gate = closedGate();
        svc.server.on("DELETE", "/api/bots/b1/threads", standin::Handler([gate](const standin::Request &) {
                          gate->pass();
                          return SReply::json("{}");
                      }));
        int calls = 0;
        openSheet(bot(), [&] { ++calls; });
        sheet->reset();
        QTRY_VERIFY(gate->reached());
        sheet->close();
        QTRY_VERIFY(!sheet);
        gate->open();
        QTRY_COMPARE(calls, 1);
    }

    // ---- From the chat window ---------------------------------------------------------------------------

    void theChatOpensItsSheetEveryTime()
    {
        view = new MacChatView(session, QStringLiteral("b1"), nullptr);
        view->resize(800, 600);
        view->show();
        QTRY_VERIFY(view->conversation()->bot().has_value());
        QTRY_VERIFY(view->infoButton()->isEnabled());
        // The Info button, Ctrl+I and the header each open it; closing clears the flag.
        const std::vector<std::function<void()>> openers{
            [&] { view->infoButton()->click(); },
            [&] { QTest::keyClick(view, Qt::Key_I, Qt::ControlModifier); },
            [&] { view->chatLayout()->header()->click(); },
        };
        for (const auto &open : openers) {
            // The shortcut reaches the active window only.
            view->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(view));
            open();
            QVERIFY(view->showInfo());
            QPointer<MacBotInfo> shown = view->infoSheet();
            QVERIFY(shown);
            QCOMPARE(shown->bot().id, QStringLiteral("b1"));
            QVERIFY(shown->isVisible());
            QCOMPARE(shown->windowModality(), Qt::WindowModal);
            QTest::keyClick(shown, Qt::Key_Escape);
            QTRY_VERIFY(!shown);
            QVERIFY(!view->showInfo());
        }
        QTRY_COMPARE(svc.count("GET", "/api/bots/b1/profile"), 3);
    }

    void aResetFromTheChatEmptiesIt()
    {
        svc.server.on("DELETE", "/api/bots/b1/threads", SReply::json("{}"));
        view = new MacChatView(session, QStringLiteral("b1"), nullptr);
        view->show();
        QTRY_VERIFY(!view->conversation()->messages().isEmpty());
        view->setShowInfo(true);
        view->infoSheet()->reset();
        QTRY_VERIFY(!view->infoSheet());
        QVERIFY(!view->conversation()->thread());
        QVERIFY(view->conversation()->messages().isEmpty());
        QVERIFY(!view->showInfo());
        QTRY_COMPARE(svc.server.openStreams("thread:t1"), 0);
    }

    // A reset answered after the chat moved to another bot leaves that bot's chat alone.
    void aResetForAnotherBotIsIgnored()
    {
        auto gate = closedGate();
        svc.server.on("DELETE", "/api/bots/b1/threads", standin::Handler([gate](const standin::Request &) {
                          gate->pass();
                          return SReply::json("{}");
                      }));
        view = new MacChatView(session, QStringLiteral("b1"), nullptr);
        view->show();
        QTRY_VERIFY(!view->conversation()->messages().isEmpty());
        view->setShowInfo(true);
        QPointer<MacBotInfo> shown = view->infoSheet();
        shown->reset();
        QTRY_VERIFY(gate->reached());
        view->setBotID(QStringLiteral("b2"));
        QTRY_COMPARE(view->conversation()->thread(), QStringLiteral("t2"));
        QTRY_VERIFY(!view->conversation()->messages().isEmpty());
        gate->open();
        QTRY_VERIFY(!shown);
        QCOMPARE(view->conversation()->thread(), QStringLiteral("t2"));
        QCOMPARE(ids(view->conversation()->messages()), (QStringList{"u20", "a20"}));
    }

    // A send still under way when the conversations go never brings their thread back.
    void aSendUnderWayStaysOutAfterAReset()
    {
        auto gate = closedGate();
        svc.server.on("POST", "/api/threads/t1/messages", standin::Handler([gate](const standin::Request &) {
                          gate->pass();
                          return SReply::json(dump(QJsonObject{{"thread", threadJson("t1")},
                                                               {"user", userMsg("u9", "late")},
                                                               {"assistant", botMsg("a9", "", "pending")}}));
                      }));
        svc.server.on("DELETE", "/api/bots/b1/threads", SReply::json("{}"));
        view = new MacChatView(session, QStringLiteral("b1"), nullptr);
        view->show();
        QTRY_VERIFY(!view->conversation()->messages().isEmpty());
        view->conversation()->setDraft(QStringLiteral("late"));
        view->conversation()->send();
        QTRY_VERIFY(gate->reached());
        view->setShowInfo(true);
        view->infoSheet()->reset();
        QTRY_VERIFY(!view->infoSheet());
        QVERIFY(!view->conversation()->thread());
        gate->open();
        QTRY_VERIFY(gate->answered());
        QTRY_COMPARE(view->conversation()->tasksRunning(), 0);
        QVERIFY(!view->conversation()->thread());
        QVERIFY(view->conversation()->messages().isEmpty());
        QVERIFY(view->conversation()->outgoing().isEmpty());
        QCOMPARE(svc.server.openStreams("thread:t1"), 0);
    }

    // ---- Screenshots ------------------------------------------------------------------------------------

    // A change updates what is there: the switch the user works with keeps the keyboard focus
    // across its own reply, and a selection in the instructions survives a later load.
    void changesKeepFocusAndSelection()
    {
        scriptFull();
        auto gate = closedGate();
        svc.server.on("GET", "/api/memory?scope=mine&bot_id=b1", standin::Handler([gate](const standin::Request &) {
                          gate->pass();
                          return SReply::json(dump(someMemories()));
                      }));
        svc.server.on("PUT", "/api/routines/r1",
                      SReply::json(R"({"id":"r1","bot_id":"b1","name":"Morning briefing","enabled":false})"));
        openSheet(bot());
        sheet->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(sheet));
        QTRY_VERIFY(sheet->profile().has_value() && sheet->routines().has_value());
        QTRY_VERIFY(!sheet->models().isEmpty());

        QPointer<QLabel> instructions = sheet->findChild<QLabel *>(QStringLiteral("instructions"));
        QVERIFY(instructions);
        instructions->setSelection(2, 4);
        QCOMPARE(instructions->selectedText(), QStringLiteral("keep"));
        QVERIFY(gate->reached());
        gate->open();
        QTRY_VERIFY(sheet->memory().has_value());
        QVERIFY(instructions);
        QCOMPARE(sheet->findChild<QLabel *>(QStringLiteral("instructions")), instructions.data());
        QCOMPARE(instructions->selectedText(), QStringLiteral("keep"));

        sheet->setTab(1);
        QPointer<QAbstractButton> toggle = switches(sheet).at(0);
        toggle->setFocus(Qt::TabFocusReason);
        QVERIFY(toggle->isChecked());
        QTest::keyClick(toggle, Qt::Key_Space);
        QTRY_VERIFY(toggle && !toggle->isChecked());
        QVERIFY(toggle->hasFocus());
        QCOMPARE(switches(sheet).at(0), toggle.data());
    }

    // Long values and connector names wrap inside the sheet instead of running past its edge.
    void longValuesWrap()
    {
        const QString longModel = QStringLiteral("model-") + QStringLiteral("x").repeated(160);
        const QString longConnector = QStringLiteral("Connector with a rather long name that goes on ")
                                      + QStringLiteral("y").repeated(80);
        QJsonObject profile = fullProfile();
        QJsonObject record = profile.value("bot").toObject();
        record.insert("model", longModel);
        profile.insert("bot", record);
        profile.insert("connectors",
                       QJsonArray{QJsonObject{{"name", longConnector}, {"tool_count", 2}, {"granted", true}}});
        svc.server.on("GET", "/api/bots/b1/profile", SReply::json(dump(profile)));
        svc.server.on("GET", "/api/models", SReply::json("[]"));
        openSheet(bot());
        QTRY_VERIFY(sheet->profile().has_value());
        QTRY_VERIFY(sheet->loadsRunning() == 0);
        QCoreApplication::processEvents();
        auto *scroll = sheet->findChild<QScrollArea *>(QStringLiteral("content"));
        QWidget *content = scroll->widget();
        QCOMPARE(content->width(), scroll->viewport()->width());
        QLabel *model = nullptr;
        for (QLabel *label : content->findChildren<QLabel *>())
            if (label->text() == longModel)
                model = label;
        auto *connector = content->findChild<QLabel *>(QStringLiteral("connectorName"));
        QVERIFY(model && connector);
        QCOMPARE(connector->text(), longConnector);
        for (QLabel *label : {model, connector}) {
            const QRect inContent(label->mapTo(content, QPoint(0, 0)), label->size());
            QVERIFY2(inContent.right() < content->width() - 20, qPrintable(QString::number(inContent.right())));
            // More than one line.
            QVERIFY(label->height() >= 2 * label->fontMetrics().height());
        }
        QVERIFY(content->minimumSizeHint().width() <= scroll->viewport()->width());
    }

    // The mascot only decorates the name under it: screen readers pass over it.
    void theMascotIsNotReadOut()
    {
        scriptFull();
        openSheet(bot());
        QWidget *mascot = sheet->findChild<BotCharacter *>();
        QVERIFY(mascot);
        QAccessibleInterface *own = QAccessible::queryAccessibleInterface(mascot);
        QVERIFY(own);
        QVERIFY(own->state().invisible);
        QCOMPARE(own->role(), QAccessible::NoRole);
        // Nor is it among what the sheet offers a reader.
        QAccessibleInterface *window = QAccessible::queryAccessibleInterface(sheet.data());
        QVERIFY(window);
        for (int i = 0; i < window->childCount(); ++i) {
            QAccessibleInterface *child = window->child(i);
            QVERIFY(child);
            QVERIFY(child->object() != mascot);
        }
    }

    void screenshotsOfEveryTab()
    {
        scriptFull();
        Bot b = bot(QStringLiteral("b1"), true, QStringLiteral("private"));
        b.role = QStringLiteral("Generalist");
        for (const QString &side : {QStringLiteral("light"), QStringLiteral("dark")}) {
            Theme::applyAppearance(side);
            openSheet(b);
            QTRY_VERIFY(loaded());
            QTRY_VERIFY(sheet->profile().has_value());
            QTRY_VERIFY(!sheet->models().isEmpty());
            const QStringList names{QStringLiteral("details"), QStringLiteral("automations"), QStringLiteral("memory")};
            for (int tab = 0; tab < 3; ++tab) {
                sheet->setTab(tab);
                QCoreApplication::processEvents();
                const QImage shot = sheet->grab().toImage();
                QCOMPARE(shot.size() / shot.devicePixelRatio(), QSize(460, 600));
                // The sheet is painted in the side's own background.
                QCOMPARE(shot.pixelColor(5, shot.height() - 5), Theme::background());
                const QString path = QDir(testsupport::artifactsDir())
                                         .filePath(QStringLiteral("botinfo-%1-%2.png").arg(names.at(tab), side));
                QVERIFY(shot.save(path));
            }
            sheet->close();
            QTRY_VERIFY(!sheet);
        }
        Theme::applyAppearance(QStringLiteral("light"));
    }
};

QTEST_MAIN(TestMacBotInfo)
#include "tst_macbotinfo.moc"
