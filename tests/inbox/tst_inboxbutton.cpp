#include "inbox/inboxbutton.h"
#include "session/directory.h"
#include "session/session.h"
#include "support/testsupport.h"
#include "ui/motion.h"
#include "ui/ticker.h"

#include <QAccessible>
#include <QDir>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScrollArea>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

JSON parse(const char *text)
{
    return JSON::parse(QByteArray(text)).value_or(JSON());
}

QList<JSON> parseList(const char *text)
{
    QList<JSON> out;
    for (const QJsonValue &v : parse(text).toArray())
        out << JSON(v);
    return out;
}

Bot bot(const QString &id, const QString &name)
{
    Bot b;
    b.id = id;
    b.name = name;
    return b;
}

QString describe(const std::optional<InboxTarget> &target)
{
    if (!target)
        return QStringLiteral("-");
    return (target->isRoom() ? QStringLiteral("room:") : QStringLiteral("bot:")) + target->id;
}

QString describe(const InboxButton::Row &row)
{
    return row.kind + QLatin1Char('|') + row.name + QLatin1Char('|') + row.summary;
}

// An optional text in a table: "-" stands for none.
std::optional<QString> optionalText(const QString &text)
{
    return text == QLatin1String("-") ? std::nullopt : std::optional<QString>(text);
}

} // namespace

class TestInboxButton : public QObject {
    Q_OBJECT
    QTemporaryDir home;
    Session *session = nullptr;
    double clock = 5000.0;

    // A shown footer-like host with one button in it.
    struct Host {
        std::unique_ptr<QWidget> window = std::make_unique<QWidget>();
        InboxButton *button = new InboxButton(window.get());
        Host()
        {
            auto *row = new QHBoxLayout(window.get());
            row->addWidget(button);
            row->addStretch(1);
            // Low on the screen, with room above for the popover.
            window->setGeometry(100, 400, 300, 80);
            window->show();
        }
    };

    void step(double seconds)
    {
        // Frames as the shared timer would deliver them, without waiting for it.
        const double end = clock + seconds;
        while (clock < end) {
            clock = std::min(end, clock + 1.0 / 60);
            Ticker::instance()->tick();
        }
    }

private slots:
    void initTestCase()
    {
        QVERIFY(home.isValid());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        session = new Session(home.filePath(QStringLiteral("cookies")));
        Ticker::instance()->setClock([this] { return clock; });
    }

    void cleanupTestCase()
    {
        Ticker::instance()->setClock({});
        delete session;
    }

    void init()
    {
        Motion::instance()->setReduceMotion(false);
        session->setNeeds({});
        session->directory()->setBots({});
    }

    // ---- Rows ----------------------------------------------------------------------------------

    void makeRow_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("summary"); // "-": none
        QTest::addColumn<QString>("speaker"); // "-": none
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("shownSummary");
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("thread"); // "-": none

        QTest::newRow("bot name first") << R"({"bot_id":"b1","bot_name":"Named","bot":{"name":"Object"}})"
                                        << "-"
                                        << "-"
                                        << "Named"
                                        << ""
                                        << "bot:b1"
                                        << "-";
        QTest::newRow("bot object's name") << R"({"bot":{"id":"b2","name":"Object"}})"
                                           << "-"
                                           << "-"
                                           << "Object"
                                           << ""
                                           << "bot:b2"
                                           << "-";
        QTest::newRow("known bot id") << R"({"bot_id":"b1"})"
                                      << "-"
                                      << "-"
                                      << "Bolt"
                                      << ""
                                      << "bot:b1"
                                      << "-";
        QTest::newRow("bot id from the bot object") << R"({"bot_id":7,"bot":{"id":"b1"}})"
                                                    << "-"
                                                    << "-"
                                                    << "Bolt"
                                                    << ""
                                                    << "bot:b1"
                                                    << "-";
        QTest::newRow("speaker over bot name") << R"({"bot_id":"b1","bot_name":"Named"})"
                                               << "-"
                                               << "Grace"
                                               << "Grace"
                                               << ""
                                               << "bot:b1"
                                               << "-";
        QTest::newRow("empty speaker still names") << R"({"bot_name":"Named"})"
                                                   << "-"
                                                   << ""
                                                   << ""
                                                   << ""
                                                   << "-"
                                                   << "-";
        QTest::newRow("room wins over bot") << R"({"bot_id":"b1","room_id":"r1","thread_id":"t1"})"
                                            << "-"
                                            << "-"
                                            << "Bolt"
                                            << ""
                                            << "room:r1"
                                            << "t1";
        QTest::newRow("room object") << R"({"room":{"id":"r2","name":"Ops"}})"
                                     << "-"
                                     << "-"
                                     << "Ops"
                                     << ""
                                     << "room:r2"
                                     << "-";
        QTest::newRow("unknown bot, room name") << R"({"bot_id":"zz","room":{"name":"Ops"}})"
                                                << "-"
                                                << "-"
                                                << "Ops"
                                                << ""
                                                << "bot:zz"
                                                << "-";
        QTest::newRow("missing everything") << R"({})"
                                            << "-"
                                            << "-"
                                            << "A bot"
                                            << ""
                                            << "-"
                                            << "-";
        QTest::newRow("not an object") << R"(["bot_id","b1"])"
                                       << "Hello"
                                       << "-"
                                       << "A bot"
                                       << "Hello"
                                       << "-"
                                       << "-";
        QTest::newRow("names of another type") << R"({"bot_name":3,"bot":{"name":false},"room":{"name":null}})"
                                               << "-"
                                               << "-"
                                               << "A bot"
                                               << ""
                                               << "-"
                                               << "-";
        QTest::newRow("thread object") << R"({"bot_id":"b1","thread":{"id":"t9"}})"
                                       << "-"
                                       << "-"
                                       << "Bolt"
                                       << ""
                                       << "bot:b1"
                                       << "t9";
        QTest::newRow("thread id of another type") << R"({"bot_id":"b1","thread_id":12})"
                                                   << "-"
                                                   << "-"
                                                   << "Bolt"
                                                   << ""
                                                   << "bot:b1"
                                                   << "-";
        QTest::newRow("markdown and white space") << R"({})"
                                                  << "**Deploy**  the\n\n`app`\t now\n"
                                                  << "-"
                                                  << "A bot"
                                                  << "Deploy the app now"
                                                  << "-"
                                                  << "-";
        QTest::newRow("code fence lines dropped") << R"({})"
                                                  << "Run\n```sh\nrm -rf\n```"
                                                  << "-"
                                                  << "A bot"
                                                  << "Run rm -rf"
                                                  << "-"
                                                  << "-";
        QTest::newRow("only white space") << R"({})"
                                          << " \n\t "
                                          << "-"
                                          << "A bot"
                                          << ""
                                          << "-"
                                          << "-";
        QTest::newRow("no-break spaces") << R"({})" << QStringLiteral("a\u00A0\u00A0b") << "-"
                                         << "A bot"
                                         << "a b"
                                         << "-"
                                         << "-";
    }

    void makeRow()
    {
        QFETCH(QString, item);
        QFETCH(QString, summary);
        QFETCH(QString, speaker);
        QFETCH(QString, name);
        QFETCH(QString, shownSummary);
        QFETCH(QString, target);
        QFETCH(QString, thread);
        const QList<Bot> bots{bot("b1", "Bolt"), bot("b2", "Other")};
        const InboxButton::Row row = InboxButton::makeRow(parse(item.toUtf8().constData()), QStringLiteral("Question"),
                                                          optionalText(summary), optionalText(speaker), bots);
        QCOMPARE(row.kind, QStringLiteral("Question"));
        QCOMPARE(row.name, name);
        QCOMPARE(row.summary, shownSummary);
        QCOMPARE(describe(row.target), target);
        QCOMPARE(row.thread, optionalText(thread));
    }

    void rows_data()
    {
        QTest::addColumn<QString>("inbox");
        QTest::addColumn<QString>("approvals");
        QTest::addColumn<QString>("questions");
        QTest::addColumn<QString>("secrets");
        QTest::addColumn<QStringList>("rows");

        QTest::newRow("nothing") << "null"
                                 << "[]"
                                 << "[]"
                                 << "[]" << QStringList{};
        QTest::newRow("tool approvals")
            << "null"
            << R"([{"bot_name":"A","tool":"search"},{"bot_name":"B"},{"bot_name":"C","tool":{"n":1}}])"
            << "[]"
            << "[]"
            << QStringList{"Approval|A|Wants to use search", "Approval|B|Wants to use a tool",
                           "Approval|C|Wants to use a tool"};
        QTest::newRow("access requests")
            << R"({"approvals":[{"bot_name":"A","connector_name":"Drive","connector":{"name":"Obj"}},
                                {"bot_name":"B","connector":{"name":"Obj"}},
                                {"bot_name":"C","connector":"Mail"},
                                {"bot_name":"D","connector_name":1,"connector":[]},
                                {"bot_name":"E"}]})"
            << "[]"
            << "[]"
            << "[]"
            << QStringList{"Approval|A|Wants to use Drive", "Approval|B|Wants to use Obj",
                           "Approval|C|Wants to use Mail", "Approval|D|Wants to use a connector",
                           "Approval|E|Wants to use a connector"};
        QTest::newRow("inbox lists of another type")
            << R"({"approvals":{"bot_name":"A"},"questions":"x","mentions":{}})"
            << "[]"
            << "[]"
            << "[]" << QStringList{};
        QTest::newRow("questions")
            << R"({"questions":[{"bot_name":"C","content":"Ship it?"},{"bot_name":"D","content":["a","b"]},{"bot_name":"E"}]})"
            << "[]"
            << R"([{"bot_name":"A","question":"Which *one*?"},{"bot_name":"B","question":42}])"
            << "[]"
            << QStringList{"Question|A|Which one?", "Question|B|", "Question|C|Ship it?", "Question|D|a, b",
                           "Question|E|"};
        QTest::newRow("key requests") << "null"
                                      << "[]"
                                      << "[]"
                                      << R"([{"bot_name":"A","name":"API_TOKEN"},{"bot_name":"B"}])"
                                      << QStringList{"Secret|A|Needs a key: API_TOKEN", "Secret|B|Needs a key:"};
        QTest::newRow("mentions newest first, speaker over bot name")
            << R"({"mentions":[{"speaker":"Ada","bot_name":"Bolt","content":"look","created_at":"2024-01-01T00:00:00Z"}],
                  "thread_mentions":[{"bot_name":"Bolt","content":"newer","created_at":"2024-02-01T00:00:00Z"},
                                     {"speaker":"Old","content":"undated"}]})"
            << "[]"
            << "[]"
            << "[]" << QStringList{"Mention|Bolt|newer", "Mention|Ada|look", "Mention|Old|undated"};
        QTest::newRow("groups in order")
            << R"({"approvals":[{"bot_name":"2"}],"questions":[{"bot_name":"4"}],"mentions":[{"bot_name":"6"}]})"
            << R"([{"bot_name":"1","tool":"t"}])"
            << R"([{"bot_name":"3"}])"
            << R"([{"bot_name":"5","name":"K"}])"
            << QStringList{"Approval|1|Wants to use t",
                           "Approval|2|Wants to use a connector",
                           "Question|3|",
                           "Question|4|",
                           "Secret|5|Needs a key: K",
                           "Mention|6|"};
    }

    void rows()
    {
        QFETCH(QString, inbox);
        QFETCH(QString, approvals);
        QFETCH(QString, questions);
        QFETCH(QString, secrets);
        QFETCH(QStringList, rows);
        SessionNeeds needs;
        needs.inbox = parse(inbox.toUtf8().constData());
        needs.approvals = parseList(approvals.toUtf8().constData());
        needs.questions = parseList(questions.toUtf8().constData());
        needs.secrets = parseList(secrets.toUtf8().constData());
        needs.loaded = true;
        QStringList got;
        for (const InboxButton::Row &row : InboxButton::rows(needs, {}))
            got << describe(row);
        QCOMPARE(got, rows);

        // The button reads the same from its session.
        session->setNeeds(needs);
        InboxButton button;
        button.setSession(session);
        QCOMPARE(button.rows(), InboxButton::rows(needs, {}));
    }

    // ---- Badge -----------------------------------------------------------------------------------

    void badgeTexts_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("label");

        QTest::newRow("0") << qint64(0) << ""
                           << "";
        QTest::newRow("negative") << qint64(-4) << ""
                                  << "";
        QTest::newRow("1") << qint64(1) << "1"
                           << "1 need you";
        QTest::newRow("99") << qint64(99) << "99"
                            << "99 need you";
        QTest::newRow("100") << qint64(100) << "99+"
                             << "100 need you";
        QTest::newRow("1000") << qint64(1000) << "99+"
                              << "1000 need you";
    }

    void badgeTexts()
    {
        QFETCH(qint64, count);
        QFETCH(QString, text);
        QFETCH(QString, label);
        QCOMPARE(InboxBadge::text(count), text);
        QCOMPARE(InboxBadge::accessibleLabel(count), label);

        Host host;
        host.button->setCount(count);
        QCOMPARE(host.button->badge()->shownText(), text);
        QCOMPARE(host.button->isVisible(), count > 0);
        if (count > 0) {
            QCOMPARE(QAccessible::queryAccessibleInterface(host.button)->text(QAccessible::Name), label);
            QCOMPARE(host.button->toolTip(), QStringLiteral("Needs you"));
            const QRectF capsule = host.button->badge()->capsuleRect();
            QVERIFY(capsule.height() >= InboxBadge::minSide);
            QVERIFY(capsule.width() >= InboxBadge::minSide);
        }
        step(2);
        QVERIFY(!host.button->badge()->isAnimating());
    }

    void pulse_data()
    {
        QTest::addColumn<qint64>("from");
        QTest::addColumn<qint64>("to");
        QTest::addColumn<bool>("reduceMotion");
        QTest::addColumn<int>("pulses");

        QTest::newRow("0 to 2 fades in") << qint64(0) << qint64(2) << false << 0;
        QTest::newRow("2 to 3") << qint64(2) << qint64(3) << false << 1;
        QTest::newRow("99 to 150") << qint64(99) << qint64(150) << false << 1;
        QTest::newRow("3 to 1") << qint64(3) << qint64(1) << false << 0;
        QTest::newRow("1 to 0") << qint64(1) << qint64(0) << false << 0;
        QTest::newRow("2 to 3 under reduce motion") << qint64(2) << qint64(3) << true << 0;
    }

    void pulse()
    {
        QFETCH(qint64, from);
        QFETCH(qint64, to);
        QFETCH(bool, reduceMotion);
        QFETCH(int, pulses);
        QCOMPARE(InboxBadge::pulsesOn(from, to, reduceMotion), pulses > 0);

        Host host;
        InboxBadge *badge = host.button->badge();
        host.button->setCount(from);
        step(2);
        QVERIFY(!badge->isAnimating());
        Motion::instance()->setReduceMotion(reduceMotion);
        host.button->setCount(to);
        QCOMPARE(badge->pulses(), pulses);
        if (pulses > 0) {
            step(0.12);
            QVERIFY(badge->scale() > 1.2);
        }
        if (reduceMotion) {
            // Nothing moves: the change is there at once and no frame is asked for.
            QVERIFY(!badge->isAnimating());
            QCOMPARE(badge->scale(), 1.0);
        }
        step(2);
        QVERIFY(!badge->isAnimating());
        if (to > 0)
            QCOMPARE(badge->scale(), 1.0);
        QCOMPARE(host.button->isVisible(), to > 0);
    }

    // A pulse peaks at 1.25 after 0.12 s and is back at rest 0.18 s later, coming down all the
    // way without overshoot; nothing else moves the badge after that.
    void pulseTiming()
    {
        Host host;
        InboxBadge *badge = host.button->badge();
        host.button->setCount(2);
        step(2);
        host.button->setCount(3);
        QCOMPARE(badge->pulses(), 1);
        step(0.12);
        QVERIFY(qAbs(badge->scale() - InboxBadge::pulsePeak) < 0.01);
        double last = badge->scale();
        for (int i = 0; i < 9; ++i) { // the way back, frame by frame up to 0.15 s
            step(1.0 / 60);
            QVERIFY2(badge->scale() < last && badge->scale() > 1.0, qPrintable(QString::number(badge->scale())));
            last = badge->scale();
        }
        step(0.18 - 9.0 / 60 + 0.001);
        QCOMPARE(badge->scale(), 1.0);
    }

    void insertionAndRemoval()
    {
        Host host;
        InboxBadge *badge = host.button->badge();
        QVERIFY(!host.button->isVisible());
        QSignalSpy presence(badge, &InboxBadge::presenceChanged);

        host.button->setCount(2);
        QVERIFY(host.button->isVisible());
        QVERIFY(badge->isAnimating());
        QCOMPARE(badge->presence(), 0.0);
        QVERIFY(qFuzzyCompare(badge->scale(), InboxBadge::hiddenScale));
        step(0.1);
        QVERIFY(badge->presence() > 0 && badge->presence() < 1);
        step(2);
        QVERIFY(!badge->isAnimating());
        QCOMPARE(badge->presence(), 1.0);
        QCOMPARE(badge->scale(), 1.0);

        // Leaving: still drawn (with its last text) until it has faded, then the button goes.
        host.button->setCount(0);
        QVERIFY(host.button->isVisible());
        QCOMPARE(badge->shownText(), QStringLiteral("2"));
        step(0.1);
        QVERIFY(badge->presence() < 1 && badge->scale() < 1);
        step(2);
        QVERIFY(!badge->isAnimating());
        QVERIFY(!host.button->isVisible());
        QCOMPARE(badge->shownText(), QString());
        QCOMPARE(presence.size(), 2);

        // Under reduce motion nothing scales and the badge is there at once.
        Motion::instance()->setReduceMotion(true);
        host.button->setCount(5);
        QVERIFY(!badge->isAnimating());
        QCOMPARE(badge->presence(), 1.0);
        QCOMPARE(badge->scale(), 1.0);

        // Turning reduce motion on in mid-flight lands the change.
        Motion::instance()->setReduceMotion(false);
        host.button->setCount(7);
        QVERIFY(badge->isAnimating());
        Motion::instance()->setReduceMotion(true);
        QVERIFY(!badge->isAnimating());
        QCOMPARE(badge->scale(), 1.0);
    }

    void hiddenBadgeDoesNotAnimate()
    {
        QWidget footer; // never shown
        auto *button = new InboxButton(&footer);
        button->setCount(3);
        button->setCount(4);
        QCOMPARE(button->badge()->pulses(), 1);
        QVERIFY(!button->badge()->isAnimating());
        QCOMPARE(button->badge()->presence(), 1.0);
        QCOMPARE(button->badge()->shownText(), QStringLiteral("4"));
    }

    // ---- Choosing ------------------------------------------------------------------------------

    void choose_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QStringList>("calls");

        QTest::newRow("bot with thread") << R"({"bot_id":"b1","thread_id":"t1"})"
                                         << QStringList{"pending:t1", "select:bot:b1"};
        QTest::newRow("bot without thread clears the pending one")
            << R"({"bot_id":"b1"})" << QStringList{"pending:-", "select:bot:b1"};
        QTest::newRow("room leaves the pending thread")
            << R"({"bot_id":"b1","room_id":"r1","thread_id":"t1"})" << QStringList{"select:room:r1"};
        QTest::newRow("no target clears the selection") << R"({"thread_id":"t1"})" << QStringList{"select:-"};
    }

    void choose()
    {
        QFETCH(QString, item);
        QFETCH(QStringList, calls);
        Host host;
        host.button->setSession(session);
        host.button->setCount(1);
        QStringList got;
        bool openWhileNavigating = false;
        InboxButton *button = host.button;
        button->setNavigation({[&](const std::optional<QString> &thread) {
            openWhileNavigating |= button->isOpen();
            got << QStringLiteral("pending:") + thread.value_or(QStringLiteral("-"));
                               },
                               [&](const std::optional<InboxTarget> &target) {
            openWhileNavigating |= button->isOpen();
            got << QStringLiteral("select:") + describe(target);
        }});
        button->setOpen(true);
        QVERIFY(button->popover()->isVisible());
        button->choose(InboxButton::makeRow(parse(item.toUtf8().constData()), QStringLiteral("Approval"), std::nullopt,
                                            std::nullopt, {}));
        QCOMPARE(got, calls);
        QVERIFY(!openWhileNavigating);
        QVERIFY(!button->isOpen());
        QVERIFY(!button->popover()->isVisible());
    }

    // ---- Popover ---------------------------------------------------------------------------------

    void popoverOpensEmpty()
    {
        // The service's count may hold items the lists do not.
        Host host;
        InboxButton *button = host.button;
        button->setSession(session);
        button->setCount(3);
        step(2);
        QSignalSpy open(button, &InboxButton::openChanged);
        QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
        QVERIFY(button->isOpen());
        InboxPopover *popover = button->popover();
        QVERIFY(popover && popover->isVisible());
        QCOMPARE(popover->width(), InboxPopover::popoverWidth);
        QCOMPARE(popover->header()->accessibleName(), QStringLiteral("Needs you"));
        QVERIFY(popover->showsEmpty());
        QCOMPARE(popover->emptyLabel()->accessibleName(), QStringLiteral("All caught up"));
        QVERIFY(popover->rowViews().isEmpty());
        // Above the button.
        QVERIFY(popover->geometry().bottom() < button->mapToGlobal(QPoint(0, 0)).y());

        // A click outside closes it.
        QTest::mouseClick(popover, Qt::LeftButton, {}, QPoint(-20, -20));
        QVERIFY(!popover->isVisible());
        QVERIFY(!button->isOpen());
        QCOMPARE(open.size(), 2);

        // The button toggles.
        button->click();
        QVERIFY(button->isOpen() && popover->isVisible());
        button->click();
        QVERIFY(!button->isOpen() && !popover->isVisible());
    }

    void popoverFollowsNeedsAndBots()
    {
        Host host;
        InboxButton *button = host.button;
        button->setSession(session);
        button->setCount(1);
        std::optional<InboxTarget> selected;
        button->setNavigation({{}, [&](const std::optional<InboxTarget> &t) { selected = t; }});
        button->setOpen(true);
        InboxPopover *popover = button->popover();
        QVERIFY(popover->showsEmpty());

        SessionNeeds needs;
        needs.approvals = parseList(R"([{"bot_id":"b1","tool":"search"},{"room_id":"r1","bot_name":"Ann"}])");
        needs.loaded = true;
        session->setNeeds(needs);
        QCOMPARE(popover->rowViews().size(), 2);
        QVERIFY(!popover->showsEmpty());
        QCOMPARE(popover->rowViews().at(0)->row().name, QStringLiteral("A bot"));
        QCOMPARE(popover->rowViews().at(0)->row().summary, QStringLiteral("Wants to use search"));
        QCOMPARE(popover->rowViews().at(0)->radius(), 8.0);
        QVERIFY(!popover->rowViews().at(0)->isSelected());

        session->directory()->setBots({bot("b1", "Bolt")});
        QCOMPARE(popover->rowViews().at(0)->row().name, QStringLiteral("Bolt"));
        QCOMPARE(QAccessible::queryAccessibleInterface(popover->rowViews().at(0))->text(QAccessible::Name),
                 QStringLiteral("Bolt"));
        step(2);
        QCoreApplication::processEvents(); // the layouts
        const QDir artifacts(testsupport::artifactsDir());
        QVERIFY(popover->grab().save(artifacts.filePath(QStringLiteral("inbox-popover.png"))));
        QVERIFY(host.window->grab().save(artifacts.filePath(QStringLiteral("inbox-badge.png"))));

        // Choosing a row closes the popover and leads to its room.
        QTest::mouseClick(popover->rowViews().at(1), Qt::LeftButton, {}, popover->rowViews().at(1)->rect().center());
        QVERIFY(!button->isOpen());
        QVERIFY(!popover->isVisible());
        QCOMPARE(describe(selected), QStringLiteral("room:r1"));

        // Closed, it no longer rebuilds.
        const QList<InboxRowView *> before = popover->rowViews();
        session->setNeeds({});
        QCOMPARE(popover->rowViews(), before);
    }

    void longListScrolls()
    {
        Host host;
        InboxButton *button = host.button;
        button->setSession(session);
        button->setCount(40);
        SessionNeeds needs;
        QJsonArray many;
        for (int i = 0; i < 40; ++i)
            many.append(QJsonObject{{"bot_name", QStringLiteral("Bot %1").arg(i)}, {"question", "Why?"}});
        needs.questions = parseList(QJsonDocument(many).toJson().constData());
        needs.loaded = true;
        session->setNeeds(needs);
        button->setOpen(true);
        InboxPopover *popover = button->popover();
        QCOMPARE(popover->rowViews().size(), 40);
        QCOMPARE(popover->list()->height(), InboxPopover::maxListHeight);
        QVERIFY(popover->list()->widget()->sizeHint().height() > InboxPopover::maxListHeight);
        QCOMPARE(popover->rowViews().last()->row().name, QStringLiteral("Bot 39"));
        button->setOpen(false);
    }

    void destroyedWhileOpen()
    {
        auto host = std::make_unique<Host>();
        host->button->setSession(session);
        host->button->setCount(2);
        bool navigated = false;
        host->button->setNavigation({[&](const auto &) { navigated = true; }, [&](const auto &) { navigated = true; }});
        host->button->setOpen(true);
        host.reset();
        session->setNeeds({});
        QVERIFY(!navigated);
    }
};

QTEST_MAIN(TestInboxButton)
#include "tst_inboxbutton.moc"
