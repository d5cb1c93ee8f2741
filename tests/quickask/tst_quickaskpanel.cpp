// The Quick Ask panel and the floating panel as the user sees them, against the stand-in: the
// sign-in prompt, the answer's states and texts, the answer kept to inline markdown, and the
// floating panel's showing and hiding with real windows. Saves the panel's pictures.

#include "quickaskfixture.h"

#include "quickask/quickaskfloating.h"
#include "platform/timescale.h"
#include "quickask/quickaskmodel.h"
#include "quickask/quickaskpanel.h"
#include "support/testsupport.h"
#include "ui/scrollbar.h"
#include "ui/theme.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QTextDocument>

using namespace quickaskfixture;
using SReply = standin::Reply;

class TestQuickAskPanel : public QObject {
    Q_OBJECT
    Service svc;
    QuickAskPanel *panel = nullptr;
    QuickAskFloatingPanel *floating = nullptr;

    // A thread whose answer the test streams itself.
    void scriptThread(const QString &answerStatus = QStringLiteral("pending"))
    {
        svc.server.on("POST", "/api/bots/b-atlas/threads", SReply::json(R"({"id":"t-p","title":"","created_at":""})"));
        svc.server.on("POST", "/api/threads/t-p/messages",
                      SReply::json(R"({"assistant":{"id":"m1","content":"","status":")" + answerStatus.toStdString()
                                   + R"(","kind":"text"}})"));
        svc.server.on("GET", "/api/threads/t-p/messages", SReply::json("[]"));
    }
    void makePanel()
    {
        panel = new QuickAskPanel(svc.session, QStringLiteral("Vantrel"), svc.prefs.get());
        panel->show();
        QTRY_VERIFY(!panel->model()->bots().isEmpty());
        panel->model()->choose(QStringLiteral("b-atlas"));
    }
    void ask(const QString &text)
    {
        panel->questionField()->setText(text);
        panel->model()->setDraft(text);
        QTest::keyClick(panel->questionField(), Qt::Key_Return);
    }
    // The streaming state with the text so far, the stream open.
    void streamTo(const QString &text)
    {
        QTRY_COMPARE(svc.server.openStreams("thread:t-p"), 1);
        QTRY_COMPARE(svc.count("GET", "/api/threads/t-p/messages?limit=20"), 1);
        QJsonObject data{{"message_id", "m1"}, {"text", text}};
        svc.server.pushEvent("thread:t-p", "text.delta", dump(data));
        QTRY_COMPARE(panel->model()->rows().first().content, text);
    }
    static void save(QWidget *w, const QString &name)
    {
        QImage shot(w->size(), QImage::Format_ARGB32_Premultiplied);
        const bool dark = Theme::side() == Theme::Side::Dark;
        QPainter p(&shot);
        QLinearGradient backdrop(0, 0, w->width(), w->height());
        backdrop.setColorAt(0, dark ? QColor(40, 46, 66) : QColor(196, 214, 240));
        backdrop.setColorAt(1, dark ? QColor(22, 24, 30) : QColor(236, 226, 214));
        p.fillRect(shot.rect(), backdrop);
        p.drawPixmap(0, 0, w->grab());
        p.end();
        QVERIFY(shot.save(testsupport::artifactsDir() + u'/' + name + QStringLiteral(".png")));
    }

private slots:
    void initTestCase()
    {
        QVERIFY(svc.start());
        timescale::setFactor(0.5);
    }
    void init() { svc.reset(); }
    void cleanup()
    {
        delete panel;
        panel = nullptr;
        delete floating;
        floating = nullptr;
        svc.session->setPhase(Session::Phase::ready);
        Theme::applyAppearance(QStringLiteral("light"));
    }

    // ---- The panel -----------------------------------------------------------------------------

    void signedOutShowsThePromptWhoseButtonOpensTheApp()
    {
        svc.session->setPhase(Session::Phase::signedOut);
        panel = new QuickAskPanel(svc.session, QStringLiteral("Vantrel"), svc.prefs.get());
        panel->show();
        QVERIFY(panel->showsSignIn());
        const auto labels = panel->findChildren<QLabel *>();
        QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel *l) {
            return l->isVisible() && l->text() == QStringLiteral("Sign in to Vantrel to ask bots from here");
        }));
        std::optional<std::pair<std::optional<QString>, std::optional<QString>>> opened;
        connect(panel, &QuickAskPanel::openRequested, panel,
                [&](const std::optional<QString> &b, const std::optional<QString> &t) { opened.emplace(b, t); });
        QAbstractButton *button = nullptr;
        for (QAbstractButton *b : panel->findChildren<QAbstractButton *>())
            if (b->isVisible() && b->text() == QStringLiteral("Open Vantrel"))
                button = b;
        QVERIFY(button);
        QTest::mouseClick(button, Qt::LeftButton);
        QVERIFY(opened);
        QVERIFY(!opened->first && !opened->second);
        for (const Session::Phase phase : {Session::Phase::loading, Session::Phase::offline, Session::Phase::noOrg}) {
            svc.session->setPhase(phase);
            QVERIFY(panel->showsSignIn());
        }
        svc.session->setPhase(Session::Phase::ready);
        QVERIFY(!panel->showsSignIn());
    }

    void theAnswerGrowsAboveTheDotsUntilItCompletes()
    {
        scriptThread();
        makePanel();
        QCOMPARE(panel->questionField()->placeholderText(), QStringLiteral("Ask Atlas…"));
        ask(QStringLiteral("How far along?"));
        QCOMPARE(panel->statusText(), QStringLiteral("Typing"));
        streamTo(QStringLiteral("Nearly **done**"));
        QVERIFY(panel->answerHtml().contains(QStringLiteral("Nearly <b>done</b>")));
        QCOMPARE(panel->statusText(), QStringLiteral("Typing"));
        svc.server.on("GET", "/api/threads/t-p/messages",
                      SReply::json(R"([{"id":"m1","content":"Done.","status":"completed","kind":"text"}])"));
        svc.server.pushEvent("thread:t-p", "run.end", R"({"message_id":"m1","status":"completed"})");
        QTRY_COMPARE(panel->model()->state(), QuickAskModel::State::completed);
        QTRY_VERIFY(panel->answerHtml().contains(QStringLiteral("Done.")));
        QCOMPARE(panel->statusText(), QString());
    }

    void failedAnswersAndFailedRequestsSayWhy()
    {
        scriptThread();
        makePanel();
        ask(QStringLiteral("Will you fail?"));
        streamTo(QStringLiteral("Partial"));
        svc.server.on("GET", "/api/threads/t-p/messages",
                      SReply::json(R"([{"id":"m1","content":"Partial","status":"failed","kind":"text"}])"));
        svc.server.pushEvent("thread:t-p", "run.error", R"({"message_id":"m1"})");
        QTRY_COMPARE(panel->model()->state(), QuickAskModel::State::failed);
        QTRY_COMPARE(panel->statusText(), QStringLiteral("Failed"));
        QVERIFY(panel->answerHtml().contains(QStringLiteral("Partial")));

        svc.server.on("POST", "/api/bots/b-atlas/threads", SReply::error(503, "The service is busy."));
        ask(QStringLiteral("Again?"));
        QTRY_COMPARE(panel->footerError(), QStringLiteral("The service is busy."));
        QCOMPARE(panel->statusText(), QString());
    }

    void theAnswerIsInlineMarkdownOnly()
    {
        scriptThread();
        makePanel();
        ask(QStringLiteral("Markup?"));
        streamTo(QStringLiteral("<img src=x onerror=alert(1)> *fine* `code` [bad](javascript:alert(1)) "
                                "[ok](https://vantrel.test) # not a heading"));
        const QString html = panel->answerHtml();
        QVERIFY(!html.contains(QStringLiteral("<img")));
        QVERIFY(html.contains(QStringLiteral("&lt;img src=x onerror=alert(1)&gt;")));
        QVERIFY(html.contains(QStringLiteral("<i>fine</i>")));
        QVERIFY(!html.contains(QStringLiteral("javascript:")));
        QVERIFY(html.contains(QStringLiteral("href=\"https://vantrel.test\"")));
        QVERIFY(html.contains(QStringLiteral("# not a heading")));
    }

    // A bot's name in its chip's tooltip is text, never markup; the answer scrolls with the
    // chat's slim bar.
    void chipTooltipIsPlainAndTheAnswerScrollsLikeTheChat()
    {
        svc.server.on("GET", "/api/bots",
                      SReply::json(R"([{"id":"b-atlas","name":"<b>Scout</b>","role":"Planner","pinned":false,)"
                                   R"("color":"bleu","shape":"idle"}])"));
        makePanel();
        QAbstractButton *chip = nullptr;
        for (QAbstractButton *b : panel->findChildren<QAbstractButton *>())
            if (b->accessibleName() == QLatin1String("<b>Scout</b>"))
                chip = b;
        QVERIFY(chip);
        QString shown = chip->toolTip();
        if (Qt::mightBeRichText(shown)) {
            QTextDocument doc;
            doc.setHtml(shown);
            shown = doc.toPlainText();
        }
        QCOMPARE(shown, QStringLiteral("<b>Scout</b>"));

        int scrolling = 0;
        for (QScrollArea *area : panel->findChildren<QScrollArea *>()) {
            if (area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff)
                continue;
            QVERIFY(qobject_cast<ScrollBar *>(area->verticalScrollBar()));
            ++scrolling;
        }
        QVERIFY(scrolling > 0);
    }

    void escapeAsksTheHostToHide()
    {
        makePanel();
        QSignalSpy dismissed(panel, &QuickAskPanel::dismissRequested);
        QTest::keyClick(panel->questionField(), Qt::Key_Escape);
        QCOMPARE(dismissed.size(), 1);
    }

    // ---- The floating panel ----------------------------------------------------------------------

    void theFloatingPanelFadesInCentredAndOutBeforeItHides()
    {
        floating = new QuickAskFloatingPanel(svc.session, QStringLiteral("Vantrel"), svc.prefs.get());
        QCOMPARE(floating->size(), QSize(440, 500));
        QVERIFY(floating->windowFlags() & Qt::FramelessWindowHint);
        QVERIFY(floating->windowFlags() & Qt::WindowStaysOnTopHint);
        QVERIFY(floating->testAttribute(Qt::WA_TranslucentBackground));
        floating->present();
        QVERIFY(floating->isVisible());
        QTRY_COMPARE(floating->opacity(), 1.0);
        const QRect area = QGuiApplication::screenAt(QCursor::pos())
                               ? QGuiApplication::screenAt(QCursor::pos())->availableGeometry()
                               : QGuiApplication::primaryScreen()->availableGeometry();
        QVERIFY(qAbs(floating->geometry().center().x() - area.center().x()) <= 1);
        QVERIFY(qAbs(floating->geometry().center().y() - area.center().y()) <= 1);

        floating->dismiss();
        // Fading: still on screen until the fade reaches zero.
        QVERIFY(floating->isVisible());
        QTRY_VERIFY(!floating->isVisible());
        QCOMPARE(floating->opacity(), 0.0);

        // Shown again during the fade-out: it stays.
        floating->present();
        QTRY_COMPARE(floating->opacity(), 1.0);
        floating->dismiss();
        floating->present();
        QTRY_COMPARE(floating->opacity(), 1.0);
        QVERIFY(floating->isVisible());

        // Dismissing a hidden panel fades nothing and stays hidden.
        floating->dismiss();
        QTRY_VERIFY(!floating->isVisible());
        QSignalSpy dismissing(floating, &QuickAskFloatingPanel::dismissing);
        floating->dismiss();
        QCOMPARE(dismissing.size(), 1);
        QVERIFY(!floating->isVisible());
    }

    void aClickInAnotherOfOurWindowsHidesItAndStillLands()
    {
        QWidget main;
        main.resize(300, 200);
        auto *button = new QPushButton(QStringLiteral("Here"), &main);
        button->resize(120, 40);
        int clicks = 0;
        connect(button, &QPushButton::clicked, &main, [&] { ++clicks; });
        main.show();
        QVERIFY(QTest::qWaitForWindowExposed(&main));

        floating = new QuickAskFloatingPanel(svc.session, QStringLiteral("Vantrel"), svc.prefs.get());
        floating->present();
        QTRY_COMPARE(floating->opacity(), 1.0);
        // A click inside the panel leaves it up.
        QTest::mouseClick(floating->panel()->questionField(), Qt::LeftButton);
        QCOMPARE(floating->isShown(), true);
        // A middle click elsewhere too.
        QTest::mouseClick(button, Qt::MiddleButton);
        QCOMPARE(floating->isShown(), true);
        QTest::mouseClick(button, Qt::LeftButton);
        QCOMPARE(clicks, 1);
        QTRY_VERIFY(!floating->isVisible());
    }

    void escapeAndDeactivationHideIt()
    {
        floating = new QuickAskFloatingPanel(svc.session, QStringLiteral("Vantrel"), svc.prefs.get());
        floating->present();
        QTRY_COMPARE(floating->opacity(), 1.0);
        QTest::keyClick(floating->panel()->questionField(), Qt::Key_Escape);
        QTRY_VERIFY(!floating->isVisible());

        floating->present();
        QTRY_COMPARE(floating->opacity(), 1.0);
        QEvent deactivate(QEvent::WindowDeactivate);
        QApplication::sendEvent(floating, &deactivate);
        QTRY_VERIFY(!floating->isVisible());
    }

    // ---- Pictures --------------------------------------------------------------------------------

    void pictures_data()
    {
        QTest::addColumn<QString>("theme");
        QTest::newRow("light") << "light";
        QTest::newRow("dark") << "dark";
    }
    void pictures()
    {
        QFETCH(QString, theme);
        Theme::applyAppearance(theme);
        const QString suffix = theme == u"dark" ? QStringLiteral("-dark") : QString();
        scriptThread();
        svc.session->setPhase(Session::Phase::signedOut);
        floating = new QuickAskFloatingPanel(svc.session, QStringLiteral("Vantrel"), svc.prefs.get());
        floating->present();
        QTRY_COMPARE(floating->opacity(), 1.0);
        save(floating, QStringLiteral("quickask-signedout") + suffix);

        svc.session->setPhase(Session::Phase::ready);
        panel = floating->panel();
        QTRY_VERIFY(!panel->model()->bots().isEmpty());
        panel->model()->choose(QStringLiteral("b-atlas"));
        save(floating, QStringLiteral("quickask-idle") + suffix);

        ask(QStringLiteral("What should I focus on today?"));
        streamTo(QStringLiteral("Start with the **launch checklist**: two items are open, and `deploy` waits on"));
        save(floating, QStringLiteral("quickask-streaming") + suffix);

        svc.server.on(
            "GET", "/api/threads/t-p/messages",
            SReply::json(
                R"([{"id":"m1","content":"Start with the **launch checklist**: two items are open, and `deploy` waits on the review. Then reply to Sam about the *pricing page*.","status":"completed","kind":"text"}])"));
        svc.server.pushEvent("thread:t-p", "run.end", R"({"message_id":"m1","status":"completed"})");
        QTRY_COMPARE(panel->model()->state(), QuickAskModel::State::completed);
        QTRY_COMPARE(panel->statusText(), QString());
        save(floating, QStringLiteral("quickask-answered") + suffix);
        panel = nullptr;
    }
};

QTEST_MAIN(TestQuickAskPanel)
#include "tst_quickaskpanel.moc"
