// The device-job views on their own: the card's texts, controls and effects in each state, the
// card list and chips of a thread, the floating stack's rules, and the card effects' geometry.

#include "devicejobs/cardeffects.h"
#include "devicejobs/jobcards.h"

#include "mascot/botcharacter.h"
#include "ui/motion.h"
#include "ui/theme.h"

#include <QAccessible>
#include <QLabel>
#include <QTextEdit>
#include <QtTest>

using namespace devicejobs;

namespace {

DeviceJob job(const QString &id, std::optional<QString> thread = QStringLiteral("t1"))
{
    DeviceJob j;
    j.id = id;
    j.threadId = std::move(thread);
    j.command = QStringLiteral("echo hi");
    j.status = QStringLiteral("pending");
    return j;
}

DeviceJob running(DeviceJob j, const QString &output = QString())
{
    j.started = QDateTime::currentDateTimeUtc();
    j.output = output;
    return j;
}

DeviceJob ended(DeviceJob j, std::optional<qint64> code, double seconds = 0.1, const QString &output = QStringLiteral("hi\n"))
{
    j.started = QDateTime::currentDateTimeUtc();
    j.seconds = seconds;
    j.exitCode = code;
    j.output = output;
    j.status = QStringLiteral("done");
    return j;
}

DeviceJob folded(DeviceJob j)
{
    j.folded = true;
    return j;
}

Bot bot(const QString &id, const QString &name)
{
    Bot b;
    b.id = id;
    b.name = name;
    b.color = QStringLiteral("violet");
    b.shape = QStringLiteral("wink");
    return b;
}

template <class T>
T *named(QWidget *root, const QString &name)
{
    return root->findChild<T *>(name);
}

bool shown(QWidget *root, const QString &name)
{
    QWidget *w = root->findChild<QWidget *>(name);
    return w && w->isVisibleTo(root);
}

struct Calls {
    QStringList made;
    DeviceJobCard::Actions actions(bool withOpen = false)
    {
        DeviceJobCard::Actions a;
        a.approve = [this] { made << "approve"; };
        a.deny = [this] { made << "deny"; };
        a.stop = [this] { made << "stop"; };
        a.dismiss = [this] { made << "dismiss"; };
        if (withOpen)
            a.open = [this] { made << "open"; };
        return a;
    }
};

} // namespace

class TestJobCards : public QObject {
    Q_OBJECT

private slots:
    void init() { Motion::instance()->setReduceMotion(false); }

    // ---- The card ---------------------------------------------------------------------------------

    // Each state shows its own controls and texts.
    void cardStates_data()
    {
        QTest::addColumn<DeviceJob>("shownJob");
        QTest::addColumn<QStringList>("controls");   // present and shown
        QTest::addColumn<QString>("result");         // the result row, or empty
        QTest::addColumn<bool>("check");
        QTest::addColumn<bool>("red");
        QTest::newRow("waiting") << job("w") << QStringList{"macrun-deny", "macrun-approve"} << QString() << false << false;
        QTest::newRow("running") << running(job("r")) << QStringList{"macrun-stop", "macrun-running", "macrun-output"}
                                 << QString() << false << false;
        QTest::newRow("succeeded") << ended(job("s"), 0) << QStringList{"macrun-close", "macrun-toggle"}
                                   << QStringLiteral("exit 0 \u00b7 0.1s") << true << false;
        QTest::newRow("failed") << ended(job("f"), 1, 2.25) << QStringList{"macrun-close", "macrun-toggle"}
                                << QStringLiteral("exit 1 \u00b7 2.3s") << false << true;
        QTest::newRow("stopped") << ended(job("x"), 130) << QStringList{"macrun-close", "macrun-toggle"}
                                 << QStringLiteral("exit 130 \u00b7 0.1s") << false << true;
        QTest::newRow("no launch") << ended(job("n"), 127) << QStringList{"macrun-close", "macrun-toggle"}
                                   << QStringLiteral("exit 127 \u00b7 0.1s") << false << true;
        QTest::newRow("no code") << ended(job("z"), std::nullopt) << QStringList{"macrun-close", "macrun-toggle"}
                                 << QStringLiteral("exit 0 \u00b7 0.1s") << false << true;
    }

    void cardStates()
    {
        QFETCH(DeviceJob, shownJob);
        QFETCH(QStringList, controls);
        QFETCH(QString, result);
        QFETCH(bool, check);
        QFETCH(bool, red);
        QLocale::setDefault(QLocale::c());
        Calls calls;
        DeviceJobCard card(shownJob, std::nullopt, calls.actions());
        card.resize(380, card.heightForWidth(380));
        card.show();
        const QStringList all{"macrun-approve", "macrun-deny", "macrun-stop", "macrun-close", "macrun-toggle",
                              "macrun-running", "macrun-output", "macrun-result"};
        for (const QString &name : all)
            QCOMPARE(shown(&card, name), controls.contains(name) || (name == u"macrun-result" && !result.isEmpty()));
        QCOMPARE(card.headerText(), QStringLiteral("A bot wants to run on this Mac"));
        QCOMPARE(card.commandLabel()->text(), shownJob.command);
        QCOMPARE(card.commandLabel()->textFormat(), Qt::PlainText);
        QCOMPARE(card.folderText(), QStringLiteral("in ~"));
        if (controls.contains("macrun-running"))
            QCOMPARE(named<QLabel>(&card, "macrun-running")->text(), QStringLiteral("Running\u2026"));
        if (controls.contains("macrun-output"))
            // An empty output keeps one blank line.
            QCOMPARE(card.outputBlock()->text(), QStringLiteral(" "));
        if (!result.isEmpty()) {
            // The code rolls in once the row is up.
            QTRY_VERIFY(card.shownCode().has_value());
            QCOMPARE(card.resultLabel()->text(), result);
            QCOMPARE(card.checkMark() != nullptr, check);
            if (check)
                QCOMPARE(card.checkMark()->accessibleName(), QStringLiteral("Succeeded"));
            const QColor color = card.resultLabel()->palette().color(QPalette::WindowText);
            QCOMPARE(color, red ? Theme::danger() : Theme::muted());
            QCOMPARE(card.shake()->isOn(), red);
        }
        QLocale::setDefault(QLocale::system());
    }

    // The header names the bot, else the job's bot name, else "A bot"; a bot brings its mascot.
    void headerNames()
    {
        DeviceJob j = job("h");
        DeviceJobCard plain(j, std::nullopt, {});
        QCOMPARE(plain.headerText(), QStringLiteral("A bot wants to run on this Mac"));
        QVERIFY(!plain.mascot());
        j.botName = QStringLiteral("Forge");
        plain.setJob(j);
        QCOMPARE(plain.headerText(), QStringLiteral("Forge wants to run on this Mac"));
        QVERIFY(!plain.mascot());
        plain.setBot(bot("b1", "Atlas"));
        QCOMPARE(plain.headerText(), QStringLiteral("Atlas wants to run on this Mac"));
        QVERIFY(plain.mascot());
        QCOMPARE(plain.mascot()->mascotSize(), 22.0);
        QCOMPARE(plain.mascot()->shape(), QStringLiteral("wink"));
    }

    // The folder line: the job's folder, "~" when it has none or an empty one.
    void folderLine_data()
    {
        QTest::addColumn<std::optional<QString>>("cwd");
        QTest::addColumn<QString>("text");
        QTest::newRow("absent") << std::optional<QString>() << "in ~";
        QTest::newRow("empty") << std::optional<QString>(QString()) << "in ~";
        QTest::newRow("set") << std::optional<QString>(QStringLiteral("/srv/app")) << "in /srv/app";
    }

    void folderLine()
    {
        QFETCH(std::optional<QString>, cwd);
        QFETCH(QString, text);
        DeviceJob j = job("c");
        j.cwd = cwd;
        DeviceJobCard card(j, std::nullopt, {});
        QCOMPARE(card.folderText(), text);
        QCOMPARE(named<QLabel>(&card, "macrun-folder")->text(), text);
    }

    // Commands and names from outside are shown as they are, never as markup.
    void outsideTextIsPlain()
    {
        DeviceJob j = ended(job("p"), 0, 0.1, QStringLiteral("<img src=x>"));
        j.command = QStringLiteral("<b>rm</b> &amp; **x** %1");
        j.botName = QStringLiteral("<i>Eve</i>");
        j.cwd = QStringLiteral("<u>dir</u>");
        DeviceJobCard card(j, std::nullopt, {});
        QCOMPARE(card.commandLabel()->text(), j.command);
        for (QLabel *label : card.findChildren<QLabel *>())
            QCOMPARE(label->textFormat(), Qt::PlainText);
        QCOMPARE(card.headerText(), QStringLiteral("<i>Eve</i> wants to run on this Mac"));
        card.setExpanded(true);
        QCOMPARE(card.outputBlock()->text(), QStringLiteral("<img src=x>"));
        QCOMPARE(card.outputBlock()->view()->toPlainText(), QStringLiteral("<img src=x>"));
        QCOMPARE(DeviceJobChip::accessibleText(j), QStringLiteral("Mac run <b>rm</b> &amp; **x** %1, exit 0"));
    }

    // Every control calls its own action; a card without open takes no clicks of its own.
    void controlsCallTheirActions()
    {
        Calls calls;
        DeviceJobCard card(job("a"), std::nullopt, calls.actions());
        card.resize(380, card.heightForWidth(380));
        card.show();
        QTest::mouseClick(named<QAbstractButton>(&card, "macrun-deny"), Qt::LeftButton);
        QTest::mouseClick(named<QAbstractButton>(&card, "macrun-approve"), Qt::LeftButton);
        QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(5, 5));
        card.setJob(running(job("a")));
        QTest::mouseClick(named<QAbstractButton>(&card, "macrun-stop"), Qt::LeftButton);
        card.setJob(ended(job("a"), 0));
        QTest::mouseClick(named<QAbstractButton>(&card, "macrun-close"), Qt::LeftButton);
        QCOMPARE(calls.made, (QStringList{"deny", "approve", "stop", "dismiss"}));
        QVERIFY(card.toolTip().isEmpty());
        QVERIFY(!card.canOpen());
    }

    // With open, a click anywhere opens the chat; the card says so and offers it to accessibility.
    void openTakesClicks()
    {
        Calls calls;
        DeviceJobCard card(job("o"), std::nullopt, calls.actions(true));
        card.resize(380, card.heightForWidth(380));
        card.show();
        QCOMPARE(card.toolTip(), QStringLiteral("Open chat"));
        QCOMPARE(card.cursor().shape(), Qt::PointingHandCursor);
        QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseClick(card.commandLabel(), Qt::LeftButton);
        QCOMPARE(calls.made, (QStringList{"open", "open"}));
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(&card);
        QVERIFY(face && face->actionInterface());
        QVERIFY(face->actionInterface()->actionNames().contains(QStringLiteral("Open chat")));
        face->actionInterface()->doAction(QStringLiteral("Open chat"));
        QCOMPARE(calls.made.size(), 3);
        card.setOpen({});
        QVERIFY(!face->actionInterface()->actionNames().contains(QStringLiteral("Open chat")));
    }

    // The output of an ended run opens with the toggle and closes with it again.
    void outputToggle()
    {
        DeviceJobCard card(ended(job("t"), 0, 0.1, QStringLiteral("line\n")), std::nullopt, {});
        card.resize(380, card.heightForWidth(380));
        card.show();
        auto *toggle = named<QAbstractButton>(&card, "macrun-toggle");
        QVERIFY(!card.outputBlock()->isVisible());
        QCOMPARE(toggle->accessibleName(), QStringLiteral("Show output"));
        const int closedHeight = card.heightForWidth(380);
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(card.outputBlock()->isVisible());
        QCOMPARE(card.outputBlock()->text(), QStringLiteral("line\n"));
        QCOMPARE(toggle->accessibleName(), QStringLiteral("Hide output"));
        QVERIFY(card.heightForWidth(380) > closedHeight);
        QTest::mouseClick(toggle, Qt::LeftButton);
        QVERIFY(!card.outputBlock()->isVisible());
        // Long output scrolls inside its cap.
        DeviceJob j = ended(job("t"), 0, 0.1, QString(QStringLiteral("line\n")).repeated(200));
        card.setJob(j);
        card.setExpanded(true);
        QCOMPARE(card.outputBlock()->heightForWidth(350), OutputBlock::maxHeight);
    }

    // The sweep lies over a running command unless motion is reduced; a failure shakes the card
    // once, never under reduce motion.
    void effectsFollowTheState()
    {
        DeviceJobCard card(job("e"), std::nullopt, {});
        card.resize(380, card.heightForWidth(380));
        card.show();
        QVERIFY(QTest::qWaitForWindowExposed(&card));
        QVERIFY(!card.sheen()->isVisible());
        card.setJob(running(job("e")));
        QVERIFY(card.sheen()->isVisible());
        QVERIFY(card.sheen()->testAttribute(Qt::WA_TransparentForMouseEvents));
        card.setJob(ended(job("e"), 2));
        QTRY_VERIFY(!card.sheen()->isVisible());
        QVERIFY(card.shake()->isOn());
        QVERIFY(card.shake()->isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(!card.shake()->isPlaying(), 10000);
        QCOMPARE(card.shakeOffset(), 0.0);

        Motion::instance()->setReduceMotion(true);
        DeviceJobCard still(running(job("s")), std::nullopt, {});
        still.resize(380, still.heightForWidth(380));
        still.show();
        QVERIFY(!still.sheen()->isVisible());
        still.setJob(ended(job("s"), 1));
        QVERIFY(!still.shake()->isPlaying());
        QTRY_VERIFY(still.shownCode().has_value());
        QCOMPARE(*still.shownCode(), 1);
        // Turning it on mid-run takes the sweep away.
        Motion::instance()->setReduceMotion(false);
        card.setJob(running(job("e")));
        QVERIFY(card.sheen()->isVisible());
        Motion::instance()->setReduceMotion(true);
        QTRY_VERIFY(!card.sheen()->isVisible());
    }

    // ---- The card list ----------------------------------------------------------------------------

    // A chat shows the unfolded jobs of its own thread in the store's order; absent matches absent.
    void cardsOfAThread()
    {
        DeviceJobStore store(nullptr);
        store.setJobs({job("a"), job("other", QStringLiteral("t2")), job("b"), folded(ended(job("c"), 0)),
                       job("none", std::nullopt)});
        DeviceJobCards cards(&store, QStringLiteral("t1"), std::nullopt);
        QCOMPARE(cards.cards().size(), 2);
        QCOMPARE(cards.cards().at(0)->job().id, QStringLiteral("a"));
        QCOMPARE(cards.cards().at(1)->job().id, QStringLiteral("b"));
        DeviceJobChips chips(&store, QStringLiteral("t1"));
        QCOMPARE(chips.chips().size(), 1);
        DeviceJobCards none(&store, std::nullopt, std::nullopt);
        QCOMPARE(none.cards().size(), 1);
        QCOMPARE(none.cards().at(0)->job().id, QStringLiteral("none"));

        // The same card follows its job; a removed job takes its card away.
        DeviceJobCard *a = cards.card(QStringLiteral("a"));
        store.setJobs({running(job("a")), job("b")});
        QCOMPARE(cards.card(QStringLiteral("a")), a);
        QCOMPARE(a->state(), JobState::running);
        store.setJobs({job("b")});
        QCOMPARE(cards.cards().size(), 1);
        // Empty, it takes no room.
        store.setJobs({});
        QCOMPARE(cards.sizeHint().height(), 0);
        QCOMPARE(cards.heightForWidth(400), 0);
    }

    // A shown list tells the store its thread; leaving clears it only when no other list took over.
    void openThreadAndShownLists()
    {
        DeviceJobStore store(nullptr);
        auto *first = new DeviceJobCards(&store, QStringLiteral("t1"), std::nullopt);
        QVERIFY(!store.openThread());
        first->show();
        QCOMPARE(store.openThread(), std::optional<QString>(QStringLiteral("t1")));
        QVERIFY(store.cardsShown(QStringLiteral("t1")));
        auto *second = new DeviceJobCards(&store, QStringLiteral("t2"), std::nullopt);
        second->show();
        QCOMPARE(store.openThread(), std::optional<QString>(QStringLiteral("t2")));
        delete first;
        QCOMPARE(store.openThread(), std::optional<QString>(QStringLiteral("t2")));
        QVERIFY(!store.cardsShown(QStringLiteral("t1")));
        second->setThread(QStringLiteral("t3"));
        QCOMPARE(store.openThread(), std::optional<QString>(QStringLiteral("t3")));
        second->hide();
        QVERIFY(!store.openThread());
        QVERIFY(!store.cardsShown(QStringLiteral("t3")));
        delete second;
    }

    // A card whose job goes in the middle of its own click is safe.
    void removedMidClick()
    {
        DeviceJobStore store(nullptr);
        store.setJobs({job("a")});
        DeviceJobCards cards(&store, QStringLiteral("t1"), std::nullopt);
        cards.resize(400, cards.heightForWidth(400));
        cards.show();
        DeviceJobCard *card = cards.card(QStringLiteral("a"));
        QPointer<DeviceJobCard> guard(card);
        // Deny of a job the store cannot decline (no session) leaves it; dismiss of an ended one
        // removes it at once, inside the click.
        store.setJobs({ended(job("a"), 0)});
        QTest::mouseClick(named<QAbstractButton>(card, "macrun-close"), Qt::LeftButton);
        QVERIFY(store.jobs().isEmpty());
        QVERIFY(cards.cards().isEmpty());
        QTRY_VERIFY(!guard);
    }

    // ---- Chips ------------------------------------------------------------------------------------

    void chipTexts_data()
    {
        QTest::addColumn<DeviceJob>("chipJob");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("accessible");
        QTest::addColumn<bool>("red");
        QTest::newRow("succeeded") << folded(ended(job("s"), 0, 0.14)) << "ran echo hi \u00b7 exit 0 \u00b7 0.1s"
                                   << "Mac run echo hi, exit 0" << false;
        QTest::newRow("stopped") << folded(ended(job("x"), 130, 12.0)) << "ran echo hi \u00b7 exit 130 \u00b7 12.0s"
                                 << "Mac run echo hi, exit 130" << true;
        QTest::newRow("no code") << folded(ended(job("n"), std::nullopt)) << "ran echo hi \u00b7 exit 0 \u00b7 0.1s"
                                 << "Mac run echo hi, exit 0" << true;
    }

    void chipTexts()
    {
        QFETCH(DeviceJob, chipJob);
        QFETCH(QString, text);
        QFETCH(QString, accessible);
        QFETCH(bool, red);
        QLocale::setDefault(QLocale::c());
        DeviceJobChip chip(chipJob);
        QCOMPARE(DeviceJobChip::text(chipJob), text);
        QCOMPARE(chip.button()->objectName(), QStringLiteral("macrun-chip-") + chipJob.id);
        QCOMPARE(chip.button()->accessibleName(), accessible);
        QCOMPARE(chip.button()->accessibleDescription(), QStringLiteral("Show output"));
        QCOMPARE(failed(chipJob), red);
        QLocale::setDefault(QLocale::system());
    }

    // A click anywhere on the row opens the output and turns the chevron; a job without output
    // opens nothing.
    void chipOpensItsOutput()
    {
        DeviceJobChip chip(folded(ended(job("c"), 0, 0.1, QStringLiteral("out\n"))));
        chip.resize(500, chip.heightForWidth(500));
        chip.show();
        QVERIFY(!chip.outputBlock()->isVisible());
        QTest::mouseClick(chip.button(), Qt::LeftButton, {}, QPoint(chip.button()->width() - 2, 3));
        QVERIFY(chip.isExpanded());
        QVERIFY(chip.outputBlock()->isVisible());
        QCOMPARE(chip.outputBlock()->text(), QStringLiteral("out\n"));
        QCOMPARE(chip.button()->accessibleDescription(), QStringLiteral("Hide output"));
        QTest::mouseClick(chip.button(), Qt::LeftButton);
        QVERIFY(!chip.outputBlock()->isVisible());

        DeviceJob bare = folded(ended(job("b"), 0));
        bare.output.reset();
        DeviceJobChip empty(bare);
        empty.show();
        QTest::mouseClick(empty.button(), Qt::LeftButton);
        QVERIFY(empty.isExpanded());
        QVERIFY(!empty.outputBlock()->isVisible());
    }

    // A long command is shortened in its middle: its start and the exit code stay in view.
    void longCommandShortenedInTheMiddle()
    {
        DeviceJob j = folded(ended(job("l"), 3));
        j.command = QStringLiteral("begin ") + QString(400, u'x') + QStringLiteral(" finish");
        DeviceJobChip chip(j);
        chip.resize(420, chip.heightForWidth(420));
        chip.show();
        QImage picture = chip.grab().toImage();
        QVERIFY(!picture.isNull());
        QVERIFY(chip.button()->width() <= 420);
        QVERIFY(chip.button()->sizeHint().width() <= 520);
    }

    // ---- Floating ---------------------------------------------------------------------------------

    // The newest job no list shows floats, with a count of the others.
    void floatingRules()
    {
        DeviceJobStore store(nullptr);
        store.setJobs({job("j1", QStringLiteral("t1")), job("j2", QStringLiteral("t2")), job("j3", QStringLiteral("t3"))});
        QWidget window;
        window.resize(900, 700);
        FloatingDeviceJobs floating(nullptr, &store, {}, &window);
        window.show();
        QVERIFY(floating.card());
        QCOMPARE(floating.card()->job().id, QStringLiteral("j3"));
        QVERIFY(floating.moreLabel()->isVisible());
        QCOMPARE(floating.moreLabel()->text(), QStringLiteral("+2 more"));

        // The newest runs, ends and folds: the next takes the card.
        store.setJobs({job("j1", QStringLiteral("t1")), job("j2", QStringLiteral("t2")), folded(ended(job("j3", QStringLiteral("t3")), 0))});
        QCOMPARE(floating.card()->job().id, QStringLiteral("j2"));
        QCOMPARE(floating.moreLabel()->text(), QStringLiteral("+1 more"));

        // A chat showing t2 takes its job out; leaving it brings the job back.
        auto *chat = new DeviceJobCards(&store, QStringLiteral("t2"), std::nullopt, &window);
        chat->show();
        QCOMPARE(floating.card()->job().id, QStringLiteral("j1"));
        QVERIFY(!floating.moreLabel()->isVisible());
        delete chat;
        QCOMPARE(floating.card()->job().id, QStringLiteral("j2"));

        // Nothing kept, nothing shown.
        store.setJobs({});
        QVERIFY(!floating.card());
        QVERIFY(!floating.isVisible());
    }

    // A job of no thread floats whenever no list of no thread is on screen: with no chat open too.
    void threadlessJobFloats()
    {
        DeviceJobStore store(nullptr);
        store.setJobs({job("n", std::nullopt)});
        QWidget window;
        FloatingDeviceJobs floating(nullptr, &store, {}, &window);
        window.show();
        QVERIFY(!store.openThread());
        QVERIFY(floating.card());
        QVERIFY(!floating.card()->canOpen());
        auto *chat = new DeviceJobCards(&store, std::nullopt, std::nullopt, &window);
        chat->show();
        QVERIFY(!floating.card());
        delete chat;
        QVERIFY(floating.card());
    }

    // A job with its bot id opens the chat of its bot and thread.
    void floatingOpens()
    {
        DeviceJobStore store(nullptr);
        DeviceJob j = job("b", QStringLiteral("t9"));
        j.botId = QStringLiteral("b-forge");
        store.setJobs({j});
        QStringList opened;
        QWidget window;
        FloatingDeviceJobs floating(nullptr, &store, [&](const QString &b, const std::optional<QString> &t) {
            opened << b + u'/' + t.value_or(QStringLiteral("-"));
        }, &window);
        window.show();
        QVERIFY(floating.card()->canOpen());
        floating.card()->openChat();
        QCOMPARE(opened, QStringList{"b-forge/t9"});
    }

    // ---- Effects ----------------------------------------------------------------------------------

    void sheenBand_data()
    {
        QTest::addColumn<qreal>("area");
        QTest::addColumn<qreal>("band");
        QTest::addColumn<qreal>("from");
        QTest::addColumn<qreal>("to");
        QTest::newRow("100") << 100.0 << 60.0 << -120.0 << 160.0;
        QTest::newRow("400") << 400.0 << 140.0 << -280.0 << 540.0;
        QTest::newRow("0") << 0.0 << 60.0 << -120.0 << 60.0;
    }

    void sheenBand()
    {
        QFETCH(qreal, area);
        QFETCH(qreal, band);
        QFETCH(qreal, from);
        QFETCH(qreal, to);
        QCOMPARE(MacSheen::bandWidth(area), band);
        QCOMPARE(MacSheen::bandOffset(area, 0), from);
        QCOMPARE(MacSheen::bandOffset(area, 1), to);
    }

    void shakeOffsets()
    {
        QCOMPARE(MacShake::offsetAt(0), 0.0);
        QCOMPARE(MacShake::offsetAt(0.06), -7.0);
        QVERIFY(qAbs(MacShake::offsetAt(0.14) - 6.0) < 1e-9);
        QVERIFY(qAbs(MacShake::offsetAt(0.22) + 4.0) < 1e-9);
        QVERIFY(qAbs(MacShake::offsetAt(0.29) - 2.0) < 1e-9);
        QCOMPARE(MacShake::offsetAt(MacShake::seconds), 0.0);
        QCOMPARE(MacShake::offsetAt(1.0), 0.0);

        // Only a change plays: on to off plays as well; the same value never does.
        QWidget target;
        target.show();
        QVERIFY(QTest::qWaitForWindowExposed(&target));
        QList<qreal> applied;
        MacShake shake(&target, [&](qreal x) { applied << x; }, true);
        shake.setOn(true);
        QVERIFY(!shake.isPlaying());
        shake.setOn(false);
        QVERIFY(shake.isPlaying());
        QTRY_VERIFY_WITH_TIMEOUT(!shake.isPlaying(), 10000);
        QCOMPARE(applied.last(), 0.0);
    }

    void checkMarkDraws()
    {
        QWidget host;
        auto *check = new MacCheckDraw(Qt::green, &host);
        QCOMPARE(check->trim(), 0.0);
        QCOMPARE(check->opacity(), 1.0);
        host.show();
        QTRY_VERIFY(check->isDrawn());
        QTRY_COMPARE(check->trim(), 1.0);

        // Under reduce motion the whole tick starts clear and fades in.
        Motion::instance()->setReduceMotion(true);
        auto *faded = new MacCheckDraw(Qt::green, &host);
        QCOMPARE(faded->trim(), 1.0);
        QCOMPARE(faded->opacity(), 0.0);
        faded->show();
        QTRY_COMPARE(faded->opacity(), 1.0);
        QCOMPARE(MacCheckDraw::check(QRectF(0, 0, 100, 100)).elementAt(1).x, 40.0);
    }
};

QTEST_MAIN(TestJobCards)
#include "tst_jobcards.moc"
