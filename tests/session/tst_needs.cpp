#include "session/needs.h"

#include <QtTest>

namespace {
QList<JSON> items(int n)
{
    QList<JSON> out;
    for (int i = 0; i < n; ++i)
        out << JSON(QJsonObject{{QStringLiteral("id"), QString::number(i)}});
    return out;
}
} // namespace

class TestNeeds : public QObject {
    Q_OBJECT
private slots:
    void count_data()
    {
        QTest::addColumn<QByteArray>("inbox");
        QTest::addColumn<int>("approvals");
        QTest::addColumn<int>("questions");
        QTest::addColumn<int>("secrets");
        QTest::addColumn<qint64>("count");
        QTest::newRow("before load") << QByteArray("null") << 0 << 0 << 0 << qint64(0);
        QTest::newRow("worked example") << QByteArray(
            R"({"counts":{"total":5,"tool_approvals":2,"thread_mentions":1}})")
                                        << 2 << 1 << 0 << qint64(7);
        QTest::newRow("badge wins") << QByteArray(
            R"({"counts":{"total":5,"tool_approvals":2,"thread_mentions":1,"badge":4}})")
                                    << 2 << 1 << 0 << qint64(5);
        QTest::newRow("no counts") << QByteArray(R"({"thread_mentions":[{},{}]})") << 1 << 1 << 1 << qint64(5);
        QTest::newRow("mentions not a number")
            << QByteArray(R"({"counts":{"thread_mentions":"3"},"thread_mentions":[{}]})") << 0 << 0 << 0 << qint64(1);
        QTest::newRow("fraction cut") << QByteArray(R"({"counts":{"badge":2.9}})") << 5 << 0 << 0 << qint64(2);
        QTest::newRow("negative fraction cut toward zero")
            << QByteArray(R"({"counts":{"total":-1.5}})") << 2 << 0 << 0 << qint64(1);
        QTest::newRow("counts not an object") << QByteArray(R"({"counts":[1]})") << 1 << 0 << 0 << qint64(1);
        QTest::newRow("huge badge saturates") << QByteArray(R"({"counts":{"badge":1e300,"thread_mentions":1e300}})")
                                              << 0 << 0 << 0 << std::numeric_limits<qint64>::max();
        QTest::newRow("inbox not an object") << QByteArray(R"([1,2])") << 0 << 2 << 0 << qint64(2);
    }
    void count()
    {
        QFETCH(QByteArray, inbox);
        QFETCH(int, approvals);
        QFETCH(int, questions);
        QFETCH(int, secrets);
        QFETCH(qint64, count);
        SessionNeeds needs{*JSON::parse(inbox), items(approvals), items(questions), items(secrets), true};
        QCOMPARE(needsCount(needs), count);
    }

    void mentions_data()
    {
        QTest::addColumn<QByteArray>("inbox");
        QTest::addColumn<QStringList>("ids");
        QTest::newRow("not an object") << QByteArray("[]") << QStringList();
        QTest::newRow("neither array") << QByteArray("{}") << QStringList();
        QTest::newRow("newest first across both") << QByteArray(
            R"({"mentions":[{"id":"m1","created_at":"2026-01-01T00:00:00Z"},{"id":"m2","created_at":"2026-03-01T00:00:00Z"}],"thread_mentions":[{"id":"t1","created_at":"2026-02-01T00:00:00Z"}]})")
                                                  << QStringList{"m2", "t1", "m1"};
        QTest::newRow("ties keep order, undated last") << QByteArray(
            R"({"mentions":[{"id":"a"},{"id":"b","created_at":"x"},{"id":"c","created_at":"x"}],"thread_mentions":[{"id":"d","created_at":5}]})")
                                                       << QStringList{"b", "c", "a", "d"};
        QTest::newRow("mentions not an array")
            << QByteArray(R"({"mentions":{"id":"m"},"thread_mentions":[{"id":"t"}]})") << QStringList{"t"};
    }
    void mentions()
    {
        QFETCH(QByteArray, inbox);
        QFETCH(QStringList, ids);
        QStringList got;
        for (const JSON &item : mentionsIn(*JSON::parse(inbox)))
            got << item.itemID();
        QCOMPARE(got, ids);
    }
};

QTEST_GUILESS_MAIN(TestNeeds)
#include "tst_needs.moc"
