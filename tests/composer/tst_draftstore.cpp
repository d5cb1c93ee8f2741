// The session's unsent drafts: one per conversation, bounded to the most recently left ones, an
// empty draft forgotten, and nothing kept across a sign-out, not even by a conversation that was
// still open when it came.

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

    void aSignOutForgetsEverything()
    {
        Session session(home.filePath(QStringLiteral("cookies-b")));
        DraftStore *drafts = DraftStore::of(&session);
        const quint64 before = drafts->generation();
        drafts->keep(DraftStore::roomKey(QStringLiteral("r1")), text(QStringLiteral("kept")), before);
        session.account()->resetLocal();
        QCOMPARE(drafts->size(), 0);
        // A conversation that took its draft before the sign-out writes nothing after it.
        drafts->keep(DraftStore::roomKey(QStringLiteral("r1")), text(QStringLiteral("late")), before);
        QCOMPARE(drafts->size(), 0);
        drafts->keep(DraftStore::roomKey(QStringLiteral("r1")), text(QStringLiteral("new")), drafts->generation());
        QCOMPARE(drafts->draft(DraftStore::roomKey(QStringLiteral("r1"))).text, QStringLiteral("new"));
    }
};

QTEST_MAIN(TestDraftStore)
#include "tst_draftstore.moc"
