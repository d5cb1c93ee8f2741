// The composer's draft button: shown only with rows and an available model, the suggestion merged
// after what the field held, a leading "Me:" dropped, one draft at a time, the failure reported,
// and nothing written after a send or once the composer has left the screen.

#include "composer/drafting.h"
#include "composer/languagemodel.h"
#include "composer/maccomposer.h"
#include "support/testsupport.h"
#include "ui/appfont.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QDir>
#include <QScrollBar>
#include <QtTest>

namespace {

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
    ModelReply *last() const { return replies.isEmpty() ? nullptr : replies.last().data(); }
};

QList<Message> rows()
{
    Message a;
    a.id = "a1";
    a.role = "assistant";
    a.kind = "text";
    a.content = "The report is ready. Anything else?";
    Message u;
    u.id = "u1";
    u.role = "user";
    u.kind = "text";
    u.content = "Please check the figures.";
    return {u, a};
}

} // namespace

class TestComposerDraft : public QObject {
    Q_OBJECT

    // A host that owns its draft, as the chat does.
    struct Host {
        QWidget window;
        MacComposer *composer;
        QString draft;
        QStringList errors;
        int sends = 0;
        explicit Host(LanguageModel *model)
        {
            window.resize(620, 110);
            composer = new MacComposer(nullptr, &window);
            composer->setGeometry(10, 20, 600, 70);
            composer->setName(QStringLiteral("Pixel"));
            composer->setLanguageModel(model);
            composer->setAiRows(rows());
            QObject::connect(composer, &MacComposer::draftEdited, composer, [this](const QString &d) { draft = d; });
            composer->onError = [this](const QString &e) { errors << e; };
            composer->onSend = [this] {
                ++sends;
                draft.clear();
                composer->setDraft(draft);
            };
            window.show();
        }
        void type(const QString &text)
        {
            draft = text;
            composer->setDraft(text);
        }
    };

private slots:
    void init() { Theme::applyAppearance(QStringLiteral("light")); }

    void shownOnlyWithRowsAndAnAvailableModel()
    {
        ScriptedModel model;
        Host host(&model);
        QVERIFY(host.composer->draftButton()->isVisible());
        QCOMPARE(host.composer->draftButton()->accessibleName(), QStringLiteral("Draft a reply"));
        QCOMPARE(host.composer->draftButton()->toolTip(), QStringLiteral("Draft a reply"));
        host.composer->setAiRows({});
        QVERIFY(!host.composer->draftButton()->isVisible());
        host.composer->setAiRows(rows());
        host.composer->setLanguageModel(nullptr);
        QVERIFY(!host.composer->draftButton()->isVisible());
        model.available = false;
        host.composer->setLanguageModel(&model);
        QVERIFY(!host.composer->draftButton()->isVisible());
    }

    void mergesAfterTheFieldsText_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QStringList>("snapshots");
        QTest::addColumn<QStringList>("fields");
        QTest::newRow("empty field") << "" << QStringList{"Thanks", "Thanks, send it"}
                                     << QStringList{"Thanks", "Thanks, send it"};
        QTest::newRow("a word and a space")
            << "Great " << QStringList{"thanks", "thanks!"} << QStringList{"Great thanks", "Great thanks!"};
        QTest::newRow("a word and a line feed") << "Great\n" << QStringList{"thanks"} << QStringList{"Great thanks"};
        QTest::newRow("leading Me label") << "" << QStringList{"Me:", "Me:  Thanks", "Me:  Thanks. Me: again"}
                                          << QStringList{"", "Thanks", "Thanks. Me: again"};
    }

    void mergesAfterTheFieldsText()
    {
        QFETCH(QString, typed);
        QFETCH(QStringList, snapshots);
        QFETCH(QStringList, fields);
        ScriptedModel model;
        Host host(&model);
        host.type(typed);
        host.composer->draftButton()->click();
        QVERIFY(host.composer->drafting());
        QCOMPARE(model.prompts.size(), 1);
        QCOMPARE(model.prompts[0].prompt, draftPrompt(rows(), QStringLiteral("Pixel")).prompt);
        for (int i = 0; i < snapshots.size(); ++i) {
            model.last()->deliver(snapshots[i]);
            QCOMPARE(host.composer->draft(), fields[i]);
            QCOMPARE(host.draft, fields[i]); // the host hears of every write
        }
        model.last()->finish();
        QVERIFY(!host.composer->drafting());
        QVERIFY(host.composer->draftButton()->isEnabled());
        QVERIFY(host.errors.isEmpty());
    }

    // Each snapshot replaces the field's text, and the field has to grow with it line by line, in
    // the main window's face, until the most it shows; only then does it scroll.
    void aDraftGrowsTheFieldUntilItsMost_data()
    {
        const QString wrapped = QStringLiteral("Thanks, the figures look right to me now. I will send the report "
                                               "to the whole team this afternoon, unless you want another look.");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("scrolls");
        QTest::newRow("one line") << "Thanks" << false;
        QTest::newRow("a line that wraps") << wrapped << false;
        QTest::newRow("three short lines") << "Thanks,\nsend it\ntoday" << false;
        QTest::newRow("wrapped and short lines") << wrapped + "\nBest,\nDana" << false;
        QTest::newRow("more than it shows") << QStringLiteral("line\n").repeated(12) << true;
    }

    void aDraftGrowsTheFieldUntilItsMost()
    {
        QFETCH(QString, text);
        QFETCH(bool, scrolls);
        ScriptedModel model;
        Host host(&model);
        host.window.setFont(appfont::content(13));
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        const int oneLine = host.composer->heightForWidth(600);
        host.composer->draftButton()->click();
        model.last()->deliver(QStringLiteral("Thanks"));
        QTest::qWait(20);
        model.last()->deliver(text);
        model.last()->finish();
        ComposerField *field = host.composer->field();
        QTRY_COMPARE(field->verticalScrollBar()->maximum() > 0, scrolls);
        QTest::qWait(50);
        QCOMPARE(field->verticalScrollBar()->maximum() > 0, scrolls);
        if (text.contains(QLatin1Char('\n')) || text.size() > 60)
            QVERIFY(host.composer->heightForWidth(600) > oneLine);
        else
            QCOMPARE(host.composer->heightForWidth(600), oneLine);
    }

    void oneDraftAtATimeAndFailure()
    {
        ScriptedModel model;
        Host host(&model);
        host.composer->draftButton()->click();
        QVERIFY(!host.composer->draftButton()->isEnabled());
        host.composer->startDraft(rows());
        QCOMPARE(model.replies.size(), 1);
        model.last()->deliver(QStringLiteral("Half a"));
        model.last()->fail(QStringLiteral("cut off"));
        QCOMPARE(host.errors, QStringList{QStringLiteral("Couldn't generate")});
        QVERIFY(!host.composer->drafting());
        QVERIFY(host.composer->draftButton()->isEnabled());
        QCOMPARE(host.composer->draft(), QStringLiteral("Half a"));
    }

    void sendingEndsTheDraft()
    {
        ScriptedModel model;
        Host host(&model);
        host.composer->draftButton()->click();
        const QPointer<ModelReply> reply = model.last();
        reply->deliver(QStringLiteral("Thanks"));
        host.composer->sendPressed();
        QCOMPARE(host.sends, 1);
        QVERIFY(!host.composer->drafting());
        // The sent field is not written again.
        if (reply)
            reply->deliver(QStringLiteral("Thanks again"));
        QCOMPARE(host.composer->draft(), QString());
        QCOMPARE(host.draft, QString());
        QTRY_VERIFY_WITH_TIMEOUT(reply.isNull(), 10000);
    }

    void leavingTheScreenEndsTheDraft()
    {
        ScriptedModel model;
        Host host(&model);
        host.composer->draftButton()->click();
        const QPointer<ModelReply> reply = model.last();
        host.window.hide();
        QVERIFY(!host.composer->drafting());
        if (reply)
            reply->deliver(QStringLiteral("late"));
        QCOMPARE(host.composer->draft(), QString());

        // And a composer that is destroyed takes its reply with it.
        auto *other = new Host(&model);
        other->composer->draftButton()->click();
        const QPointer<ModelReply> second = model.last();
        delete other;
        QVERIFY(second.isNull());
    }

    // A minimised window keeps drafting; the draft lands whole.
    void minimisingKeepsTheDraft()
    {
        ScriptedModel model;
        Host host(&model);
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        host.composer->draftButton()->click();
        const QPointer<ModelReply> reply = model.last();
        reply->deliver(QStringLiteral("Could you"));
        host.window.setWindowState(Qt::WindowMinimized);
        QTRY_VERIFY_WITH_TIMEOUT(host.window.isMinimized(), 10000);
        QVERIFY(host.composer->drafting());
        QVERIFY(reply);
        reply->deliver(QStringLiteral("Could you send it?"));
        reply->finish();
        QCOMPARE(host.composer->draft(), QStringLiteral("Could you send it?"));
        QVERIFY(!host.composer->drafting());
        QVERIFY(host.errors.isEmpty());
    }

    void screenshots_data()
    {
        QTest::addColumn<QString>("side");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }

    void screenshots()
    {
        QFETCH(QString, side);
        Theme::applyAppearance(side);
        ScriptedModel model;
        Host host(&model);
        QPalette pal = host.window.palette();
        pal.setColor(QPalette::Window, Theme::background());
        host.window.setPalette(pal);
        host.window.setAutoFillBackground(true);
        QVERIFY(QTest::qWaitForWindowExposed(&host.window));
        host.type(QStringLiteral("Great,"));
        host.composer->draftButton()->click();
        model.last()->deliver(QStringLiteral("Me: thanks! Could you send me the final figures by Friday"));
        QCOMPARE(host.composer->draft(),
                 QStringLiteral("Great, thanks! Could you send me the final figures by Friday"));
        const QImage shot = host.window.grab().toImage();
        QVERIFY(shot.save(
            QDir(testsupport::artifactsDir()).filePath(QStringLiteral("composer-drafting-%1.png").arg(side))));
        model.last()->finish();
    }
};

QTEST_MAIN(TestComposerDraft)
#include "tst_composerdraft.moc"
