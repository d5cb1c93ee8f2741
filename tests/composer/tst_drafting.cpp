// Drafts and summaries: the transcript and prompts exactly, and the local model server's replies
// streamed from a stand-in that answers, stops mid-answer, fails or is not on this machine.

#include "composer/drafting.h"
#include "composer/languagemodel.h"
#include "platform/timescale.h"
#include "standin/modelserver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QtTest>

namespace {

Message text(const QString &content, const std::optional<QString> &role, const std::optional<QString> &speaker = {},
             const QString &kind = QStringLiteral("text"))
{
    Message m;
    m.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    m.role = role;
    m.speaker = speaker;
    m.content = content;
    m.kind = kind;
    return m;
}

Message me(const QString &content)
{
    return text(content, QStringLiteral("user"));
}
Message bot(const QString &content, const std::optional<QString> &speaker = {})
{
    return text(content, QStringLiteral("assistant"), speaker);
}

// n text messages of exactly `chars` characters each (lines of "Me: " + content).
QList<Message> numbered(int n, int chars = 10)
{
    QList<Message> rows;
    for (int i = 0; i < n; ++i) {
        const QString label = QString::number(i).rightJustified(2, QLatin1Char('0'));
        rows << me(label + QString(std::max(0, chars - 2), QLatin1Char('x')));
    }
    return rows;
}

QString draftFixed(const QString &botName)
{
    return QStringLiteral("\n\nWrite Me's next message to ") + botName + QStringLiteral(". Don't repeat ") + botName
           + QStringLiteral("'s words.");
}

struct Received {
    QStringList snapshots;
    bool finished = false;
    std::optional<QString> failure;
};

void watch(ModelReply *reply, Received &out)
{
    QObject::connect(reply, &ModelReply::snapshot, reply, [&out](const QString &t) { out.snapshots << t; });
    QObject::connect(reply, &ModelReply::finished, reply, [&out] { out.finished = true; });
    QObject::connect(reply, &ModelReply::failed, reply, [&out](const QString &why) { out.failure = why; });
}

std::unique_ptr<LocalModelServer> available(standin::ModelServer &server, const QString &name = {})
{
    auto model = std::make_unique<LocalModelServer>(LocalModelServer::baseUrlFrom(
                                                        QString::fromStdString(server.baseUrl())),
                                                    name);
    model->probe();
    return model;
}

} // namespace

class TestDrafting : public QObject {
    Q_OBJECT

private slots:
    void transcriptLabels()
    {
        Message anonymous;
        anonymous.kind = QStringLiteral("text");
        anonymous.content = QStringLiteral("from a person");
        anonymous.userId = QStringLiteral("u1");
        Message botWithUser = anonymous;
        botWithUser.botId = QStringLiteral("b1");
        botWithUser.content = QStringLiteral("from the bot");
        const QList<Message> rows{me(QStringLiteral("hi")),
                                  anonymous,
                                  bot(QStringLiteral("named"), QStringLiteral("Ada")),
                                  bot(QStringLiteral("plain")),
                                  botWithUser,
                                  me(QStringLiteral("**bold** and [a link](https://x.test)\nsecond line"))};
        QCOMPARE(chatTranscript(rows, QStringLiteral("Pixel"), 40, 8000),
                 QStringLiteral("Me: hi\nMe: from a person\nAda: named\nPixel: plain\nPixel: from the bot\n"
                                "Me: bold and a link second line"));
    }

    void transcriptKeepsOnlyTextWithContent()
    {
        const QList<Message> rows{text(QStringLiteral("img"), QStringLiteral("user"), {}, QStringLiteral("image")),
                                  text(QStringLiteral("tool"), QStringLiteral("assistant"), {}, QStringLiteral("tool")),
                                  me(QString())};
        QCOMPARE(chatTranscript(rows, QStringLiteral("Pixel"), 12, 6000), QString());
        // The draft prompt is then its fixed part alone, starting with the two line feeds.
        QCOMPARE(draftPrompt(rows, QStringLiteral("Pixel")).prompt, draftFixed(QStringLiteral("Pixel")));
        QCOMPARE(summaryPrompt(rows, QStringLiteral("Pixel")).prompt,
                 QStringLiteral("Summarise this chat in 3 to 6 short bullets, never more:\n\n"));
    }

    void promptsExact()
    {
        const QList<Message> rows{me(QStringLiteral("Can you check the report?")), bot(QStringLiteral("Done."))};
        const ModelPrompt draft = draftPrompt(rows, QStringLiteral("Pixel"));
        QCOMPARE(draft.instructions,
                 QStringLiteral("You draft the next message the person (\"Me\") sends to the assistant bot Pixel, in "
                                "the person's own voice. Reply with only the message text: no label, no quotes, under "
                                "80 words."));
        QCOMPARE(draft.prompt, QStringLiteral("Me: Can you check the report?\nPixel: Done.") + draftFixed("Pixel"));
        const ModelPrompt summary = summaryPrompt(rows, QStringLiteral("Pixel"));
        QCOMPARE(summary.instructions,
                 QStringLiteral("You summarise a chat between a person and an assistant bot. Be concise; bullets; "
                                "preserve decisions, dates, open questions."));
        QCOMPARE(summary.prompt,
                 QStringLiteral("Summarise this chat in 3 to 6 short bullets, never more:\n\nMe: Can you "
                                "check the report?\nPixel: Done."));
    }

    void limits_data()
    {
        QTest::addColumn<QList<Message>>("rows");
        QTest::addColumn<QString>("draftTranscript");
        QTest::addColumn<QString>("summaryTranscript");

        // 15 messages: the draft sees the last 12, the summary all 15.
        const QList<Message> fifteen = numbered(15);
        QStringList lines;
        for (const Message &m : fifteen)
            lines << QStringLiteral("Me: ") + m.content;
        QTest::newRow("15 messages") << fifteen << lines.mid(3).join('\n') << lines.join('\n');

        // 12 lines of 583 characters and 11 line feeds: 7007 characters; the draft keeps the last 6000.
        const QList<Message> long12 = numbered(12, 579);
        QStringList longLines;
        for (const Message &m : long12)
            longLines << QStringLiteral("Me: ") + m.content;
        const QString all = longLines.join('\n');
        QCOMPARE(all.size(), 7007);
        QTest::newRow("7000 characters") << long12 << all.right(6000) << all;

        // Grapheme clusters, not code units: a family emoji is one character of 11 code units, and
        // a flag one of four.
        const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
        const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7");
        const QString e = QStringLiteral("e\u0301");
        QString content;
        for (int i = 0; i < 3000; ++i)
            content += (i % 3 == 0 ? family : i % 3 == 1 ? flag : e);
        const QList<Message> emoji{me(content)};
        // "Me: " + 3000 clusters: the draft keeps the last 6000 clusters, which is all of it;
        // both keep the label.
        QTest::newRow("clusters under the limit")
            << emoji << QStringLiteral("Me: ") + content << QStringLiteral("Me: ") + content;
        QString more;
        for (int i = 0; i < 7000; ++i)
            more += (i % 2 ? family : e);
        // 7004 clusters: the draft's last 6000 start inside the content, on a cluster boundary.
        QString last6000;
        for (int i = 1000; i < 7000; ++i)
            last6000 += (i % 2 ? family : e);
        QTest::newRow("clusters over the limit")
            << QList<Message>{me(more)} << last6000 << QStringLiteral("Me: ") + more;
    }

    void limits()
    {
        QFETCH(QList<Message>, rows);
        QFETCH(QString, draftTranscript);
        QFETCH(QString, summaryTranscript);
        QCOMPARE(draftPrompt(rows, QStringLiteral("Pixel")).prompt, draftTranscript + draftFixed("Pixel"));
        QCOMPARE(summaryPrompt(rows, QStringLiteral("Pixel")).prompt,
                 QStringLiteral("Summarise this chat in 3 to 6 short bullets, never more:\n\n") + summaryTranscript);
    }

    void meLabelAndMerge_data()
    {
        QTest::addColumn<QString>("prefix");
        QTest::addColumn<QString>("snapshot");
        QTest::addColumn<QString>("field");
        QTest::newRow("empty field") << ""
                                     << "Thanks!"
                                     << "Thanks!";
        QTest::newRow("a word before") << "Hi"
                                       << "Thanks!"
                                       << "Hi Thanks!";
        QTest::newRow("leading label") << ""
                                       << "Me:   Thanks!"
                                       << "Thanks!";
        QTest::newRow("label with line feed") << ""
                                              << "Me:\n Thanks"
                                              << "Thanks";
        QTest::newRow("label later stays") << ""
                                           << "Thanks. Me: again"
                                           << "Thanks. Me: again";
        QTest::newRow("other case stays") << ""
                                          << "me: Thanks"
                                          << "me: Thanks";
    }

    void meLabelAndMerge()
    {
        QFETCH(QString, prefix);
        QFETCH(QString, snapshot);
        QFETCH(QString, field);
        QCOMPARE(mergedAfter(prefix, withoutMeLabel(snapshot)), field);
    }

    void baseUrls_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("base");
        QTest::newRow("loopback v4") << "http://127.0.0.1:8080/v1"
                                     << "http://127.0.0.1:8080/v1";
        QTest::newRow("trailing slash") << "http://127.0.0.1:8080/v1/"
                                        << "http://127.0.0.1:8080/v1";
        QTest::newRow("localhost") << "http://localhost:11434/v1"
                                   << "http://localhost:11434/v1";
        QTest::newRow("loopback v6") << "http://[::1]:8080/v1"
                                     << "http://[::1]:8080/v1";
        QTest::newRow("https loopback") << "https://127.0.0.2/v1"
                                        << "https://127.0.0.2/v1";
        QTest::newRow("remote host") << "http://models.example.com/v1"
                                     << "";
        QTest::newRow("remote https") << "https://10.0.0.5/v1"
                                      << "";
        QTest::newRow("user info") << "http://me:secret@127.0.0.1:8080/v1"
                                   << "";
        QTest::newRow("query") << "http://127.0.0.1:8080/v1?key=1"
                               << "";
        QTest::newRow("fragment") << "http://127.0.0.1:8080/v1#x"
                                  << "";
        QTest::newRow("other scheme") << "file:///tmp/model"
                                      << "";
        QTest::newRow("empty") << ""
                               << "";
    }

    void baseUrls()
    {
        QFETCH(QString, value);
        QFETCH(QString, base);
        QString problem;
        const QUrl url = LocalModelServer::baseUrlFrom(value, &problem);
        QCOMPARE(url.toString(), base);
        QCOMPARE(problem.isEmpty(), !base.isEmpty());
    }

    void environmentRefusesARemoteServer()
    {
        qputenv("VANTREL_LOCAL_MODEL", "http://models.example.com/v1");
        QTest::ignoreMessage(QtWarningMsg, QRegularExpression("VANTREL_LOCAL_MODEL is not used"));
        QCOMPARE(LocalModelServer::fromEnvironment(), nullptr);
        qunsetenv("VANTREL_LOCAL_MODEL");
        QCOMPARE(LocalModelServer::fromEnvironment(), nullptr);
    }

    void availabilityFollowsTheModelList()
    {
        standin::ModelServer server;
        server.setModels({"first", "second"});
        QVERIFY(server.start());
        auto model = available(server);
        QTRY_VERIFY_WITH_TIMEOUT(model->isAvailable(), 10000);
        QCOMPARE(model->model(), QStringLiteral("first"));

        auto named = available(server, QStringLiteral("second"));
        QTRY_VERIFY_WITH_TIMEOUT(named->isAvailable(), 10000);
        QCOMPARE(named->model(), QStringLiteral("second"));

        // No model listed: unavailable once the answer is in.
        server.setModels({});
        auto none = available(server);
        QTRY_VERIFY_WITH_TIMEOUT(!none->isProbing(), 10000);
        QVERIFY(!none->isAvailable());

        // Nobody listening: unavailable.
        const std::string base = server.baseUrl();
        server.stop();
        LocalModelServer gone(LocalModelServer::baseUrlFrom(QString::fromStdString(base)));
        gone.probe();
        QTRY_VERIFY_WITH_TIMEOUT(!gone.isProbing(), 10000);
        QVERIFY(!gone.isAvailable());
    }

    void streamsSnapshots()
    {
        standin::ModelServer server;
        server.setScript([](const std::string &, const std::string &) {
            standin::ModelServer::Answer a;
            a.pieces = {"Sure", ", I'll", " send it."};
            a.delayMs = 20;
            return a;
        });
        QVERIFY(server.start());
        auto model = available(server);
        QTRY_VERIFY_WITH_TIMEOUT(model->isAvailable(), 10000);

        QObject owner;
        const QList<Message> rows{me(QStringLiteral("Send the report today")), bot(QStringLiteral("Which one?"))};
        Received got;
        watch(draftNextMessage(model.get(), rows, QStringLiteral("Pixel"), &owner), got);
        QTRY_VERIFY_WITH_TIMEOUT(got.finished, 10000);
        QCOMPARE(got.snapshots, (QStringList{"Sure", "Sure, I'll", "Sure, I'll send it."}));
        QVERIFY(!got.failure);

        // What went over the wire: the model, a stream, the instructions and the prompt, and no cookie.
        QCOMPARE(server.requests().size(), size_t(1));
        const QJsonObject body = QJsonDocument::fromJson(QByteArray::fromStdString(server.requests()[0])).object();
        QCOMPARE(body.value("model").toString(), QStringLiteral("standin-small"));
        QCOMPARE(body.value("stream").toBool(), true);
        QVERIFY(!body.contains("temperature") && !body.contains("max_tokens"));
        const QJsonArray messages = body.value("messages").toArray();
        QCOMPARE(messages.size(), 2);
        const ModelPrompt expected = draftPrompt(rows, QStringLiteral("Pixel"));
        QCOMPARE(messages[0].toObject().value("role").toString(), QStringLiteral("system"));
        QCOMPARE(messages[0].toObject().value("content").toString(), expected.instructions);
        QCOMPARE(messages[1].toObject().value("role").toString(), QStringLiteral("user"));
        QCOMPARE(messages[1].toObject().value("content").toString(), expected.prompt);
    }

    void noCookiesReachTheModel()
    {
        standin::ModelServer server;
        QVERIFY(server.start());
        auto model = available(server);
        QTRY_VERIFY_WITH_TIMEOUT(model->isAvailable(), 10000);
        QObject owner;
        Received got;
        watch(summariseChat(model.get(), {me(QStringLiteral("hi"))}, QStringLiteral("Pixel"), &owner), got);
        QTRY_VERIFY_WITH_TIMEOUT(got.finished, 10000);
        for (const auto &block : server.headers())
            for (const auto &[name, value] : block)
                QVERIFY2(name != "cookie", value.c_str());
    }

    void failures_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("cutOff");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("keepAliveMs"); // while holding after " two"
        QTest::addColumn<int>("delayMs");     // before each piece
        QTest::addColumn<double>("timeScale");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QStringList>("before");
        // At 1/800 the model may stay silent for 150 ms and take 375 ms in all.
        const double quick = 1.0 / 800;
        QTest::newRow("stops mid-answer") << 200 << true << 0 << 0 << 0 << 1.0 << "" // the network layer's words
                                          << QStringList{"One", "One two"};
        QTest::newRow("error status") << 500 << false << 0 << 0 << 0 << 1.0 << "" // the network layer's words
                                      << QStringList{};
        QTest::newRow("text over the cap")
            << 200 << false << 70000 << 0 << 0 << 1.0 << "The model's answer is too long" << QStringList{};
        QTest::newRow("stops answering") << 200 << false << 0 << 0 << 0 << quick << "The model stopped answering"
                                         << QStringList{"One", "One two"};
        // Keep-alives say nothing: they do not keep the answer alive.
        QTest::newRow("keep-alives only")
            << 200 << false << 0 << 20 << 0 << quick << "The model stopped answering" << QStringList{"One", "One two"};
        // Content that never ends meets the deadline even though it keeps coming.
        QTest::newRow("never done") << 200 << false << 0 << 0 << 40 << quick << "The model took too long"
                                    << QStringList{"One", "One two"};
    }

    void failures()
    {
        QFETCH(int, status);
        QFETCH(bool, cutOff);
        QFETCH(int, size);
        QFETCH(int, keepAliveMs);
        QFETCH(int, delayMs);
        QFETCH(double, timeScale);
        QFETCH(QString, reason);
        QFETCH(QStringList, before);
        standin::ModelServer server;
        server.setScript([=](const std::string &, const std::string &) {
            standin::ModelServer::Answer a;
            a.status = status;
            a.cutOff = cutOff;
            if (size > 0) {
                a.pieces.assign(size / 1000, std::string(1000, 'a'));
            } else if (delayMs > 0) {
                a.pieces = {"One", " two"};
                a.delayMs = delayMs;
                a.repeat = 1000;
            } else {
                a.pieces = {"One", " two"};
                if (timeScale < 1)
                    a.holdMs = 3000; // far longer than the model may stay silent
                a.keepAliveMs = keepAliveMs;
            }
            return a;
        });
        QVERIFY(server.start());
        auto model = available(server);
        QTRY_VERIFY_WITH_TIMEOUT(model->isAvailable(), 10000);
        timescale::setFactor(timeScale);
        const auto pace = qScopeGuard([] { timescale::setFactor(1); });
        QObject owner;
        Received got;
        ModelReply *reply = summariseChat(model.get(), {me(QStringLiteral("hi"))}, QStringLiteral("Pixel"), &owner);
        watch(reply, got);
        QTRY_VERIFY_WITH_TIMEOUT(got.failure || got.finished, 10000);
        QVERIFY2(got.failure, "the reply should fail");
        QVERIFY(!got.finished);
        if (!reason.isEmpty())
            QCOMPARE(*got.failure, reason);
        if (size == 0)
            QCOMPARE(got.snapshots.mid(0, before.size()), before);
        // The partial text stays for whoever wants it.
        QCOMPARE(reply->text(), got.snapshots.isEmpty() ? QString() : got.snapshots.last());
    }

    // The cap is on the answer's text: an answer of thousands of tokens streams far more than
    // 64 KiB of events and still arrives whole.
    void aLongAnswerArrivesWhole()
    {
        standin::ModelServer server;
        server.setScript([](const std::string &, const std::string &) {
            standin::ModelServer::Answer a;
            a.pieces = {"word "};
            a.repeat = 1000;
            return a;
        });
        QVERIFY(server.start());
        auto model = available(server);
        QTRY_VERIFY_WITH_TIMEOUT(model->isAvailable(), 10000);
        QObject owner;
        Received got;
        watch(summariseChat(model.get(), {me(QStringLiteral("hi"))}, QStringLiteral("Pixel"), &owner), got);
        QTRY_VERIFY_WITH_TIMEOUT(got.failure || got.finished, 20000);
        QVERIFY2(!got.failure, qPrintable(got.failure.value_or(QString())));
        QCOMPARE(got.snapshots.last(), QString(QStringLiteral("word ")).repeated(1000));
        QVERIFY(server.bytesWritten() > size_t(64 * 1024));
    }

    // A server that pours out an endless answer is cut off once the text is over its cap, and
    // what it poured was never read whole: the connection took little more than the cap.
    void aFloodIsCutWithoutReadingItWhole()
    {
        standin::ModelServer server;
        server.setScript([](const std::string &, const std::string &) {
            standin::ModelServer::Answer a;
            a.pieces = {std::string(16 * 1024, 'a')};
            a.repeat = 6400; // 100 MiB of text
            return a;
        });
        QVERIFY(server.start());
        auto model = available(server);
        QTRY_VERIFY_WITH_TIMEOUT(model->isAvailable(), 10000);
        QObject owner;
        Received got;
        watch(summariseChat(model.get(), {me(QStringLiteral("hi"))}, QStringLiteral("Pixel"), &owner), got);
        QTRY_VERIFY_WITH_TIMEOUT(got.failure || got.finished, 20000);
        QCOMPARE(got.failure.value_or(QString()), QStringLiteral("The model's answer is too long"));
        QVERIFY(got.snapshots.isEmpty() || got.snapshots.last().size() <= LocalModelServer::maxAnswerChars);
        // Whatever the sockets still hold is bounded by them, far below the flood.
        server.stop();
        QVERIFY2(server.bytesWritten() < size_t(16) << 20, qPrintable(QString::number(server.bytesWritten())));
    }

    // A model list over its cap fails the probe, even one that is sound JSON all along, and a
    // server that pours one out is cut off without the list being read whole.
    void aFloodedModelListIsCutWithoutReadingItWhole_data()
    {
        QTest::addColumn<qint64>("listBytes");
        QTest::addColumn<bool>("found");
        QTest::newRow("under the cap") << qint64(LocalModelServer::maxModelListBytes / 2) << true;
        QTest::newRow("100 MiB") << qint64(100) * 1024 * 1024 << false;
    }
    void aFloodedModelListIsCutWithoutReadingItWhole()
    {
        QFETCH(qint64, listBytes);
        QFETCH(bool, found);
        standin::ModelServer server;
        server.setModelListFloodBytes(size_t(listBytes));
        QVERIFY(server.start());
        LocalModelServer model(LocalModelServer::baseUrlFrom(QString::fromStdString(server.baseUrl())));
        model.probe();
        QTRY_VERIFY_WITH_TIMEOUT(!model.isProbing(), 20000);
        QCOMPARE(model.isAvailable(), found);
        QCOMPARE(model.isRetrying(), !found);
        QCOMPARE(model.model(), found ? QStringLiteral("standin-small") : QString());
        QCOMPARE(server.modelListRequests(), 1);
        // The list's cap and what the sockets still hold, far below the flood.
        server.stop();
        QVERIFY2(server.bytesWritten() < size_t(16) << 20, qPrintable(QString::number(server.bytesWritten())));
    }

    // A model list that never comes is given up, asked again later, and found once the server
    // answers: the feature comes without a restart.
    void aStalledModelListIsAskedAgain()
    {
        standin::ModelServer server;
        server.setModelListDelayMs(60'000);
        QVERIFY(server.start());
        LocalModelServer model(LocalModelServer::baseUrlFrom(QString::fromStdString(server.baseUrl())));
        timescale::setFactor(1.0 / 100); // gives up after 150 ms, asks again after 50 ms, then 100, ...
        const auto pace = qScopeGuard([] { timescale::setFactor(1); });
        QSignalSpy availability(&model, &LanguageModel::availabilityChanged);
        model.probe();
        QTRY_VERIFY_WITH_TIMEOUT(server.modelListRequests() >= 2, 10000);
        QVERIFY(!model.isAvailable());
        server.setModelListDelayMs(0);
        QTRY_VERIFY_WITH_TIMEOUT(model.isAvailable(), 10000);
        QCOMPARE(model.model(), QStringLiteral("standin-small"));
        QCOMPARE(availability.size(), 1);
        QVERIFY(!model.isProbing() && !model.isRetrying());
    }

    void droppingTheOwnerEndsTheRequest()
    {
        standin::ModelServer server;
        server.setScript([](const std::string &, const std::string &) {
            standin::ModelServer::Answer a;
            a.pieces = {"a", "b", "c", "d", "e", "f"};
            a.delayMs = 100;
            return a;
        });
        QVERIFY(server.start());
        auto model = available(server);
        QTRY_VERIFY_WITH_TIMEOUT(model->isAvailable(), 10000);
        auto owner = std::make_unique<QObject>();
        int snapshots = 0;
        ModelReply *reply = summariseChat(model.get(), {}, QStringLiteral("Pixel"), owner.get());
        connect(reply, &ModelReply::snapshot, this, [&snapshots] { ++snapshots; });
        QTRY_VERIFY_WITH_TIMEOUT(snapshots >= 1, 10000);
        owner.reset();
        const int seen = snapshots;
        QTest::qWait(400);
        QCOMPARE(snapshots, seen);
    }
};

QTEST_MAIN(TestDrafting)
#include "tst_drafting.moc"
