// A question on screen goes with the client that asked it: a client that quits with a notification
// that waits on the user closes it at the daemon, and the close leaves before the process does,
// while a notification that asks nothing stays for the desktop to expire. The client is this
// binary run again as a small program ("--quit-helper"), against a fake daemon here.

#include "platform/notifications.h"

#include "support/fakenotificationdaemon.h"

#include <QDBusConnection>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include <unistd.h>

namespace {

// Posts a question (persistent, with actions) and a note titled "question-<tag>" and
// "note-<tag>", and quits as soon as the daemon has named both. The process ends right after the
// notifications have had their say on the way out, as the quickest of exits would.
int runQuitHelper(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QString tag = QString::fromLocal8Bit(argv[2]);
    auto *notes = new FreedesktopNotifications(QDBusConnection::sessionBus(), &app);
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { ::_exit(0); });
    notes->setCategory({QStringLiteral("ASK"),
                        {{QStringLiteral("yes"), QStringLiteral("Yes"), false},
                         {QStringLiteral("no"), QStringLiteral("No"), true}}},
                       &app, [](const NotificationResponse &) {});
    NotificationRequest question;
    question.identifier = QStringLiteral("question");
    question.title = QStringLiteral("question-") + tag;
    question.category = QStringLiteral("ASK");
    question.persistent = true;
    NotificationRequest note;
    note.identifier = QStringLiteral("note");
    note.title = QStringLiteral("note-") + tag;
    notes->post(question);
    notes->post(note);
    QTimer named;
    named.setInterval(5);
    QObject::connect(&named, &QTimer::timeout, &app, [notes] {
        if (notes->daemonId(QStringLiteral("question")) != 0 && notes->daemonId(QStringLiteral("note")) != 0)
            QCoreApplication::exit(0);
    });
    named.start();
    return app.exec();
}

} // namespace

class TestNotificationsQuit : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus");
    }

    void quitClosesQuestions()
    {
        FakeNotificationDaemon daemon(QStringLiteral("notifications-quit-daemon"));
        if (!daemon.isRunning())
            QSKIP("a notification daemon already runs on this bus");
        // A call still queued for the bus when the process ends is lost only now and then: each
        // round is another chance to lose one.
        constexpr int rounds = 5;
        for (int round = 0; round < rounds; ++round) {
            const QString tag = QStringLiteral("%1-%2").arg(QCoreApplication::applicationPid()).arg(round);
            QProcess helper;
            helper.setProcessChannelMode(QProcess::ForwardedChannels);
            helper.setProgram(QCoreApplication::applicationFilePath());
            helper.setArguments({QStringLiteral("--quit-helper"), tag});
            helper.start();
            QTRY_VERIFY_WITH_TIMEOUT(helper.state() == QProcess::NotRunning, 30000);
            QCOMPARE(helper.exitStatus(), QProcess::NormalExit);
            QCOMPARE(helper.exitCode(), 0);
            // Other programs on this bus may post to this daemon too: only the helper's calls count.
            const auto idOf = [&](const QString &title) {
                for (qsizetype i = 0; i < daemon.calls.size(); ++i)
                    if (daemon.calls.at(i).summary == title)
                        return daemon.ids.at(i);
                return 0u;
            };
            const uint question = idOf(QStringLiteral("question-") + tag);
            const uint note = idOf(QStringLiteral("note-") + tag);
            QVERIFY(question != 0 && note != 0);
            QTRY_VERIFY2(daemon.closed.contains(question), qPrintable(QStringLiteral("round %1").arg(round)));
            QVERIFY(!daemon.closed.contains(note));
        }
    }
};

int main(int argc, char **argv)
{
    if (argc >= 3 && qstrcmp(argv[1], "--quit-helper") == 0)
        return runQuitHelper(argc, argv);
    QCoreApplication app(argc, argv);
    TestNotificationsQuit test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_notificationsquit.moc"
