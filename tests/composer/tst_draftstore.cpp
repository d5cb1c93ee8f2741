// The session's unsent drafts: one per conversation, bounded to the most recently left ones, an
// empty draft forgotten; nothing kept across a sign-out the user chose, not even by a conversation
// that was still open when it came, while a forced one keeps them for the same user only.

#include "composer/draftstore.h"
#include "session/session.h"

#include <QTemporaryDir>
#include <QtTest>

class TestDraftStore : public QObject {
    Q_OBJECT
    QTemporaryDir home;

    static DraftStore::Draft text(const QString &t)
    {
        DraftStore::Draft d;
        d.text = t;
        return d;
    }
    static Me me(const QString &id)
    {
        Me m;
        m.user = Me::User{id, id + QStringLiteral("@x.test"), std::nullopt};
        return m;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    }

    void keepsTheMostRecentlyLeftConversations()
    {
        Session session(home.filePath(QStringLiteral("cookies-a")));
        DraftStore *drafts = DraftStore::of(&session);
        QCOMPARE(DraftStore::of(&session), drafts);
        const quint64 gen = drafts->generation();
        for (int i = 0; i < DraftStore::capacity; ++i)
            drafts->keep(DraftStore::botKey(QString::number(i)), text(QStringLiteral("draft %1").arg(i)), gen);
        // Bot 0 is left again, so bot 1 is now the one left longest ago.
        drafts->keep(DraftStore::botKey(QStringLiteral("0")), text(QStringLiteral("again")), gen);
        drafts->keep(DraftStore::roomKey(QStringLiteral("0")), text(QStringLiteral("room")), gen);
        QCOMPARE(drafts->size(), DraftStore::capacity);
        QCOMPARE(drafts->draft(DraftStore::botKey(QStringLiteral("1"))).text, QString());
        QCOMPARE(drafts->draft(DraftStore::botKey(QStringLiteral("0"))).text, QStringLiteral("again"));
        QCOMPARE(drafts->draft(DraftStore::botKey(QStringLiteral("2"))).text, QStringLiteral("draft 2"));
        // A bot and a room of the same id are two conversations.
        QCOMPARE(drafts->draft(DraftStore::roomKey(QStringLiteral("0"))).text, QStringLiteral("room"));
        // Leaving a conversation with nothing written forgets it.
        drafts->keep(DraftStore::botKey(QStringLiteral("0")), {}, gen);
        QCOMPARE(drafts->draft(DraftStore::botKey(QStringLiteral("0"))).text, QString());
        QCOMPARE(drafts->size(), DraftStore::capacity - 1);
    }

    // A sign-out the user chose forgets the drafts, and a conversation that took its draft before
    // it writes nothing after it. One the service forced keeps them, and what the conversations
    // open at the time still write, for the same user's next sign-in; another user gets none.
    void whoGetsTheDraftsBack_data()
    {
        QTest::addColumn<bool>("chosen");
        QTest::addColumn<QString>("next");
        QTest::addColumn<bool>("back");
        QTest::newRow("forced, the same user") << false << "u-a" << true;
        QTest::newRow("forced, nobody yet") << false << "" << true;
        QTest::newRow("forced, another user") << false << "u-b" << false;
        QTest::newRow("chosen, the same user") << true << "u-a" << false;
        QTest::newRow("chosen, another user") << true << "u-b" << false;
    }
    void whoGetsTheDraftsBack()
    {
        QFETCH(bool, chosen);
        QFETCH(QString, next);
        QFETCH(bool, back);
        Session session(home.filePath(QStringLiteral("cookies-") + QString::fromLatin1(QTest::currentDataTag())));
        session.account()->setMe(me(QStringLiteral("u-a")));
        DraftStore *drafts = DraftStore::of(&session);
        QCOMPARE(drafts->user(), std::optional<QString>(QStringLiteral("u-a")));
        const quint64 before = drafts->generation();
        drafts->keep(DraftStore::roomKey(QStringLiteral("r1")), text(QStringLiteral("kept")), before);
        if (chosen)
            emit session.account()->signingOut(); // as Account::signOut does before the service is told
        session.account()->resetLocal();
        // A conversation still open then leaves.
        drafts->keep(DraftStore::botKey(QStringLiteral("b1")), text(QStringLiteral("open")), before);
        if (!next.isEmpty())
            session.account()->setMe(me(next));
        QCOMPARE(drafts->draft(DraftStore::roomKey(QStringLiteral("r1"))).text,
                 back ? QStringLiteral("kept") : QString());
        QCOMPARE(drafts->draft(DraftStore::botKey(QStringLiteral("b1"))).text,
                 back ? QStringLiteral("open") : QString());
        QCOMPARE(drafts->size(), back ? 2 : 0);
        // Whoever signed in keeps drafts of their own from here on.
        drafts->keep(DraftStore::roomKey(QStringLiteral("r1")), text(QStringLiteral("new")), drafts->generation());
        QCOMPARE(drafts->draft(DraftStore::roomKey(QStringLiteral("r1"))).text, QStringLiteral("new"));
        if (!next.isEmpty())
            QCOMPARE(drafts->user(), std::optional<QString>(next));
    }
};

QTEST_MAIN(TestDraftStore)
#include "tst_draftstore.moc"
