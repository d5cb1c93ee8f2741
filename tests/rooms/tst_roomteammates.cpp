// A room where teammates write as well as the user and a bot: only the user's own rows (stored
// with the user's id, or still being sent) take the user's side and fill; a teammate's rows are
// drawn as theirs, under one sender line per run naming them. Keeps screenshots, light and dark.

#include "roomfixture.h"

#include "composer/maccomposer.h"
#include "conversation/messagelist.h"
#include "rooms/macroomlayout.h"
#include "rooms/macroomview.h"
#include "rooms/roomoutbox.h"
#include "rooms/roomrules.h"
#include "support/testsupport.h"
#include "ui/theme.h"

using namespace roomfixture;

namespace {

QJsonObject teammateMsg(const QString &id, const QString &user, const QString &content,
                        const std::optional<QString> &speaker = std::nullopt)
{
    QJsonObject m{{"id", id},           {"role", "user"},        {"user_id", user},
                  {"content", content}, {"status", "completed"}, {"kind", "text"}};
    if (speaker)
        m.insert("speaker", *speaker);
    return m;
}

} // namespace

class TestRoomTeammates : public QObject {
    Q_OBJECT
    Service svc;
    Session *session = nullptr;
    MacRoomView *view = nullptr;

    MessageList *list() const { return view->roomLayout()->list(); }

    // Drawn on the trailing side: the bubble's fill sits against the column's trailing edge.
    bool trailing(const QString &key) const
    {
        MacBubble *b = list()->bubble(key);
        return b && b->body() && b->body()->geometry().center().x() > b->width() / 2;
    }
    QString drawnSenderOf(const QString &key) const
    {
        view->flushScreen();
        list()->flush();
        return senderOf(key);
    }
    QString senderOf(const QString &key) const
    {
        QWidget *line = list()->rowHeader(key);
        return line ? line->accessibleName() : QString();
    }

private slots:
    void initTestCase() { QVERIFY(svc.start()); }

    void init()
    {
        Theme::applyAppearance(QStringLiteral("light"));
        svc.script();
        // The user (u1), Sam twice in a row, Ria (named by the team list), someone unknown, a bot.
        svc.server.on("GET", "/api/rooms/r1/messages",
                      pageReply(QJsonArray{
                          userMsg("m1", "Morning. Where are we with the launch?"),
                          teammateMsg("t1", "u2", "Copy is done.", QStringLiteral("Sam Lee")),
                          teammateMsg("t2", "u2", "Screens go out tonight.", QStringLiteral("Sam Lee")),
                          teammateMsg("t3", "u3", "I'll review them first thing."),
                          botMsg("a1", "I can draft the announcement."),
                          teammateMsg("t4", "u9", "Count me in."),
                          userMsg("m2", "Thanks all."),
                      }));
        svc.server.on("GET", "/api/team",
                      SReply::json(dump(QJsonArray{QJsonObject{{"id", "u1"}, {"name", "Ada"}},
                                                   QJsonObject{{"id", "u2"}, {"name", "Sam Lee"}},
                                                   QJsonObject{{"id", "u3"}, {"name", "Ria Patel"}}})));
        session = svc.newSession();
    }

    void cleanup()
    {
        delete view;
        view = nullptr;
        delete session;
        session = nullptr;
        Theme::applyAppearance(QStringLiteral("light"));
    }

    void onlyTheUsersRowsAreDrawnAsTheirs()
    {
        view = new MacRoomView(session, QStringLiteral("r1"), nullptr);
        view->resize(900, 900);
        view->show();
        QTRY_VERIFY_WITH_TIMEOUT(view->conversation()->messages().size() == 7, 15000);
        // Ria's row names no speaker: her name comes with the team list.
        QTRY_COMPARE_WITH_TIMEOUT(drawnSenderOf(QStringLiteral("t3")), QStringLiteral("Ria Patel"), 15000);

        for (const QString &key : {QStringLiteral("m1"), QStringLiteral("m2")}) {
            QVERIFY2(list()->bubble(key)->isUser(), qPrintable(key));
            QVERIFY2(trailing(key), qPrintable(key));
            QVERIFY2(!list()->rowHeader(key), qPrintable(key));
        }
        for (const QString &key : {QStringLiteral("t1"), QStringLiteral("t2"), QStringLiteral("t3"),
                                   QStringLiteral("t4"), QStringLiteral("a1")}) {
            QVERIFY2(!list()->bubble(key)->isUser(), qPrintable(key));
            QVERIFY2(!trailing(key), qPrintable(key));
        }
        // One line over Sam's run, named by the speaker; Ria by the team list; an unknown person
        // as "Teammate".
        QCOMPARE(senderOf(QStringLiteral("t1")), QStringLiteral("Sam Lee"));
        QVERIFY(!list()->rowHeader(QStringLiteral("t2")));
        QCOMPARE(senderOf(QStringLiteral("t3")), QStringLiteral("Ria Patel"));
        QCOMPARE(senderOf(QStringLiteral("t4")), QStringLiteral("Teammate"));
        QCOMPARE(senderOf(QStringLiteral("a1")), QStringLiteral("Atlas"));
        QCOMPARE(list()->bubble(QStringLiteral("t1"))->accessibleName(), QStringLiteral("Sam Lee"));
        // A teammate's fill is the others' fill, not the user's.
        QCOMPARE(list()->bubble(QStringLiteral("t1"))->fill(), list()->bubble(QStringLiteral("a1"))->fill());
        QVERIFY(list()->bubble(QStringLiteral("t1"))->fill() != list()->bubble(QStringLiteral("m1"))->fill());

        // The user's send is theirs while it is under way, too.
        auto gate = closedGate();
        svc.server.on("POST", "/api/rooms/r1/messages", heldBy(gate, SReply::error(500, "held")));
        view->roomLayout()->composer()->setDraft(QStringLiteral("On my way"));
        view->conversation()->setDraft(QStringLiteral("On my way"));
        view->conversation()->send();
        view->flushScreen();
        list()->flush();
        const Message pending = view->conversation()->rows().last();
        QVERIFY(pending.id.startsWith(QStringLiteral("pending-")));
        QVERIFY(list()->bubble(pending.id)->isUser());
        QVERIFY(!list()->rowHeader(pending.id));
        gate->open();
        QTRY_VERIFY_WITH_TIMEOUT(RoomOutbox::of(session)->postsRunning() == 0, 15000);

        view->conversation()->dismissFailed(pending.id);
        view->conversation()->setDraft(QString());
        view->conversation()->setError(std::nullopt);
        view->flushScreen();
        list()->scrollToKey(QStringLiteral("t1"), MessageList::Edge::top, false);
        list()->flush();
        for (const QString &theme : {QStringLiteral("light"), QStringLiteral("dark")}) {
            Theme::applyAppearance(theme);
            view->flushScreen();
            list()->flush();
            QCoreApplication::processEvents();
            const QImage image = view->grab().toImage();
            const QString path =
                QDir(testsupport::artifactsDir()).filePath(QStringLiteral("room-teammate-%1.png").arg(theme));
            QVERIFY2(image.save(path), qPrintable(path));
        }
    }

    void aRunOfOneTeammateHasOneSenderLine()
    {
        const auto msg = [](const QString &id, const QString &user, const QString &kind = QStringLiteral("text")) {
            Message m;
            m.id = id;
            m.role = QStringLiteral("user");
            m.userId = user;
            m.kind = kind;
            m.status = QStringLiteral("completed");
            return m;
        };
        Message pending = msg(QStringLiteral("pending-1"), QString());
        pending.userId.reset();
        pending.status = QStringLiteral("sending");
        const QList<Message> rows{msg("m1", "u1"), msg("t1", "u2"), msg("t2", "u2"), msg("t3", "u3"),
                                  msg("m2", "u1"), pending,         msg("t4", "u3")};
        QList<bool> lines;
        for (qsizetype i = 0; i < rows.size(); ++i)
            lines << roomrules::hasSenderLine(rows, i, QStringLiteral("u1"));
        QCOMPARE(lines, (QList<bool>{false, true, false, true, false, false, true}));
    }
};

QTEST_MAIN(TestRoomTeammates)
#include "tst_roomteammates.moc"
