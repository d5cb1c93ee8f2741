// Reading a demo room while others write, as a user meets it: scrolled back into older messages,
// a teammate's message and a bot's streaming reply leave the reader where they are, and the
// user's own message brings the list to its end; a window made smaller keeps the newest message
// above the composer; a send refused while the user wrote on stays beside the new draft. Keeps
// screenshots of the room read while a teammate writes and of the refused send.

#include "client/origin.h"
#include "composer/maccomposer.h"
#include "conversation/messagelist.h"
#include "conversation/pendingsend.h"
#include "platform/timescale.h"
#include "rooms/macroomlayout.h"
#include "rooms/macroomview.h"
#include "session/session.h"
#include "standin/demo.h"
#include "standin/demorooms.h"
#include "standin/standin.h"
#include "support/signedinfixture.h"
#include "support/testsupport.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString room = QStringLiteral("r-launch");
const std::string channel = "room:r-launch";

std::string dump(const QJsonObject &o)
{
    return QJsonDocument(o).toJson(QJsonDocument::Compact).toStdString();
}

QJsonObject teammate(const QString &id, const QString &text)
{
    return {{"id", id},        {"role", "user"},        {"user_id", "u-sam"}, {"speaker", "Sam Lee"},
            {"content", text}, {"status", "completed"}, {"kind", "text"}};
}

QJsonObject botReply(const QString &id, const QString &text, const QString &status)
{
    return {{"id", id},        {"role", "assistant"}, {"bot_id", "b-atlas"}, {"speaker", "Atlas"},
            {"content", text}, {"status", status},    {"kind", "text"}};
}

} // namespace

class TestRoomReading : public QObject {
    Q_OBJECT
    standin::Server server;
    QTemporaryDir home;
    Session *session = nullptr;
    MacRoomView *view = nullptr;

    MacRoomLayout *layout() const { return view->roomLayout(); }
    MessageList *list() const { return view->roomLayout()->list(); }
    RoomConversation *conversation() const { return view->conversation(); }

    void openRoom(QSize size)
    {
        view = new MacRoomView(session, room, nullptr);
        view->resize(size);
        view->show();
        QTRY_VERIFY_WITH_TIMEOUT(conversation()->room() && !conversation()->messages().isEmpty()
                                     && server.openStreams(channel) == 1,
                                 15000);
        view->flushScreen();
        list()->flush();
    }
    bool shows(const QString &id) const
    {
        for (int i = 0; i < list()->rowCount(); ++i)
            if (list()->rowAt(i).id == id)
                return true;
        return false;
    }
    // The newest row, in the layout's coordinates (the list fills the layout).
    QRect lastRow() const
    {
        return list()->rowRect(list()->rowAt(list()->rowCount() - 1).id).translated(0, -list()->scrollValue());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        QVERIFY(testsupport::isolateWithStandIn(home, server));
        timescale::setFactor(0.001);
        standin::installDemo(server);
        standin::installDemoRooms(server);
        QLocale::setDefault(QLocale(QStringLiteral("en_US")));
    }

    void init()
    {
        Theme::applyAppearance(QStringLiteral("light"));
        session = new Session(home.filePath(QStringLiteral("cookies")));
        testsupport::SignedInFixture::giveDemoCookie(session);
        Me me;
        me.user = Me::User{QStringLiteral("u-demo"), QString::fromLatin1(standin::demo::email),
                           QStringLiteral("Dana Demo")};
        session->account()->setMe(me);
    }

    void cleanup()
    {
        delete view;
        view = nullptr;
        delete session;
        session = nullptr;
    }

    void othersWritingLeaveTheReaderInPlace()
    {
        openRoom({1000, 760});
        QVERIFY(list()->atBottom());
        QTRY_VERIFY_WITH_TIMEOUT(list()->animateInserts(), 15000);
        // Back in the older messages, away from the top so that no older page loads.
        list()->setScrollValue(list()->verticalScrollBar()->maximum() / 2);
        list()->flush();
        // The row in the middle of the view is what the user reads.
        QString readKey;
        const int middle = list()->scrollValue() + list()->viewport()->height() / 2;
        for (int i = 0; i < list()->rowCount() && readKey.isEmpty(); ++i)
            if (list()->rowRect(list()->rowAt(i).id).bottom() >= middle)
                readKey = list()->rowAt(i).id;
        const auto onScreen = [&] { return list()->rowRect(readKey).top() - list()->scrollValue(); };
        const int reading = onScreen();

        // A teammate writes, and a bot starts answering them.
        server.pushEvent(channel, "message.new", dump(teammate("sam-1", "Quick one: is the press kit final?")));
        server.pushEvent(channel, "message.new", dump(botReply("atlas-1", "", "processing")));
        server.pushEvent(channel, "text.delta",
                         R"({"message_id":"atlas-1","text":"The press kit is final; the embargo lifts"})");
        QTRY_VERIFY_WITH_TIMEOUT(conversation()->messages().last().content.startsWith(QLatin1String("The press kit")),
                                 15000);
        view->flushScreen();
        list()->flush();
        QVERIFY(shows(QStringLiteral("sam-1")) && shows(QStringLiteral("atlas-1")));
        QVERIFY(!list()->isScrollAnimating());
        QCOMPARE(onScreen(), reading);
        QCOMPARE(layout()->typingLabel()->text(), QStringLiteral("Atlas is typing\u2026"));
        {
            QCursor::setPos(view->mapToGlobal(QPoint(view->width() + 400, view->height() + 400)));
            const QImage image = view->grab().toImage();
            QVERIFY(!image.isNull());
            const QString path = QDir(testsupport::artifactsDir()).filePath(QStringLiteral("room-reading-older.png"));
            QVERIFY2(image.save(path), qPrintable(path));
        }

        // The user's own message takes them to the end.
        MacComposer *composer = layout()->composer();
        composer->field()->setFocus();
        QTest::keyClicks(composer->field(), QStringLiteral("Yes, final."));
        QTest::keyClick(composer->field(), Qt::Key_Return);
        view->flushScreen();
        QTRY_VERIFY_WITH_TIMEOUT(list()->atBottom() && !list()->isScrollAnimating(), 15000);
        bool sent = false;
        for (int i = std::max(0, list()->rowCount() - 2); i < list()->rowCount(); ++i)
            sent = sent || list()->rowAt(i).content == QStringLiteral("Yes, final.");
        QVERIFY(sent);
    }

    void aSmallerWindowKeepsTheNewestMessageAboveTheComposer()
    {
        openRoom({1000, 760});
        QVERIFY(list()->atBottom());
        view->resize(800, 600);
        view->flushScreen();
        list()->flush();
        const QRect last = lastRow();
        const int composerTop = layout()->bottomBar()->geometry().top();
        QVERIFY2(last.bottom() < composerTop,
                 qPrintable(QStringLiteral("the newest message ends at %1, the composer starts at %2")
                                .arg(last.bottom())
                                .arg(composerTop)));
        QVERIFY(last.top() >= 0);
    }

    void aFailedSendStaysBesideANewDraft()
    {
        server.on("POST", "/api/rooms/r-launch/messages", standin::Reply::error(403, "This room is read-only."));
        openRoom({1000, 760});
        MacComposer *composer = layout()->composer();
        composer->field()->setFocus();
        QTest::keyClicks(composer->field(), QStringLiteral("Posting the status note now."));
        QTest::keyClick(composer->field(), Qt::Key_Return);
        // Typed before the answer can come back.
        QTest::keyClicks(composer->field(), QStringLiteral("And the press kit"));
        // The failed row, not the composer's error, which the next page the room loads clears.
        QTRY_VERIFY_WITH_TIMEOUT(conversation()->outgoing().size() == 1
                                     && isFailedSend(conversation()->outgoing().first().message),
                                 15000);
        view->flushScreen();
        list()->flush();
        QCOMPARE(conversation()->draft(), QStringLiteral("And the press kit"));
        const Message failed = list()->rowAt(list()->rowCount() - 1);
        QCOMPARE(failed.content, QStringLiteral("Posting the status note now."));
        QVERIFY(list()->findChild<QAbstractButton *>(QStringLiteral("putBack")));
        QVERIFY(list()->findChild<QAbstractButton *>(QStringLiteral("dismiss")));
        QTRY_VERIFY_WITH_TIMEOUT(list()->atBottom() && !list()->isScrollAnimating(), 15000);
        QCursor::setPos(view->mapToGlobal(QPoint(view->width() + 400, view->height() + 400)));
        const QImage image = view->grab().toImage();
        const QString path = QDir(testsupport::artifactsDir()).filePath(QStringLiteral("room-failed-send.png"));
        QVERIFY2(image.save(path), qPrintable(path));
        list()->findChild<QAbstractButton *>(QStringLiteral("dismiss"))->click();
        QVERIFY(conversation()->outgoing().isEmpty());
        standin::installDemoRooms(server);
    }
};

QTEST_MAIN(TestRoomReading)
#include "tst_roomreading.moc"
