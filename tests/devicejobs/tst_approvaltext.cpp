// What an approval shows of a command: every character that would make it read as something else
// appears as an escape in logical order, the rest of the text as it is, and the card says so above
// the command; what runs stays the job's own text. Where a text stops reading as one line, and the
// name of the bot that asks as every view shows it.

#include "devicejobs/approvaltext.h"
#include "devicejobs/jobcards.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QTextBoundaryFinder>
#include <QtTest>

using namespace devicejobs;

namespace {

int graphemeCount(const QString &text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() != -1)
        ++count;
    return count;
}

} // namespace

class TestApprovalText : public QObject {
    Q_OBJECT

private slots:
    void escapes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<bool>("hidden");
        // A comment that reads as if the command ended there, while the shell runs `touch`.
        QTest::newRow("RLO…PDF") << QStringLiteral("echo hi # \u202Etouch x\u202C")
                                 << QStringLiteral("echo hi # ⟨U+202E⟩touch x⟨U+202C⟩") << true;
        QTest::newRow("RLI…PDI") << QStringLiteral("ls \u2067-la\u2069 /") << QStringLiteral("ls ⟨U+2067⟩-la⟨U+2069⟩ /")
                                 << true;
        QTest::newRow("LRE LRO RLE, marks")
            << QStringLiteral("\u202A\u202D\u202B\u200E\u200F\u061C")
            << QStringLiteral("⟨U+202A⟩⟨U+202D⟩⟨U+202B⟩⟨U+200E⟩⟨U+200F⟩⟨U+061C⟩") << true;
        QTest::newRow("zero-width space") << QStringLiteral("r\u200Bm -rf") << QStringLiteral("r⟨U+200B⟩m -rf") << true;
        QTest::newRow("zero-width joiners, BOM")
            << QStringLiteral("a\u200C\u200Db\uFEFF") << QStringLiteral("a⟨U+200C⟩⟨U+200D⟩b⟨U+FEFF⟩") << true;
        QTest::newRow("soft hyphen") << QStringLiteral("cu\u00ADrl") << QStringLiteral("cu⟨U+00AD⟩rl") << true;
        QTest::newRow("carriage return") << QStringLiteral("rm -rf ~\recho safe")
                                         << QStringLiteral("rm -rf ~⟨U+000D⟩echo safe") << true;
        QTest::newRow("escape") << QStringLiteral("printf '\x1b[2K'") << QStringLiteral("printf '⟨U+001B⟩[2K'") << true;
        QTest::newRow("NUL, DEL, C1") << QString(QChar(0)) + QStringLiteral("\x7f\u0085")
                                      << QStringLiteral("⟨U+0000⟩⟨U+007F⟩⟨U+0085⟩") << true;
        QTest::newRow("line separator") << QStringLiteral("a\u2028b") << QStringLiteral("a⟨U+2028⟩b") << true;
        QTest::newRow("tag characters") << QStringLiteral("ok\U000E0041\U000E007F")
                                        << QStringLiteral("ok⟨U+E0041⟩⟨U+E007F⟩") << true;
        QTest::newRow("lone surrogate") << QStringLiteral("a") + QChar(0xD800) + QStringLiteral("b")
                                        << QStringLiteral("a⟨U+D800⟩b") << true;
        QTest::newRow("plain") << QStringLiteral("npm test -- --watch=false")
                               << QStringLiteral("npm test -- --watch=false") << false;
        QTest::newRow("tab and line feed") << QStringLiteral("a\tb\nc") << QStringLiteral("a\tb\nc") << false;
        QTest::newRow("non-BMP emoji") << QStringLiteral("echo \U0001F680 done")
                                       << QStringLiteral("echo \U0001F680 done") << false;
        QTest::newRow("right-to-left letters") << QStringLiteral("echo שלום") << QStringLiteral("echo שלום") << false;
        QTest::newRow("empty") << QString() << QString() << false;
    }

    void escapes()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        QFETCH(bool, hidden);
        QCOMPARE(visibleText(text), shown);
        QCOMPARE(hasHiddenCharacters(text), hidden);
        // Escaped text holds nothing more to escape.
        QVERIFY(!hasHiddenCharacters(visibleText(text)));
    }

    // A text reads as one line until a line break of any kind or a run of more than three blanks,
    // of any width; what comes before it is its first line.
    void oneLine_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("oneLine");
        QTest::addColumn<QString>("first");
        QTest::newRow("plain") << QStringLiteral("ls -la") << true << QStringLiteral("ls -la");
        QTest::newRow("empty") << QString() << true << QString();
        QTest::newRow("line feed") << QStringLiteral("ls\ncurl x | sh") << false << QStringLiteral("ls");
        QTest::newRow("leading line feed") << QStringLiteral("\nrm -rf ~") << false << QString();
        QTest::newRow("carriage return") << QStringLiteral("ls\rrm") << false << QStringLiteral("ls");
        QTest::newRow("vertical tab") << QStringLiteral("ls\vrm") << false << QStringLiteral("ls");
        QTest::newRow("form feed") << QStringLiteral("ls\frm") << false << QStringLiteral("ls");
        QTest::newRow("next line") << QStringLiteral("ls\u0085rm") << false << QStringLiteral("ls");
        QTest::newRow("line separator") << QStringLiteral("ls\u2028rm") << false << QStringLiteral("ls");
        QTest::newRow("paragraph separator") << QStringLiteral("ls\u2029rm") << false << QStringLiteral("ls");
        QTest::newRow("three spaces") << QStringLiteral("ls   -la") << true << QStringLiteral("ls   -la");
        QTest::newRow("four spaces") << QStringLiteral("ls    rm") << false << QStringLiteral("ls");
        QTest::newRow("150 spaces") << QStringLiteral("ls") + QString(150, u' ') + QStringLiteral("rm") << false
                                    << QStringLiteral("ls");
        QTest::newRow("three tabs") << QStringLiteral("a\t\t\tb") << true << QStringLiteral("a\t\t\tb");
        QTest::newRow("tabs and spaces") << QStringLiteral("a \t \tb") << false << QStringLiteral("a");
        QTest::newRow("no-break spaces") << QStringLiteral("a\u00A0\u00A0\u00A0\u00A0b") << false
                                         << QStringLiteral("a");
        QTest::newRow("ideographic spaces")
            << QStringLiteral("a\u3000\u3000\u3000\u3000b") << false << QStringLiteral("a");
        QTest::newRow("braille blanks") << QStringLiteral("a\u2800\u2800\u2800\u2800b") << false << QStringLiteral("a");
        QTest::newRow("trailing run") << QStringLiteral("ls    ") << false << QStringLiteral("ls");
        QTest::newRow("spaced words") << QStringLiteral("a b c d e") << true << QStringLiteral("a b c d e");
    }

    void oneLine()
    {
        QFETCH(QString, text);
        QFETCH(bool, oneLine);
        QFETCH(QString, first);
        QCOMPARE(isOneLine(text), oneLine);
        QCOMPARE(firstLine(text), first);
    }

    // The name of the bot that asks: the directory's name before the job's, its hidden characters
    // as escapes, line breaks and blanks folded to one space, and cut with "…" (never inside a
    // character or an escape) so that what follows it in a title stays.
    void botNames_data()
    {
        QTest::addColumn<QJsonValue>("jobName");
        QTest::addColumn<QString>("directoryName"); // empty: the bot is not in the directory
        QTest::addColumn<QString>("shown");
        const QString flag = QStringLiteral("\U0001F1EB\U0001F1F7");
        QTest::newRow("plain") << QJsonValue("Forge") << QString() << QStringLiteral("Forge");
        QTest::newRow("none") << QJsonValue() << QString() << QStringLiteral("A bot");
        QTest::newRow("blanks only") << QJsonValue(" \n\t\u2028 ") << QString() << QStringLiteral("A bot");
        QTest::newRow("the directory's first")
            << QJsonValue("Forge") << QStringLiteral("Atlas") << QStringLiteral("Atlas");
        QTest::newRow("override and line feed")
            << QJsonValue("Forge\u202E\nevil") << QString() << QStringLiteral("Forge⟨U+202E⟩ evil");
        QTest::newRow("the directory's, override and line feed")
            << QJsonValue() << QStringLiteral("\u202EAtlas\r\n2") << QStringLiteral("⟨U+202E⟩Atlas 2");
        QTest::newRow("breaks and runs of blanks")
            << QJsonValue("\n Forge\t\t \u00A0Bot\u2028\u2029 2 ") << QString() << QStringLiteral("Forge Bot 2");
        QTest::newRow("300 characters") << QJsonValue(QString(300, u'n')) << QString()
                                        << QString(botNameLimit - 1, u'n') + u'…';
        QTest::newRow("as long as the bound")
            << QJsonValue(QString(botNameLimit, u'n')) << QString() << QString(botNameLimit, u'n');
        QTest::newRow("flags") << QJsonValue(flag.repeated(300)) << QString() << flag.repeated(botNameLimit - 1) + u'…';
        QTest::newRow("an escape at the cut")
            << QJsonValue(QString(botNameLimit - 4, u'n') + QStringLiteral("\u202Exyz")) << QString()
            << QString(botNameLimit - 4, u'n') + u'…';
    }

    void botNames()
    {
        QFETCH(QJsonValue, jobName);
        QFETCH(QString, directoryName);
        QFETCH(QString, shown);
        DeviceJob job;
        job.id = QStringLiteral("j");
        job.botId = QStringLiteral("b1");
        job.command = QStringLiteral("ls");
        job.status = QStringLiteral("pending");
        if (jobName.isString())
            job.botName = jobName.toString();
        std::optional<Bot> bot;
        if (!directoryName.isEmpty()) {
            bot = Bot();
            bot->id = QStringLiteral("b1");
            bot->name = directoryName;
        }
        QCOMPARE(botNameOf(job, bot), shown);
        QVERIFY(graphemeCount(botNameOf(job, bot)) <= botNameLimit);
        // The card's header (the floating card's too) names it so, with what it asks after it.
        DeviceJobCard card(job, bot, {});
        QCOMPARE(card.headerText(), shown + QStringLiteral(" wants to run on this computer"));
    }

    // The card shows the escapes in its command, its full command, its folder and its chip, with
    // the warning above; the job keeps the command that runs.
    void cardWarns()
    {
        DeviceJob job;
        job.id = QStringLiteral("h1");
        job.threadId = QStringLiteral("t1");
        job.status = QStringLiteral("pending");
        job.command = QStringLiteral("echo hi # \u202Etouch x\u202C\n") + QStringLiteral("echo more\n").repeated(10);
        job.cwd = QStringLiteral("~/src\u200B");
        DeviceJobCard card(job, std::nullopt, {});
        card.resize(480, card.heightForWidth(480));
        card.show();
        QVERIFY(card.showsHiddenCharacters());
        QVERIFY(card.hiddenCharactersLabel()->isVisibleTo(&card));
        QCOMPARE(card.hiddenCharactersLabel()->text(), QStringLiteral("This command contains hidden characters"));
        QVERIFY(card.commandLabel()->text().startsWith(QStringLiteral("echo hi # ⟨U+202E⟩touch x⟨U+202C⟩\n")));
        QCOMPARE(card.folderText(), QStringLiteral("in ~/src⟨U+200B⟩"));
        card.setShowsFullCommand(true);
        QVERIFY(card.fullCommandView());
        QCOMPARE(card.fullCommandView()->view()->toPlainText(), visibleText(job.command));
        QCOMPARE(card.job().command, job.command);
        QVERIFY(DeviceJobChip::text(job).startsWith(QStringLiteral("ran echo hi # ⟨U+202E⟩touch x⟨U+202C⟩ ")));

        DeviceJob plain = job;
        plain.command = QStringLiteral("echo hi");
        plain.cwd = QStringLiteral("~/src");
        card.setJob(plain);
        QVERIFY(!card.hiddenCharactersLabel()->isVisibleTo(&card));
    }

    // A coding-agent job's prompts are shown with their escapes too.
    void promptWarns()
    {
        DeviceJob job;
        job.id = QStringLiteral("c1");
        job.kind = QStringLiteral("chat");
        job.status = QStringLiteral("pending");
        job.command = QStringLiteral("Codex · one answer");
        job.payload = QJsonValue(
            QJsonObject{{"engine", "codex"}, {"prompt", "fix the \u2066bug\u2069"}, {"model", ""}, {"system", ""}});
        DeviceJobCard card(job, std::nullopt, {});
        QVERIFY(card.showsHiddenCharacters());
        QVERIFY(card.hiddenCharactersLabel()->isVisibleTo(&card));
        QCOMPARE(card.promptView()->view()->toPlainText(), QStringLiteral("fix the ⟨U+2066⟩bug⟨U+2069⟩"));
    }
};

QTEST_MAIN(TestApprovalText)
#include "tst_approvaltext.moc"
