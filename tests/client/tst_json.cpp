#include "client/json.h"
#include "client/plainpreview.h"

#include <QSet>
#include <QtTest>

class TestJson : public QObject {
    Q_OBJECT
private slots:
    void decodeKinds()
    {
        const auto v = JSON::parse(R"([1, "1", true, null, {"a_b": 2}])");
        QVERIFY(v);
        QCOMPARE(v->kind(), JSON::Kind::Array);
        const QJsonArray a = v->toArray();
        QCOMPARE(JSON(a.at(0)).kind(), JSON::Kind::Number);
        QCOMPARE(JSON(a.at(1)).kind(), JSON::Kind::String);
        QCOMPARE(JSON(a.at(2)).kind(), JSON::Kind::Bool);
        QCOMPARE(JSON(a.at(3)).kind(), JSON::Kind::Null);
        QVERIFY(JSON(a.at(4)).subscript(QStringLiteral("a_b")));
    }

    void parseScalarsAndFailures_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("kind");
        QTest::newRow("number") << QByteArray("42") << true << int(JSON::Kind::Number);
        QTest::newRow("string") << QByteArray("\"x\"") << true << int(JSON::Kind::String);
        QTest::newRow("true") << QByteArray("true") << true << int(JSON::Kind::Bool);
        QTest::newRow("null") << QByteArray(" null ") << true << int(JSON::Kind::Null);
        QTest::newRow("object") << QByteArray("{}") << true << int(JSON::Kind::Object);
        QTest::newRow("empty") << QByteArray("") << false << 0;
        QTest::newRow("two values") << QByteArray("1,2") << false << 0;
        QTest::newRow("truncated") << QByteArray("{\"a\":") << false << 0;
        QTest::newRow("html") << QByteArray("<html></html>") << false << 0;
        QTest::newRow("trailing") << QByteArray("{} x") << false << 0;
        QTest::newRow("bracket escape") << QByteArray("1],[2") << false << 0;
    }
    void parseScalarsAndFailures()
    {
        QFETCH(QByteArray, text);
        QFETCH(bool, ok);
        QFETCH(int, kind);
        const auto v = JSON::parse(text);
        QCOMPARE(bool(v), ok);
        if (ok)
            QCOMPARE(int(v->kind()), kind);
    }

    void itemID_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");
        QTest::newRow("number id skipped") << QByteArray(R"({"id": 5, "message_id": "m1"})") << "m1";
        QTest::newRow("approval before id") << QByteArray(R"({"id": "i", "approval_id": "a"})") << "a";
        QTest::newRow("empty string stops") << QByteArray(R"({"question_id": "", "id": "i"})") << "";
        QTest::newRow("null skipped") << QByteArray(R"({"request_id": null, "room_message_id": "r"})") << "r";
        QTest::newRow("none") << QByteArray(R"({"x": "y"})") << "";
        QTest::newRow("string") << QByteArray(R"("id")") << "";
        QTest::newRow("array") << QByteArray(R"(["id"])") << "";
        QTest::newRow("empty object") << QByteArray("{}") << "";
    }
    void itemID()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        QCOMPARE(JSON::parse(json)->itemID(), expected);
    }

    void text_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("expected");
        QTest::newRow("strings joined") << QByteArray(R"(["a", "b"])") << "a, b";
        QTest::newRow("mixed array") << QByteArray(R"(["a", 1])") << R"(["a",1])";
        QTest::newRow("empty array") << QByteArray("[]") << "[]";
        QTest::newRow("sorted keys") << QByteArray(R"({"b": 1, "a": 2})") << R"({"a":2,"b":1})";
        QTest::newRow("slash unescaped") << QByteArray(R"({"p": "a/b"})") << R"({"p":"a/b"})";
        QTest::newRow("whole number") << QByteArray("3") << "3";
        QTest::newRow("fraction") << QByteArray("2.5") << "2.5";
        QTest::newRow("string with quotes") << QByteArray("\"say \\\"hi\\\"\"") << "say \"hi\"";
        QTest::newRow("null") << QByteArray("null") << "null";
        QTest::newRow("bool") << QByteArray("false") << "false";
        QTest::newRow("non-ascii unescaped")
            << QByteArray("{\"k\": \"\xC3\xA9\"}") << QString::fromUtf8("{\"k\":\"\xC3\xA9\"}");
        // moc misreads backslashes in raw strings, so these use plain literals.
        QTest::newRow("nested escape") << QByteArray("[{\"q\": \"a\\\"b\"}]") << "[{\"q\":\"a\\\"b\"}]";
    }
    void text()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, expected);
        QCOMPARE(JSON::parse(json)->text(), expected);
    }

    void textOfNonFiniteIsEmpty()
    {
        QCOMPARE(JSON(std::numeric_limits<double>::infinity()).text(), QString());
        QCOMPARE(JSON(QJsonArray{1, std::nan("")}).text(), QString());
    }

    void subscript()
    {
        const JSON object = *JSON::parse(R"({"k": null, "v": 1})");
        QVERIFY(object.subscript(QStringLiteral("k")));
        QVERIFY(object.subscript(QStringLiteral("k"))->isNull());
        QVERIFY(!object.subscript(QStringLiteral("missing")));
        QVERIFY(!JSON(QJsonArray{1}).subscript(QStringLiteral("0")));
        QVERIFY(!JSON(QStringLiteral("k")).subscript(QStringLiteral("k")));
        QVERIFY(!JSON(QJsonObject()).subscript(QStringLiteral("k")));
    }

    void equalityAndHash()
    {
        QJsonObject a;
        a.insert(QStringLiteral("x"), 1);
        a.insert(QStringLiteral("y"), QStringLiteral("s"));
        QJsonObject b;
        b.insert(QStringLiteral("y"), QStringLiteral("s"));
        b.insert(QStringLiteral("x"), 1.0);
        QCOMPARE(JSON(a), JSON(b));
        QCOMPARE(qHash(JSON(a)), qHash(JSON(b)));
        QCOMPARE(JSON(1), JSON(1.0));
        QCOMPARE(qHash(JSON(0.0)), qHash(JSON(-0.0)));
        QVERIFY(JSON(1) != JSON(QStringLiteral("1")));
        QVERIFY(JSON(true) != JSON(1));
        QVERIFY(JSON(nullptr) == JSON(QJsonValue()));
        QVERIFY(JSON(QJsonArray{1, 2}) != JSON(QJsonArray{2, 1}));
        QSet<JSON> set{JSON(a), JSON(b), JSON(1), JSON(1.0)};
        QCOMPARE(set.size(), 2);
    }

    void plainPreview_data()
    {
        QTest::addColumn<QString>("markdown");
        QTest::addColumn<QString>("expected");
        QTest::newRow("heading and items") << "# Title\n\n- one\n- two"
                                           << "Title one two";
        QTest::newRow("fenced code") << "```swift\nlet a = 1\nlet b = 2\n```"
                                     << "let a = 1 let b = 2";
        QTest::newRow("bold and spaces") << "  **bold**   words\t here  "
                                         << "bold words here";
        QTest::newRow("empty") << ""
                               << "";
        QTest::newRow("only fences") << "```\n```"
                                     << "";
        QTest::newRow("crlf is one line") << "a\r\nb"
                                          << "a b";
        QTest::newRow("crlf fence drops all") << "```\r\ncode\r\n```"
                                              << "";
        QTest::newRow("indented fence kept") << "text\n    ```x"
                                             << "text ```x";
        QTest::newRow("link keeps text") << "see [the docs](https://x.test/a)"
                                         << "see the docs";
        QTest::newRow("quote and code span") << "> use `ls -l` now"
                                             << "use ls -l now";
        QTest::newRow("entity") << "a &amp; b"
                                << "a & b";
        QTest::newRow("ideographic space") << QString::fromUtf8("a\u3000\u00A0b") << "a b";
        QTest::newRow("numbered list") << "1. first\n2. second"
                                       << "first second";
    }
    void plainPreview()
    {
        QFETCH(QString, markdown);
        QFETCH(QString, expected);
        QCOMPARE(::plainPreview(markdown), expected);
    }
};

QTEST_GUILESS_MAIN(TestJson)
#include "tst_json.moc"
