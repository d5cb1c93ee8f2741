// One-shot runs and Claude Code session turns against fake tools: the exact argument lists, what
// goes to standard input, the folders they run in, how the answer and the errors are read, the
// time limit and the clean-up. The fakes live in a private HOME; runs use a private TMPDIR.

#include "devicejobs/devicejobstore.h"
#include "devicejobs/enginerun.h"
#include "devicejobs/engines.h"
#include "platform/timescale.h"

#include "enginefakes.h"
#include "jobfixture.h"

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace jobfixture;
using namespace enginefakes;

namespace {
bool systemHasTool(const QString &name)
{
    return QFileInfo::exists(QStringLiteral("/opt/homebrew/bin/") + name)
           || QFileInfo::exists(QStringLiteral("/usr/local/bin/") + name);
}
} // namespace

class TestEngineRuns : public QObject {
    Q_OBJECT
    Environment env;

    QString tmp() const { return env.root.filePath(QStringLiteral("tmp")); }

    // What a run left in the temporary folder.
    QStringList leftovers() const
    {
        return QDir(tmp()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    }

    std::optional<EngineAnswer> once(const QString &engine, const QString &model, const QString &system,
                                     const QString &prompt)
    {
        return await(EngineRun::once({engine, model, system, prompt}));
    }

    std::optional<EngineAnswer> turn(const QString &cwd, const QString &permission, const QString &sessionId,
                                     bool resume, const QString &prompt = QStringLiteral("go on"))
    {
        return await(EngineRun::session({cwd, permission, sessionId, resume, prompt}));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(env.root.isValid());
        for (const char *tool : {"claude", "codex", "grok"})
            if (systemHasTool(QLatin1String(tool)))
                QSKIP("a machine-wide coding-agent tool is installed");
    }

    void init()
    {
        timescale::setFactor(1.0);
        env.reset();
        QDir(tmp()).removeRecursively();
        QVERIFY(QDir().mkpath(tmp()));
        qputenv("TMPDIR", tmp().toUtf8());
    }

    void cleanup()
    {
        timescale::setFactor(1.0);
        qunsetenv("TMPDIR");
    }

    // ---- One-shot runs --------------------------------------------------------------------------

    // Each tool's arguments in order; <run> and <out> stand for the run folder and its answer file.
    void onceArguments_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("system");
        QTest::addColumn<QString>("prompt");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QByteArray>("stdin"); // "null" when stdin must be the null device

        QTest::newRow("claude") << "claude"
                                << "opus"
                                << "Be brief."
                                << "Hi"
                                << QStringList{"-p",
                                               "--model",
                                               "opus",
                                               "--output-format",
                                               "json",
                                               "--tools",
                                               "",
                                               "--strict-mcp-config",
                                               "--safe-mode",
                                               "--no-session-persistence",
                                               "--system-prompt",
                                               "Be brief."}
                                << QByteArray("Hi");
        QTest::newRow("claude, empty model") << "claude"
                                             << ""
                                             << "-x"
                                             << "-rf /"
                                             << QStringList{"-p",
                                                            "--model",
                                                            "",
                                                            "--output-format",
                                                            "json",
                                                            "--tools",
                                                            "",
                                                            "--strict-mcp-config",
                                                            "--safe-mode",
                                                            "--no-session-persistence",
                                                            "--system-prompt",
                                                            "-x"}
                                             << QByteArray("-rf /");
        QTest::newRow("codex, escaped instructions")
            << "codex"
            << "" << QString::fromUtf8("a\"b\\c\nd\te\r\x01 é") << QString::fromUtf8("¿qué?")
            << QStringList{"exec",
                           "--skip-git-repo-check",
                           "--ephemeral",
                           "--ignore-rules",
                           "-s",
                           "read-only",
                           "-c",
                           "approval_policy=\"never\"",
                           "-c",
                           "web_search=\"disabled\"",
                           "-c",
                           QString::fromUtf8("developer_instructions=\"a\\\"b\\\\c\\nd\\te\\r\\u0001 é\""),
                           "-C",
                           "<run>",
                           "-o",
                           "<out>",
                           "-"}
            << QByteArray("\xc2\xbfqu\xc3\xa9?");
        QTest::newRow("codex with a model") << "codex"
                                            << "o4"
                                            << ""
                                            << "x"
                                            << QStringList{"exec",
                                                           "--skip-git-repo-check",
                                                           "--ephemeral",
                                                           "--ignore-rules",
                                                           "-s",
                                                           "read-only",
                                                           "-c",
                                                           "approval_policy=\"never\"",
                                                           "-c",
                                                           "web_search=\"disabled\"",
                                                           "-c",
                                                           "developer_instructions=\"\"",
                                                           "-m",
                                                           "o4",
                                                           "-C",
                                                           "<run>",
                                                           "-o",
                                                           "<out>",
                                                           "-"}
                                            << QByteArray("x");
        QTest::newRow("grok") << "grok"
                              << "grok-4"
                              << "Sys"
                              << "Hello"
                              << QStringList{"--single=Hello",
                                             "--output-format",
                                             "json",
                                             "--cwd",
                                             "<run>",
                                             "--no-auto-update",
                                             "--disable-web-search",
                                             "--no-plan",
                                             "--no-subagents",
                                             "--no-memory",
                                             "--system-prompt-override=Sys",
                                             "-m",
                                             "grok-4"}
                              << QByteArray("null");
        QTest::newRow("grok, values that look like options") << "grok"
                                                             << ""
                                                             << "--yolo"
                                                             << "--help"
                                                             << QStringList{"--single=--help",
                                                                            "--output-format",
                                                                            "json",
                                                                            "--cwd",
                                                                            "<run>",
                                                                            "--no-auto-update",
                                                                            "--disable-web-search",
                                                                            "--no-plan",
                                                                            "--no-subagents",
                                                                            "--no-memory",
                                                                            "--system-prompt-override=--yolo"}
                                                             << QByteArray("null");
        QTest::newRow("grok, a model that looks like an option") << "grok"
                                                                 << "-v"
                                                                 << ""
                                                                 << "-"
                                                                 << QStringList{"--single=-",
                                                                                "--output-format",
                                                                                "json",
                                                                                "--cwd",
                                                                                "<run>",
                                                                                "--no-auto-update",
                                                                                "--disable-web-search",
                                                                                "--no-plan",
                                                                                "--no-subagents",
                                                                                "--no-memory",
                                                                                "--system-prompt-override=",
                                                                                "--model=-v"}
                                                                 << QByteArray("null");
    }

    void onceArguments()
    {
        QFETCH(QString, engine);
        QFETCH(QString, model);
        QFETCH(QString, system);
        QFETCH(QString, prompt);
        QFETCH(QStringList, args);
        QFETCH(QByteArray, stdin);
        QVERIFY(install(env, engine, "echo '{\"result\":\"ok\",\"is_error\":false}'\n"));
        const std::optional<EngineAnswer> answer = once(engine, model, system, prompt);
        QVERIFY(answer);

        // A private folder of its own in the temporary folder, gone afterwards with its error file.
        const QString cwd = QString::fromUtf8(recorded(env, engine, "cwd")).trimmed();
        const QRegularExpression name(
            QStringLiteral("^") + QRegularExpression::escape(QDir(tmp()).canonicalPath()) + QStringLiteral("/vantrel-")
            + engine + QStringLiteral("-[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$"));
        QVERIFY2(name.match(cwd).hasMatch(), qPrintable(cwd));
        QCOMPARE(recorded(env, engine, "mode").trimmed(), QByteArray("700"));
        QCOMPARE(leftovers(), QStringList());

        args.replaceInStrings(QStringLiteral("<run>"), cwd);
        args.replaceInStrings(QStringLiteral("<out>"), cwd + QStringLiteral("/out.txt"));
        QCOMPARE(recordedArgs(env, engine), args);
        if (stdin == "null")
            QCOMPARE(recorded(env, engine, "stdin-from").trimmed(), QByteArray("/dev/null"));
        else
            QCOMPARE(recorded(env, engine, "stdin"), stdin);
    }

    // The answer and the error of each tool, as the tool's outputs give them.
    void onceAnswers_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QByteArray>("act");
        QTest::addColumn<QString>("output");
        QTest::addColumn<QString>("error");

        QTest::newRow("claude answers") << "claude" << QByteArray(R"(echo '{"result":"  Four. ","is_error":false}')")
                                        << "Four."
                                        << "";
        QTest::newRow("claude's error result")
            << "claude" << QByteArray(R"(echo '{"result":"Credit low","is_error":true}'; exit 1)") << ""
            << "Credit low";
        QTest::newRow("claude empty result, stderr") << "claude"
                                                     << QByteArray("echo '{\"result\":\"\",\"is_error\":false}'\n"
                                                                   "echo '  Not logged in  ' >&2")
                                                     << ""
                                                     << "Not logged in";
        QTest::newRow("claude empty result, nothing else")
            << "claude" << QByteArray(R"(echo '{"result":"","is_error":false}')") << ""
            << "claude exited with 0.";
        QTest::newRow("claude without JSON fails at status 0") << "claude" << QByteArray("echo plain") << ""
                                                               << "claude exited with 0.";
        QTest::newRow("claude without is_error") << "claude" << QByteArray(R"(echo '{"result":"hmm"}')") << ""
                                                 << "hmm";
        QTest::newRow("codex answer file")
            << "codex" << QByteArray("printf 'From file\\n' > \"$out\"; echo noise") << "From file"
            << "";
        QTest::newRow("codex empty file, stdout")
            << "codex" << QByteArray(": > \"$out\"; echo ' printed '") << "printed"
            << "";
        QTest::newRow("codex fails with a written file")
            << "codex" << QByteArray("echo partial > \"$out\"; exit 3") << ""
            << "partial";
        QTest::newRow("codex fails silently") << "codex" << QByteArray("exit 2") << ""
                                              << "codex exited with 2.";
        QTest::newRow("grok plain text") << "grok" << QByteArray("echo 'just text'") << "just text"
                                         << "";
        QTest::newRow("grok text key") << "grok" << QByteArray(R"(echo '{"text":"t","content":"c"}')") << "t"
                                       << "";
        QTest::newRow("grok content key") << "grok" << QByteArray(R"(echo '{"result":1,"content":"c"}')") << "c"
                                          << "";
        QTest::newRow("grok is_error") << "grok" << QByteArray(R"(echo '{"result":"bad key","is_error":true}')") << ""
                                       << "bad key";
        QTest::newRow("grok non-zero status") << "grok" << QByteArray("echo 'half'; echo oops >&2; exit 4") << ""
                                              << "half";
        QTest::newRow("grok crash") << "grok" << QByteArray("kill -SEGV $$") << ""
                                    << "grok was ended by signal 11.";
    }

    void onceAnswers()
    {
        QFETCH(QString, engine);
        QFETCH(QByteArray, act);
        QFETCH(QString, output);
        QFETCH(QString, error);
        QVERIFY(install(env, engine, act));
        const std::optional<EngineAnswer> answer = once(engine, QString(), QString(), QStringLiteral("p"));
        QVERIFY(answer);
        QCOMPARE(answer->output, output);
        QCOMPARE(answer->error, error);
        QCOMPARE(leftovers(), QStringList());
    }

    void onceRefusals()
    {
        // Nothing installed: nothing is created.
        std::optional<EngineAnswer> answer = once(QStringLiteral("codex"), QString(), QString(), QStringLiteral("p"));
        QVERIFY(answer);
        QCOMPARE(answer->error, QStringLiteral("codex isn't installed on this computer."));
        QCOMPARE(answer->output, QString());
        // An unknown tool that is installed.
        QVERIFY(install(env, QStringLiteral("gemini")));
        answer = once(QStringLiteral("gemini"), QString(), QString(), QStringLiteral("p"));
        QVERIFY(answer);
        QCOMPARE(answer->error, QStringLiteral("gemini isn't supported by this version of Vantrel."));
        QCOMPARE(recorded(env, QStringLiteral("gemini"), QStringLiteral("argv")), QByteArray());
        QCOMPARE(leftovers(), QStringList());
    }

    // The time limit ends the tool and everything it started; only then is the time-out reported.
    void onceTimeLimit()
    {
        timescale::setFactor(0.002); // 240 ms
        QVERIFY(install(env, QStringLiteral("codex"), "sleep 1000.91 &\nsleep 1000.92\n"));
        const std::optional<EngineAnswer> answer = once(QStringLiteral("codex"), QString(), QString(),
                                                        QStringLiteral("p"));
        QVERIFY(answer);
        QCOMPARE(answer->error, QStringLiteral("codex took longer than 120 s."));
        QTRY_VERIFY(processesWith("1000.91").isEmpty());
        QTRY_VERIFY(processesWith("1000.92").isEmpty());
        QCOMPARE(leftovers(), QStringList());
    }

    // A prompt far larger than a pipe, to a tool that writes much before it reads: neither waits on
    // the other. Output and the error file are read up to their caps.
    void largeInputAndOutput()
    {
        const QString prompt(4 * 1024 * 1024, u'p');
        QVERIFY(install(env, QStringLiteral("grok"),
                        "head -c 9000000 /dev/zero | tr '\\0' 'a'\n"
                        "head -c 200000 /dev/zero | tr '\\0' 'e' >&2\n"));
        std::optional<EngineAnswer> answer = once(QStringLiteral("grok"), QString(), QString(), QStringLiteral("x"));
        QVERIFY(answer);
        QCOMPARE(answer->output.size(), EngineRun::outputCap);
        QVERIFY(install(env, QStringLiteral("claude"), "head -c 200000 /dev/zero | tr '\\0' 'e' >&2\nexit 1\n",
                        "head -c 1000000 /dev/zero\n"));
        answer = once(QStringLiteral("claude"), QString(), QString(), prompt);
        QVERIFY(answer);
        QCOMPARE(answer->error.size(), EngineRun::errorCap);
        QCOMPARE(recorded(env, QStringLiteral("claude"), QStringLiteral("stdin")).size(), prompt.size());
    }

    // A tool that writes without end to standard error fills nothing on disk or in memory beyond
    // the cap while it runs; what it wrote first is the error.
    void standardErrorIsCappedWhileRunning()
    {
        QVERIFY(install(env, QStringLiteral("claude"),
                        "echo 'first words' >&2\n"
                        "head -c 3000000 /dev/zero | tr '\\0' 'e' >&2\n"
                        "touch \"$HOME/written\"\n"
                        "sleep 1000.96\n"));
        auto *run = EngineRun::once({QStringLiteral("claude"), QString(), QString(), QStringLiteral("p")});
        std::optional<EngineAnswer> got;
        connect(run, &EngineRun::finished, this, [&](const EngineAnswer &answer) { got = answer; });
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(env.home() + QStringLiteral("/written")), 20000);
        qint64 onDisk = 0;
        QDirIterator it(tmp(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext())
            onDisk += QFileInfo(it.next()).size();
        QVERIFY2(onDisk <= EngineRun::errorCap, QByteArray::number(onDisk));
        delete run;
        QVERIFY(!got);
        QTRY_VERIFY(processesWith("1000.96").isEmpty());
        QCOMPARE(leftovers(), QStringList());

        QVERIFY(install(env, QStringLiteral("claude"),
                        "echo 'first words' >&2\n"
                        "head -c 3000000 /dev/zero | tr '\\0' 'e' >&2\nexit 1\n"));
        const std::optional<EngineAnswer> answer = once(QStringLiteral("claude"), QString(), QString(),
                                                        QStringLiteral("p"));
        QVERIFY(answer);
        QVERIFY(answer->error.startsWith(QStringLiteral("first words\neee")));
        QCOMPARE(answer->error.size(), EngineRun::errorCap);
    }

    // Each tool's child gets its own configuration and sign-in variables, and no other tool's.
    void toolsGetTheirOwnVariables_data()
    {
        QTest::addColumn<QString>("engine");
        QTest::addColumn<QStringList>("own");
        QTest::addColumn<QStringList>("others");
        const QStringList claude{"ANTHROPIC_API_KEY", "CLAUDE_CONFIG_DIR"};
        const QStringList codex{"OPENAI_API_KEY", "CODEX_HOME"};
        const QStringList grok{"XAI_API_KEY", "GROK_API_KEY"};
        QTest::newRow("claude") << "claude" << claude << (codex + grok);
        QTest::newRow("codex") << "codex" << codex << (claude + grok);
        QTest::newRow("grok") << "grok" << grok << (claude + codex);
    }

    void toolsGetTheirOwnVariables()
    {
        QFETCH(QString, engine);
        QFETCH(QStringList, own);
        QFETCH(QStringList, others);
        const QStringList all = own + others;
        for (const QString &key : all)
            qputenv(key.toLatin1(), "value-of-" + key.toLatin1());
        QVERIFY(install(env, engine, "env > \"$HOME/rec/$tool/env\"\necho '{\"result\":\"ok\",\"is_error\":false}'\n"));
        const std::optional<EngineAnswer> answer = once(engine, QString(), QString(), QStringLiteral("p"));
        for (const QString &key : all)
            qunsetenv(key.toLatin1());
        QVERIFY(answer);
        const QList<QByteArray> seen = recorded(env, engine, QStringLiteral("env")).split('\n');
        for (const QString &key : own)
            QVERIFY2(seen.contains(key.toLatin1() + "=value-of-" + key.toLatin1()), qPrintable(key));
        for (const QString &key : others)
            for (const QByteArray &line : seen)
                QVERIFY2(!line.startsWith(key.toLatin1() + '='), qPrintable(key));
    }

    // ---- Session turns --------------------------------------------------------------------------

    void sessionArguments_data()
    {
        QTest::addColumn<QString>("permission");
        QTest::addColumn<bool>("resume");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QStringList>("args");
        const QString upper = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
        const QString lower = upper.toLower();
        QTest::newRow("edits, new") << "edits" << false << upper
                                    << QStringList{"-p",          "--output-format",   "json", "--permission-mode",
                                                   "acceptEdits", "--disallowedTools", "Bash", "--session-id",
                                                   upper};
        QTest::newRow("full, resumed, lower-case id")
            << "full" << true << lower
            << QStringList{"-p", "--output-format", "json", "--dangerously-skip-permissions", "--resume", lower};
    }

    void sessionArguments()
    {
        QFETCH(QString, permission);
        QFETCH(bool, resume);
        QFETCH(QString, id);
        QFETCH(QStringList, args);
        QVERIFY(install(env, QStringLiteral("claude"),
                        R"(echo '{"result":" done ","session_id":"s-1","num_turns":3,"is_error":false}')"));
        QVERIFY(QDir().mkpath(env.home() + QStringLiteral("/work/app")));
        const std::optional<EngineAnswer> answer = turn(QStringLiteral("~/work/app"), permission, id, resume,
                                                        QStringLiteral("fix it"));
        QVERIFY(answer);
        QCOMPARE(answer->error, QString());
        QCOMPARE(QJsonDocument::fromJson(answer->output.toUtf8()).object(),
                 QJsonObject({{"result", "done"}, {"session_id", "s-1"}, {"num_turns", 3}, {"is_error", false}}));
        QCOMPARE(recordedArgs(env, QStringLiteral("claude")), args);
        QCOMPARE(recorded(env, QStringLiteral("claude"), QStringLiteral("stdin")), QByteArray("fix it"));
        QCOMPARE(QString::fromUtf8(recorded(env, QStringLiteral("claude"), QStringLiteral("cwd"))).trimmed(),
                 QDir(env.home() + QStringLiteral("/work/app")).canonicalPath());
        QCOMPARE(leftovers(), QStringList());
    }

    // The checks before anything runs, in their order.
    void sessionRefusals_data()
    {
        QTest::addColumn<QString>("cwd");
        QTest::addColumn<QString>("permission");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("error");
        const QString id = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
        const QString outside = QStringLiteral(
            "Claude Code sessions run only in folders inside your home folder, and %1 isn't one.");
        const QString invalid = QStringLiteral("This Claude Code session's settings are invalid.");
        QTest::newRow("missing folder") << "~/nowhere"
                                        << "full"
                                        << "bad"
                                        << "~/nowhere isn't a folder on this computer.";
        QTest::newRow("a file") << "~/file.txt"
                                << "full" << id << "~/file.txt isn't a folder on this computer.";
        QTest::newRow("outside home, before the id") << "<tmp>"
                                                     << "full"
                                                     << "bad" << outside.arg("<tmp>");
        QTest::newRow("a link out of home") << "~/out"
                                            << "edits" << id << outside.arg("~/out");
        QTest::newRow("a dotted way out of home") << "~/../tmp"
                                                  << "edits" << id << outside.arg("~/../tmp");
        QTest::newRow("not a UUID") << "~"
                                    << "edits"
                                    << "{0f8fad5b-d9cb-469f-a165-70867728950e}" << invalid;
        QTest::newRow("an option for an id") << "~"
                                             << "edits"
                                             << "--help" << invalid;
        QTest::newRow("upper-case permission") << "~"
                                               << "FULL" << id << invalid;
        QTest::newRow("unknown permission") << "~"
                                            << "plan" << id << invalid;
    }

    void sessionRefusals()
    {
        QFETCH(QString, cwd);
        QFETCH(QString, permission);
        QFETCH(QString, id);
        QFETCH(QString, error);
        QVERIFY(install(env, QStringLiteral("claude")));
        QFile file(env.home() + QStringLiteral("/file.txt"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        QVERIFY(QFile::link(tmp(), env.home() + QStringLiteral("/out")));
        cwd.replace(QStringLiteral("<tmp>"), tmp());
        error.replace(QStringLiteral("<tmp>"), tmp());
        const std::optional<EngineAnswer> answer = turn(cwd, permission, id, false);
        QVERIFY(answer);
        QCOMPARE(answer->error, error);
        QCOMPARE(answer->output, QString());
        QCOMPARE(recorded(env, QStringLiteral("claude"), QStringLiteral("argv")), QByteArray());
        QCOMPARE(leftovers(), QStringList());
    }

    void sessionAnswers_data()
    {
        QTest::addColumn<QByteArray>("act");
        QTest::addColumn<QJsonObject>("reply"); // empty: no output
        QTest::addColumn<QString>("error");
        const QByteArray longResult =
            "printf '{\"result\":\"%s\",\"is_error\":%s}' \"$(head -c 40000 /dev/zero | tr '\\0' 'r')\" ";
        QTest::newRow("an error result")
            << QByteArray(R"(echo '{"result":"Limit reached","is_error":true,"num_turns":1.5}')")
            << QJsonObject{{"result", "Limit reached"}, {"session_id", ""}, {"num_turns", 0}, {"is_error", true}}
            << "Limit reached";
        QTest::newRow("no is_error")
            << QByteArray(R"(echo '{"session_id":7}'; echo 'bad state' >&2)")
            << QJsonObject{{"result", ""}, {"session_id", ""}, {"num_turns", 0}, {"is_error", true}} << "bad state";
        QTest::newRow("no JSON, stderr") << QByteArray("echo 'not json'; echo ' Please run /login ' >&2; exit 1")
                                         << QJsonObject() << "Please run /login";
        QTest::newRow("nothing at all") << QByteArray("exit 1") << QJsonObject() << "Claude Code exited with 1.";
        QTest::newRow("a crash") << QByteArray("kill -KILL $$") << QJsonObject()
                                 << "Claude Code was ended by signal 9.";
        QTest::newRow("a long result, ok")
            << longResult + "false"
            << QJsonObject{{"result", QString(30000, u'r')}, {"session_id", ""}, {"num_turns", 0}, {"is_error", false}}
            << "";
        QTest::newRow("a long result, error")
            << longResult + "true"
            << QJsonObject{{"result", QString(30000, u'r')}, {"session_id", ""}, {"num_turns", 0}, {"is_error", true}}
            << QString(40000, u'r');
    }

    void sessionAnswers()
    {
        QFETCH(QByteArray, act);
        QFETCH(QJsonObject, reply);
        QFETCH(QString, error);
        QVERIFY(install(env, QStringLiteral("claude"), act));
        const std::optional<EngineAnswer> answer = turn(QStringLiteral("~"), QStringLiteral("edits"),
                                                        QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"), false);
        QVERIFY(answer);
        QCOMPARE(answer->error, error);
        if (reply.isEmpty())
            QCOMPARE(answer->output, QString());
        else
            QCOMPARE(QJsonDocument::fromJson(answer->output.toUtf8()).object(), reply);
        QCOMPARE(leftovers(), QStringList());
    }

    void sessionTimeLimit()
    {
        timescale::setFactor(0.0002); // 360 ms
        QVERIFY(install(env, QStringLiteral("claude"), "sleep 1000.93\n"));
        const std::optional<EngineAnswer> answer = turn(QStringLiteral("~"), QStringLiteral("full"),
                                                        QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e"), true);
        QVERIFY(answer);
        QCOMPARE(answer->error, QStringLiteral("Claude Code took longer than 30 minutes."));
        QTRY_VERIFY(processesWith("1000.93").isEmpty());
        QCOMPARE(leftovers(), QStringList());
    }

    // Ending a run early (sign-out) ends its tool and removes its files.
    void deletingARunEndsIt()
    {
        QVERIFY(install(env, QStringLiteral("codex"), "sleep 1000.94\n"));
        auto *run = EngineRun::once({QStringLiteral("codex"), QString(), QString(), QStringLiteral("p")});
        QTRY_VERIFY(!processesWith("1000.94").isEmpty());
        delete run;
        QTRY_VERIFY(processesWith("1000.94").isEmpty());
        QCOMPARE(leftovers(), QStringList());
    }

    // A crash leaves a run's folder behind. The sweep takes only this user's own run folders (by
    // their name) older than the session limit, and follows no link: a link named like a run
    // folder stays, and so does what a link inside an old folder points to. The store sweeps once
    // it has started, not while it is made (the client's first window comes first).
    void leftoverRunFoldersGo()
    {
        const QString outside = env.root.filePath(QStringLiteral("outside"));
        QVERIFY(writeScript(outside + QStringLiteral("/keep.txt"), "kept\n"));
        const QString old = EngineRun::runFolderIn(tmp(), QStringLiteral("codex"));
        QVERIFY(writeScript(old + QStringLiteral("/out.txt"), "answer\n"));
        QVERIFY(writeScript(old + QStringLiteral("/a/b/c.txt"), "deep\n"));
        QVERIFY(QFile::link(outside, old + QStringLiteral("/a/escape")));
        QVERIFY(QFile::link(outside + QStringLiteral("/keep.txt"), old + QStringLiteral("/a/file-link")));
        const QString young = EngineRun::runFolderIn(tmp(), QStringLiteral("claude"));
        QVERIFY(QDir().mkdir(young));
        const QString link = EngineRun::runFolderIn(tmp(), QStringLiteral("grok"));
        QVERIFY(QFile::link(outside, link));
        const QString otherPrefix = tmp() + QStringLiteral("/other-") + QFileInfo(old).fileName();
        QVERIFY(QDir().mkdir(otherPrefix));
        const QString theirs = EngineRun::runFolderIn(tmp(), QStringLiteral("codex"));
        QVERIFY(QDir().mkdir(theirs));
        // Only root can give a folder away; elsewhere the row is this user's young folder again.
        const bool given = ::geteuid() == 0 && ::chown(QFile::encodeName(theirs).constData(), 65534, 65534) == 0;

        const auto age = [](const QString &path) {
            const qint64 then = QDateTime::currentSecsSinceEpoch() - 3600;
            const struct timespec times[2] = {{then, 0}, {then, 0}};
            return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, AT_SYMLINK_NOFOLLOW) == 0;
        };
        for (const QString &path : {old, link, otherPrefix})
            QVERIFY(age(path));
        if (given)
            QVERIFY(age(theirs));

        QCOMPARE(EngineRun::removeLeftovers(tmp(), EngineRun::sessionLimitMs), 1);
        QVERIFY(!QFileInfo::exists(old) && !QFileInfo(old).isSymLink());
        QVERIFY(QFileInfo(young).isDir());
        QVERIFY(QFileInfo(link).isSymLink());
        QVERIFY(QFileInfo(otherPrefix).isDir());
        QVERIFY(QFileInfo(theirs).isDir());
        QFile kept(outside + QStringLiteral("/keep.txt"));
        QVERIFY(kept.open(QIODevice::ReadOnly));
        QCOMPARE(kept.readAll(), QByteArray("kept\n"));

        const QString another = EngineRun::runFolderIn(tmp(), QStringLiteral("grok"));
        QVERIFY(writeScript(another + QStringLiteral("/out.txt"), "answer\n"));
        QVERIFY(age(another));
        timescale::setFactor(0.01);
        DeviceJobStore store(nullptr, nullptr, env.root.filePath(QStringLiteral("ledger")));
        QVERIFY(QFileInfo::exists(another));
        QTRY_VERIFY(!QFileInfo::exists(another));
        QVERIFY(QFileInfo(young).isDir());
    }
};

QTEST_GUILESS_MAIN(TestEngineRuns)
#include "tst_engineruns.moc"
