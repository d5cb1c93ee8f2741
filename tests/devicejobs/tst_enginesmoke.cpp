// With a real coding-agent tool installed: an engine job run with a scratch HOME and no
// credentials comes back as the job's error (the tool's own "not signed in" failure), not as an
// answer. Skipped where no tool is installed.

#include "devicejobs/devicejobstore.h"
#include "platform/timescale.h"

#include "jobfixture.h"

#include <QStandardPaths>
#include <QtTest>

using namespace jobfixture;

class TestEngineSmoke : public QObject {
    Q_OBJECT
    Stores s;
    QByteArray m_path;
    QStringList m_tools;

private slots:
    void initTestCase()
    {
        m_path = qgetenv("PATH");
        for (const char *tool : {"claude", "codex", "grok"})
            if (!QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                m_tools << QLatin1String(tool);
        if (m_tools.isEmpty())
            QSKIP("no coding-agent tool is installed");
        QVERIFY(s.setUp());
    }

    void init()
    {
        timescale::setFactor(1.0);
        s.init();
        // The tool and what it runs on stay reachable; its credentials do not.
        qputenv("PATH", s.env.bin().toUtf8() + ':' + m_path);
        for (const char *key : {"XAI_API_KEY", "ANTHROPIC_API_KEY", "OPENAI_API_KEY", "CODEX_HOME"})
            qunsetenv(key);
        s.policy(QStringLiteral("always"));
    }

    void cleanup() { s.cleanup(); }

    void notSignedIn()
    {
        int n = 0;
        for (const QString &tool : std::as_const(m_tools)) {
            const QString id = QStringLiteral("smoke%1").arg(++n);
            const QJsonObject payload{{"engine", tool}, {"prompt", "Say hi."}, {"model", ""}, {"system", ""}};
            s.store->receive(jobEvent({{"id", id},
                                       {"kind", "chat"},
                                       {"status", "pending"},
                                       {"command", ""},
                                       {"user_id", "u1"},
                                       {"payload", payload}}));
            QTRY_COMPARE_WITH_TIMEOUT(s.count("POST", "/api/device-jobs/" + id.toStdString() + "/result"), 1, 150'000);
            const QJsonObject result = s.result(id);
            qInfo().noquote() << tool << "said:" << result.value("stderr").toString().left(300);
            QCOMPARE(result.value("exit_code"), QJsonValue(1));
            QCOMPARE(result.value("stdout").toString(), QString());
            QVERIFY(!result.value("stderr").toString().isEmpty());
        }
    }
};

QTEST_GUILESS_MAIN(TestEngineSmoke)
#include "tst_enginesmoke.moc"
