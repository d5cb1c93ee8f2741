// The inbox against the stand-in's demo organisation, as `script/run` uses it: a little after the
// first load of the needs a new tool approval arrives on the board and is announced, and
// approving it from the notification removes it from the inbox.

#include "inbox/inboxstore.h"

#include "client/origin.h"
#include "platform/cookiejar.h"
#include "platform/notificationsfake.h"
#include "session/session.h"
#include "standin/demo.h"
#include "standin/standin.h"
#include "support/testsupport.h"

#include <QNetworkCookie>
#include <QTemporaryDir>
#include <QtTest>

#include <QCoroTask>

class TestInboxDemo : public QObject {
    Q_OBJECT
    standin::Server server;
    QTemporaryDir home;

    static bool waiting(const Session &session, const QString &id)
    {
        const QList<JSON> &approvals = session.needs().approvals;
        return std::any_of(approvals.begin(), approvals.end(), [&](const JSON &a) { return a.itemID() == id; });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        QVERIFY(testsupport::isolateWithStandIn(home, server));
        Session::timeScale = 0.01;
        standin::demo::laterApprovalMs = 300;
        standin::installDemo(server);
    }

    void newApprovalIsAnnouncedAndApproved()
    {
        Session session(home.filePath(QStringLiteral("cookies")));
        session.cookieJar()->setCookiesFromUrl({QNetworkCookie(standin::demo::cookieName, "demo-test")}, serviceOrigin());
        QCoro::waitFor(session.boot());
        QCOMPARE(session.phase(), Session::Phase::ready);
        FakeNotifications notes;
        InboxStore store(&session);
        store.setNotifications(&notes);
        bool ended = false;
        QCoro::connect(store.start(), this, [&ended] { ended = true; });

        // The first look announces nothing of what was there.
        QTRY_VERIFY(store.seen());
        QVERIFY(notes.posts().isEmpty());
        const QString later = QString::fromLatin1(standin::demo::laterApproval);
        QTRY_VERIFY_WITH_TIMEOUT(waiting(session, later), 10000);
        QTRY_COMPARE(notes.shownIdentifiers(), QStringList{"inbox-" + later});
        const NotificationRequest shown = *notes.shown("inbox-" + later);
        QCOMPARE(shown.title, QStringLiteral("Atlas"));
        QCOMPARE(shown.body, QStringLiteral("Wants to use calendar.create_event"));
        QCOMPARE(shown.category, QStringLiteral("INBOX_TOOL"));

        QVERIFY(notes.answer("inbox-" + later, QStringLiteral("INBOX_APPROVE")));
        QTRY_VERIFY(!waiting(session, later));
        QCOMPARE(server.requests("POST", "/api/tool-approvals/approval-2/decide").size(), size_t(1));
        QVERIFY(waiting(session, QStringLiteral("approval-1")));

        session.resetLocal();
        QTRY_VERIFY(ended);
    }
};

QTEST_MAIN(TestInboxDemo)
#include "tst_inboxdemo.moc"
