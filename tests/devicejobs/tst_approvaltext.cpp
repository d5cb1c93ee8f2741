// What an approval shows of a command: every character that would make it read as something else
// appears as an escape in logical order, the rest of the text as it is, and the card says so above
// the command; what runs stays the job's own text.

#include "devicejobs/approvaltext.h"
#include "devicejobs/jobcards.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QtTest>

using namespace devicejobs;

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
