#include "session/sseparser.h"

#include <QTest>

#include <functional>

using Event = SSEParser::Event;
using Error = SSEParser::Error;

namespace {

// One readable line per event, so a failing comparison shows what differs. Values are shown as
// the bytes they hold, so a value decoded or re-encoded on the way would show too.
QString escaped(const QByteArray &bytes)
{
    QString out;
    for (const char ch : bytes) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n')
            out += QStringLiteral("\\n");
        else if (c == '\r')
            out += QStringLiteral("\\r");
        else if (c == '\\')
            out += QStringLiteral("\\\\");
        else if (c < 0x20 || c > 0x7e)
            out += QStringLiteral("\\x%1").arg(c, 2, 16, QLatin1Char('0'));
        else
            out += QLatin1Char(char(c));
    }
    return out;
}

QString describe(const Event &e)
{
    const QString id = e.id ? QLatin1Char('"') + escaped(QByteArray::fromStdString(*e.id)) + QLatin1Char('"')
                            : QStringLiteral("none");
    return QStringLiteral("id=%1 event=\"%2\" data=\"%3\"").arg(id, escaped(e.event.toUtf8()), escaped(e.data()));
}

QStringList describe(const QList<Event> &events)
{
    QStringList out;
    for (const auto &e : events)
        out << describe(e);
    return out;
}

QString evBytes(const QByteArray &data, const QString &event = QStringLiteral("message"),
                std::optional<std::string> id = std::nullopt)
{
    return describe(Event(std::move(id), event, data));
}

QString ev(const QString &data, const QString &event = QStringLiteral("message"),
           std::optional<QString> id = std::nullopt)
{
    return evBytes(data.toUtf8(), event, id ? std::optional<std::string>(id->toStdString()) : std::nullopt);
}

// How reads reach the parser: as arrays owning their bytes, as the network hands them over, or
// as arrays over memory of the caller's (QByteArray::fromRawData()).
enum class Reads { Owned, Raw };
const Reads allReads[] = {Reads::Owned, Reads::Raw};

QString readsName(Reads reads)
{
    return reads == Reads::Owned ? QStringLiteral("owned reads") : QStringLiteral("raw reads");
}

// Feeds the pieces in order and returns every event, checking that nothing fails on the way.
// Each piece lives only for its call, as a network read does, and is scribbled over afterwards:
// whatever the parser or an event keeps of it must be a share of an owned array or a copy. (The
// scribbling goes to a copy of an owned array that is shared, as any later write by its owner
// would; bytes borrowed without a share would show it.)
QList<Event> parse(const QList<QByteArrayView> &pieces, Reads reads = Reads::Owned)
{
    SSEParser parser;
    QList<Event> events;
    for (const auto piece : pieces) {
        std::string memory(piece.data(), size_t(piece.size()));
        QByteArray read = reads == Reads::Owned ? piece.toByteArray()
                                                : QByteArray::fromRawData(memory.data(), qsizetype(memory.size()));
        if (parser.feed(read, events) != Error::None)
            qWarning() << "unexpected error" << parser.errorString();
        read.fill('#');
        std::fill(memory.begin(), memory.end(), '#');
    }
    return events;
}

// What every way of cutting the stream must give: whole, cut once at each byte, byte by byte.
void checkEveryCut(const QByteArray &stream, const QStringList &expected)
{
    for (const Reads reads : allReads) {
        const auto events = describe(parse({stream}, reads));
        if (events != expected)
            QFAIL(qPrintable(QStringLiteral("whole, %1: got [%2]").arg(readsName(reads), events.join(u'|'))));
        for (qsizetype cut = 0; cut <= stream.size(); ++cut) {
            const QByteArrayView all(stream);
            const auto cutEvents = describe(parse({all.first(cut), all.sliced(cut)}, reads));
            if (cutEvents != expected)
                QFAIL(qPrintable(QStringLiteral("cut at byte %1, %2: got [%3]")
                                     .arg(cut)
                                     .arg(readsName(reads), cutEvents.join(u'|'))));
        }
        QList<QByteArrayView> bytes;
        for (qsizetype i = 0; i < stream.size(); ++i)
            bytes << QByteArrayView(stream).sliced(i, 1);
        const auto byteEvents = describe(parse(bytes, reads));
        if (byteEvents != expected)
            QFAIL(
                qPrintable(QStringLiteral("byte by byte, %1: got [%2]").arg(readsName(reads), byteEvents.join(u'|'))));
    }
}

// A stream whose events carry exactly `dataSize` bytes of data, in lines no longer than allowed.
QByteArray streamWithData(qsizetype dataSize)
{
    const qsizetype perLine = SSEParser::maxLineBytes - 5; // "data:"
    QByteArray out;
    out.reserve(dataSize + dataSize / perLine * 6 + 16);
    qsizetype left = dataSize;
    bool first = true;
    while (first || left > 0) {
        if (!first)
            --left; // the "\n" that joins this line to the one before
        const qsizetype n = std::min(left, perLine);
        out += "data:";
        out += QByteArray(n, 'x');
        out += '\n';
        left -= n;
        first = false;
    }
    return out;
}

} // namespace

class TestSSEParser : public QObject {
    Q_OBJECT

private slots:
    void framing_data();
    void framing();
    void sampleStreamAnyChunking();
    void eventNamesBeyondCache_data();
    void eventNamesBeyondCache();
    void sizeLimits_data();
    void sizeLimits();
    void errorIsFinalAndKeepsEarlierEvents();
    void valuesAsText();
    void dataSharesOwnedRead_data();
    void dataSharesOwnedRead();
};

void TestSSEParser::framing_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<QStringList>("expected");

    const QString message = QStringLiteral("message");

    QTest::newRow("LF") << QByteArray("data: a\ndata: b\n\n") << QStringList{ev("a\nb")};
    QTest::newRow("CRLF") << QByteArray("data: a\r\ndata: b\r\n\r\n") << QStringList{ev("a\nb")};
    QTest::newRow("CR") << QByteArray("data: a\rdata: b\r\r") << QStringList{ev("a\nb")};
    QTest::newRow("mixed ends") << QByteArray("data: a\rdata: b\r\n\ndata: c\n\r\n")
                                << QStringList{ev("a\nb"), ev("c")};
    QTest::newRow("CR then LF blank") << QByteArray("data: a\r\n\r\ndata: b\r\r\n") << QStringList{ev("a"), ev("b")};

    // Only CR and LF end lines: JSON may carry these unescaped.
    const QString others = QStringLiteral("{\"t\":\"1\u20282\u20293\u00854\v5\f6\"}");
    QTest::newRow("U+2028 and friends in data") << (QByteArray("event: text.delta\ndata: ") + others.toUtf8() + "\n\n")
                                                << QStringList{ev(others, QStringLiteral("text.delta"))};
    QTest::newRow("U+2028 in event and id")
        << QByteArray("id: 1\xe2\x80\xa8x\nevent: a\xe2\x80\xa9y\ndata: d\n\n")
        << QStringList{ev("d", QStringLiteral("a\u2029y"), QStringLiteral("1\u2028x"))};
    QTest::newRow("multi-byte text") << QByteArray("data: caf\xc3\xa9 \xf0\x9f\x98\x80\n\n")
                                     << QStringList{ev(QStringLiteral("caf\u00e9 \U0001F600"))};
    QTest::newRow("invalid UTF-8 kept") << QByteArray("id: \xc3\ndata: a\xff"
                                                      "b\n\n")
                                        << QStringList{evBytes("a\xff"
                                                               "b",
                                                               QStringLiteral("message"), "\xc3")};

    QTest::newRow("event without data") << QByteArray("event: x\n\ndata: a\n\n") << QStringList{ev("a")};
    QTest::newRow("blank lines only") << QByteArray("\n\r\n\r\n\n") << QStringList{};
    QTest::newRow("no blank after colon") << QByteArray("data:a\n\n") << QStringList{ev("a")};
    QTest::newRow("two blanks after colon") << QByteArray("data:  a\n\n") << QStringList{ev(" a")};
    QTest::newRow("tab is not dropped") << QByteArray("data:\ta\n\n") << QStringList{ev("\ta")};
    QTest::newRow("field without colon") << QByteArray("data\n\n") << QStringList{ev("")};
    QTest::newRow("field without value") << QByteArray("data:\n\n") << QStringList{ev("")};
    QTest::newRow("empty data lines join")
        << QByteArray("data\ndata:\ndata: x\ndata\n\n") << QStringList{ev("\n\nx\n")};
    QTest::newRow("further colons stay") << QByteArray("data: a:b:c\n\n") << QStringList{ev("a:b:c")};
    QTest::newRow("unknown name with colons") << QByteArray("a:b:c\ndata: x\n\n") << QStringList{ev("x")};
    QTest::newRow("names are case-sensitive") << QByteArray("Data: a\nDATA: b\nEvent: e\n\n") << QStringList{};
    QTest::newRow("leading blank in name") << QByteArray(" data: a\n\n") << QStringList{};
    QTest::newRow("retry and others ignored")
        << QByteArray("retry: 100\nfoo: bar\ndata: a\nretry\n\n") << QStringList{ev("a")};
    QTest::newRow("comments") << QByteArray(": heartbeat\ndata: a\n:\n::x\n\n: bye\n") << QStringList{ev("a")};

    QTest::newRow("id applies to one event")
        << QByteArray("id: 7\ndata: a\n\ndata: b\n\n") << QStringList{ev("a", message, QStringLiteral("7")), ev("b")};
    QTest::newRow("empty id is present") << QByteArray("id:\ndata: a\n\nid\ndata: b\n\n")
                                         << QStringList{ev("a", message, QString()), ev("b", message, QString())};
    QTest::newRow("last id wins") << QByteArray("id: 1\ndata: a\nid: 2\n\n")
                                  << QStringList{ev("a", message, QStringLiteral("2"))};
    QTest::newRow("id of an event without data is lost") << QByteArray("id: 1\n\ndata: a\n\n") << QStringList{ev("a")};
    QTest::newRow("event names") << QByteArray(
        "event: run.start\ndata: 1\n\ndata: 2\n\nevent: a\nevent: b\ndata: 3\n\n")
                                 << QStringList{ev("1", QStringLiteral("run.start")), ev("2"),
                                                ev("3", QStringLiteral("b"))};
    QTest::newRow("empty event name") << QByteArray("event:\ndata: a\n\nevent\ndata: b\n\n")
                                      << QStringList{ev("a", QString()), ev("b", QString())};

    QTest::newRow("several events at once")
        << QByteArray("data: 1\n\ndata: 2\n\ndata: 3\n\n") << QStringList{ev("1"), ev("2"), ev("3")};
    QTest::newRow("cut inside a line") << QByteArray("data: a\n\nevent: x\ndata: b") << QStringList{ev("a")};
    QTest::newRow("cut before the blank line") << QByteArray("data: a\n\nid: 3\ndata: b\n") << QStringList{ev("a")};
    QTest::newRow("cut after a CR") << QByteArray("data: a\n\ndata: b\r") << QStringList{ev("a")};
    QTest::newRow("NUL kept") << QByteArray("data: a\0b\n\n", 11) << QStringList{ev(QString::fromUtf8("a\0b", 3))};
}

void TestSSEParser::framing()
{
    QFETCH(QByteArray, stream);
    QFETCH(QStringList, expected);
    checkEveryCut(stream, expected);
}

// A realistic stream cut in two places at every pair of positions gives the same events.
void TestSSEParser::sampleStreamAnyChunking()
{
    const QByteArray stream =
        ": hi\r\n"
        "retry: 3000\n"
        "id: 41\nevent: run.start\ndata: {\"data\":{\"run_id\":\"r1\"}}\n\n"
        "event: text.delta\r\ndata: {\"data\":{\"delta\":\"caf\xc3\xa9 \xe2\x80\xa8 \xf0\x9f\x98\x80\"}}\r\n\r\n"
        "event: presence\rdata: {\"data\":\r"
        "data: {\"bot_id\":\"b1\"}}\r\r"
        "id: 42\nevent: run.end\ndata\n\n"
        "data: tail";
    const QStringList expected{
        ev(QStringLiteral("{\"data\":{\"run_id\":\"r1\"}}"), QStringLiteral("run.start"), QStringLiteral("41")),
        ev(QStringLiteral("{\"data\":{\"delta\":\"caf\u00e9 \u2028 \U0001F600\"}}"), QStringLiteral("text.delta")),
        ev(QStringLiteral("{\"data\":\n{\"bot_id\":\"b1\"}}"), QStringLiteral("presence")),
        ev(QString(), QStringLiteral("run.end"), QStringLiteral("42")),
    };
    const QByteArrayView all(stream);
    for (const Reads reads : allReads) {
        for (qsizetype i = 0; i <= all.size(); ++i) {
            for (qsizetype j = i; j <= all.size(); ++j) {
                const auto events = describe(parse({all.first(i), all.sliced(i, j - i), all.sliced(j)}, reads));
                if (events != expected)
                    QFAIL(qPrintable(QStringLiteral("cuts at %1 and %2, %3: got [%4]")
                                         .arg(i)
                                         .arg(j)
                                         .arg(readsName(reads), events.join(u'|'))));
            }
        }
        for (qsizetype size = 1; size <= all.size(); ++size) {
            QList<QByteArrayView> pieces;
            for (qsizetype at = 0; at < all.size(); at += size)
                pieces << all.sliced(at, std::min(size, all.size() - at));
            const auto events = describe(parse(pieces, reads));
            if (events != expected)
                QFAIL(qPrintable(QStringLiteral("pieces of %1 bytes, %2: got [%3]")
                                     .arg(size)
                                     .arg(readsName(reads), events.join(u'|'))));
        }
    }
}

void TestSSEParser::eventNamesBeyondCache_data()
{
    QTest::addColumn<QByteArray>("prefix"); // keeps the rows' names apart: the pool is shared
    QTest::addColumn<int>("names");
    QTest::newRow("more than one parser keeps") << QByteArray("name.") << 20;
    QTest::newRow("more than all parsers keep") << QByteArray("many.") << 600;
}

// More distinct names than are kept decoded still come out right, in any order.
void TestSSEParser::eventNamesBeyondCache()
{
    QFETCH(QByteArray, prefix);
    QFETCH(int, names);
    QByteArray stream;
    QStringList expected;
    for (int round = 0; round < 3; ++round) {
        for (int i = 0; i < names; ++i) {
            const int n = (i * 7 + round) % names;
            const QByteArray name = n == names - 1 ? QByteArray(100, 'L') : prefix + QByteArray::number(n);
            stream += "event: " + name + "\ndata: " + QByteArray::number(i) + "\n\n";
            expected << ev(QString::number(i), QString::fromLatin1(name));
        }
    }
    QCOMPARE(describe(parse({stream})), expected);
}

void TestSSEParser::sizeLimits_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<int>("error");
    QTest::addColumn<qsizetype>("dataSize"); // of the one event expected when there is no error

    const qsizetype maxLine = SSEParser::maxLineBytes;
    const QByteArray longest = "data:" + QByteArray(maxLine - 5, 'x');
    QTest::newRow("line at the limit") << longest + "\n\n" << int(Error::None) << maxLine - 5;
    QTest::newRow("line at the limit, CRLF") << longest + "\r\n\r\n" << int(Error::None) << maxLine - 5;
    QTest::newRow("line over the limit") << longest + "x\n\n" << int(Error::LineTooLong) << qsizetype(0);
    QTest::newRow("comment over the limit") << ":" + QByteArray(maxLine, 'c') + "\n"
                                            << int(Error::LineTooLong) << qsizetype(0);
    // Memory stays bounded: a line that never ends fails as soon as it is too long.
    QTest::newRow("endless line") << QByteArray(maxLine + 1, 'x') << int(Error::LineTooLong) << qsizetype(0);

    const qsizetype maxData = SSEParser::maxDataBytes;
    QTest::newRow("data at the limit") << streamWithData(maxData) + "\n" << int(Error::None) << maxData;
    QTest::newRow("data over the limit") << streamWithData(maxData + 1) + "\n"
                                         << int(Error::DataTooLong) << qsizetype(0);
    // Empty data lines still add their joining newlines.
    QByteArray emptyLines;
    for (qsizetype i = 0; i <= maxData + 1; ++i)
        emptyLines += "data\n";
    QTest::newRow("many empty data lines") << emptyLines << int(Error::DataTooLong) << qsizetype(0);
}

void TestSSEParser::sizeLimits()
{
    QFETCH(QByteArray, stream);
    QFETCH(int, error);
    QFETCH(qsizetype, dataSize);

    const QByteArrayView all(stream);
    const std::function<QList<QByteArrayView>()> chunkings[] = {
        [&] { return QList<QByteArrayView>{all}; },
        [&] {
        QList<QByteArrayView> pieces;
        for (qsizetype at = 0; at < all.size(); at += 65536)
            pieces << all.sliced(at, std::min<qsizetype>(65536, all.size() - at));
        return pieces;
        },
        [&] { // cuts next to the limits, where an off-by-one would show
        const qsizetype cut = std::min(all.size(), SSEParser::maxLineBytes + 1);
        return QList<QByteArrayView>{all.first(cut - 1), all.sliced(cut - 1, 1), all.sliced(cut)};
    },
                                                 };
    for (const auto &chunking : chunkings) {
        SSEParser parser;
        QList<Event> events;
        Error got = Error::None;
        for (const auto piece : chunking())
            got = parser.feed(piece.toByteArray(), events);
        QCOMPARE(int(got), error);
        QCOMPARE(int(parser.error()), error);
        QCOMPARE(parser.errorString().isEmpty(), error == int(Error::None));
        if (error == int(Error::None)) {
            QCOMPARE(events.size(), 1);
            QCOMPARE(events.front().dataView().size(), dataSize);
        } else {
            QVERIFY(events.isEmpty());
        }
    }
}

void TestSSEParser::errorIsFinalAndKeepsEarlierEvents()
{
    SSEParser parser;
    const QByteArray stream = "id: 1\ndata: before\n\ndata: " + QByteArray(SSEParser::maxLineBytes, 'x') + "\n\n";
    auto result = parser.feed(stream);
    QCOMPARE(result.error, Error::LineTooLong);
    QCOMPARE(describe(result.events), QStringList{ev("before", QStringLiteral("message"), QStringLiteral("1"))});

    result = parser.feed("data: after\n\n");
    QCOMPARE(result.error, Error::LineTooLong);
    QVERIFY(result.events.isEmpty());

    // A new connection gets a new parser, which starts clean.
    SSEParser fresh;
    result = fresh.feed("data: after\n\n");
    QCOMPARE(result.error, Error::None);
    QCOMPARE(describe(result.events), QStringList{ev("after")});
}

// Values stay bytes until someone asks for text, which replaces what is not UTF-8.
void TestSSEParser::valuesAsText()
{
    const auto result = SSEParser().feed("id: 7\xc3\ndata: caf\xc3\xa9\ndata: \xff!\n\ndata: x\n\n");
    QCOMPARE(result.events.size(), 2);
    QCOMPARE(result.events[0].data(), QByteArray("caf\xc3\xa9\n\xff!"));
    QCOMPARE(result.events[0].text(), QStringLiteral("caf\u00e9\n\ufffd!"));
    QCOMPARE(result.events[0].idText(), std::optional<QString>(QStringLiteral("7\ufffd")));
    QCOMPARE(result.events[1].idText(), std::optional<QString>());
}

void TestSSEParser::dataSharesOwnedRead_data()
{
    QTest::addColumn<QByteArray>("stream");
    QTest::addColumn<qsizetype>("cut"); // where the stream is split in two reads, or -1
    QTest::addColumn<int>("reads");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("shared"); // whether the data lies in the last read, uncopied

    const int owned = int(Reads::Owned);
    const int raw = int(Reads::Raw);
    const qsizetype whole = -1;
    QTest::newRow("one line") << QByteArray("id: 1\ndata: {\"a\":1}\n\n") << whole << owned << QByteArray("{\"a\":1}")
                              << true;
    QTest::newRow("one line, CRLF") << QByteArray("data: x\r\n\r\n") << whole << owned << QByteArray("x") << true;
    QTest::newRow("one line, event ends in the next read")
        << QByteArray("data: x\n\n") << qsizetype(8) << owned << QByteArray("x") << false;
    QTest::newRow("line cut") << QByteArray("data: xyz\n\n") << qsizetype(7) << owned << QByteArray("xyz") << false;
    QTest::newRow("several lines") << QByteArray("data: a\ndata: b\n\n") << whole << owned << QByteArray("a\nb")
                                   << false;
    QTest::newRow("raw read") << QByteArray("data: x\n\n") << whole << raw << QByteArray("x") << false;
}

// A one-line value stays in the read it came in, shared rather than copied; but only a read
// that owns its bytes can be shared.
void TestSSEParser::dataSharesOwnedRead()
{
    QFETCH(QByteArray, stream);
    QFETCH(qsizetype, cut);
    QFETCH(int, reads);
    QFETCH(QByteArray, data);
    QFETCH(bool, shared);

    const QByteArrayView all(stream);
    const QList<QByteArrayView> pieces = cut < 0 ? QList<QByteArrayView>{all}
                                                 : QList<QByteArrayView>{all.first(cut), all.sliced(cut)};
    SSEParser parser;
    QList<Event> events;
    std::string memory;
    QByteArray read;
    for (const auto piece : pieces) {
        memory.assign(piece.data(), size_t(piece.size()));
        read = Reads(reads) == Reads::Owned ? piece.toByteArray()
                                            : QByteArray::fromRawData(memory.data(), qsizetype(memory.size()));
        QCOMPARE(parser.feed(read, events), Error::None);
    }
    QCOMPARE(events.size(), 1);
    const Event &event = events.front();
    const char *at = event.dataView().data();
    const bool inRead = at >= read.constData() && at < read.constData() + read.size();
    const bool inMemory = at >= memory.data() && at < memory.data() + memory.size();
    QCOMPARE(inRead && !inMemory, shared);
    QVERIFY(!inMemory);
    QCOMPARE(event.dataView(), QByteArrayView(data));
    QCOMPARE(event.data(), data);

    // A copy of the event keeps the bytes when everything else is gone.
    const Event copy = event;
    events.clear();
    read = QByteArray();
    std::fill(memory.begin(), memory.end(), '#');
    memory = std::string();
    QCOMPARE(copy.dataView(), QByteArrayView(data));
    QCOMPARE(copy.text(), QString::fromUtf8(data));
}

QTEST_GUILESS_MAIN(TestSSEParser)
#include "tst_sseparser.moc"
