// The end of the message list, shared by chats and rooms: a viewport that shrinks keeps the
// newest row in view above the bar, and a new user message moves a reader who has scrolled back:
// in a room only the signed-in user's own, never a teammate's; in a bot chat a teammate's too.

#include "support/chatmessages.h"

#include "conversation/messagelist.h"
#include "ui/motion.h"
#include "ui/theme.h"

#include <QScrollBar>
#include <QtTest>

namespace {

using chatmessages::msg;

QList<Message> many(int n)
{
    QList<Message> out;
    for (int i = 0; i < n; ++i)
        out.append(msg(QStringLiteral("m%1").arg(i), QStringLiteral("Message number %1 with a little text.").arg(i)));
    return out;
}

Message fromUser(const QString &id, const QString &userId)
{
    Message m = msg(id, QStringLiteral("Written by ") + userId, QStringLiteral("user"));
    m.userId = userId;
    return m;
}

} // namespace

class TestChatListBottom : public QObject {
    Q_OBJECT
    std::unique_ptr<MessageList> list;
    static constexpr int bottomInset = 120;

    void open(const QList<Message> &rows, QSize size = {1000, 760})
    {
        list = std::make_unique<MessageList>(nullptr);
        list->resize(size);
        list->setInsets(50, bottomInset);
        list->setMyID(QStringLiteral("u-me"));
        list->show();
        list->setRows(rows);
        list->flush();
    }
    // Where the last row is drawn, in the viewport.
    QRect lastRowOnScreen() const
    {
        const QRect r = list->rowRect(list->rowAt(list->rowCount() - 1).id);
        return r.translated(0, -list->scrollValue());
    }

private slots:
    void initTestCase() { Theme::applyAppearance(QStringLiteral("light")); }
    void cleanup() { list.reset(); }

    void shrinkingKeepsTheEndInView_data()
    {
        QTest::addColumn<QSize>("from");
        QTest::addColumn<QSize>("to");
        QTest::newRow("to 800x600") << QSize(1000, 760) << QSize(800, 600);
        QTest::newRow("shorter only") << QSize(1000, 760) << QSize(1000, 420);
        QTest::newRow("in two steps") << QSize(1000, 900) << QSize(900, 700);
    }
    void shrinkingKeepsTheEndInView()
    {
        QFETCH(QSize, from);
        QFETCH(QSize, to);
        Motion::instance()->setReduceMotion(true);
        open(many(60), from);
        QVERIFY(list->atBottom());
        if (QTest::currentDataTag() == QByteArray("in two steps"))
            list->resize((from + to) / 2);
        list->resize(to);
        list->flush();
        const QRect last = lastRowOnScreen();
        const int barTop = list->viewport()->height() - bottomInset;
        QVERIFY2(last.bottom() < barTop,
                 qPrintable(
                     QStringLiteral("last row ends at %1, the bar starts at %2").arg(last.bottom()).arg(barTop)));
        QVERIFY(last.top() >= 0);
        QVERIFY(list->atBottom());
    }

    // In a room only the user's own new message moves a reader who scrolled back; in a bot chat
    // a teammate's message in a shared thread does too, as any user message does there.
    void whoseMessageMovesAReader_data()
    {
        QTest::addColumn<bool>("room");
        QTest::addColumn<bool>("reduceMotion");
        QTest::newRow("room, animated") << true << false;
        QTest::newRow("room, reduce motion") << true << true;
        QTest::newRow("bot chat, animated") << false << false;
        QTest::newRow("bot chat, reduce motion") << false << true;
    }
    void whoseMessageMovesAReader()
    {
        QFETCH(bool, room);
        QFETCH(bool, reduceMotion);
        Motion::instance()->setReduceMotion(reduceMotion);
        QList<Message> rows = many(60);
        open(rows);
        list->setOwnByUserId(room);
        QTRY_VERIFY(list->animateInserts());
        list->setScrollValue(list->verticalScrollBar()->maximum() / 2);
        const int reading = list->scrollValue();

        // A teammate writes: in a room the reader stays where they are, in a bot chat they go to it.
        rows.append(fromUser(QStringLiteral("t1"), QStringLiteral("u-sam")));
        list->setRows(rows);
        list->flush();
        if (!room) {
            QTRY_VERIFY(list->atBottom() && !list->isScrollAnimating());
            QVERIFY(lastRowOnScreen().bottom() < list->viewport()->height() - bottomInset);
            return;
        }
        QVERIFY(!list->isScrollAnimating());
        QCOMPARE(list->scrollValue(), reading);

        // The user's own message brings them to the end.
        rows.append(fromUser(QStringLiteral("o1"), QStringLiteral("u-me")));
        list->setRows(rows);
        QTRY_VERIFY(list->atBottom() && !list->isScrollAnimating());
        QVERIFY(lastRowOnScreen().bottom() < list->viewport()->height() - bottomInset);
    }
};

QTEST_MAIN(TestChatListBottom)
#include "tst_chatlistbottom.moc"
