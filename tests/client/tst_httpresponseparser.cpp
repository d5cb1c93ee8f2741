#include "client/httpresponseparser.h"

#include <QtTest>

using Parser = HttpResponseParser;
using PError = HttpResponseParser::Error;

namespace {

// What a parser made of a response, in one line a failing comparison shows whole.
QString outcome(const Parser &parser, const QByteArray &body)
{
    QString end;
    if (parser.isDone())
        end = QStringLiteral("done");
    else if (parser.error() != PError::None)
        end = QStringLiteral("error %1").arg(int(parser.error()));
    else
        end = QStringLiteral("open");
    const int status = parser.headComplete() ? parser.response().status : 0;
    return QStringLiteral("status=%1 body=\"%2\" %3")
        .arg(status)
        .arg(QString::fromLatin1(body.toPercentEncoding(" ")))
        .arg(end);
}

QString parse(const QList<QByteArrayView> &pieces, bool close)
{
    Parser parser;
    QByteArray body;
    for (const QByteArrayView piece : pieces) {
        // Each read lives only for its call, as a socket read does.
        QByteArray read = piece.toByteArray();
        parser.feed(read, body);
        read.fill('#');
    }
    if (close)
        parser.finish();
    return outcome(parser, body);
}

QString expectation(int status, const QByteArray &body, const QString &end)
{
    return QStringLiteral("status=%1 body=\"%2\" %3")
        .arg(status)
        .arg(QString::fromLatin1(body.toPercentEncoding(" ")))
        .arg(end);
}

QString errorEnd(PError error)
{
    return QStringLiteral("error %1").arg(int(error));
}

QByteArray head(const QByteArray &fields, const QByteArray &status = "200 OK")
{
    return "HTTP/1.1 " + status + "\r\n" + fields + "\r\n";
}

const QByteArray chunkedHead = head("Transfer-Encoding: chunked\r\n");

} // namespace

class TestHttpResponseParser : public QObject {
    Q_OBJECT

private slots:
    // Each response whole, cut once at every byte, and byte by byte: the same status, body and end.
    void framing_data()
    {
        QTest::addColumn<QByteArray>("response");
        QTest::addColumn<bool>("close"); // the connection closes after the bytes
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("end");

        const QString done = QStringLiteral("done");
        const QString open = QStringLiteral("open");
        const QString cut = errorEnd(PError::Truncated);

        // Chunked bodies end with their zero-size chunk, whatever the connection does after it.
        QTest::newRow("chunked") << chunkedHead + "5\r\nhello\r\n6;ext=1\r\n world\r\n0\r\n\r\n"
                                 << true << 200 << QByteArray("hello world") << done;
        QTest::newRow("chunked, connection kept") << chunkedHead + "5\r\nhello\r\n0\r\n\r\n"
                                                  << false << 200 << QByteArray("hello") << done;
        QTest::newRow("chunked with trailers") << chunkedHead + "2\r\nab\r\n0\r\nX-Sum: 1\r\nX-Other: 2\r\n\r\n"
                                               << true << 200 << QByteArray("ab") << done;
        QTest::newRow("chunked, LF line ends")
            << QByteArray("HTTP/1.1 200 OK\nTransfer-Encoding: chunked\n\n3\nabc\n0\n\n") << true << 200
            << QByteArray("abc") << done;
        QTest::newRow("chunked, hex sizes")
            << chunkedHead + "000A \r\n0123456789\r\nb ; a=\"x\"\r\nabcdefghijk\r\n0\r\n\r\n"
            << true << 200 << QByteArray("0123456789abcdefghijk") << done;
        QTest::newRow("bytes after the end ignored")
            << chunkedHead + "1\r\na\r\n0\r\n\r\nHTTP/1.1 junk" << true << 200 << QByteArray("a") << done;
        QTest::newRow("chunked, coding name in capitals")
            << head("Transfer-Encoding: Chunked\r\nContent-Length: 99\r\n") + "1\r\na\r\n0\r\n\r\n"
            << true << 200 << QByteArray("a") << done;
        // Cut connections: whatever came stays, the end is a truncation.
        QTest::newRow("cut mid-chunk") << chunkedHead + "5\r\nhello\r\n5\r\nwor" << true << 200
                                       << QByteArray("hellowor") << cut;
        QTest::newRow("cut between chunks") << chunkedHead + "5\r\nhello\r\n"
                                            << true << 200 << QByteArray("hello") << cut;
        QTest::newRow("cut in a chunk size")
            << chunkedHead + "5\r\nhello\r\n1" << true << 200 << QByteArray("hello") << cut;
        QTest::newRow("cut before the chunk's line end")
            << chunkedHead + "5\r\nhello\r" << true << 200 << QByteArray("hello") << cut;
        QTest::newRow("cut in the trailers") << chunkedHead + "5\r\nhello\r\n0\r\nX-Sum: 1\r\n"
                                             << true << 200 << QByteArray("hello") << cut;
        QTest::newRow("cut after the last chunk") << chunkedHead + "0\r\n" << true << 200 << QByteArray() << cut;
        QTest::newRow("still open") << chunkedHead + "5\r\nhello\r\n" << false << 200 << QByteArray("hello") << open;
        QTest::newRow("cut in the head") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Enc") << true << 0 << QByteArray()
                                         << cut;
        QTest::newRow("nothing came") << QByteArray() << true << 0 << QByteArray() << cut;

        // Sized bodies end at their length.
        QTest::newRow("length") << head("Content-Length: 5\r\n") + "hello" << true << 200 << QByteArray("hello")
                                << done;
        QTest::newRow("length, more bytes after")
            << head("Content-Length: 2\r\n") + "hello" << false << 200 << QByteArray("he") << done;
        QTest::newRow("length short") << head("Content-Length: 10\r\n") + "hello" << true << 200 << QByteArray("hello")
                                      << cut;
        QTest::newRow("length zero") << head("Content-Length: 0\r\n") << false << 200 << QByteArray() << done;
        QTest::newRow("length repeated alike") << head("Content-Length: 3, 3\r\nContent-Length: 3\r\n") + "abc" << true
                                               << 200 << QByteArray("abc") << done;
        QTest::newRow("lengths that differ") << head("Content-Length: 3\r\nContent-Length: 4\r\n") + "abcd" << true << 0
                                             << QByteArray() << errorEnd(PError::BadFraming);
        QTest::newRow("length with a sign")
            << head("Content-Length: +3\r\n") + "abc" << true << 0 << QByteArray() << errorEnd(PError::BadFraming);
        QTest::newRow("length empty") << head("Content-Length:\r\n") << true << 0 << QByteArray()
                                      << errorEnd(PError::BadFraming);
        QTest::newRow("length too large") << head("Content-Length: 1234567890123456789\r\n") << true << 0
                                          << QByteArray() << errorEnd(PError::BadFraming);

        // Without either, the body runs until the close.
        QTest::newRow("until close") << head("Content-Type: text/event-stream\r\n") + "data: a\n\n"
                                     << true << 200 << QByteArray("data: a\n\n") << done;
        QTest::newRow("until close, HTTP/1.0")
            << QByteArray("HTTP/1.0 200 OK\r\n\r\nabc") << true << 200 << QByteArray("abc") << done;
        QTest::newRow("until close, still open") << head({}) + "abc" << false << 200 << QByteArray("abc") << open;

        // Answers without a body, and interim answers before the real one.
        QTest::newRow("204") << head("Content-Length: 5\r\n", "204 No Content") + "stray" << false << 204
                             << QByteArray() << done;
        QTest::newRow("304") << head({}, "304 Not Modified") << false << 304 << QByteArray() << done;
        QTest::newRow("404 with a body") << head("Content-Length: 4\r\n", "404 Not Found") + "gone" << false << 404
                                         << QByteArray("gone") << done;
        QTest::newRow("interim answers") << head({}, "100 Continue") + head("Link: </a>\r\n", "103 Early Hints")
                                                + head("Content-Length: 1\r\n") + "x"
                                         << false << 200 << QByteArray("x") << done;
        QByteArray interims;
        for (int i = 0; i <= Parser::maxInterimResponses; ++i)
            interims += head({}, "100 Continue");
        QTest::newRow("too many interim answers")
            << interims + head({}) << true << 0 << QByteArray() << errorEnd(PError::BadStatusLine);
        QTest::newRow("status without reason")
            << QByteArray("HTTP/1.1 200\r\nContent-Length: 1\r\n\r\nx") << false << 200 << QByteArray("x") << done;

        // Transfer codings other than chunked were not asked for.
        QTest::newRow("gzip, chunked") << head("Transfer-Encoding: gzip, chunked\r\n") + "0\r\n\r\n"
                                       << true << 0 << QByteArray() << errorEnd(PError::BadFraming);
        QTest::newRow("chunked twice") << head("Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n") << true
                                       << 0 << QByteArray() << errorEnd(PError::BadFraming);
        QTest::newRow("empty transfer coding")
            << head("Transfer-Encoding: \r\n") << true << 0 << QByteArray() << errorEnd(PError::BadFraming);

        // Malformed chunks: what came before them stays.
        QTest::newRow("chunk size not hex")
            << chunkedHead + "2\r\nab\r\nzz\r\nxx" << true << 200 << QByteArray("ab") << errorEnd(PError::BadChunk);
        QTest::newRow("chunk size missing")
            << chunkedHead + "\r\nab" << true << 200 << QByteArray() << errorEnd(PError::BadChunk);
        QTest::newRow("chunk size with a sign") << chunkedHead + "-1\r\n"
                                                << true << 200 << QByteArray() << errorEnd(PError::BadChunk);
        QTest::newRow("chunk size overflowing") << chunkedHead + "10000000000000000\r\n"
                                                << true << 200 << QByteArray() << errorEnd(PError::BadChunk);
        QTest::newRow("chunk size, junk after") << chunkedHead + "5 x\r\nhello\r\n"
                                                << true << 200 << QByteArray() << errorEnd(PError::BadChunk);
        QTest::newRow("chunk longer than its size") << chunkedHead + "5\r\nhelloX\r\n0\r\n\r\n"
                                                    << true << 200 << QByteArray("hello") << errorEnd(PError::BadChunk);
        QTest::newRow("chunk end CR without LF") << chunkedHead + "1\r\na\r\r\n"
                                                 << true << 200 << QByteArray("a") << errorEnd(PError::BadChunk);
        QTest::newRow("control byte in an extension") << chunkedHead + "1;a\x01\r\na\r\n"
                                                      << true << 200 << QByteArray() << errorEnd(PError::BadChunk);
        QTest::newRow("chunk size line too long")
            << chunkedHead + "1;" + QByteArray(Parser::maxChunkLineBytes, 'e') + "\r\n"
            << true << 200 << QByteArray() << errorEnd(PError::LineTooLong);
        QTest::newRow("chunk size line at its cap")
            << chunkedHead + "1;" + QByteArray(Parser::maxChunkLineBytes - 2, 'e') + "\r\na\r\n0\r\n\r\n"
            << true << 200 << QByteArray("a") << done;
        QTest::newRow("malformed trailer") << chunkedHead + "0\r\nno colon\r\n\r\n"
                                           << true << 200 << QByteArray() << errorEnd(PError::BadField);

        // Status lines.
        QTest::newRow("HTTP/2 status line")
            << QByteArray("HTTP/2 200 OK\r\n\r\n") << true << 0 << QByteArray() << errorEnd(PError::BadStatusLine);
        QTest::newRow("two-digit status")
            << QByteArray("HTTP/1.1 20 OK\r\n\r\n") << true << 0 << QByteArray() << errorEnd(PError::BadStatusLine);
        QTest::newRow("status out of range")
            << QByteArray("HTTP/1.1 600 X\r\n\r\n") << true << 0 << QByteArray() << errorEnd(PError::BadStatusLine);
        QTest::newRow("not HTTP") << QByteArray("ICY 200 OK\r\n\r\n") << true << 0 << QByteArray()
                                  << errorEnd(PError::BadStatusLine);
        QTest::newRow("blank before the status") << QByteArray("\r\nHTTP/1.1 200 OK\r\n\r\n") << true << 0
                                                 << QByteArray() << errorEnd(PError::BadStatusLine);
        QTest::newRow("status line too long") << "HTTP/1.1 200 " + QByteArray(Parser::maxLineBytes, 'r') + "\r\n\r\n"
                                              << true << 0 << QByteArray() << errorEnd(PError::LineTooLong);

        // Header fields.
        QTest::newRow("folded field") << head("X-A: 1\r\n  continued\r\n") << true << 0 << QByteArray()
                                      << errorEnd(PError::BadField);
        QTest::newRow("blank in a name") << head("X A: 1\r\n") << true << 0 << QByteArray()
                                         << errorEnd(PError::BadField);
        QTest::newRow("blank before the colon")
            << head("X-A : 1\r\n") << true << 0 << QByteArray() << errorEnd(PError::BadField);
        QTest::newRow("no name") << head(": 1\r\n") << true << 0 << QByteArray() << errorEnd(PError::BadField);
        QTest::newRow("no colon") << head("X-A\r\n") << true << 0 << QByteArray() << errorEnd(PError::BadField);
        QTest::newRow("bare CR in a value")
            << head("X-A: 1\r2\r\n") << true << 0 << QByteArray() << errorEnd(PError::BadField);
        QTest::newRow("NUL in a value") << head(QByteArray("X-A: 1\0002\r\n", 10)) << true << 0 << QByteArray()
                                        << errorEnd(PError::BadField);
        const QByteArray atCap = "X-A: " + QByteArray(Parser::maxLineBytes - 5, 'v') + "\r\n";
        QTest::newRow("field at its cap")
            << head(atCap + "Content-Length: 0\r\n") << false << 200 << QByteArray() << done;
        QTest::newRow("field over its cap") << head("X-A: " + QByteArray(Parser::maxLineBytes - 4, 'v') + "\r\n")
                                            << true << 0 << QByteArray() << errorEnd(PError::LineTooLong);
        QTest::newRow("field over its cap, no line end yet")
            << head({}).chopped(2) + "X-A: " + QByteArray(Parser::maxLineBytes, 'v') << false << 0 << QByteArray()
            << errorEnd(PError::LineTooLong);
        QByteArray many, allowed;
        for (int i = 0; i < Parser::maxFieldCount; ++i)
            allowed += "X-" + QByteArray::number(i) + ": 1\r\n";
        many = allowed + "X-last: 1\r\n";
        QTest::newRow("fields at their count") << head(allowed + "Content-Length: 0\r\n").replace("X-0: 1\r\n", "")
                                               << false << 200 << QByteArray() << done;
        QTest::newRow("too many fields") << head(many) << true << 0 << QByteArray() << errorEnd(PError::HeadTooLarge);
        QByteArray large;
        for (int i = 0; i < 9; ++i)
            large += "X-" + QByteArray::number(i) + ": " + QByteArray(Parser::maxLineBytes - 10, 'v') + "\r\n";
        QTest::newRow("head too large") << head(large) << true << 0 << QByteArray() << errorEnd(PError::HeadTooLarge);
    }

    void framing()
    {
        QFETCH(QByteArray, response);
        QFETCH(bool, close);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, end);
        const QString expected = expectation(status, body, end);
        const QByteArrayView all(response);

        QCOMPARE(parse({all}, close), expected);
        // Every cut costs a parse of the whole: in the long rows, where the caps lie, every cut
        // near the ends, and every 97th byte between them.
        const bool huge = all.size() > 16 * 1024;
        const qsizetype edge = huge ? 64 : 1024;
        const qsizetype stride = huge ? 997 : 97;
        for (qsizetype cut = 0; cut <= all.size(); cut += (cut < edge || cut > all.size() - edge) ? 1 : stride) {
            const QString got = parse({all.first(cut), all.sliced(cut)}, close);
            if (got != expected)
                QFAIL(qPrintable(QStringLiteral("cut at byte %1: got %2, expected %3").arg(cut).arg(got, expected)));
        }
        // Byte by byte costs a call per byte: the large rows are covered by the cuts.
        if (all.size() < 4096) {
            QList<QByteArrayView> bytes;
            for (qsizetype i = 0; i < all.size(); ++i)
                bytes << all.sliced(i, 1);
            QCOMPARE(parse(bytes, close), expected);
        }
    }

    // The fields of the final answer, as sent; those of interim answers and trailers are not kept.
    void fields()
    {
        Parser parser;
        QByteArray body;
        parser.feed(head("X-Hint: 1\r\n", "103 Early Hints")
                        + head("Set-Cookie: a=1\r\nset-cookie:  b=2 \r\n"
                               "Transfer-Encoding: chunked\r\n")
                        + "0\r\nX-Trailer: t\r\n\r\n",
                    body);
        QVERIFY(parser.isDone());
        QCOMPARE(parser.framing(), Parser::Framing::Chunked);
        const QList<std::pair<QByteArray, QByteArray>> expected{{"Set-Cookie", "a=1"},
                                                                {"set-cookie", "b=2"},
                                                                {"Transfer-Encoding", "chunked"}};
        QCOMPARE(parser.response().headers, expected);
        QCOMPARE(parser.response().header("SET-COOKIE"), QByteArray("a=1"));
        QVERIFY(!parser.response().hasHeader("X-Hint"));
        QVERIFY(!parser.response().hasHeader("X-Trailer"));
    }

    // An error is final: nothing more is taken, a close changes nothing.
    void errorIsFinal()
    {
        Parser parser;
        QByteArray body;
        QCOMPARE(parser.feed(chunkedHead + "2\r\nab\r\nzz\r\n", body), PError::BadChunk);
        QCOMPARE(parser.feed("2\r\ncd\r\n0\r\n\r\n", body), PError::BadChunk);
        QCOMPARE(parser.finish(), PError::BadChunk);
        QCOMPARE(body, QByteArray("ab"));
        QVERIFY(!parser.isDone());
        QVERIFY(!parser.errorString().isEmpty());
    }

    // A long body passes through without the parser holding it.
    void largeChunksPassThrough()
    {
        Parser parser;
        QByteArray body;
        const QByteArray payload(3 << 20, 'p');
        parser.feed(chunkedHead + QByteArray::number(payload.size(), 16) + "\r\n", body);
        qsizetype fed = 0;
        while (fed < payload.size()) {
            const qsizetype n = std::min<qsizetype>(64 * 1024, payload.size() - fed);
            body.clear();
            QCOMPARE(parser.feed(QByteArrayView(payload).sliced(fed, n), body), PError::None);
            QCOMPARE(body.size(), n);
            fed += n;
        }
        body.clear();
        parser.feed("\r\n0\r\n\r\n", body);
        QVERIFY(parser.isDone());
        QVERIFY(body.isEmpty());
    }
};

QTEST_MAIN(TestHttpResponseParser)
#include "tst_httpresponseparser.moc"
