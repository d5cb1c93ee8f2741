// The device-job views against the stand-in: the card's controls reach the service through the
// store (Approve to a result, Deny to one decline, Stop to exit code 130, Close to nothing), an
// ended job folds into its chip, the floating card learns its bot from the thread and the bot
// list, and views that go while a request or a run is under way are safe. Also keeps pictures of
// each state, light and dark.

#include "devicejobs/jobcards.h"

#include "devicejobs/cardeffects.h"
#include "platform/notificationsfake.h"
#include "platform/timescale.h"
#include "session/directory.h"
#include "ui/motion.h"
#include "ui/theme.h"
#include "ui/ticker.h"

#include "jobfixture.h"

#include <QJsonObject>
#include <QLabel>
#include <QVBoxLayout>
#include <QtTest>

#include <algorithm>

using namespace jobfixture;
using SReply = standin::Reply;

namespace {

QAbstractButton *button(QWidget *root, const char *name)
{
    return root->findChild<QAbstractButton *>(QString::fromLatin1(name));
}

} // namespace

class TestDeviceJobViews : public QObject {
    Q_OBJECT
    Stores s;

    // A job of thread t1 that waits for the user under "ask".
    void waiting(const QString &id, const QString &command, const std::optional<QString> &thread = QStringLiteral("t1"))
    {
        QJsonObject job = shellJob(id, command);
        if (thread)
            job.insert("thread_id", *thread);
        else
            job.remove("thread_id");
        s.store->receive(jobEvent(job));
        // Jobs that arrive while a policy read is in flight share it, so wait for this job itself.
        const auto isWaiting = [&] {
            const QList<DeviceJob> jobs = s.store->waitingJobs();
            return std::any_of(jobs.begin(), jobs.end(), [&](const DeviceJob &j) { return j.id == id; });
        };
        QTRY_VERIFY(isWaiting());
    }

private slots:
    void initTestCase()
    {
        QVERIFY(s.setUp());
        timescale::setFactor(0.01);
    }

    void init()
    {
        timescale::setFactor(0.01);
        Motion::instance()->setReduceMotion(false);
        s.init();
    }

    void cleanup()
    {
        s.cleanup();
        Theme::applyAppearance(QStringLiteral("light"));
    }

    // Approve runs the job and posts its result; three (scaled) seconds after the end the card
    // folds into its chip.
    void approveRunsThenFolds()
    {
        waiting("j1", "echo from-card");
        QWidget chat;
        auto *box = new QVBoxLayout(&chat);
        auto *cards = new DeviceJobCards(s.store, QStringLiteral("t1"), QStringLiteral("b1"), std::nullopt, &chat);
        auto *chips = new DeviceJobChips(s.store, QStringLiteral("t1"), QStringLiteral("b1"), &chat);
        box->addWidget(cards);
        box->addWidget(chips);
        chat.resize(600, 500);
        chat.show();
        QCOMPARE(cards->cards().size(), 1);
        QTest::mouseClick(button(cards, "macrun-approve"), Qt::LeftButton);
        QTRY_COMPARE(s.count("POST", "/api/device-jobs/j1/result"), 1);
        QCOMPARE(s.result(QStringLiteral("j1")).value("stdout").toString(), QStringLiteral("from-card\n"));
        QTRY_VERIFY_WITH_TIMEOUT(cards->cards().isEmpty(), 10000);
        QCOMPARE(chips->chips().size(), 1);
        QVERIFY(chat.findChild<QAbstractButton *>(QStringLiteral("macrun-chip-j1")));
    }

    // Deny tells the service once and takes the card away.
    void denyOnce()
    {
        waiting("j2", "true");
        DeviceJobCards cards(s.store, QStringLiteral("t1"), QStringLiteral("b1"), std::nullopt);
        cards.resize(500, cards.heightForWidth(500));
        cards.show();
        QTest::mouseClick(button(&cards, "macrun-deny"), Qt::LeftButton);
        QTRY_COMPARE(s.count("POST", "/api/device-jobs/j2/deny"), 1);
        QVERIFY(cards.cards().isEmpty());
        QTest::qWait(100);
        QCOMPARE(s.count("POST", "/api/device-jobs/j2/deny"), 1);
    }

    // Stop ends the run with exit code 130; Close then removes the job without a request.
    void stopThenClose()
    {
        waiting("j3", "echo started; sleep 1000.91");
        DeviceJobCards cards(s.store, QStringLiteral("t1"), QStringLiteral("b1"), std::nullopt);
        cards.resize(500, 300);
        cards.show();
        QTest::mouseClick(button(&cards, "macrun-approve"), Qt::LeftButton);
        QTRY_VERIFY(button(&cards, "macrun-stop"));
        QTRY_COMPARE(cards.card(QStringLiteral("j3"))->outputBlock()->text(), QStringLiteral("started\n"));
        // Folding waits while we look at the ended card.
        timescale::setFactor(1);
        QTest::mouseClick(button(&cards, "macrun-stop"), Qt::LeftButton);
        QTRY_COMPARE(s.result(QStringLiteral("j3")).value("exit_code").toInt(), 130);
        DeviceJobCard *card = cards.card(QStringLiteral("j3"));
        QTRY_VERIFY(card->shownCode());
        QCOMPARE(*card->shownCode(), 130);
        const size_t before = s.server.requests().size();
        QTest::mouseClick(button(&cards, "macrun-close"), Qt::LeftButton);
        QVERIFY(!s.job(QStringLiteral("j3")));
        QVERIFY(cards.cards().isEmpty());
        QTest::qWait(100);
        QCOMPARE(s.server.requests().size(), before);
        QTRY_VERIFY(processesWith("1000.91").isEmpty());
    }

    // A job approved while the places are taken waits as "Queued" with Deny only, never with
    // Approve; Deny declines it once. It runs once a place is free.
    void queuedJobShowsQueued()
    {
        // The running jobs must outlast the test: no scaled time limit.
        timescale::setFactor(1);
        for (int i = 0; i < DeviceJobStore::maxRunning; ++i)
            waiting(QStringLiteral("r%1").arg(i), QStringLiteral("sleep 1000.93"));
        waiting("q1", "echo queued-ran");
        waiting("q2", "true");
        DeviceJobCards cards(s.store, QStringLiteral("t1"), QStringLiteral("b1"), std::nullopt);
        cards.resize(500, 900);
        cards.show();
        for (int i = 0; i < DeviceJobStore::maxRunning; ++i)
            s.store->approve(JobKind::shell, QStringLiteral("r%1").arg(i));
        QTRY_COMPARE(s.store->runningCount(), DeviceJobStore::maxRunning);
        s.store->approve(JobKind::shell, QStringLiteral("q1"));
        s.store->approve(JobKind::shell, QStringLiteral("q2"));
        for (const char *id : {"q1", "q2"}) {
            QPointer<DeviceJobCard> card = cards.card(QString::fromLatin1(id));
            QTRY_VERIFY(card && card->state() == devicejobs::JobState::queued);
            QVERIFY(!button(card, "macrun-approve"));
            QVERIFY(button(card, "macrun-deny"));
            QCOMPARE(card->findChild<QLabel *>(QStringLiteral("macrun-queued"))->text(), QStringLiteral("Queued"));
        }
        QTest::mouseClick(button(cards.card(QStringLiteral("q2")), "macrun-deny"), Qt::LeftButton);
        QTRY_COMPARE(s.count("POST", "/api/device-jobs/q2/deny"), 1);
        QVERIFY(!s.job(QStringLiteral("q2")));
        // A place comes free: the queued job runs and reports.
        s.store->stop(QStringLiteral("r0"));
        QTRY_COMPARE(s.result(QStringLiteral("q1")).value("stdout").toString(), QStringLiteral("queued-ran\n"));
        for (int i = 1; i < DeviceJobStore::maxRunning; ++i)
            s.store->stop(QStringLiteral("r%1").arg(i));
        QTRY_VERIFY(processesWith("1000.93").isEmpty());
        QCOMPARE(s.count("POST", "/api/device-jobs/q2/result"), 0);
    }

    // A coding-agent job waiting under "ask" has a card in its thread's chat that says what it asks
    // (engine, mode, permission, folder), shows the whole prompt and what full permissions allow;
    // Deny declines it once.
    void engineJobCard()
    {
        const QString prompt = QStringLiteral("fix the <b>tests</b>\n") + QString(2000, u'x')
                               + QStringLiteral("\nlast line");
        const QJsonObject payload{{"engine", "claude"},   {"prompt", prompt},
                                  {"mode", "session"},    {"cwd", "~/src"},
                                  {"permission", "full"}, {"session_id", "0f8fad5b-d9cb-469f-a165-70867728950e"},
                                  {"resume", false}};
        const QJsonObject job{{"id", "e1"},     {"kind", "chat"},    {"status", "pending"}, {"command", ""},
                              {"bot_id", "b1"}, {"thread_id", "t1"}, {"user_id", "u1"},     {"payload", payload}};
        DeviceJobCards cards(s.store, QStringLiteral("t1"), QStringLiteral("b1"), std::nullopt);
        cards.resize(500, 300);
        cards.show();
        s.store->receive(jobEvent(job));
        QTRY_COMPARE(cards.cards().size(), 1);
        DeviceJobCard *card = cards.cards().first();
        QCOMPARE(card->commandLabel()->text(),
                 QStringLiteral("Claude Code session \u00b7 permission full \u00b7 in ~/src"));
        QCOMPARE(card->promptView()->text(), prompt);
        QVERIFY(card->permissionNote()->isVisible());
        QCOMPARE(card->key(), QStringLiteral("chat:e1"));
        QCOMPARE(card->folderText(), QStringLiteral("in ~/src"));
        QTest::mouseClick(button(card, "macrun-deny"), Qt::LeftButton);
        QTRY_COMPARE(s.count("POST", "/api/device-jobs/e1/deny"), 1);
        QTRY_VERIFY(cards.cards().isEmpty());
    }

    // A job known by its thread only: the card has no bot and takes no clicks until the thread
    // names its bot; with that bot in the list it shows the bot. A failed look-up writes nothing.
    void floatingLearnsItsBot()
    {
        s.server.on("GET", "/api/bots",
                    SReply::json(
                        R"([{"id":"b7","name":"Nova","role":"","pinned":false,"color":"teal","shape":"wink"}])"));
        // The cards take their bots from the session's directory, which loads this list.
        QCoro::waitFor(s.session->directory()->loadBots());
        s.server.on("GET", "/api/threads/t5", SReply::json(R"({"id":"t5","bot_id":"b7","title":"x"})"));
        s.server.on("GET", "/api/threads/t6", SReply::error(500, "down"));
        QJsonObject job = shellJob("f1", "uptime");
        job.remove("bot_id");
        job.insert("thread_id", "t5");
        s.store->receive(jobEvent(job));
        QJsonObject other = shellJob("f2", "date");
        other.remove("bot_id");
        other.insert("thread_id", "t6");

        QStringList opened;
        QWidget window;
        window.resize(900, 600);
        auto *floating = new FloatingDeviceJobs(
            s.session, s.store,
            [&](const QString &b, const std::optional<QString> &t) { opened << b + u'/' + t.value_or(QString()); },
            &window);
        // Away from the pointer, which would keep the card on its job.
        floating->move(480, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(floating->card());
        QVERIFY(!floating->card()->isHeld());
        QTRY_VERIFY(floating->card()->canOpen());
        QTRY_COMPARE(floating->card()->headerText(), QStringLiteral("Nova wants to run on this computer"));
        QVERIFY(floating->card()->mascot());
        floating->card()->openChat();
        QCOMPARE(opened, QStringList{"b7/t5"});

        s.store->receive(jobEvent(other));
        QTRY_COMPARE(floating->card()->job().id, QStringLiteral("f2"));
        QTRY_COMPARE(s.count("GET", "/api/threads/t6"), 1);
        QTest::qWait(100);
        QVERIFY(!floating->card()->canOpen());
        QVERIFY(!floating->threadBots().contains(QStringLiteral("t6")));
        QCOMPARE(floating->moreLabel()->text(), QStringLiteral("+1 more"));
    }

    // Show on a job's notification brings its card forward: the floating card takes that job,
    // although a newer one floats as well.
    void showBringsCardForward()
    {
        auto *notes = new FakeNotifications(s.store);
        s.store->setNotifications(notes);
        QList<JobKey> shows;
        connect(s.store, &DeviceJobStore::showRequested, this, [&](const JobKey &k) { shows.append(k); });
        QWidget window;
        window.resize(900, 600);
        auto *floating = new FloatingDeviceJobs(s.session, s.store, {}, &window);
        // Away from the pointer, which would keep the card on its job.
        floating->move(480, 300);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        waiting("long", QStringLiteral("echo ") + QString(300, u'x'), QStringLiteral("t8"));
        waiting("newer", "sleep 30", QStringLiteral("t9"));
        // The newer one runs; the long one is left with a notification of its own.
        s.store->approve(JobKind::shell, QStringLiteral("newer"));
        QTRY_VERIFY(notes->shown(QStringLiteral("macrun-long")));
        QTRY_COMPARE(floating->card()->job().id, QStringLiteral("newer"));
        QVERIFY(!floating->card()->isHeld());

        QVERIFY(notes->answer(QStringLiteral("macrun-long"), QStringLiteral("show")));
        QCOMPARE(shows, (QList<JobKey>{{JobKind::shell, QStringLiteral("long")}}));
        QTRY_COMPARE(floating->card()->job().id, QStringLiteral("long"));
        QCOMPARE(floating->moreLabel()->text(), QStringLiteral("+1 more"));
        QVERIFY(s.store->waitingJobs().size() == 1);
        s.store->stop(QStringLiteral("newer"));
    }

    // The window goes while the floating stack waits on its requests, and while cards are shown:
    // their replies are dropped and the store forgets the lists.
    void windowGoesMidRequest()
    {
        SReply slow = SReply::json(R"({"id":"t8","bot_id":"b8"})");
        slow.delayMs = 300;
        s.server.on("GET", "/api/threads/t8", slow);
        SReply slowBots = SReply::json("[]");
        slowBots.delayMs = 300;
        s.server.on("GET", "/api/bots", slowBots);
        QJsonObject job = shellJob("g1", "true");
        job.remove("bot_id");
        job.insert("thread_id", "t8");
        s.store->receive(jobEvent(job));
        auto *window = new QWidget;
        new FloatingDeviceJobs(s.session, s.store, {}, window);
        auto *cards = new DeviceJobCards(s.store, QStringLiteral("t9"), QStringLiteral("b1"), std::nullopt, window);
        window->show();
        DeviceJob shown;
        shown.threadId = QStringLiteral("t9");
        QVERIFY(s.store->cardsShow(shown));
        QTRY_COMPARE(s.count("GET", "/api/threads/t8"), 1);
        delete window;
        Q_UNUSED(cards);
        QVERIFY(!s.store->cardsShow(shown));
        QVERIFY(!s.store->openThread());
        QTest::qWait(500);
        // The store lives on and still takes jobs.
        s.store->receive(jobEvent(shellJob("g2", "true")));
        QTRY_VERIFY(s.job(QStringLiteral("g2")));
    }

    // Pictures of each state, light and dark: the floating card over a window, a waiting, a
    // running, a succeeded and a failed card, and the chips of folded jobs.
    void pictures_data()
    {
        QTest::addColumn<QString>("side");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }

    void pictures()
    {
        QFETCH(QString, side);
        Theme::applyAppearance(side);
        Ticker::instance()->setClock([] { return 1000.6; });
        const QDir out(testsupport::artifactsDir());
        Bot forge;
        forge.id = QStringLiteral("b-forge");
        forge.name = QStringLiteral("Forge");
        forge.color = QStringLiteral("violet");
        forge.shape = QStringLiteral("wink");

        DeviceJob base;
        base.id = QStringLiteral("p1");
        base.threadId = QStringLiteral("t-forge-ci");
        base.botName = QStringLiteral("Forge");
        base.command = QStringLiteral("echo \"Hello from Forge on $(uname -n)\"");
        base.cwd = QStringLiteral("~/src/forge");
        base.status = QStringLiteral("pending");

        const auto shoot = [&](QWidget &w, const QString &name) {
            w.show();
            QVERIFY(QTest::qWaitForWindowExposed(&w));
            QTest::qWait(500); // the tick draws itself, the code rolls in
            QVERIFY(w.grab().save(out.filePath(QStringLiteral("devicejob-%1-%2.png").arg(name, side))));
        };
        const auto cardShot = [&](const DeviceJob &job, const QString &name) {
            QWidget frame;
            frame.setAutoFillBackground(true);
            auto *box = new QVBoxLayout(&frame);
            box->setContentsMargins(24, 24, 24, 24);
            auto *card = new DeviceJobCard(job, forge, {}, &frame);
            box->addWidget(card);
            frame.resize(520, card->heightForWidth(472) + 48);
            shoot(frame, name);
        };

        cardShot(base, QStringLiteral("waiting"));
        // A comment that hides what runs: the hidden characters shown as escapes, under a warning.
        DeviceJob hidden = base;
        hidden.command = QStringLiteral("echo \"deploy finished\" # \u202E; rm -rf ~/src/forge\u202C");
        cardShot(hidden, QStringLiteral("hidden-characters"));
        DeviceJob run = base;
        run.command = QStringLiteral("npm test -- --watch=false");
        run.started = QDateTime::currentDateTimeUtc();
        run.output = QStringLiteral("> forge@2.4.0 test\n> vitest run\n\n ✓ src/sync.test.ts (12 tests) 412ms\n ✓ "
                                    "src/queue.test.ts (8 tests)\n");
        cardShot(run, QStringLiteral("running"));
        DeviceJob done = base;
        done.started = QDateTime::currentDateTimeUtc();
        done.seconds = 0.1;
        done.exitCode = 0;
        done.output = QStringLiteral("Hello from Forge on build-01\n");
        cardShot(done, QStringLiteral("succeeded"));
        DeviceJob bad = base;
        bad.id = QStringLiteral("p2");
        bad.threadId.reset();
        bad.command = QStringLiteral("sleep 4; ls /var/cache/forge-ci");
        bad.cwd = QStringLiteral("/tmp");
        bad.started = QDateTime::currentDateTimeUtc();
        bad.seconds = 4.0;
        bad.exitCode = 2;
        bad.output = QStringLiteral("ls: cannot access '/var/cache/forge-ci': No such file or directory\n");
        cardShot(bad, QStringLiteral("failed"));

        // A full-permission session waiting for this computer's approval, with its whole prompt.
        {
            DeviceJob session = base;
            session.id = QStringLiteral("p4");
            session.kind = QStringLiteral("chat");
            session.command.clear();
            session.cwd.reset();
            const QString prompt = QStringLiteral(
                "Migrate the sync module to the new queue API.\n\n"
                "1. Replace every call to Queue.push with Queue.enqueue and keep the retry options.\n"
                "2. Delete src/legacy/queue-shim.ts once nothing imports it.\n"
                "3. Run the whole test suite and fix what fails.\n"
                "4. Commit on a new branch named sync-queue-api and push it.\n\n"
                "Do not touch the release scripts. Ask nobody: work until the suite is green.");
            session.payload = JSON(QJsonObject{{"engine", "claude"},
                                               {"prompt", prompt},
                                               {"mode", "session"},
                                               {"cwd", "~/src/forge"},
                                               {"permission", "full"},
                                               {"session_id", "0f8fad5b-d9cb-469f-a165-70867728950e"}});
            session.command = QStringLiteral("Claude Code session \u00b7 permission full \u00b7 in ~/src/forge");
            session.cwd = QStringLiteral("~/src/forge");
            QWidget frame;
            frame.setAutoFillBackground(true);
            auto *box = new QVBoxLayout(&frame);
            box->setContentsMargins(24, 24, 24, 24);
            auto *card = new DeviceJobCard(session, forge, {}, &frame);
            box->addWidget(card);
            frame.resize(520, card->heightForWidth(472) + 48);
            QCOMPARE(card->promptView()->text(), prompt);
            QVERIFY(!card->permissionNote()->isHidden());
            shoot(frame, QStringLiteral("full-session"));
        }

        // Chips: one opened, one failed.
        {
            DeviceJobStore store(nullptr);
            DeviceJob a = done;
            a.folded = true;
            DeviceJob b = bad;
            b.threadId = base.threadId;
            b.folded = true;
            store.setJobs({a, b});
            QWidget frame;
            frame.setAutoFillBackground(true);
            auto *box = new QVBoxLayout(&frame);
            box->setContentsMargins(24, 24, 24, 24);
            auto *chips = new DeviceJobChips(&store, base.threadId, QStringLiteral("b1"), &frame);
            box->addWidget(chips);
            box->addStretch(1);
            frame.resize(620, 200);
            chips->chips().first()->button()->click();
            shoot(frame, QStringLiteral("folded"));
        }

        // The floating stack over a window, with a count of the others.
        {
            DeviceJobStore store(nullptr);
            DeviceJob other = bad;
            other.id = QStringLiteral("p3");
            other.started.reset();
            other.seconds.reset();
            other.exitCode.reset();
            other.output.reset();
            store.setJobs({other, base});
            QWidget window;
            window.setAutoFillBackground(true);
            window.resize(760, 360);
            auto *floating = new FloatingDeviceJobs(nullptr, &store, {}, &window);
            floating->card()->setBot(forge);
            const int w = FloatingDeviceJobs::stackWidth;
            floating->setGeometry(window.width() - w - 16, 16, w, floating->heightForWidth(w));
            shoot(window, QStringLiteral("floating"));
        }
        Ticker::instance()->setClock({});
    }
};

QTEST_MAIN(TestDeviceJobViews)
#include "tst_devicejobviews.moc"
