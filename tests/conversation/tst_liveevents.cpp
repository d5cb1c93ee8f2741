#include "conversation/liveevents.h"

#include <QTest>

namespace {

const QString absent = QStringLiteral("<absent>");

QString show(const std::optional<QString> &s)
{
    return s ? *s : absent;
}

Message message(const QString &id, const QString &role, const QString &status, const QString &content)
{
    Message m;
    m.id = id;
    m.role = role;
    m.status = status;
    m.content = content;
    m.kind = QStringLiteral("text");
    return m;
}

// A user message, then the bot's reply that runs are about, with an earlier error and a tool
// running, so clearing and keeping both show.
QList<Message> fixture()
{
    Message reply = message(QStringLiteral("a1"), QStringLiteral("assistant"), QStringLiteral("pending"),
                            QStringLiteral("Hi"));
    reply.error = QStringLiteral("old error");
    reply.liveTool = QStringLiteral("Working \u00B7 earlier\u2026");
    return {message(QStringLiteral("u1"), QStringLiteral("user"), QStringLiteral("completed"), QStringLiteral("Hello")),
            reply};
}

QString runData(const QString &members)
{
    return QStringLiteral("{\"message_id\":\"a1\"%1}").arg(members);
}

} // namespace

class TestLiveEvents : public QObject {
    Q_OBJECT

private slots:
    void runEvents_data();
    void runEvents();
    void refetchKinds_data();
    void refetchKinds();
    void unknownMessage_data();
    void unknownMessage();
    void messageNew_data();
    void messageNew();
    void deltasReplaceNotAppend();
    void wholeRun();
    void liveStatusText_data();
    void liveStatusText();
};

void TestLiveEvents::runEvents_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("data");
    QTest::addColumn<bool>("reload");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("content");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("liveTool");

    const QString earlierTool = QStringLiteral("Working \u00B7 earlier\u2026");
    const QString oldError = QStringLiteral("old error");

    QTest::newRow("run.start") << "run.start" << runData({}) << false << "processing"
                               << "Hi" << oldError << earlierTool;
    QTest::newRow("tool.start web_search ignores the connector")
        << "tool.start" << runData(R"(,"tool":"web_search","connector":"google")") << false << "pending"
        << "Hi" << oldError << QStringLiteral("Searching the web\u2026");
    QTest::newRow("tool.start mac.run") << "tool.start" << runData(R"(,"tool":"mac.run")") << false << "pending"
                                        << "Hi" << oldError << QStringLiteral("Running on this computer\u2026");
    QTest::newRow("tool.start with connector")
        << "tool.start" << runData(R"(,"tool":"send_mail","connector":"Gmail")") << false << "pending"
        << "Hi" << oldError << QStringLiteral("Working \u00B7 Gmail \u203A send_mail\u2026");
    QTest::newRow("tool.start empty connector keeps the separator")
        << "tool.start" << runData(R"(,"tool":"lookup","connector":"")") << false << "pending"
        << "Hi" << oldError << QStringLiteral("Working \u00B7  \u203A lookup\u2026");
    QTest::newRow("tool.start null connector")
        << "tool.start" << runData(R"(,"tool":"lookup","connector":null)") << false << "pending"
        << "Hi" << oldError << QStringLiteral("Working \u00B7 lookup\u2026");
    QTest::newRow("tool.start without tool clears")
        << "tool.start" << runData(R"(,"connector":"Gmail")") << false << "pending"
        << "Hi" << oldError << absent;
    QTest::newRow("tool.end") << "tool.end" << runData({}) << false << "pending"
                              << "Hi" << oldError << absent;
    QTest::newRow("tool.blocked") << "tool.blocked" << runData({}) << false << "pending"
                                  << "Hi" << oldError << absent;
    QTest::newRow("text.delta replaces") << "text.delta" << runData(R"(,"text":"Hello there")") << false << "processing"
                                         << "Hello there" << oldError << earlierTool;
    QTest::newRow("text.delta without text empties") << "text.delta" << runData({}) << false << "processing"
                                                     << "" << oldError << earlierTool;
    QTest::newRow("run.error") << "run.error" << runData(R"(,"error":"Model overloaded")") << true << "failed"
                               << "Hi"
                               << "Model overloaded" << absent;
    QTest::newRow("run.error without error clears it") << "run.error" << runData({}) << true << "failed"
                                                       << "Hi" << absent << absent;
    QTest::newRow("run.end default") << "run.end" << runData({}) << true << "completed"
                                     << "Hi" << oldError << absent;
    QTest::newRow("run.end named status")
        << "run.end" << runData(R"(,"status":"Cancelled by user")") << true << "Cancelled by user"
        << "Hi" << oldError << absent;
    QTest::newRow("extra members are ignored")
        << "run.start" << runData(R"(,"seq":5,"usage":{"tokens":3})") << false << "processing"
        << "Hi" << oldError << earlierTool;
    QTest::newRow("unknown kind changes nothing") << "run.progress" << runData(R"(,"status":"x")") << false << "pending"
                                                  << "Hi" << oldError << earlierTool;
    QTest::newRow("changed without inbox is a run payload")
        << "changed" << runData(R"(,"what":"thread")") << false << "pending"
        << "Hi" << oldError << earlierTool;
    QTest::newRow("bare approval is a run payload") << "approval" << runData({}) << false << "pending"
                                                    << "Hi" << oldError << earlierTool;
    QTest::newRow("kinds are case-sensitive") << "Run.Start" << runData({}) << false << "pending"
                                              << "Hi" << oldError << earlierTool;

    // Unreadable data: ignored whatever the kind.
    QTest::newRow("numeric message_id") << "run.end"
                                        << R"({"message_id":12})" << false << "pending"
                                        << "Hi" << oldError << earlierTool;
    QTest::newRow("non-string member spoils the payload")
        << "run.end" << runData(R"(,"status":true)") << false << "pending"
        << "Hi" << oldError << earlierTool;
    QTest::newRow("object member spoils the payload")
        << "tool.start" << runData(R"(,"tool":{"name":"x"})") << false << "pending"
        << "Hi" << oldError << earlierTool;
    QTest::newRow("null message_id") << "run.end"
                                     << R"({"message_id":null})" << false << "pending"
                                     << "Hi" << oldError << earlierTool;
    QTest::newRow("no message_id") << "run.end"
                                   << R"({"status":"done"})" << false << "pending"
                                   << "Hi" << oldError << earlierTool;
    QTest::newRow("not JSON") << "run.end"
                              << "{message_id: a1" << false << "pending"
                              << "Hi" << oldError << earlierTool;
    QTest::newRow("empty data") << "run.end"
                                << "" << false << "pending"
                                << "Hi" << oldError << earlierTool;
    QTest::newRow("array data") << "run.end"
                                << R"([{"message_id":"a1"}])" << false << "pending"
                                << "Hi" << oldError << earlierTool;
    QTest::newRow("string data") << "run.end"
                                 << R"("a1")" << false << "pending"
                                 << "Hi" << oldError << earlierTool;
}

void TestLiveEvents::runEvents()
{
    QFETCH(QString, kind);
    QFETCH(QString, data);
    QFETCH(bool, reload);
    QFETCH(QString, status);
    QFETCH(QString, content);
    QFETCH(QString, error);
    QFETCH(QString, liveTool);

    QList<Message> list = fixture();
    const Message user = list.at(0);
    QCOMPARE(applyEvent(list, kind, data), reload);
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0), user);
    const Message &a = list.at(1);
    QCOMPARE(a.id, QStringLiteral("a1"));
    QCOMPARE(a.status, status);
    QCOMPARE(a.content, content);
    QCOMPARE(show(a.error), error);
    QCOMPARE(show(a.liveTool), liveTool);
}

void TestLiveEvents::refetchKinds_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("data");
    QTest::addColumn<bool>("reload");

    QTest::newRow("reset") << "reset"
                           << "" << true;
    QTest::newRow("approval.") << "approval.created"
                               << "not json" << true;
    QTest::newRow("question.") << "question.answered"
                               << "" << true;
    QTest::newRow("secret.") << "secret.requested" << runData({}) << true;
    QTest::newRow("prefix alone") << "approval."
                                  << "" << true;
    QTest::newRow("changed inbox") << "changed"
                                   << R"({"what":"inbox","id":"x"})" << true;
    QTest::newRow("changed inbox, plain substring") << "changed"
                                                    << R"(xx"what":"inbox" not json)" << true;
    QTest::newRow("changed inbox with a space") << "changed"
                                                << R"({"what": "inbox"})" << false;
    QTest::newRow("inbox text under another kind") << "run.start"
                                                   << R"({"what":"inbox"})" << false;
    QTest::newRow("Reset in capitals") << "Reset"
                                       << "" << false;
    QTest::newRow("resets") << "resets"
                            << "" << false;
}

void TestLiveEvents::refetchKinds()
{
    QFETCH(QString, kind);
    QFETCH(QString, data);
    QFETCH(bool, reload);
    QList<Message> list = fixture();
    const QList<Message> before = list;
    QCOMPARE(applyEvent(list, kind, data), reload);
    QCOMPARE(list, before);
}

void TestLiveEvents::unknownMessage_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("reload");
    QTest::addColumn<bool>("emptyList");

    for (const bool empty : {true, false}) {
        const char *where = empty ? "empty list" : "other messages";
        QTest::addRow("run.start, %s", where) << "run.start" << true << empty;
        QTest::addRow("text.delta, %s", where) << "text.delta" << true << empty;
        QTest::addRow("run.end, %s", where) << "run.end" << true << empty;
        QTest::addRow("run.error, %s", where) << "run.error" << true << empty;
        QTest::addRow("tool.start, %s", where) << "tool.start" << false << empty;
        QTest::addRow("tool.end, %s", where) << "tool.end" << false << empty;
        QTest::addRow("tool.blocked, %s", where) << "tool.blocked" << false << empty;
        QTest::addRow("unknown kind, %s", where) << "run.progress" << false << empty;
    }
}

void TestLiveEvents::unknownMessage()
{
    QFETCH(QString, kind);
    QFETCH(bool, reload);
    QFETCH(bool, emptyList);
    QList<Message> list = emptyList ? QList<Message>() : fixture();
    const QList<Message> before = list;
    QCOMPARE(applyEvent(list, kind, QStringLiteral(R"({"message_id":"zz","text":"x","tool":"t"})")), reload);
    QCOMPARE(list, before);
}

void TestLiveEvents::messageNew_data()
{
    QTest::addColumn<QString>("data");
    QTest::addColumn<int>("keys"); // KeyStyle
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("content"); // of the new or replaced message, empty when unchanged list
    QTest::addColumn<QString>("quote");   // its replyToPreview as JSON text, or absent

    const int literal = int(KeyStyle::Literal);
    const int snake = int(KeyStyle::SnakeCase);
    QTest::newRow("new id is appended last")
        << R"({"id":"n1","role":"assistant","content":"Later","status":"completed","kind":"text","createdAt":"2001-01-01"})"
        << literal << QStringList{"u1", "a1", "n1"} << "Later" << absent;
    QTest::newRow("known id replaced in place, keeps the old quote")
        << R"({"id":"u1","role":"user","content":"Hello, stored","status":"completed","kind":"text"})" << literal
        << QStringList{"u1", "a1"} << "Hello, stored"
        << R"({"content":"quoted","id":"q1"})";
    QTest::newRow("known id with its own quote")
        << R"({"id":"u1","role":"user","content":"Hello","status":"completed","kind":"text","replyToPreview":{"id":"q2"}})"
        << literal << QStringList{"u1", "a1"} << "Hello"
        << R"({"id":"q2"})";
    QTest::newRow("room decoder converts snake_case")
        << R"({"id":"n2","role":"user","user_id":"p1","content":"Hey","status":"completed","kind":"text","reply_to_preview":{"id":"q3"}})"
        << snake << QStringList{"u1", "a1", "n2"} << "Hey"
        << R"({"id":"q3"})";
    QTest::newRow("chat decoder reads keys literally")
        << R"({"id":"n3","content":"Hey","status":"completed","kind":"text","reply_to_preview":{"id":"q3"}})" << literal
        << QStringList{"u1", "a1", "n3"} << "Hey" << absent;
    QTest::newRow("missing required field is ignored")
        << R"({"id":"n4","content":"Hey","status":"completed"})" << literal << QStringList{"u1", "a1"} << "" << absent;
    QTest::newRow("not JSON is ignored") << "{" << literal << QStringList{"u1", "a1"} << "" << absent;
    QTest::newRow("array is ignored") << "[]" << literal << QStringList{"u1", "a1"} << "" << absent;
}

void TestLiveEvents::messageNew()
{
    QFETCH(QString, data);
    QFETCH(int, keys);
    QFETCH(QStringList, ids);
    QFETCH(QString, content);
    QFETCH(QString, quote);

    QList<Message> list = fixture();
    list[0].replyToPreview = JSON(QJsonObject{{"id", "q1"}, {"content", "quoted"}});
    const QList<Message> before = list;
    QCOMPARE(applyEvent(list, QStringLiteral("message.new"), data, KeyStyle(keys)), false);

    QStringList got;
    for (const Message &m : std::as_const(list))
        got << m.id;
    QCOMPARE(got, ids);
    if (content.isEmpty()) {
        QCOMPARE(list, before);
        return;
    }
    const auto changed = std::find_if(list.cbegin(), list.cend(),
                                      [&](const Message &m) { return m.content == content; });
    QVERIFY(changed != list.cend());
    QCOMPARE(changed->replyToPreview ? QString::fromUtf8(changed->replyToPreview->toJsonText()) : absent, quote);
    // The other row is untouched.
    QCOMPARE(list.at(1), before.at(1));
}

void TestLiveEvents::deltasReplaceNotAppend()
{
    QList<Message> list = fixture();
    QVERIFY(!applyEvent(list, QStringLiteral("text.delta"), runData(R"(,"text":"Hel")")));
    QVERIFY(!applyEvent(list, QStringLiteral("text.delta"), runData(R"(,"text":"Hello wor")")));
    QCOMPARE(list.at(1).content, QStringLiteral("Hello wor"));
    // Non-ASCII text survives the trip through bytes.
    QVERIFY(!applyEvent(list, QStringLiteral("text.delta"),
                        runData(QStringLiteral(",\"text\":\"Gr\u00FC\u00DF \U0001F600\""))));
    QCOMPARE(list.at(1).content, QStringLiteral("Gr\u00FC\u00DF \U0001F600"));
}

void TestLiveEvents::wholeRun()
{
    QList<Message> list = fixture();
    list[1].error.reset();
    list[1].liveTool.reset();
    list[1].content.clear();
    struct Step {
        const char *kind;
        QString data;
        bool reload;
        const char *status;
        const char *content;
        std::optional<QString> tool;
    };
    const Step steps[] = {
        {"run.start", runData({}), false, "processing", "", std::nullopt},
        {"tool.start", runData(R"(,"tool":"web_search")"), false, "processing", "",
         QStringLiteral("Searching the web\u2026")},
        {"tool.end", runData({}), false, "processing", "", std::nullopt},
        {"text.delta", runData(R"(,"text":"It is")"), false, "processing", "It is", std::nullopt},
        {"text.delta", runData(R"(,"text":"It is sunny.")"), false, "processing", "It is sunny.", std::nullopt},
        {"run.end", runData({}), true, "completed", "It is sunny.", std::nullopt},
    };
    for (const Step &s : steps) {
        QCOMPARE(applyEvent(list, QString::fromLatin1(s.kind), s.data), s.reload);
        QCOMPARE(list.at(1).status, QString::fromLatin1(s.status));
        QCOMPARE(list.at(1).content, QString::fromLatin1(s.content));
        QCOMPARE(show(list.at(1).liveTool), show(s.tool));
        QVERIFY(!list.at(1).error);
    }
}

void TestLiveEvents::liveStatusText_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("connector");
    QTest::addColumn<QString>("text");

    QTest::newRow("no tool") << absent << "Gmail" << absent;
    QTest::newRow("web_search") << "web_search" << absent << QStringLiteral("Searching the web\u2026");
    QTest::newRow("web_search with connector") << "web_search"
                                               << "Brave" << QStringLiteral("Searching the web\u2026");
    QTest::newRow("mac.run") << "mac.run"
                             << "Device" << QStringLiteral("Running on this computer\u2026");
    QTest::newRow("other") << "read_file" << absent << QStringLiteral("Working \u00B7 read_file\u2026");
    QTest::newRow("other with connector")
        << "create_issue"
        << "Linear" << QStringLiteral("Working \u00B7 Linear \u203A create_issue\u2026");
    QTest::newRow("empty tool name") << "" << absent << QStringLiteral("Working \u00B7 \u2026");
    QTest::newRow("names are not matched loosely")
        << "Web_Search" << absent << QStringLiteral("Working \u00B7 Web_Search\u2026");
}

void TestLiveEvents::liveStatusText()
{
    QFETCH(QString, tool);
    QFETCH(QString, connector);
    QFETCH(QString, text);
    const auto opt = [](const QString &s) { return s == absent ? std::nullopt : std::optional<QString>(s); };
    QCOMPARE(show(::liveStatusText(opt(tool), opt(connector))), text);
}

QTEST_GUILESS_MAIN(TestLiveEvents)
#include "tst_liveevents.moc"
