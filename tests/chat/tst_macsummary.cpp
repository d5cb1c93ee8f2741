// The summary view: waiting, growing text, failure with the partial text kept for Copy, copying,
// model output that never becomes markup, links that open only on the web or by mail, a flood of
// streamed text laid out once a frame and only where it grew, and the popover's look in light
// and dark.

#include "chat/macsummary.h"
#include "composer/drafting.h"
#include "composer/languagemodel.h"
#include "standin/modelserver.h"
#include "support/testsupport.h"
#include "ui/theme.h"

#include <QAccessible>
#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QtTest>

namespace {

// A model the test drives by hand: each request's reply waits for the test.
class ScriptedModel : public LanguageModel {
public:
    bool available = true;
    QList<QPointer<ModelReply>> replies;
    QList<ModelPrompt> prompts;
    bool isAvailable() const override { return available; }
    ModelReply *respond(const QString &instructions, const QString &prompt, QObject *owner) override
    {
        prompts.append({instructions, prompt});
        auto *reply = new ModelReply(owner);
        replies.append(reply);
        return reply;
    }
};

Message line(const QString &role, const QString &content)
{
    Message m;
    m.id = QUuid::createUuid().toString();
    m.role = role;
    m.content = content;
    m.kind = QStringLiteral("text");
    return m;
}

// The texts of the document's bold runs.
QStringList boldRuns(const QTextDocument *doc)
{
    QStringList runs;
    for (QTextBlock b = doc->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().fontWeight() >= QFont::Bold)
                runs << it.fragment().text();
    return runs;
}

QList<Message> sampleThread()
{
    return {line("user", "Can we still launch on 14 October?"),
            line("assistant", "Yes, if the pricing page is reviewed by Friday."),
            line("user", "Send me the revenue figures too.")};
}

} // namespace

class TestMacSummary : public QObject {
    Q_OBJECT

private slots:
    void init() { Theme::applyAppearance(QStringLiteral("light")); }

    void generatesWhenShownAndGrows()
    {
        ScriptedModel model;
        MacSummary view(&model, sampleThread(), QStringLiteral("Pixel"));
        QVERIFY(model.replies.isEmpty()); // not before it is shown
        view.show();
        QCOMPARE(model.replies.size(), 1);
        QCOMPARE(model.prompts[0].prompt, summaryPrompt(sampleThread(), QStringLiteral("Pixel")).prompt);
        QVERIFY(view.spinner()->isVisible());
        QVERIFY(!view.copyButton()->isEnabled());
        QCOMPARE(view.copyButton()->text(), QStringLiteral("Copy"));

        model.replies[0]->deliver(QStringLiteral("- Launch stays"));
        QTRY_VERIFY(!view.spinner()->isVisible());
        QVERIFY(view.textView()->isVisible());
        QVERIFY(view.copyButton()->isEnabled());
        model.replies[0]->deliver(QStringLiteral("- Launch stays on **14 October**"));
        QCOMPARE(view.text(), QStringLiteral("- Launch stays on **14 October**"));
        QTRY_COMPARE(view.textView()->toPlainText(), QStringLiteral("- Launch stays on 14 October"));
        QCOMPARE(boldRuns(view.textView()->document()), QStringList{QStringLiteral("14 October")});
        model.replies[0]->finish();
        QVERIFY(!view.generating());

        view.copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), view.text());
        QVERIFY(view.copied());
        QCOMPARE(view.copyButton()->text(), QStringLiteral("Copied"));
        // It stays so.
        model.replies[0]->deliver(QStringLiteral("late"));
        QCOMPARE(view.copyButton()->text(), QStringLiteral("Copied"));
    }

    // A screen reader reads the summary itself, as it grows, not a name put over it.
    void theSummaryIsReadOut()
    {
        ScriptedModel model;
        MacSummary view(&model, sampleThread(), QStringLiteral("Pixel"));
        view.show();
        model.replies[0]->deliver(QStringLiteral("- Launch stays"));
        QAccessibleInterface *text = QAccessible::queryAccessibleInterface(view.textView());
        QVERIFY(text);
        QVERIFY(text->textInterface());
        QTRY_COMPARE(text->text(QAccessible::Value), QStringLiteral("- Launch stays"));
        model.replies[0]->deliver(QStringLiteral("- Launch stays on **14 October**"));
        QTRY_COMPARE(text->text(QAccessible::Value), QStringLiteral("- Launch stays on 14 October"));
        const QAccessibleTextInterface *reading = text->textInterface();
        QCOMPARE(reading->text(0, reading->characterCount()), QStringLiteral("- Launch stays on 14 October"));
        QCOMPARE(text->text(QAccessible::Description), QStringLiteral("Summary"));
    }

    void failureKeepsThePartialText()
    {
        ScriptedModel model;
        MacSummary view(&model, sampleThread(), QStringLiteral("Pixel"));
        view.show();
        model.replies[0]->deliver(QStringLiteral("- Half a"));
        model.replies[0]->fail(QStringLiteral("cut off"));
        QVERIFY(view.failed());
        QVERIFY(view.failureLabel()->isVisible());
        QCOMPARE(view.failureLabel()->text(), QStringLiteral("Couldn't generate"));
        QVERIFY(!view.textView()->isVisible());
        QVERIFY(view.copyButton()->isEnabled());
        view.copyButton()->click();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("- Half a"));
    }

    void modelOutputIsNeverMarkup()
    {
        ScriptedModel model;
        MacSummary view(&model, sampleThread(), QStringLiteral("Pixel"));
        view.show();
        model.replies[0]->deliver(QStringLiteral("<img src=x onerror=alert(1)> <a href=\"file:///etc/passwd\">x</a> "
                                                 "[mail](mailto:a@b.test) [bad](javascript:alert(1))"));
        QTRY_VERIFY(view.textView()->isVisible());
        const QString html = view.textView()->document()->toHtml();
        QVERIFY(!html.contains(QLatin1String("<img")));
        QVERIFY(!html.contains(QLatin1String("href=\"file:")));
        QVERIFY(!html.contains(QLatin1String("javascript:")) || !html.contains(QLatin1String("href=\"javascript")));
        QVERIFY(html.contains(QLatin1String("href=\"mailto:a@b.test\"")));
        QVERIFY(view.textView()->toPlainText().startsWith(QLatin1String("<img src=x onerror=alert(1)>")));
        QVERIFY(!view.textView()->openExternalLinks());
        QVERIFY(!view.textView()->openLinks());
    }

    void linksOpenOnlyForTheWebAndMail_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<bool>("opens");
        QTest::newRow("https") << "https://example.com/a" << true;
        QTest::newRow("http") << "http://example.com/a" << true;
        QTest::newRow("mailto") << "mailto:team@example.com" << true;
        QTest::newRow("file") << "file:///etc/passwd" << false;
        QTest::newRow("javascript") << "javascript:alert(1)" << false;
        QTest::newRow("custom scheme") << "vantrel://open" << false;
    }

    void linksOpenOnlyForTheWebAndMail()
    {
        QFETCH(QString, link);
        QFETCH(bool, opens);
        QList<QUrl> opened;
        QCOMPARE(MacSummary::openLink(link, [&](const QUrl &u) { opened << u; }), opens);
        QCOMPARE(opened.size(), opens ? 1 : 0);
    }

    // A model that floods the summary: 2 MB in small pieces, delivered in batches between which the
    // event loop runs. A batch of 128 pieces is laid out in a few frames (a frame takes in at
    // most 16 KB), and only what it added goes into the document; what is taken out again is never
    // more than the open line.
    void aFloodIsLaidOutOnceABatchAndOnlyWhereItGrew()
    {
        ScriptedModel model;
        MacSummary view(&model, sampleThread(), QStringLiteral("Pixel"));
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QString full;
        for (int i = 0; full.size() < 2 * 1024 * 1024; ++i)
            full += QStringLiteral("Line %1: the launch stays on the fourteenth of October, pricing first.\n")
                        .arg(i, 6, 10, QLatin1Char('0'));
        int largestRemoval = 0;
        connect(view.textView()->document(), &QTextDocument::contentsChange, this,
                [&largestRemoval](int, int removed, int) { largestRemoval = std::max(largestRemoval, removed); });

        constexpr int piece = 512;
        constexpr int batch = 64 * 1024;
        qsizetype sent = 0;
        while (sent < full.size()) {
            const int before = view.textLayouts();
            const qsizetype batchEnd = std::min(full.size(), sent + batch);
            while (sent < batchEnd) {
                sent = std::min(batchEnd, sent + piece);
                // The model's snapshots share one buffer, as a growing reply's would.
                model.replies[0]->deliver(QString::fromRawData(full.constData(), sent));
            }
            QTRY_VERIFY(view.textView()->document()->characterCount() > sent - 1024);
            QVERIFY2(view.textLayouts() - before <= 6, qPrintable(QString::number(view.textLayouts() - before)));
        }
        model.replies[0]->finish();
        QTRY_COMPARE(view.textView()->document()->characterCount(), int(full.size()) + 1);
        const QString shown = view.textView()->toPlainText();
        QCOMPARE(shown.size(), full.size());
        QVERIFY(shown == full);
        QVERIFY2(largestRemoval <= 1100, qPrintable(QString::number(largestRemoval)));
        QVERIFY(view.textView()->height() <= MacSummary::maxTextHeight);
        QVERIFY(view.copyButton()->isEnabled());
    }

    void closingEndsTheGeneration()
    {
        ScriptedModel model;
        auto *anchor = new QWidget;
        anchor->resize(40, 30);
        anchor->show();
        auto *popover = new SummaryPopover(&model, sampleThread(), QStringLiteral("Pixel"), anchor);
        popover->place();
        popover->show();
        QCOMPARE(model.replies.size(), 1);
        const QPointer<ModelReply> reply = model.replies[0];
        popover->close();
        // The reply goes with the view; what it would still send reaches nobody.
        QTRY_VERIFY_WITH_TIMEOUT(reply.isNull(), 10000);
        delete anchor;
    }

    void noModelFails()
    {
        ScriptedModel model;
        model.available = false;
        MacSummary view(&model, sampleThread(), QStringLiteral("Pixel"));
        view.show();
        QVERIFY(model.replies.isEmpty());
        QVERIFY(view.failed());
    }

    // Against a streaming model server, as the app runs it; screenshots of the popover.
    void popoverScreenshots_data()
    {
        QTest::addColumn<QString>("side");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }

    void popoverScreenshots()
    {
        QFETCH(QString, side);
        Theme::applyAppearance(side);
        standin::ModelServer server;
        QVERIFY(server.start());
        LocalModelServer model(LocalModelServer::baseUrlFrom(QString::fromStdString(server.baseUrl())));
        model.probe();
        QTRY_VERIFY_WITH_TIMEOUT(model.isAvailable(), 10000);

        QWidget window;
        window.resize(520, 360);
        QPalette pal = window.palette();
        pal.setColor(QPalette::Window, Theme::background());
        window.setPalette(pal);
        window.setAutoFillBackground(true);
        auto *anchor = new QWidget(&window);
        anchor->setGeometry(450, 10, 30, 30);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *popover = new SummaryPopover(&model, sampleThread(), QStringLiteral("Pixel"), anchor);
        popover->place();
        popover->show();
        MacSummary *summary = popover->summary();
        QTRY_VERIFY_WITH_TIMEOUT(!summary->generating() && !summary->text().isEmpty(), 20000);
        QVERIFY(!summary->failed());
        QCOMPARE(summary->text(),
                 QStringLiteral("- **Me**: Can we still launch on 14 October?\n- **Pixel**: Yes, if the pricing page "
                                "is reviewed by Friday.\n- **Me**: Send me the revenue figures too."));
        const QImage shot = popover->grab().toImage();
        QVERIFY(!shot.isNull());
        QVERIFY(
            shot.save(QDir(testsupport::artifactsDir()).filePath(QStringLiteral("summary-popover-%1.png").arg(side))));
        popover->close();
    }
};

QTEST_MAIN(TestMacSummary)
#include "tst_macsummary.moc"
