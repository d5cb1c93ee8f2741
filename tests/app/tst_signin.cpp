// The sign-in screen against the stand-in's demo account: the password form, the code step with
// its filter, pops, shake and resend countdown, and the way back.

#include "app/signinview.h"
#include "ui/motion.h"
#include "ui/theme.h"

#include "appfixture.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace appfixture;
using SReply = standin::Reply;
using Phase = Session::Phase;

class TestSignIn : public QObject {
    Q_OBJECT
    Service service;
    Session *session = nullptr;
    qint64 now = 1'700'000'000'000;

    // The view, signed out, with the code step showing for the demo address.
    MacSignInView *atCodeStep()
    {
        auto *view = new MacSignInView(session);
        view->show();
        view->emailField()->setText(QString::fromLatin1(standin::demo::email));
        QSignalSpy done(view, &MacSignInView::actionFinished);
        view->sendCode();
        if (!done.wait(5000) || !view->codeStep()) {
            delete view;
            return nullptr;
        }
        return view;
    }

    QString boxesOf(MacCodeStep *step) { return step->boxes()->code(); }

private slots:
    void initTestCase()
    {
        QVERIFY(service.start());
        MacCodeStep::setClock([this] { return now; });
    }

    void cleanupTestCase() { MacCodeStep::setClock({}); }

    void init()
    {
        service.reset();
        Motion::instance()->setReduceMotion(false);
        session = service.newSession(QString::fromLatin1(QTest::currentTestFunction()));
        session->setPhase(Phase::signedOut);
    }

    void cleanup() { delete session; }

    void startsEmpty()
    {
        MacSignInView view(session);
        QCOMPARE(view.titleLabel()->text(), QStringLiteral("Sign in to Vantrel"));
        QCOMPARE(view.emailField()->placeholderText(), QStringLiteral("Email"));
        QCOMPARE(view.emailField()->accessibleName(), QStringLiteral("Email"));
        QCOMPARE(view.passwordField()->placeholderText(), QStringLiteral("Password"));
        QCOMPARE(view.passwordField()->echoMode(), QLineEdit::Password);
        QCOMPARE(view.signInButton()->text(), QStringLiteral("Sign in"));
        QCOMPARE(view.sendCodeButton()->text(), QStringLiteral("Email me a code"));
        QVERIFY(view.email().isEmpty() && view.password().isEmpty() && view.code().isEmpty());
        QVERIFY(!view.codeSent() && !view.error() && !view.busy());
        QVERIFY(view.errorLabel()->isHidden());
    }

    void passwordAttempts_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("error");

        QTest::newRow("right") << QStringLiteral(" Demo@Vantrel.test ") << QStringLiteral("demo") << QString();
        QTest::newRow("wrong password") << QStringLiteral("demo@vantrel.test") << QStringLiteral("nope")
                                        << QStringLiteral("Wrong email or password.");
        // Empty fields are not blocked: the service answers.
        QTest::newRow("empty") << QString() << QString() << QStringLiteral("Wrong email or password.");
    }

    void passwordAttempts()
    {
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QString, error);
        MacSignInView view(session);
        view.show();
        view.emailField()->setText(email);
        view.passwordField()->setText(password);
        QSignalSpy done(&view, &MacSignInView::actionFinished);
        QTest::keyClick(view.passwordField(), Qt::Key_Return);
        QVERIFY(view.busy());
        QVERIFY(!view.emailField()->isEnabled());
        QVERIFY(!view.signInButton()->isEnabled());
        QVERIFY(done.wait(5000));
        QVERIFY(!view.busy());
        QCOMPARE(service.count("POST", "/auth/password"), 1);
        if (error.isEmpty()) {
            QCOMPARE(session->phase(), Phase::ready);
            QVERIFY(!view.error());
        } else {
            QCOMPARE(session->phase(), Phase::signedOut);
            QCOMPARE(view.error(), std::optional(error));
            QCOMPARE(view.errorLabel()->text(), error);
            QVERIFY(view.errorLabel()->isVisible());
            QCOMPARE(view.errorLabel()->textFormat(), Qt::PlainText);
            QVERIFY(view.styleSheet().contains(QStringLiteral("QLabel#error { color: rgba(%1,%2,%3")
                                                   .arg(Theme::danger().red())
                                                   .arg(Theme::danger().green())
                                                   .arg(Theme::danger().blue())));
            // The fields keep what was typed.
            QCOMPARE(view.email(), email);
            QCOMPARE(view.password(), password);
            QVERIFY(view.emailField()->isEnabled());
        }
    }

    void serverTextIsShownPlain()
    {
        service.server.on("POST", "/auth/password", SReply::error(401, "<b>locked</b>"));
        MacSignInView view(session);
        QSignalSpy done(&view, &MacSignInView::actionFinished);
        view.signIn();
        QVERIFY(done.wait(5000));
        QCOMPARE(view.errorLabel()->text(), QStringLiteral("<b>locked</b>"));
        QCOMPARE(view.errorLabel()->textFormat(), Qt::PlainText);
    }

    void failedSendCodeStaysOnTheForm()
    {
        MacSignInView view(session);
        view.emailField()->setText(QStringLiteral("not an address"));
        QSignalSpy done(&view, &MacSignInView::actionFinished);
        view.sendCode();
        QVERIFY(done.wait(5000));
        QVERIFY(!view.codeSent());
        QVERIFY(!view.codeStep());
        QCOMPARE(view.error(), std::optional(QStringLiteral("Enter a valid email address.")));
    }

    void codeStepShowsItsTexts()
    {
        std::unique_ptr<MacSignInView> view(atCodeStep());
        QVERIFY(view);
        MacCodeStep *step = view->codeStep();
        QVERIFY(view->codeSent());
        QVERIFY(!view->emailField()->isVisible());
        const QList<QLabel *> labels = step->findChildren<QLabel *>();
        QStringList texts;
        for (QLabel *l : labels)
            if (l->isVisible())
                texts << l->text();
        QCOMPARE(texts, QStringList({QStringLiteral("Enter the code"),
                                     QStringLiteral("We sent a 6-digit code to demo@vantrel.test")}));
        QCOMPARE(step->field()->accessibleName(), QStringLiteral("6-digit code"));
        QVERIFY(boxesOf(step).isEmpty());
        QCOMPARE(step->boxes()->ringIndex(), std::optional(0));
        QCOMPARE(step->backButton()->text(), QStringLiteral("Use password instead"));

        // The resend countdown, on the step's clock.
        QCOMPARE(step->resendButton()->text(), QStringLiteral("Resend code in 30s"));
        QVERIFY(!step->resendButton()->isEnabled());
        now += 1000;
        step->tick();
        QCOMPARE(step->resendButton()->text(), QStringLiteral("Resend code in 29s"));
        now += 200; // 28.8 s left still reads 29
        step->tick();
        QCOMPARE(step->resendButton()->text(), QStringLiteral("Resend code in 29s"));
        now += 28'800;
        step->tick();
        QCOMPARE(step->resendButton()->text(), QStringLiteral("Resend code"));
        QVERIFY(step->resendButton()->isEnabled());

        // Resending restarts the countdown before the request goes out, and stays on the step.
        QSignalSpy done(view.get(), &MacSignInView::actionFinished);
        QTest::mouseClick(step->resendButton(), Qt::LeftButton);
        QCOMPARE(step->resendButton()->text(), QStringLiteral("Resend code in 30s"));
        QVERIFY(done.wait(5000));
        QCOMPARE(service.count("POST", "/auth/code"), 2);
        QCOMPARE(view->codeStep(), step);
        QCOMPARE(step->shakes(), 0);
    }

    void codeFilter_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("code");
        QTest::newRow("digits") << QStringLiteral("123") << QStringLiteral("123");
        QTest::newRow("letters dropped") << QStringLiteral("12a3") << QStringLiteral("123");
        QTest::newRow("dashes") << QStringLiteral("12-34-56") << QStringLiteral("123456");
        QTest::newRow("cut to six") << QStringLiteral("1234567890") << QStringLiteral("123456");
        QTest::newRow("arabic-indic") << QStringLiteral("\u0661\u0662\u0663\u0664\u0665\u0666")
                                      << QStringLiteral("123456");
        QTest::newRow("extended arabic-indic") << QStringLiteral("\u06F7\u06F8") << QStringLiteral("78");
        QTest::newRow("devanagari") << QStringLiteral("\u0969") << QStringLiteral("3");
        QTest::newRow("fullwidth") << QStringLiteral("\uFF11\uFF12\uFF13") << QStringLiteral("123");
        QTest::newRow("outside the basic plane") << QString::fromUcs4(U"\U0001D7D7\U0001D7CE") << QStringLiteral("90");
        QTest::newRow("numerals that are not digits") << QStringLiteral("\u00BD\u00B2\u2167\u2460") << QString();
        QTest::newRow("spaces") << QStringLiteral(" 1 2 ") << QStringLiteral("12");
        QTest::newRow("nothing") << QString() << QString();
    }

    void codeFilter()
    {
        QFETCH(QString, input);
        QFETCH(QString, code);
        QCOMPARE(MacCodeStep::filterCode(input), code);
    }

    void typingFillsBoxesWithPops()
    {
        std::unique_ptr<MacSignInView> view(atCodeStep());
        QVERIFY(view);
        MacCodeStep *step = view->codeStep();
        QLineEdit *field = step->field();
        QTest::keyClicks(field, QStringLiteral("12a3"));
        QCOMPARE(step->code(), QStringLiteral("123"));
        QCOMPARE(field->text(), QStringLiteral("123"));
        QCOMPARE(boxesOf(step), QStringLiteral("123"));
        QCOMPARE(step->pops(0), 1);
        QCOMPARE(step->pops(1), 1);
        QCOMPARE(step->pops(2), 1);
        QCOMPARE(step->pops(3), 0);
        QCOMPARE(service.count("POST", "/auth/verify"), 0);
    }

    void pastesKeepDigits_data()
    {
        QTest::addColumn<QString>("paste");
        QTest::addColumn<int>("pops");
        // Six digits into the empty field: six pops. A code with dashes is filtered first, which
        // shortens it: no pops.
        QTest::newRow("six digits") << QStringLiteral("654321") << 6;
        QTest::newRow("with dashes") << QStringLiteral("65-43-21") << 0;
    }

    void pastesKeepDigits()
    {
        QFETCH(QString, paste);
        QFETCH(int, pops);
        std::unique_ptr<MacSignInView> view(atCodeStep());
        QVERIFY(view);
        MacCodeStep *step = view->codeStep();
        QSignalSpy done(view.get(), &MacSignInView::actionFinished);
        step->setCode(paste);
        int total = 0;
        for (int i = 0; i < 6; ++i)
            total += step->pops(i);
        QCOMPARE(total, pops);
        // Six digits submit at once: the wrong code is rejected.
        QVERIFY(view->busy());
        QVERIFY(done.wait(5000));
        const auto verifies = service.server.requests("POST", "/auth/verify");
        QCOMPARE(verifies.size(), size_t(1));
        QVERIFY(verifies.front().body.find("\"654321\"") != std::string::npos);
    }

    void noPopsUnderReducedMotion()
    {
        Motion::instance()->setReduceMotion(true);
        std::unique_ptr<MacSignInView> view(atCodeStep());
        QVERIFY(view);
        MacCodeStep *step = view->codeStep();
        QTest::keyClicks(step->field(), QStringLiteral("12"));
        QCOMPARE(step->code(), QStringLiteral("12"));
        QCOMPARE(step->pops(0) + step->pops(1), 0);
    }

    void wrongCodeShakesAndEmpties()
    {
        std::unique_ptr<MacSignInView> view(atCodeStep());
        QVERIFY(view);
        view->activateWindow();
        MacCodeStep *step = view->codeStep();
        QSignalSpy done(view.get(), &MacSignInView::actionFinished);
        QTest::keyClicks(step->field(), QStringLiteral("111111"));
        QVERIFY(done.wait(5000));
        QCOMPARE(view->error(), std::optional(QStringLiteral("That code didn't work. Check it and try again.")));
        QCOMPARE(step->errorLabel()->text(), *view->error());
        QVERIFY(step->errorLabel()->isVisible());
        QCOMPARE(step->shakes(), 1);
        QVERIFY(step->code().isEmpty());
        QVERIFY(boxesOf(step).isEmpty());
        QVERIFY(step->focused());
        QCOMPARE(step->boxes()->ringIndex(), std::optional(0));
        QCOMPARE(session->phase(), Phase::signedOut);

        // The right code signs in.
        QTest::keyClicks(step->field(), QString::fromLatin1(standin::demo::code));
        QTRY_COMPARE(session->phase(), Phase::ready);
        QCOMPARE(step->shakes(), 1);
    }

    void shakeStillPlaysUnderReducedMotion()
    {
        Motion::instance()->setReduceMotion(true);
        std::unique_ptr<MacSignInView> view(atCodeStep());
        QVERIFY(view);
        MacCodeStep *step = view->codeStep();
        QSignalSpy done(view.get(), &MacSignInView::actionFinished);
        step->setCode(QStringLiteral("000000"));
        QVERIFY(done.wait(5000));
        QCOMPARE(step->shakes(), 1);
        QTRY_VERIFY(step->boxes()->shakeOffset() != 0.0);
    }

    void ringSitsOnTheLastBoxWhenFull()
    {
        CodeBoxes boxes;
        boxes.setRingShown(true);
        boxes.setCode(QStringLiteral("12"));
        QCOMPARE(boxes.ringIndex(), std::optional(2));
        boxes.setCode(QStringLiteral("123456"));
        QCOMPARE(boxes.ringIndex(), std::optional(5));
        boxes.setRingShown(false);
        QCOMPARE(boxes.ringIndex(), std::nullopt);
    }

    void backKeepsTheFormAsItWas()
    {
        auto *view = new MacSignInView(session);
        view->show();
        view->emailField()->setText(QString::fromLatin1(standin::demo::email));
        view->passwordField()->setText(QStringLiteral("typed"));
        QSignalSpy done(view, &MacSignInView::actionFinished);
        view->sendCode();
        QVERIFY(done.wait(5000));
        QPointer<MacCodeStep> step = view->codeStep();
        QVERIFY(step);
        QTest::keyClicks(step->field(), QStringLiteral("12"));
        QTest::mouseClick(step->backButton(), Qt::LeftButton);
        QVERIFY(!view->codeSent());
        QVERIFY(view->code().isEmpty());
        QVERIFY(!view->error());
        QCOMPARE(view->email(), QString::fromLatin1(standin::demo::email));
        QCOMPARE(view->password(), QStringLiteral("typed"));
        QVERIFY(view->emailField()->isVisible());
        QTRY_VERIFY(!step); // the step goes once its click is over

        // Showing the step again starts its countdown afresh.
        now += 60'000;
        view->sendCode();
        QVERIFY(done.wait(5000));
        QVERIFY(view->codeStep());
        QCOMPARE(view->codeStep()->resendButton()->text(), QStringLiteral("Resend code in 30s"));
        QCOMPARE(view->codeStep()->pops(0), 0);
        delete view;
    }

    void closingWhileBusyIsSafe()
    {
        service.server.on("POST", "/auth/password", [](const standin::Request &) {
            SReply r = SReply::error(401, "Wrong email or password.");
            r.delayMs = 50;
            return r;
        });
        auto *view = new MacSignInView(session);
        view->signIn();
        QVERIFY(view->busy());
        delete view;
        QTRY_COMPARE(service.count("POST", "/auth/password"), 1);
        QTest::qWait(100);
    }
};

QTEST_MAIN(TestSignIn)
#include "tst_signin.moc"
