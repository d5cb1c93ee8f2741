// The inbox against the stand-in's demo organisation, as `script/run` uses it: a little after the
// first load of the needs a new tool approval arrives on the board and is announced, and
// approving it from the notification removes it from the inbox; every need the badge counts is
// listed in the inbox, before and after deciding one of each kind.

#include "inbox/inboxbutton.h"
#include "inbox/inboxstore.h"
#include "inbox/needdecision.h"

#include "client/origin.h"
#include "platform/notificationsfake.h"
#include "platform/timescale.h"
#include "session/directory.h"
#include "session/session.h"
#include "standin/demo.h"
#include "standin/standin.h"
#include "support/signedinfixture.h"
#include "support/testsupport.h"
#include "ui/motion.h"

#include <QDir>
#include <QPainter>
#include <QHBoxLayout>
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
        timescale::setFactor(0.01);
        standin::demo::laterApprovalMs = 300;
        standin::installDemo(server);
    }

    void newApprovalIsAnnouncedAndApproved()
    {
        Session session(home.filePath(QStringLiteral("cookies")));
        testsupport::SignedInFixture::giveDemoCookie(&session);
        QCoro::waitFor(session.account()->boot());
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

        session.account()->resetLocal();
        QTRY_VERIFY(ended);
    }

    // The inbox list against the badge, as a new user sees them.
    void listAgainstBadgeLooks()
    {
        Motion::instance()->setReduceMotion(true);
        Session session(home.filePath(QStringLiteral("cookies")));
        testsupport::SignedInFixture::giveDemoCookie(&session);
        QCoro::waitFor(session.account()->boot());
        QCoro::waitFor(session.directory()->loadBots());
        QCoro::waitFor(session.loadNeeds());
        QWidget footer;
        auto *row = new QHBoxLayout(&footer);
        auto *button = new InboxButton(&footer);
        row->addWidget(button);
        row->addStretch(1);
        footer.setGeometry(100, 500, 200, 60);
        footer.show();
        button->setSession(&session);
        button->setCount(session.needsCount());
        button->setOpen(true);
        QVERIFY(button->popover());
        QCoreApplication::processEvents();
        QCOMPARE(qint64(button->rows().size()), button->count());

        const QImage list = button->popover()->grab().toImage();
        const QImage badge = footer.grab().toImage();
        QImage both(list.width() + badge.width() + 24, std::max(list.height(), badge.height()) + 24,
                    QImage::Format_ARGB32);
        both.fill(Qt::white);
        QPainter p(&both);
        p.drawImage(12, 12, list);
        p.drawImage(list.width() + 12, 12 + list.height() - badge.height(), badge);
        p.end();
        QVERIFY(both.save(QDir(testsupport::artifactsDir()).filePath(QStringLiteral("inbox-list-badge.png"))));
        button->setOpen(false);
        Motion::instance()->setReduceMotion(false);
    }

    // What the badge counts, the inbox lists: each kind of need the demo holds, before and after
    // one of that kind is decided.
    void listAgreesWithBadge_data()
    {
        QTest::addColumn<int>("kind"); // NeedDecision::Kind
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("rowKind");
        QTest::newRow("tool approval") << int(NeedDecision::Kind::toolApproval) << "approval-1"
                                       << "Approval";
        QTest::newRow("access request") << int(NeedDecision::Kind::accessRequest) << "access-1"
                                        << "Approval";
        QTest::newRow("question") << int(NeedDecision::Kind::answer) << "question-1"
                                  << "Question";
    }

    void listAgreesWithBadge()
    {
        QFETCH(int, kind);
        QFETCH(QString, id);
        QFETCH(QString, rowKind);
        Session session(home.filePath(QStringLiteral("cookies")));
        testsupport::SignedInFixture::giveDemoCookie(&session);
        QCoro::waitFor(session.account()->boot());
        QCoro::waitFor(session.directory()->loadBots());
        QCoro::waitFor(session.loadNeeds());
        QVERIFY(session.needs().loaded);

        const auto ofKind = [](const QList<InboxButton::Row> &rows, const QString &k) {
            return std::count_if(rows.begin(), rows.end(), [&](const InboxButton::Row &r) { return r.kind == k; });
        };
        const QList<InboxButton::Row> before = InboxButton::rows(session.needs(), session.directory()->bots());
        QVERIFY(session.needsCount() > 0);
        QCOMPARE(qint64(before.size()), session.needsCount());
        // The access request is among them, by its bot and connector.
        if (kind == int(NeedDecision::Kind::accessRequest))
            QVERIFY(std::any_of(before.begin(), before.end(), [](const InboxButton::Row &r) {
                return r.name == u"Ledger" && r.summary == u"Wants to use Bank feed";
            }));

        NeedDecision decision{NeedDecision::Kind(kind), id, {}};
        if (decision.kind == NeedDecision::Kind::toolApproval)
            decision.value = QStringLiteral("allow");
        else if (decision.kind == NeedDecision::Kind::accessRequest)
            decision.value = QStringLiteral("approve");
        else
            decision.value = QStringLiteral("Q3 only");
        QVERIFY(!QCoro::waitFor(decideNeed(&session, decision)));
        const QList<InboxButton::Row> after = InboxButton::rows(session.needs(), session.directory()->bots());
        QCOMPARE(qint64(after.size()), session.needsCount());
        QCOMPARE(after.size(), before.size() - 1);
        QCOMPARE(ofKind(after, rowKind), ofKind(before, rowKind) - 1);
    }
};

QTEST_MAIN(TestInboxDemo)
#include "tst_inboxdemo.moc"
