// The device-job views on their own: the card's texts, controls and effects in each state, the
// card list and chips of a thread, the floating stack's rules, and the card effects' geometry.

#include "devicejobs/cardeffects.h"
#include "devicejobs/jobcards.h"

#include "mascot/botcharacter.h"
#include "ui/motion.h"
#include "ui/theme.h"

#include <QAccessible>
#include <QClipboard>
#include <QTextCursor>
#include <QJsonObject>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>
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

DeviceJob ended(DeviceJob j, std::optional<qint64> code, double seconds = 0.1,
                const QString &output = QStringLiteral("hi\n"))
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

    // Each state shows its own controls and texts. The result row's accessible name is what the row
    // shows once the code has rolled in, and a run without an exit code shows none.
    void cardStates_data()
    {
        QTest::addColumn<DeviceJob>("shownJob");
        QTest::addColumn<bool>("queued");
        QTest::addColumn<QStringList>("controls"); // present and shown
        QTest::addColumn<QString>("result");       // the result row, or empty
        QTest::addColumn<QString>("spoken");       // its accessible name
        QTest::addColumn<bool>("check");
        QTest::addColumn<bool>("red");
        QTest::newRow("waiting") << job("w") << false << QStringList{"macrun-deny", "macrun-approve"} << QString()
                                 << QString() << false << false;
        QTest::newRow("queued") << job("q") << true << QStringList{"macrun-deny", "macrun-queued"} << QString()
                                << QString() << false << false;
        QTest::newRow("running") << running(job("r")) << false
                                 << QStringList{"macrun-stop", "macrun-running", "macrun-output"} << QString()
                                 << QString() << false << false;
        QTest::newRow("succeeded") << ended(job("s"), 0) << false << QStringList{"macrun-close", "macrun-toggle"}
                                   << QStringLiteral("exit 0 \u00b7 0.1s")
                                   << QStringLiteral("Succeeded, exit 0 \u00b7 0.1s") << true << false;
        QTest::newRow("failed") << ended(job("f"), 1, 2.25) << false << QStringList{"macrun-close", "macrun-toggle"}
                                << QStringLiteral("exit 1 \u00b7 2.3s") << QStringLiteral("exit 1 \u00b7 2.3s") << false
                                << true;
        QTest::newRow("stopped") << ended(job("x"), 130, 0.5) << false << QStringList{"macrun-close", "macrun-toggle"}
                                 << QStringLiteral("exit 130 \u00b7 0.5s") << QStringLiteral("exit 130 \u00b7 0.5s")
                                 << false << true;
        QTest::newRow("no launch") << ended(job("n"), 127) << false << QStringList{"macrun-close", "macrun-toggle"}
                                   << QStringLiteral("exit 127 \u00b7 0.1s") << QStringLiteral("exit 127 \u00b7 0.1s")
                                   << false << true;
        QTest::newRow("no code") << ended(job("z"), std::nullopt, 1.5) << false
                                 << QStringList{"macrun-close", "macrun-toggle"} << QStringLiteral("exit   \u00b7 1.5s")
                                 << QStringLiteral("exit \u00b7 1.5s") << false << true;
    }

    void cardStates()
    {
        QFETCH(DeviceJob, shownJob);
        QFETCH(bool, queued);
        QFETCH(QStringList, controls);
        QFETCH(QString, result);
        QFETCH(QString, spoken);
        QFETCH(bool, check);
        QFETCH(bool, red);
        QLocale::setDefault(QLocale::c());
        Calls calls;
        DeviceJobCard card(shownJob, std::nullopt, calls.actions());
        card.setQueued(queued);
        card.resize(380, card.heightForWidth(380));
        card.show();
        const QStringList all{"macrun-approve", "macrun-deny",   "macrun-stop",   "macrun-close", "macrun-toggle",
                              "macrun-running", "macrun-queued", "macrun-output", "macrun-result"};
        for (const QString &name : all)
            QCOMPARE(shown(&card, name), controls.contains(name) || (name == u"macrun-result" && !result.isEmpty()));
        QCOMPARE(card.headerText(), QStringLiteral("A bot wants to run on this computer"));
        QCOMPARE(card.commandLabel()->text(), shownJob.command);
        QCOMPARE(card.commandLabel()->textFormat(), Qt::PlainText);
        QVERIFY(!shown(&card, "macrun-full-toggle"));
        QCOMPARE(card.folderText(), QStringLiteral("in ~"));
        if (controls.contains("macrun-running"))
            QCOMPARE(named<QLabel>(&card, "macrun-running")->text(), QStringLiteral("Running\u2026"));
        if (queued) {
            QCOMPARE(card.state(), JobState::queued);
            QCOMPARE(named<QLabel>(&card, "macrun-queued")->text(), QStringLiteral("Queued"));
            QTest::mouseClick(named<QAbstractButton>(&card, "macrun-deny"), Qt::LeftButton);
            QCOMPARE(calls.made, QStringList{"deny"});
        }
        if (controls.contains("macrun-output"))
            // An empty output keeps one blank line.
            QCOMPARE(card.outputBlock()->text(), QStringLiteral(" "));
        if (!result.isEmpty()) {
            // The code rolls in once the row is up.
            QTRY_VERIFY(card.hasRolledIn());
            QCOMPARE(card.resultLabel()->text(), result);
            QCOMPARE(card.resultLabel()->accessibleName(), spoken);
            QCOMPARE(card.shownCode(), shownJob.exitCode);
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
        QCOMPARE(plain.headerText(), QStringLiteral("A bot wants to run on this computer"));
        QVERIFY(!plain.mascot());
        j.botName = QStringLiteral("Forge");
        plain.setJob(j);
        QCOMPARE(plain.headerText(), QStringLiteral("Forge wants to run on this computer"));
        QVERIFY(!plain.mascot());
        plain.setBot(bot("b1", "Atlas"));
        QCOMPARE(plain.headerText(), QStringLiteral("Atlas wants to run on this computer"));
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
        QCOMPARE(card.headerText(), QStringLiteral("<i>Eve</i> wants to run on this computer"));
        card.setExpanded(true);
        QCOMPARE(card.outputBlock()->text(), QStringLiteral("<img src=x>"));
        QCOMPARE(card.outputBlock()->view()->toPlainText(), QStringLiteral("<img src=x>"));
        QCOMPARE(DeviceJobChip::accessibleText(j),
                 QStringLiteral("Ran on this computer: <b>rm</b> &amp; **x** %1, exit 0"));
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

    // What a card or chip shows of a command: its first lines or characters, never half a code point.
    void commandPreview_data()
    {
        QTest::addColumn<QString>("command");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("cut");
        const QString emoji = QStringLiteral("\U0001F600");
        QTest::newRow("short") << "echo hi"
                               << "echo hi" << false;
        QTest::newRow("eight lines") << "1\n2\n3\n4\n5\n6\n7\n8"
                                     << "1\n2\n3\n4\n5\n6\n7\n8" << false;
        QTest::newRow("nine lines") << "1\n2\n3\n4\n5\n6\n7\n8\n9"
                                    << "1\n2\n3\n4\n5\n6\n7\n8\u2026" << true;
        QTest::newRow("blank lines after the cut") << "1\n2\n3\n4\n5\n6\n7\n\n\n"
                                                   << "1\n2\n3\n4\n5\n6\n7\u2026" << true;
        QTest::newRow("long line") << QString(previewChars + 1, u'x') << QString(previewChars, u'x') + u'\u2026'
                                   << true;
        QTest::newRow("exactly the budget") << QString(previewChars, u'x') << QString(previewChars, u'x') << false;
        // The budget ends inside a surrogate pair: the pair goes whole.
        QTest::newRow("surrogate pair") << u'a' + emoji.repeated(previewChars)
                                        << u'a' + emoji.repeated(previewChars / 2 - 1) + u'\u2026' << true;
    }

    void commandPreview()
    {
        QFETCH(QString, command);
        QFETCH(QString, shown);
        QFETCH(bool, cut);
        const Preview p = preview(command);
        QCOMPARE(p.text, shown);
        QCOMPARE(p.cut, cut);
    }

    // A megabyte of command: the card and the chip lay out its beginning only; the whole text is
    // built into a scrolling view when the user opens it.
    void hugeCommandIsBounded()
    {
        DeviceJob j = job("big");
        j.command = QStringLiteral("printf '%s' ") + QString(1 << 20, u'y') + QStringLiteral("\nrm -rf /tmp/x");
        Calls calls;
        DeviceJobCard card(j, std::nullopt, calls.actions());
        card.resize(380, card.heightForWidth(380));
        card.show();
        QVERIFY(card.commandLabel()->text().size() <= previewChars + 1);
        QVERIFY(card.commandLabel()->text().endsWith(u'\u2026'));
        QVERIFY(j.command.startsWith(card.commandLabel()->text().chopped(1)));
        QVERIFY(!card.fullCommandView());
        QVERIFY(shown(&card, "macrun-full-toggle"));
        QCOMPARE(card.fullCommandButton()->accessibleName(), QStringLiteral("Show full command"));
        QVERIFY(card.heightForWidth(380) < 600);

        QTest::mouseClick(card.fullCommandButton(), Qt::LeftButton);
        QVERIFY(card.showsFullCommand());
        QVERIFY(card.fullCommandView());
        QVERIFY(card.fullCommandView()->isVisible());
        QCOMPARE(card.fullCommandView()->text(), j.command);
        QVERIFY(card.fullCommandView()->view()->isReadOnly());
        // Drawn in long lines' pieces: what is in view is laid out, not the whole megabyte at once.
        QVERIFY(!card.fullCommandView()->grab().isNull());
        card.fullCommandView()->view()->selectAll();
        card.fullCommandView()->view()->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), j.command);
        QCOMPARE(card.fullCommandView()->heightForWidth(350), DeviceJobCard::fullCommandHeight);
        QCOMPARE(card.fullCommandButton()->accessibleName(), QStringLiteral("Hide full command"));
        QTest::mouseClick(card.fullCommandButton(), Qt::LeftButton);
        QVERIFY(!card.fullCommandView()->isVisible());
        QVERIFY(calls.made.isEmpty());

        // The chip: one bounded line, and names and tips as short.
        DeviceJobChip chip(folded(ended(j, 0)));
        chip.resize(500, chip.heightForWidth(500));
        chip.show();
        QVERIFY(DeviceJobChip::text(chip.job()).size() < previewChars + 40);
        QVERIFY(chip.button()->accessibleName().size() < previewChars + 40);
        QVERIFY(chip.button()->toolTip().size() < previewChars + 40);
        QVERIFY(!DeviceJobChip::text(chip.job()).contains(u'\n'));
        QVERIFY(chip.button()->sizeHint().width() <= 520);
    }

    // A pane shows a long line in pieces; a copy of any part gives back the text as it is.
    void paneCopiesTheTextAsItIs_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("from");
        QTest::addColumn<int>("to");
        const QString emoji = QStringLiteral("\U0001F600");
        const QString longLine = QString(5000, u'a') + QStringLiteral("\nshort\n")
                                 + QString(2 * TextPane::chunkChars, u'b');
        QTest::newRow("short") << QStringLiteral("echo hi\nls") << 0 << -1;
        QTest::newRow("long lines, all") << longLine << 0 << -1;
        QTest::newRow("across a piece's end") << longLine << 2000 << 2100;
        QTest::newRow("pairs across a piece's end") << u'a' + emoji.repeated(3000) << 0 << -1;
    }

    void paneCopiesTheTextAsItIs()
    {
        QFETCH(QString, text);
        QFETCH(int, from);
        QFETCH(int, to);
        TextPane pane(200, 11);
        pane.setText(text);
        pane.resize(360, 200);
        pane.show();
        QCOMPARE(pane.text(), text);
        const QString shown = pane.view()->toPlainText();
        // No shown line is longer than a piece.
        for (const QString &line : shown.split(u'\n'))
            QVERIFY(line.size() <= TextPane::chunkChars);
        QCOMPARE(QString(shown).remove(u'\n'), QString(text).remove(u'\n'));
        QTextCursor cursor(pane.view()->document());
        // Positions of the shown text: the original's, plus the breaks added before them.
        const auto shownAt = [&](int at) {
            int added = 0;
            for (int i = 0, seen = 0; i < shown.size() && seen < at; ++i)
                if (shown.at(i) == u'\n' && (seen >= text.size() || text.at(seen) != u'\n'))
                    ++added;
                else
                    ++seen;
            return at + added;
        };
        const int end = to < 0 ? int(text.size()) : to;
        cursor.setPosition(shownAt(from));
        cursor.setPosition(shownAt(end), QTextCursor::KeepAnchor);
        pane.view()->setTextCursor(cursor);
        pane.view()->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), text.mid(from, end - from));
    }

    // A card the user reads does not fold: its output or its full command open, or the pointer on
    // it. Once let go, the job folds into its chip.
    void readCardsDoNotFold_data()
    {
        QTest::addColumn<QString>("hold");
        QTest::newRow("output open") << "output";
        QTest::newRow("full command open") << "full";
        QTest::newRow("pointer") << "pointer";
    }

    void readCardsDoNotFold()
    {
        QFETCH(QString, hold);
        DeviceJobStore store(nullptr);
        DeviceJob j = ended(job("a"), 0, 0.1, QStringLiteral("the output\n"));
        j.command = QString(QStringLiteral("echo line\n")).repeated(20);
        store.setJobs({j});
        QWidget chat;
        auto *box = new QVBoxLayout(&chat);
        auto *cards = new DeviceJobCards(&store, QStringLiteral("t1"), QStringLiteral("b1"), std::nullopt, &chat);
        auto *chips = new DeviceJobChips(&store, QStringLiteral("t1"), QStringLiteral("b1"), &chat);
        box->addWidget(cards);
        box->addWidget(chips);
        chat.resize(600, 700);
        chat.show();
        DeviceJobCard *card = cards->card(QStringLiteral("a"));
        QVERIFY(card);
        const auto setHold = [&](bool on) {
            if (hold == u"output") {
                card->setExpanded(on);
            } else if (hold == u"full") {
                card->setShowsFullCommand(on);
            } else if (on) {
                QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
                QCoreApplication::sendEvent(card, &enter);
            } else {
                QEvent leave(QEvent::Leave);
                QCoreApplication::sendEvent(card, &leave);
            }
        };
        setHold(true);
        QVERIFY(card->isHeld());
        store.setJobs({folded(j)});
        QCOMPARE(cards->card(QStringLiteral("a")), card);
        QVERIFY(chips->chips().isEmpty());
        setHold(false);
        QVERIFY(!cards->card(QStringLiteral("a")));
        QCOMPARE(chips->chips().size(), 1);
    }

    // The chat hands its cards each newer record of its bot: the cards stay, with their output
    // open, and show the bot as it is now; a card made later shows it too.
    void cardsFollowTheChatsBot()
    {
        DeviceJobStore store(nullptr);
        store.setJobs({running(job("a"), QStringLiteral("first line\n"))});
        QWidget chat;
        auto *box = new QVBoxLayout(&chat);
        auto *cards = new DeviceJobCards(&store, QStringLiteral("t1"), QStringLiteral("b1"),
                                         bot(QStringLiteral("b1"), QStringLiteral("Atlas")), &chat);
        box->addWidget(cards);
        chat.resize(600, 700);
        chat.show();
        QPointer<DeviceJobCard> card = cards->card(QStringLiteral("a"));
        QVERIFY(card);
        card->setExpanded(true);
        QCOMPARE(card->headerText(), QStringLiteral("Atlas wants to run on this computer"));

        Bot renamed = bot(QStringLiteral("b1"), QStringLiteral("Atlas Prime"));
        renamed.shape = QStringLiteral("idle");
        renamed.lastMessage = Bot::LastMessage{QStringLiteral("Done."), std::nullopt};
        cards->setBot(renamed);
        QCOMPARE(cards->bot(), std::optional<Bot>(renamed));
        QCOMPARE(cards->card(QStringLiteral("a")), card.data());
        QVERIFY(card->isExpanded());
        QCOMPARE(card->headerText(), QStringLiteral("Atlas Prime wants to run on this computer"));
        QVERIFY(card->mascot());
        QCOMPARE(card->mascot()->shape(), QStringLiteral("idle"));

        store.setJobs({running(job("a"), QStringLiteral("first line\n")), job("b")});
        QVERIFY(cards->card(QStringLiteral("b")));
        QCOMPARE(cards->card(QStringLiteral("b"))->headerText(),
                 QStringLiteral("Atlas Prime wants to run on this computer"));

        // No bot record at all: the cards fall back to the job's own name, without a mascot.
        cards->setBot(std::nullopt);
        QCOMPARE(cards->card(QStringLiteral("a")), card.data());
        QVERIFY(!card->mascot());
    }

    // A failed job that no chat shows floats until it is closed, folded or not; one that succeeded
    // folds away; a chat that shows its thread takes it as a chip.
    void failedJobFloatsUntilClosed()
    {
        DeviceJobStore store(nullptr);
        QWidget window;
        window.resize(900, 700);
        FloatingDeviceJobs floating(nullptr, &store, {}, &window);
        window.show();
        DeviceJob bad = ended(job("bad", std::nullopt), 2, 0.3, QStringLiteral("ls: cannot access\n"));
        bad.botId = QStringLiteral("b1");
        const DeviceJob good = ended(job("good", QStringLiteral("t2")), 0);
        store.setJobs({bad, good});
        QCOMPARE(floating.card()->job().id, QStringLiteral("good"));
        store.setJobs({folded(bad), folded(good)});
        QVERIFY(floating.card());
        QCOMPARE(floating.card()->job().id, QStringLiteral("bad"));
        QVERIFY(!floating.moreLabel()->isVisible());
        floating.card()->setExpanded(true);
        QCOMPARE(floating.card()->outputBlock()->text(), QStringLiteral("ls: cannot access\n"));
        floating.card()->setExpanded(false);
        QVERIFY(floating.card());

        // A chat of no thread of its bot shows it as a chip instead.
        auto *chat = new DeviceJobCards(&store, std::nullopt, QStringLiteral("b1"), std::nullopt, &window);
        chat->show();
        QVERIFY(!floating.card());
        delete chat;
        QVERIFY(floating.card());

        QTest::mouseClick(named<QAbstractButton>(floating.card(), "macrun-close"), Qt::LeftButton);
        QCOMPARE(store.jobs().size(), 1);
        QVERIFY(!floating.card());
        QVERIFY(!floating.isVisible());
    }

    // A card under the pointer keeps its job when a newer one arrives: no other job's controls
    // take the place of the ones the user is about to press.
    void floatingCardStaysUnderThePointer()
    {
        DeviceJobStore store(nullptr);
        store.setJobs({job("first", QStringLiteral("t1"))});
        QWidget window;
        FloatingDeviceJobs floating(nullptr, &store, {}, &window);
        window.show();
        DeviceJobCard *card = floating.card();
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(card, &enter);
        store.setJobs({job("first", QStringLiteral("t1")), job("second", QStringLiteral("t2"))});
        QCOMPARE(floating.card(), card);
        QCOMPARE(floating.card()->job().id, QStringLiteral("first"));
        QCOMPARE(floating.moreLabel()->text(), QStringLiteral("+1 more"));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(card, &leave);
        QCOMPARE(floating.card()->job().id, QStringLiteral("second"));
    }

    // A live switch of the theme recolours every card, whatever its state, and the stack's count.
    void followsALiveThemeSwitch()
    {
        Theme::applyAppearance(QStringLiteral("light"));
        DeviceJobStore store(nullptr);
        store.setJobs({job("w", QStringLiteral("t7")), running(job("r", QStringLiteral("t8")))});
        QWidget window;
        FloatingDeviceJobs floating(nullptr, &store, {}, &window);
        DeviceJobCard waiting(job("w"), std::nullopt, {});
        DeviceJobCard run(running(job("r")), std::nullopt, {});
        DeviceJobCard done(ended(job("d"), 1), std::nullopt, {});
        window.show();
        const auto ink = [](QWidget *w) { return w->palette().color(QPalette::WindowText); };
        QCOMPARE(ink(waiting.titleLabel()), Theme::color(Theme::Role::ink, Theme::Side::Light));
        Theme::applyAppearance(QStringLiteral("dark"));
        QCOMPARE(Theme::side(), Theme::Side::Dark);
        for (DeviceJobCard *card : {&waiting, &run, &done, floating.card()}) {
            QCOMPARE(ink(card->titleLabel()), Theme::color(Theme::Role::ink, Theme::Side::Dark));
            QCOMPARE(ink(card->commandLabel()), Theme::color(Theme::Role::ink, Theme::Side::Dark));
            QCOMPARE(ink(named<QLabel>(card, "macrun-folder")), Theme::color(Theme::Role::muted, Theme::Side::Dark));
        }
        QCOMPARE(ink(named<QLabel>(&run, "macrun-running")), Theme::color(Theme::Role::muted, Theme::Side::Dark));
        QCOMPARE(ink(floating.moreLabel()), Theme::color(Theme::Role::muted, Theme::Side::Dark));
        Theme::applyAppearance(QStringLiteral("light"));
        QCOMPARE(ink(waiting.titleLabel()), Theme::color(Theme::Role::ink, Theme::Side::Light));
    }

    // A coding-agent job's card shows its whole prompt and system prompt, each in a scrolling pane
    // of bounded height, and says what full permissions allow.
    void engineCardShowsThePrompts_data()
    {
        QTest::addColumn<QJsonObject>("payload");
        QTest::addColumn<bool>("full");
        QTest::addColumn<bool>("system");
        const QString prompt = QString(QStringLiteral("Refactor the sync module.\n")).repeated(40)
                               + QStringLiteral("END-OF-PROMPT");
        QTest::newRow("full session") << QJsonObject{{"engine", "claude"},
                                                     {"prompt", prompt},
                                                     {"mode", "session"},
                                                     {"cwd", "~/src"},
                                                     {"permission", "full"},
                                                     {"session_id", "0f8fad5b-d9cb-469f-a165-70867728950e"}}
                                      << true << false;
        QTest::newRow("edit session") << QJsonObject{{"engine", "claude"},
                                                     {"prompt", prompt},
                                                     {"mode", "session"},
                                                     {"cwd", "~/src"},
                                                     {"permission", "edit"},
                                                     {"session_id", "0f8fad5b-d9cb-469f-a165-70867728950e"}}
                                      << false << false;
        QTest::newRow("one answer") << QJsonObject{{"engine", "codex"},
                                                   {"prompt", prompt},
                                                   {"model", ""},
                                                   {"system", "Answer as a <b>pirate</b>."}}
                                    << false << true;
    }

    void engineCardShowsThePrompts()
    {
        QFETCH(QJsonObject, payload);
        QFETCH(bool, full);
        QFETCH(bool, system);
        DeviceJob j = job("e");
        j.kind = QStringLiteral("chat");
        j.command = QString();
        j.payload = JSON(payload);
        DeviceJobCard card(j, std::nullopt, {});
        card.resize(380, card.heightForWidth(380));
        card.show();
        QVERIFY(card.promptView());
        QVERIFY(card.promptView()->isVisible());
        QCOMPARE(card.promptView()->view()->toPlainText(), payload.value("prompt").toString());
        QVERIFY(card.promptView()->view()->isReadOnly());
        QVERIFY(card.promptView()->heightForWidth(350) <= DeviceJobCard::promptHeight);
        QCOMPARE(card.permissionNote()->isVisible(), full);
        QCOMPARE(card.permissionNote()->text(), DeviceJobCard::fullPermissionsText());
        QCOMPARE(card.systemView()->isVisible(), system);
        if (system)
            QCOMPARE(card.systemView()->view()->toPlainText(), QStringLiteral("Answer as a <b>pirate</b>."));
        QVERIFY(shown(&card, "macrun-approve"));
        QCOMPARE(card.key(), QStringLiteral("chat:e"));

        // A huge prompt is not measured: it takes the pane's whole height at once.
        payload.insert("prompt", QString(1 << 20, u'p'));
        j.payload = JSON(payload);
        card.setJob(j);
        QCOMPARE(card.promptView()->text().size(), qsizetype(1 << 20));
        QCOMPARE(card.promptView()->heightForWidth(350), DeviceJobCard::promptHeight);
        QVERIFY(!card.grab().isNull());
    }

    // ---- The card list ----------------------------------------------------------------------------

    // A chat shows the unfolded jobs of its own thread in the store's order; a chat of no thread
    // those of no thread of its bot.
    void cardsOfAThread()
    {
        DeviceJobStore store(nullptr);
        DeviceJob none = job("none", std::nullopt);
        none.botId = QStringLiteral("b1");
        store.setJobs({job("a"), job("other", QStringLiteral("t2")), job("b"), folded(ended(job("c"), 0)), none});
        DeviceJobCards cards(&store, QStringLiteral("t1"), QStringLiteral("b1"), std::nullopt);
        QCOMPARE(cards.cards().size(), 2);
        QCOMPARE(cards.cards().at(0)->job().id, QStringLiteral("a"));
        QCOMPARE(cards.cards().at(1)->job().id, QStringLiteral("b"));
        DeviceJobChips chips(&store, QStringLiteral("t1"), QStringLiteral("b1"));
        QCOMPARE(chips.chips().size(), 1);
        DeviceJobCards newChat(&store, std::nullopt, QStringLiteral("b1"), std::nullopt);
        QCOMPARE(newChat.cards().size(), 1);
        QCOMPARE(newChat.cards().at(0)->job().id, QStringLiteral("none"));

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
        auto *first = new DeviceJobCards(&store, QStringLiteral("t1"), QStringLiteral("b1"), std::nullopt);
        QVERIFY(!store.openThread());
        first->show();
        QCOMPARE(store.openThread(), std::optional<QString>(QStringLiteral("t1")));
        QVERIFY(store.cardsShow(job("a", QStringLiteral("t1"))));
        auto *second = new DeviceJobCards(&store, QStringLiteral("t2"), QStringLiteral("b1"), std::nullopt);
        second->show();
        QCOMPARE(store.openThread(), std::optional<QString>(QStringLiteral("t2")));
        delete first;
        QCOMPARE(store.openThread(), std::optional<QString>(QStringLiteral("t2")));
        QVERIFY(!store.cardsShow(job("a", QStringLiteral("t1"))));
        second->setThread(QStringLiteral("t3"));
        QCOMPARE(store.openThread(), std::optional<QString>(QStringLiteral("t3")));
        second->hide();
        QVERIFY(!store.openThread());
        QVERIFY(!store.cardsShow(job("a", QStringLiteral("t3"))));
        delete second;
    }

    // A card whose job goes in the middle of its own click is safe.
    void removedMidClick()
    {
        DeviceJobStore store(nullptr);
        store.setJobs({job("a")});
        DeviceJobCards cards(&store, QStringLiteral("t1"), QStringLiteral("b1"), std::nullopt);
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
                                   << "Ran on this computer: echo hi, exit 0" << false;
        QTest::newRow("failed") << folded(ended(job("f"), 1, 2.0)) << "ran echo hi \u00b7 exit 1 \u00b7 2.0s"
                                << "Ran on this computer: echo hi, exit 1" << true;
        QTest::newRow("stopped") << folded(ended(job("x"), 130, 12.0)) << "ran echo hi \u00b7 exit 130 \u00b7 12.0s"
                                 << "Ran on this computer: echo hi, exit 130" << true;
        // No code is shown as none, never as a red "exit 0".
        QTest::newRow("no code") << folded(ended(job("n"), std::nullopt)) << "ran echo hi \u00b7 0.1s"
                                 << "Ran on this computer: echo hi" << true;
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
        store.setJobs(
            {job("j1", QStringLiteral("t1")), job("j2", QStringLiteral("t2")), job("j3", QStringLiteral("t3"))});
        QWidget window;
        window.resize(900, 700);
        FloatingDeviceJobs floating(nullptr, &store, {}, &window);
        window.show();
        QVERIFY(floating.card());
        QCOMPARE(floating.card()->job().id, QStringLiteral("j3"));
        QVERIFY(floating.moreLabel()->isVisible());
        QCOMPARE(floating.moreLabel()->text(), QStringLiteral("+2 more"));

        // The newest runs, ends and folds: the next takes the card.
        store.setJobs({job("j1", QStringLiteral("t1")), job("j2", QStringLiteral("t2")),
                       folded(ended(job("j3", QStringLiteral("t3")), 0))});
        QCOMPARE(floating.card()->job().id, QStringLiteral("j2"));
        QCOMPARE(floating.moreLabel()->text(), QStringLiteral("+1 more"));

        // A chat showing t2 takes its job out; leaving it brings the job back.
        auto *chat = new DeviceJobCards(&store, QStringLiteral("t2"), QStringLiteral("b1"), std::nullopt, &window);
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
    // ... and a chat of no thread shows only the jobs of no thread that its own bot asked for: beside
    // another bot's new chat the job floats, and one that names no bot floats beside every chat.
    void threadlessJobFloats()
    {
        DeviceJobStore store(nullptr);
        DeviceJob forge = job("n", std::nullopt);
        forge.botId = QStringLiteral("b-forge");
        store.setJobs({forge});
        QWidget window;
        FloatingDeviceJobs floating(nullptr, &store, {}, &window);
        window.show();
        QVERIFY(!store.openThread());
        QVERIFY(floating.card());
        auto *atlas = new DeviceJobCards(&store, std::nullopt, QStringLiteral("b-atlas"), std::nullopt, &window);
        atlas->show();
        QVERIFY(atlas->cards().isEmpty());
        QVERIFY(floating.card());
        auto *chat = new DeviceJobCards(&store, std::nullopt, QStringLiteral("b-forge"), std::nullopt, &window);
        chat->show();
        QVERIFY(chat->card(QStringLiteral("n")));
        QVERIFY(!floating.card());
        delete chat;
        QVERIFY(floating.card());

        store.setJobs({job("x", std::nullopt)});
        QVERIFY(atlas->cards().isEmpty());
        QCOMPARE(floating.card()->job().id, QStringLiteral("x"));
        QVERIFY(!floating.card()->canOpen());
        auto *noBot = new DeviceJobCards(&store, std::nullopt, QString(), std::nullopt, &window);
        noBot->show();
        QVERIFY(noBot->cards().isEmpty());
        QVERIFY(floating.card());
    }

    // Which chat shows a job, as a card or a chip, and whether the floating stack leaves it out.
    void whichChatShowsAJob_data()
    {
        QTest::addColumn<std::optional<QString>>("jobThread");
        QTest::addColumn<std::optional<QString>>("jobBot");
        QTest::addColumn<std::optional<QString>>("chatThread");
        QTest::addColumn<QString>("chatBot");
        QTest::addColumn<bool>("shown");
        const std::optional<QString> none;
        const std::optional<QString> t1 = QStringLiteral("t1");
        const std::optional<QString> b1 = QStringLiteral("b1");
        QTest::newRow("its thread") << t1 << b1 << t1 << "b1" << true;
        QTest::newRow("its thread, another bot's chat") << t1 << b1 << t1 << "b2" << true;
        QTest::newRow("its thread, no bot") << t1 << none << t1 << "b1" << true;
        QTest::newRow("another thread") << t1 << b1 << std::optional<QString>(QStringLiteral("t2")) << "b1" << false;
        QTest::newRow("a new chat") << t1 << b1 << none << "b1" << false;
        QTest::newRow("no thread, its bot's new chat") << none << b1 << none << "b1" << true;
        QTest::newRow("no thread, another bot's new chat") << none << b1 << none << "b2" << false;
        QTest::newRow("no thread, no bot") << none << none << none << "b1" << false;
        QTest::newRow("no thread, no bot, a chat of none") << none << none << none << "" << false;
        QTest::newRow("no thread, a thread of its bot") << none << b1 << t1 << "b1" << false;
    }
    void whichChatShowsAJob()
    {
        QFETCH(std::optional<QString>, jobThread);
        QFETCH(std::optional<QString>, jobBot);
        QFETCH(std::optional<QString>, chatThread);
        QFETCH(QString, chatBot);
        QFETCH(bool, shown);
        DeviceJob waiting = job("w", jobThread);
        waiting.botId = jobBot;
        const DeviceJob chip = folded(ended(job("c", jobThread), 0));
        DeviceJob withBot = chip;
        withBot.botId = jobBot;
        QCOMPARE(chatShows(waiting, chatThread, chatBot), shown);
        QCOMPARE(cardJobs({waiting, withBot}, chatThread, chatBot).size(), shown ? 1 : 0);
        QCOMPARE(chipJobs({waiting, withBot}, chatThread, chatBot).size(), shown ? 1 : 0);
        DeviceJobStore store(nullptr);
        QObject list;
        store.showCards(&list, chatThread, chatBot);
        QCOMPARE(store.cardsShow(waiting), shown);
        store.hideCards(&list);
        QVERIFY(!store.cardsShow(waiting));
    }

    // A card names the job's own bot: the chat's where the job is its bot's or names none in the
    // chat's thread, else the job's own name, never the chat's bot for another bot's job.
    void cardsNameTheJobsOwnBot()
    {
        DeviceJobStore store(nullptr);
        DeviceJob own = job("own");
        own.botId = QStringLiteral("b1");
        DeviceJob other = job("other");
        other.botId = QStringLiteral("b-forge");
        other.botName = QStringLiteral("Forge");
        DeviceJob unnamed = job("unnamed");
        unnamed.botName = QStringLiteral("Someone");
        store.setJobs({own, other, unnamed});
        QWidget chat;
        auto *box = new QVBoxLayout(&chat);
        auto *cards = new DeviceJobCards(&store, QStringLiteral("t1"), QStringLiteral("b1"),
                                         bot(QStringLiteral("b1"), QStringLiteral("Atlas")), &chat);
        box->addWidget(cards);
        chat.resize(600, 900);
        chat.show();
        QCOMPARE(cards->card(QStringLiteral("own"))->headerText(),
                 QStringLiteral("Atlas wants to run on this computer"));
        QVERIFY(cards->card(QStringLiteral("own"))->mascot());
        QCOMPARE(cards->card(QStringLiteral("other"))->headerText(),
                 QStringLiteral("Forge wants to run on this computer"));
        QVERIFY(!cards->card(QStringLiteral("other"))->mascot());
        QCOMPARE(cards->card(QStringLiteral("unnamed"))->headerText(),
                 QStringLiteral("Atlas wants to run on this computer"));
    }

    // A card whose bot comes after it is shown (a chat learns its bot late) grows by its mascot,
    // and the list and the layout that hold it follow: the command stays whole.
    void aLateBotKeepsTheCommandWhole()
    {
        DeviceJobStore store(nullptr);
        DeviceJob waiting = job("a", std::nullopt);
        waiting.botId = QStringLiteral("b1");
        store.setJobs({waiting});
        QWidget chat;
        auto *box = new QVBoxLayout(&chat);
        auto *cards = new DeviceJobCards(&store, std::nullopt, QStringLiteral("b1"), std::nullopt, &chat);
        box->addWidget(cards);
        box->addStretch(1);
        chat.resize(600, 700);
        chat.show();
        QVERIFY(QTest::qWaitForWindowExposed(&chat));
        DeviceJobCard *card = cards->card(QStringLiteral("a"));
        QVERIFY(card);
        QLabel *command = card->commandLabel();
        QTRY_COMPARE(command->height(), command->heightForWidth(command->width()));
        QVERIFY(!card->mascot());
        const int before = card->height();

        cards->setBot(bot(QStringLiteral("b1"), QStringLiteral("Atlas")));
        QVERIFY(card->mascot());
        // The layouts settle before the new mascot shows, as they do where the chat asks them at
        // once: its showing reaches the card only through the card's content.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        QTRY_VERIFY(card->height() > before);
        QCOMPARE(card->height(), card->heightForWidth(card->width()));
        QCOMPARE(command->height(), command->heightForWidth(command->width()));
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
        FloatingDeviceJobs floating(
            nullptr, &store,
            [&](const QString &b, const std::optional<QString> &t) {
            opened << b + u'/' + t.value_or(QStringLiteral("-"));
            },
            &window);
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
        MacShake shake(
            &target, [&](qreal x) { applied << x; }, true);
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
