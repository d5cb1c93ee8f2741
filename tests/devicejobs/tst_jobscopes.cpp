// A job's scope as the user manager is asked for it: a unit name that no job id can bend, and the
// calls' arguments. (The scopes themselves, with a user manager, are in tst_jobtrees.)

#include "devicejobs/jobscope.h"

#include <QDBusMetaType>
#include <QRegularExpression>
#include <QtTest>

namespace {

// The message's signature as its arguments go on the wire (every type of them registered).
QString wireSignature(const QDBusMessage &message)
{
    QString signature;
    for (const QVariant &value : message.arguments())
        signature += QString::fromLatin1(QDBusMetaType::typeToSignature(value.metaType()));
    return signature;
}

} // namespace

class TestJobScopes : public QObject {
    Q_OBJECT

private slots:
    void unitNameKeepsOnlyPlainCharacters_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("name");
        QTest::newRow("plain") << "job_42"
                               << "vantrel-job-job_42-0000002a.scope";
        QTest::newRow("a uuid") << "3f2a-b1"
                                << "vantrel-job-3f2a_b1-0000002a.scope";
        QTest::newRow("a path") << "../../x.service"
                                << "vantrel-job-______x_service-0000002a.scope";
        QTest::newRow("spaces and controls") << "a b\n\t$(rm)"
                                             << "vantrel-job-a_b____rm_-0000002a.scope";
        QTest::newRow("not ascii") << QStringLiteral("d\u00e9j\u00e0 \U0001F600")
                                   << "vantrel-job-d_j____-0000002a.scope";
        QTest::newRow("empty") << ""
                               << "vantrel-job-run-0000002a.scope";
        QTest::newRow("long") << QString(300, QLatin1Char('a'))
                              << "vantrel-job-" + QString(64, QLatin1Char('a')) + "-0000002a.scope";
    }

    void unitNameKeepsOnlyPlainCharacters()
    {
        QFETCH(QString, id);
        QFETCH(QString, name);
        QCOMPARE(jobscope::unitName(id, 42), name);
        static const QRegularExpression valid(QStringLiteral("^vantrel-job-[A-Za-z0-9_]{1,64}-[0-9a-f]{8}\\.scope$"));
        QVERIFY(valid.match(jobscope::unitName(id, 0xdeadbeef)).hasMatch());
    }

    // StartTransientUnit(name, mode, properties, aux) with the leader as the scope's one pid.
    void startAsksForAScopeOfTheLeader()
    {
        const QString unit = jobscope::unitName(QStringLiteral("j"), 7);
        const QDBusMessage message = jobscope::startMessage(unit, 4242, 50);
        QCOMPARE(message.service(), QStringLiteral("org.freedesktop.systemd1"));
        QCOMPARE(message.path(), QStringLiteral("/org/freedesktop/systemd1"));
        QCOMPARE(message.interface(), QStringLiteral("org.freedesktop.systemd1.Manager"));
        QCOMPARE(message.member(), QStringLiteral("StartTransientUnit"));
        QVERIFY(!message.autoStartService());
        QCOMPARE(wireSignature(message), QStringLiteral("ssa(sv)a(sa(sv))"));
        const QList<QVariant> args = message.arguments();
        QCOMPARE(args.size(), 4);
        QCOMPARE(args.at(0).toString(), unit);
        QCOMPARE(args.at(1).toString(), QStringLiteral("fail"));
        QMap<QString, QVariant> properties;
        for (const jobscope::Property &p : args.at(2).value<QList<jobscope::Property>>())
            properties.insert(p.name, p.value.variant());
        QCOMPARE(properties.value(QStringLiteral("PIDs")).value<QList<uint>>(), QList<uint>{4242});
        QCOMPARE(properties.value(QStringLiteral("TimeoutStopUSec")).value<quint64>(), quint64(50'000));
        QCOMPARE(properties.value(QStringLiteral("CollectMode")).toString(), QStringLiteral("inactive-or-failed"));
    }

    void stopStopsTheUnit()
    {
        const QDBusMessage message = jobscope::stopMessage(QStringLiteral("vantrel-job-j-00000007.scope"));
        QCOMPARE(message.member(), QStringLiteral("StopUnit"));
        QCOMPARE(message.interface(), QStringLiteral("org.freedesktop.systemd1.Manager"));
        QCOMPARE(wireSignature(message), QStringLiteral("ss"));
        QCOMPARE(message.arguments().at(0).toString(), QStringLiteral("vantrel-job-j-00000007.scope"));
        QCOMPARE(message.arguments().at(1).toString(), QStringLiteral("replace"));
    }
};

QTEST_GUILESS_MAIN(TestJobScopes)
#include "tst_jobscopes.moc"
