// Finding the coding-agent tools, telling whether they are ready, and the helpers children and
// result posts share. The tools are fakes in a private HOME and on a test PATH; the login shell
// is the real zsh.

#include "devicejobs/engines.h"

#include "jobfixture.h"

#include <QFileInfo>
#include <QtTest>

using namespace jobfixture;

namespace {
// Tools that a machine-wide folder provides would win over the fakes.
bool systemHasTool(const QString &name)
{
    return QFileInfo::exists(QStringLiteral("/opt/homebrew/bin/") + name)
           || QFileInfo::exists(QStringLiteral("/usr/local/bin/") + name);
}

const EngineLimits quick{2000, 2000, 20};
} // namespace

class TestEngines : public QObject {
    Q_OBJECT
    Environment env;

private slots:
    void initTestCase()
    {
        QVERIFY(env.root.isValid());
        QVERIFY(QFileInfo(QString::fromLatin1(loginShell)).isExecutable());
    }

    void init() { env.reset(); }

    // The usual folders in their order, then the login shell's PATH.
    void findEngineLooksInOrder_data()
    {
        QTest::addColumn<QStringList>("installed"); // relative to HOME, or "PATH" for the test PATH
        QTest::addColumn<QString>("expected");      // relative to HOME, "PATH", or empty for none
        QTest::newRow("local bin first") << QStringList{".claude/bin/claude", ".claude/local/claude",
                                                        ".local/bin/claude", "PATH"}
                                         << ".local/bin/claude";
        QTest::newRow("own local folder next")
            << QStringList{".claude/bin/claude", ".claude/local/claude", "PATH"} << ".claude/local/claude";
        QTest::newRow("own bin folder next") << QStringList{".claude/bin/claude", "PATH"} << ".claude/bin/claude";
        QTest::newRow("the login shell last") << QStringList{"PATH"} << "PATH";
        QTest::newRow("nowhere") << QStringList{} << "";
    }

    void findEngineLooksInOrder()
    {
        QFETCH(QStringList, installed);
        QFETCH(QString, expected);
        if (systemHasTool(QStringLiteral("claude")))
            QSKIP("a machine-wide claude is installed");
        const auto where = [&](const QString &place) {
            return place == u"PATH" ? env.bin() + QStringLiteral("/claude") : env.home() + u'/' + place;
        };
        for (const QString &place : installed)
            QVERIFY(writeScript(where(place), "#!/bin/sh\nexit 0\n"));
        const std::optional<QString> found = findEngine(QStringLiteral("claude"), quick);
        if (expected.isEmpty())
            QCOMPARE(found, std::nullopt);
        else
            QCOMPARE(found, std::optional<QString>(where(expected)));
    }

    // A file that is not executable is not a tool.
    void findEngineSkipsPlainFiles()
    {
        if (systemHasTool(QStringLiteral("grok")))
            QSKIP("a machine-wide grok is installed");
        QVERIFY(writeScript(env.home() + QStringLiteral("/.local/bin/grok"), "#!/bin/sh\n"));
        QFile(env.home() + QStringLiteral("/.local/bin/grok")).setPermissions(QFile::ReadOwner | QFile::WriteOwner);
        QCOMPARE(findEngine(QStringLiteral("grok"), quick), std::nullopt);
    }

    // What the login shell describes without a path (a function, an alias) is no tool.
    void findEngineWantsAPath()
    {
        if (systemHasTool(QStringLiteral("codex")) || systemHasTool(QStringLiteral("grok")))
            QSKIP("a machine-wide tool is installed");
        QVERIFY(writeScript(env.home() + QStringLiteral("/.zprofile"), "codex() { :; }\nalias grok=ls\n"));
        QCOMPARE(findEngine(QStringLiteral("codex"), quick), std::nullopt);
        QCOMPARE(findEngine(QStringLiteral("grok"), quick), std::nullopt);
    }

    // Only plain lower-case names are looked up: nothing in a name reaches the shell as code.
    void findEngineRefusesShellCharacters_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("command separator") << "ls;touch MARK";
        QTest::newRow("substitution") << "$(touch MARK)";
        QTest::newRow("backquotes") << "`touch MARK`";
        QTest::newRow("and") << "ls&&touch MARK";
        QTest::newRow("space") << "ls touch";
        QTest::newRow("new line") << "ls\ntouch MARK";
        QTest::newRow("path") << "../bin/ls";
        QTest::newRow("upper case") << "LS";
        QTest::newRow("empty") << "";
    }

    void findEngineRefusesShellCharacters()
    {
        QFETCH(QString, name);
        const QString mark = env.home() + QStringLiteral("/MARK");
        name.replace(QStringLiteral("MARK"), mark);
        QCOMPARE(findEngine(name, quick), std::nullopt);
        QVERIFY(!QFileInfo::exists(mark));
        // The same lookup finds a plain name, so the refusal is the name's.
        QCOMPARE(findEngine(QStringLiteral("ls"), quick), std::optional<QString>(QStringLiteral("/usr/bin/ls")));
    }

    // A login shell that hangs (and ignores SIGTERM) is given up on, and nothing of it stays.
    void findEngineLookupHasATimeLimit()
    {
        QVERIFY(writeScript(env.home() + QStringLiteral("/.zprofile"), "trap '' TERM\nsleep 29.7313\n"));
        QCOMPARE(findEngine(QStringLiteral("codex"), EngineLimits{200, 200, 20}), std::nullopt);
        QTRY_VERIFY(processesWith("29.7313").isEmpty());
    }

    // The look-up has one deadline in all: a profile that hangs without printing a word is given up
    // on when the limit has passed once, not twice. The profile would leave a mark at one and a
    // half limits.
    void findEngineLookupHasOneDeadline()
    {
        const QString mark = env.home() + QStringLiteral("/late");
        QVERIFY(
            writeScript(env.home() + QStringLiteral("/.zprofile"), "sleep 3; touch \"$HOME/late\"; sleep 29.7315\n"));
        QCOMPARE(findEngine(QStringLiteral("codex"), EngineLimits{2000, 2000, 20}), std::nullopt);
        QVERIFY(!QFileInfo::exists(mark));
        QTRY_VERIFY(processesWith("29.7315").isEmpty());
    }

    void engineReady_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("script"); // the fake tool
        QTest::addColumn<QString>("setup");     // "auth" (grok's credentials file), "key" (empty XAI_API_KEY)
        QTest::addColumn<bool>("ready");
        const QByteArray codexWants = "#!/bin/sh\n[ \"$1 $2\" = 'login status' ] || exit 2\n";
        QTest::newRow("codex signed in") << "codex" << (codexWants + "exit 0\n") << "" << true;
        QTest::newRow("codex signed out") << "codex" << (codexWants + "exit 1\n") << "" << false;
        QTest::newRow("codex killed") << "codex" << (codexWants + "kill -9 $$\n") << "" << false;
        QTest::newRow("codex hangs") << "codex" << (codexWants + "trap '' TERM\nsleep 29.7314\n") << "" << false;
        QTest::newRow("grok with credentials") << "grok" << QByteArray("#!/bin/sh\nexit 1\n") << "auth" << true;
        QTest::newRow("grok with an empty key") << "grok" << QByteArray("#!/bin/sh\nexit 1\n") << "key" << true;
        QTest::newRow("grok with neither") << "grok" << QByteArray("#!/bin/sh\nexit 0\n") << "" << false;
        QTest::newRow("claude is not asked") << "claude" << QByteArray("#!/bin/sh\nexit 1\n") << "" << true;
    }

    void engineReady()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, script);
        QFETCH(QString, setup);
        QFETCH(bool, ready);
        const QString path = env.bin() + u'/' + name;
        QVERIFY(writeScript(path, script));
        if (setup == u"auth")
            QVERIFY(writeScript(env.home() + QStringLiteral("/.grok/auth.json"), "{}"));
        if (setup == u"key")
            qputenv("XAI_API_KEY", "");
        QCOMPARE(::engineReady(name, path, EngineLimits{300, 300, 20}), ready);
        QTRY_VERIFY(processesWith("29.7314").isEmpty());
    }

    void installedEnginesKeepsTheOrder()
    {
        if (systemHasTool(QStringLiteral("claude")) || systemHasTool(QStringLiteral("codex"))
            || systemHasTool(QStringLiteral("grok")))
            QSKIP("a machine-wide tool is installed");
        QCOMPARE(installedEngines(quick), QStringList());
        QVERIFY(writeScript(env.bin() + QStringLiteral("/grok"), "#!/bin/sh\n"));
        QVERIFY(writeScript(env.home() + QStringLiteral("/.grok/auth.json"), "{}"));
        QVERIFY(writeScript(env.home() + QStringLiteral("/.local/bin/codex"), "#!/bin/sh\nexit 0\n"));
        QVERIFY(writeScript(env.bin() + QStringLiteral("/claude"), "#!/bin/sh\n"));
        QCOMPARE(installedEngines(quick), (QStringList{"claude", "codex", "grok"}));
    }

    // Children see the allow-listed variables only; the coding-agent ones a PATH led by the tool
    // folders, and each tool its own variables, never another's.
    void environments()
    {
        QProcessEnvironment from;
        for (const char *key : {"HOME", "USER", "LOGNAME", "SHELL", "LANG", "LC_ALL", "LC_TIME", "TERM", "TMPDIR"})
            from.insert(QString::fromLatin1(key), QStringLiteral("v-") + QString::fromLatin1(key));
        from.insert(QStringLiteral("PATH"), QStringLiteral("/x/bin:/usr/bin"));
        for (const char *key :
             {"DBUS_SESSION_BUS_ADDRESS", "GITHUB_TOKEN", "XAI_API_KEY", "LD_PRELOAD", "SSH_AUTH_SOCK", "XLC_ALL"})
            from.insert(QString::fromLatin1(key), QStringLiteral("secret"));

        const QProcessEnvironment allowed = allowedEnvironment(from);
        QStringList keys = allowed.keys();
        keys.sort();
        QCOMPARE(keys, (QStringList{"HOME", "LANG", "LC_ALL", "LC_TIME", "LOGNAME", "PATH", "SHELL", "TERM", "TMPDIR",
                                    "USER"}));
        QCOMPARE(allowed.value(QStringLiteral("PATH")), QStringLiteral("/x/bin:/usr/bin"));

        for (const QString &engine : engineNames()) {
            const QProcessEnvironment child = childEnvironment(engine, from);
            QCOMPARE(child.value(QStringLiteral("PATH")), QStringLiteral("/opt/homebrew/bin:/usr/local/bin:")
                                                              + env.home()
                                                              + QStringLiteral("/.local/bin:/x/bin:/usr/bin"));
            QVERIFY(!child.contains(QStringLiteral("GITHUB_TOKEN")));
            QVERIFY(!child.contains(QStringLiteral("DBUS_SESSION_BUS_ADDRESS")));
            QVERIFY(!child.contains(QStringLiteral("LD_PRELOAD")));
        }

        from.remove(QStringLiteral("PATH"));
        QVERIFY(childEnvironment(QStringLiteral("claude"), from)
                    .value(QStringLiteral("PATH"))
                    .endsWith(QStringLiteral(".local/bin:/usr/bin:/bin")));
    }

    // Every tool's variables, set at once: each reaches its own tool's child only, and no shell job.
    void engineVariablesStayWithTheirTool_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("owner");
        QTest::newRow("Anthropic key") << "ANTHROPIC_API_KEY"
                                       << "claude";
        QTest::newRow("Claude config folder") << "CLAUDE_CONFIG_DIR"
                                              << "claude";
        QTest::newRow("Bedrock switch") << "CLAUDE_CODE_USE_BEDROCK"
                                        << "claude";
        QTest::newRow("AWS secret") << "AWS_SECRET_ACCESS_KEY"
                                    << "claude";
        QTest::newRow("OpenAI key") << "OPENAI_API_KEY"
                                    << "codex";
        QTest::newRow("Codex home") << "CODEX_HOME"
                                    << "codex";
        QTest::newRow("xAI key") << "XAI_API_KEY"
                                 << "grok";
        QTest::newRow("Grok key") << "GROK_API_KEY"
                                  << "grok";
    }

    void engineVariablesStayWithTheirTool()
    {
        QFETCH(QString, key);
        QFETCH(QString, owner);
        QProcessEnvironment from;
        for (const QString &engine : engineNames())
            for (const QString &name : engineVariables(engine))
                from.insert(name, engine + u'-' + name);
        QVERIFY(from.contains(key));
        for (const QString &engine : engineNames())
            QCOMPARE(childEnvironment(engine, from).value(key), engine == owner ? owner + u'-' + key : QString());
        QVERIFY(!allowedEnvironment(from).contains(key));
        QVERIFY(!childEnvironment(QStringLiteral("sh"), from).contains(key));
    }

    void tomlEscaped_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("escaped");
        QTest::newRow("quote and line feed") << QStringLiteral("a\"b\nc") << QStringLiteral("a\\\"b\\nc");
        QTest::newRow("tab, return, backslash") << QStringLiteral("\t\r\\") << QStringLiteral("\\t\\r\\\\");
        QTest::newRow("other controls") << QStringLiteral("\x01\x1f\x7f") << QStringLiteral("\\u0001\\u001F\\u007F");
        QTest::newRow("accents and emoji stay") << QStringLiteral("é😀") << QStringLiteral("é😀");
    }

    void tomlEscaped()
    {
        QFETCH(QString, text);
        QFETCH(QString, escaped);
        QCOMPARE(::tomlEscaped(text), escaped);
    }

    void truncatedUTF8_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("limit");
        QTest::addColumn<QString>("cut");
        QTest::newRow("short enough") << QStringLiteral("abc") << 5 << QStringLiteral("abc");
        QTest::newRow("exactly the limit") << QStringLiteral("abc") << 3 << QStringLiteral("abc");
        QTest::newRow("inside a two-byte letter") << QStringLiteral("aé") << 2 << QStringLiteral("a");
        QTest::newRow("inside a combining accent") << QStringLiteral("ae\u0301x") << 3 << QStringLiteral("a");
        QTest::newRow("after the accent") << QStringLiteral("ae\u0301x") << 4 << QStringLiteral("ae\u0301");
        QTest::newRow("inside a surrogate pair") << QStringLiteral("a😀") << 4 << QStringLiteral("a");
        QTest::newRow("inside a skin tone") << QStringLiteral("a👍🏽b") << 6 << QStringLiteral("a");
        QTest::newRow("nothing fits") << QStringLiteral("é") << 1 << QString();
        QTest::newRow("zero") << QStringLiteral("abc") << 0 << QString();
    }

    void truncatedUTF8()
    {
        QFETCH(QString, text);
        QFETCH(int, limit);
        QFETCH(QString, cut);
        QCOMPARE(::truncatedUTF8(text, limit), cut);
    }

    // The result cap on long texts: as many whole characters as fit.
    void truncatedUTF8AtTheResultCap()
    {
        QCOMPARE(::truncatedUTF8(QString(40'000, QChar(0xE9)), 65'536).toUtf8().size(), 65'536);
        QCOMPARE(::truncatedUTF8(QString(40'000, QChar(0x20AC)), 65'536).toUtf8().size(), 65'535);
    }
};

QTEST_GUILESS_MAIN(TestEngines)
#include "tst_engines.moc"
