// Dictation with a scripted recogniser: the checks before a run and their messages, the run id
// that silences overtaken starts, the join of results, the two kinds of stop; and the composer's
// microphone: the prefix rule, the stop button, sending and leaving the screen.

#include "composer/dictation.h"
#include "composer/languagemodel.h"
#include "composer/maccomposer.h"
#include "platform/speechrecognitionfake.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QGuiApplication>
#include <QLabel>
#include <QSignalSpy>
#include <QtTest>

namespace {

struct Fixture {
    std::shared_ptr<FakeSpeechRecognition> fake = std::make_shared<FakeSpeechRecognition>();
    Dictation dictation{fake};
    QStringList texts;
    Dictation::OnText collect()
    {
        return [this](const QString &t) { texts << t; };
    }
};

// A model that takes every prompt and never answers.
class SilentModel : public LanguageModel {
public:
    bool isAvailable() const override { return true; }
    ModelReply *respond(const QString &, const QString &, QObject *owner) override { return new ModelReply(owner); }
};

// A host that owns the error and the draft and hands both back, as the chat does.
struct ErrorHost {
    std::shared_ptr<FakeSpeechRecognition> fake = std::make_shared<FakeSpeechRecognition>();
    SilentModel model;
    QWidget window;
    MacComposer *composer = new MacComposer(nullptr, &window);
    std::optional<QString> error;
    int sends = 0;
    ErrorHost()
    {
        fake->microphone = false;
        composer->setSpeechRecognition(fake);
        composer->setLanguageModel(&model);
        Message row;
        row.id = "a1";
        row.role = "assistant";
        row.kind = "text";
        row.content = "Anything else?";
        composer->setAiRows({row});
        composer->onError = [this](const QString &e) { setError(e); };
        composer->onSend = [this] { ++sends; };
        window.resize(620, 160);
        composer->setGeometry(10, 10, 600, 140);
        window.show();
    }
    void setError(const std::optional<QString> &e)
    {
        error = e;
        composer->setError(error);
    }
    bool showsError() const { return composer->errorLabel()->isVisible(); }
};

} // namespace

class TestDictation : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QGuiApplication::setApplicationDisplayName(QStringLiteral("Vantrel")); }
    void init() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void resultsJoinIntoTheWholeText()
    {
        Fixture f;
        QSignalSpy listening(&f.dictation, &Dictation::listeningChanged);
        f.dictation.start(f.collect());
        QTRY_VERIFY_WITH_TIMEOUT(f.dictation.listening(), 10000);
        QVERIFY(f.dictation.wanted());
        QCOMPARE(f.fake->runLocales, QList<QLocale>{QLocale(QLocale::English, QLocale::UnitedStates)});
        FakeSpeechRun *run = f.fake->lastRun();
        QVERIFY(run && run->started);
        run->say(QStringLiteral("hello"), false);
        run->say(QStringLiteral("hello world"), true);
        run->say(QStringLiteral("how"), false);
        run->say(QStringLiteral("how are you"), true);
        QCOMPARE(f.texts, (QStringList{"hello", "hello world", "hello world how", "hello world how are you"}));
        QCOMPARE(listening.size(), 1);
    }

    void joinRule_data()
    {
        QTest::addColumn<QString>("committed");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("joined");
        QTest::newRow("first") << ""
                               << "hello"
                               << "hello";
        QTest::newRow("two words") << "hello"
                                   << "world"
                                   << "hello world";
        QTest::newRow("text starts with a space") << "hello"
                                                  << " world"
                                                  << "hello world";
        QTest::newRow("committed ends with a space") << "hello "
                                                     << "world"
                                                     << "hello world";
        QTest::newRow("committed ends with a line feed") << "hello\n"
                                                         << "world"
                                                         << "hello\nworld";
        QTest::newRow("empty text") << "hello"
                                    << ""
                                    << "hello";
    }

    void joinRule()
    {
        QFETCH(QString, committed);
        QFETCH(QString, text);
        QFETCH(QString, joined);
        QCOMPARE(Dictation::joined(committed, text), joined);
    }

    void failuresAndTheirTexts_data()
    {
        QTest::addColumn<int>("cause");
        QTest::addColumn<QString>("message");
        QTest::newRow("microphone refused")
            << 0 << "Microphone access is off. Turn it on in Settings > Apps > Vantrel.";
        QTest::newRow("speech not authorised")
            << 1 << "Speech recognition is off. Turn it on in Settings > Apps > Vantrel.";
        QTest::newRow("no recogniser") << 2 << "On-device dictation isn't available on this device.";
        QTest::newRow("no locale") << 3 << "On-device dictation isn't available for Deutsch (Deutschland).";
        QTest::newRow("run does not start") << 4 << "Couldn't start dictation: No microphone was found.";
    }

    void failuresAndTheirTexts()
    {
        QFETCH(int, cause);
        QFETCH(QString, message);
        Fixture f;
        switch (cause) {
        case 0:
            f.fake->microphone = false;
            break;
        case 1:
            f.fake->authorized = false;
            break;
        case 2:
            f.fake->available = false;
            break;
        case 3:
            QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
            break;
        case 4:
            f.fake->startFailure = QStringLiteral("No microphone was found.");
            break;
        }
        QSignalSpy problems(&f.dictation, &Dictation::problemChanged);
        f.dictation.start(f.collect());
        QTRY_VERIFY_WITH_TIMEOUT(f.dictation.problem().has_value(), 10000);
        QCOMPARE(*f.dictation.problem(), message);
        QVERIFY(!f.dictation.wanted());
        QVERIFY(!f.dictation.listening());
        QCOMPARE(problems.size(), 1);
        if (cause == 4)
            QTRY_VERIFY_WITH_TIMEOUT(f.fake->lastRun() == nullptr, 10000); // the run was let go

        // The same failure again notifies nobody until the reader clears it.
        f.dictation.start(f.collect());
        QTRY_VERIFY_WITH_TIMEOUT(!f.dictation.wanted(), 10000);
        QCOMPARE(problems.size(), 1);
        f.dictation.setProblem(std::nullopt);
        f.dictation.start(f.collect());
        QTRY_COMPARE_WITH_TIMEOUT(problems.size(), 3, 10000);
    }

    void languageAloneWhenTheLocaleIsNotSupported()
    {
        Fixture f;
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
        f.dictation.start(f.collect());
        QTRY_VERIFY_WITH_TIMEOUT(f.dictation.listening(), 10000);
        QCOMPARE(f.fake->runLocales.last(), QLocale(QLocale::English));
        QVERIFY(!f.dictation.problem());
    }

    void aSecondStartWhileAskingDoesNothing()
    {
        Fixture f;
        f.fake->holdMicrophone = true;
        f.dictation.start(f.collect());
        f.dictation.start(f.collect());
        QCOMPARE(f.fake->microphoneAsks, 1);
        const int session = f.dictation.session();
        f.fake->answerMicrophone(true);
        QTRY_VERIFY_WITH_TIMEOUT(f.dictation.listening(), 10000);
        QCOMPARE(f.dictation.session(), session);
        QCOMPARE(f.fake->runs.size(), 1);
    }

    void aStopWhileAskingEndsTheRunSilently()
    {
        Fixture f;
        f.fake->holdMicrophone = true;
        f.dictation.start(f.collect());
        f.dictation.stop(false);
        f.fake->answerMicrophone(false); // refused, but the run is no longer current
        QTest::qWait(50);
        QVERIFY(!f.dictation.problem());
        QVERIFY(!f.dictation.wanted());
        QVERIFY(f.fake->runs.isEmpty());
    }

    void stopKeepsOrDropsTheLastWords()
    {
        for (const bool cancel : {false, true}) {
            Fixture f;
            f.dictation.start(f.collect());
            QTRY_VERIFY_WITH_TIMEOUT(f.dictation.listening(), 10000);
            const QPointer<FakeSpeechRun> run = f.fake->lastRun();
            run->say(QStringLiteral("send the"), false);
            f.dictation.stop(cancel);
            QVERIFY(!f.dictation.wanted());
            QVERIFY(!f.dictation.listening());
            if (run)
                run->say(QStringLiteral("send the report"), true);
            QCOMPARE(f.texts.last(), cancel ? QStringLiteral("send the") : QStringLiteral("send the report"));
            if (!cancel) {
                QVERIFY(run->inputFinished);
                run->end();
            }
            // Either way the run goes once it has nothing more to say.
            QTRY_VERIFY_WITH_TIMEOUT(run.isNull(), 10000);
        }
    }

    void aNewStartSilencesTheDrainingRun()
    {
        Fixture f;
        f.dictation.start(f.collect());
        QTRY_VERIFY_WITH_TIMEOUT(f.dictation.listening(), 10000);
        const QPointer<FakeSpeechRun> first = f.fake->lastRun();
        f.dictation.stop(false);
        f.dictation.start(f.collect());
        // Cancelled before the permission is even asked.
        QTRY_VERIFY_WITH_TIMEOUT(first.isNull(), 10000);
        QTRY_VERIFY_WITH_TIMEOUT(f.dictation.listening(), 10000);
        f.fake->lastRun()->say(QStringLiteral("again"), true);
        QCOMPARE(f.texts, QStringList{QStringLiteral("again")});
    }

    void anAudioChangeStopsLikeTheUser()
    {
        Fixture f;
        f.dictation.start(f.collect());
        QTRY_VERIFY_WITH_TIMEOUT(f.dictation.listening(), 10000);
        FakeSpeechRun *run = f.fake->lastRun();
        run->say(QStringLiteral("hello"), false);
        run->changeDevice();
        QVERIFY(!f.dictation.wanted());
        QVERIFY(!f.dictation.listening());
        QVERIFY(!f.dictation.problem());
        run->say(QStringLiteral("hello there"), true);
        QCOMPARE(f.texts.last(), QStringLiteral("hello there"));
    }

    void aStopWhileIdleRaisesTheSessionOnly()
    {
        Fixture f;
        const int session = f.dictation.session();
        QSignalSpy wanted(&f.dictation, &Dictation::wantedChanged);
        f.dictation.stop(true);
        QCOMPARE(f.dictation.session(), session + 1);
        QVERIFY(wanted.isEmpty());
    }

    // ---- In the composer

    void composerPrefixRule_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("field");
        QTest::newRow("empty field") << ""
                                     << "send the report";
        QTest::newRow("a word and a space") << "Please "
                                            << "Please send the report";
        QTest::newRow("a word and a line feed") << "Please\n"
                                                << "Please send the report";
    }

    void composerPrefixRule()
    {
        QFETCH(QString, typed);
        QFETCH(QString, field);
        auto fake = std::make_shared<FakeSpeechRecognition>();
        MacComposer composer(nullptr);
        composer.setSpeechRecognition(fake);
        QString hostDraft;
        connect(&composer, &MacComposer::draftEdited, this, [&](const QString &d) { hostDraft = d; });
        composer.resize(500, 60);
        composer.show();
        composer.setDraft(typed);
        QCOMPARE(composer.micButton()->accessibleName(), QStringLiteral("Dictate message"));
        composer.micButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(composer.dictation()->listening(), 10000);
        // The stop button stays even though the field could be sent.
        QVERIFY(composer.micButton()->isVisible());
        QVERIFY(!composer.sendButton()->isVisible());
        QCOMPARE(composer.micButton()->accessibleName(), QStringLiteral("Stop dictation"));
        fake->lastRun()->say(QStringLiteral("send the"), false);
        composer.setDraft(typed + QStringLiteral("typed meanwhile"));
        fake->lastRun()->say(QStringLiteral("send the report"), true);
        QCOMPARE(composer.draft(), field);
        QCOMPARE(hostDraft, field);

        // The button stops listening; a second run continues after everything in the field.
        composer.micButton()->click();
        QVERIFY(!composer.dictation()->wanted());
        QVERIFY(composer.sendButton()->isVisible());
        fake->lastRun()->end();
        composer.micButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(composer.dictation()->listening(), 10000);
        fake->lastRun()->say(QStringLiteral("today"), true);
        QCOMPARE(composer.draft(), field + QStringLiteral(" today"));
    }

    void sendingStopsDictationAndDropsItsResults()
    {
        auto fake = std::make_shared<FakeSpeechRecognition>();
        MacComposer composer(nullptr);
        composer.setSpeechRecognition(fake);
        int sends = 0;
        composer.onSend = [&] {
            ++sends;
            composer.setDraft(QString());
        };
        composer.resize(500, 60);
        composer.show();
        composer.micButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(composer.dictation()->listening(), 10000);
        const QPointer<FakeSpeechRun> run = fake->lastRun();
        run->say(QStringLiteral("send the report"), false);
        // Return sends while dictating.
        composer.returnPressed();
        QCOMPARE(sends, 1);
        QVERIFY(!composer.dictation()->wanted());
        if (run)
            run->say(QStringLiteral("send the report today"), true);
        QCOMPARE(composer.draft(), QString());

        // Leaving the screen stops it the same way.
        composer.micButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(composer.dictation()->listening(), 10000);
        const QPointer<FakeSpeechRun> second = fake->lastRun();
        composer.hide();
        QVERIFY(!composer.dictation()->wanted());
        if (second)
            second->say(QStringLiteral("late"), true);
        QCOMPARE(composer.draft(), QString());
    }

    // Minimising the window is no leaving: listening goes on and its words still arrive. Closing
    // the minimised window is.
    void minimisingKeepsDictating()
    {
        auto fake = std::make_shared<FakeSpeechRecognition>();
        QWidget window;
        auto *composer = new MacComposer(nullptr, &window);
        composer->setSpeechRecognition(fake);
        composer->setGeometry(0, 0, 500, 60);
        window.resize(500, 60);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        composer->micButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(composer->dictation()->listening(), 10000);
        const QPointer<FakeSpeechRun> run = fake->lastRun();
        run->say(QStringLiteral("book the"), false);
        window.setWindowState(Qt::WindowMinimized);
        QTRY_VERIFY_WITH_TIMEOUT(window.isMinimized(), 10000);
        QVERIFY(composer->dictation()->wanted());
        QVERIFY(run);
        run->say(QStringLiteral("book the room"), true);
        QCOMPARE(composer->draft(), QStringLiteral("book the room"));

        window.setWindowState(Qt::WindowNoState);
        QVERIFY(composer->dictation()->wanted());
        window.setWindowState(Qt::WindowMinimized);
        window.hide();
        QVERIFY(!composer->dictation()->wanted());
        if (run)
            run->say(QStringLiteral("book the room now"), true);
        QCOMPARE(composer->draft(), QStringLiteral("book the room"));
    }

    void aFailureGoesToTheHostOnceAndIsCleared()
    {
        auto fake = std::make_shared<FakeSpeechRecognition>();
        fake->microphone = false;
        MacComposer composer(nullptr);
        composer.setSpeechRecognition(fake);
        QStringList errors;
        composer.onError = [&](const QString &e) { errors << e; };
        composer.show();
        composer.micButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 1, 10000);
        QCOMPARE(errors[0], QStringLiteral("Microphone access is off. Turn it on in Settings > Apps > Vantrel."));
        QVERIFY(!composer.dictation()->problem());
        composer.micButton()->click();
        QTRY_COMPARE_WITH_TIMEOUT(errors.size(), 2, 10000);
    }

    // A failed dictation's message goes once the user moves on, while the host still holds it;
    // a failure of another kind stays, and the next failed dictation shows again.
    void theDictationErrorGoesWhenTheUserMovesOn_data()
    {
        QTest::addColumn<QString>("move");
        QTest::newRow("types") << "types";
        QTest::newRow("drafts") << "drafts";
        QTest::newRow("sends") << "sends";
    }

    void theDictationErrorGoesWhenTheUserMovesOn()
    {
        QFETCH(QString, move);
        ErrorHost host;
        MacComposer *composer = host.composer;
        composer->micButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(host.error.has_value(), 10000);
        const QString failure = *host.error;
        QVERIFY(host.showsError());
        QCOMPARE(composer->errorLabel()->text(), failure);

        if (move == QLatin1String("types")) {
            composer->field()->setFocus();
            QTest::keyClicks(composer->field(), QStringLiteral("ok"));
        } else if (move == QLatin1String("drafts")) {
            composer->draftButton()->click();
        } else {
            composer->setDraft(QStringLiteral("hello"));
            QVERIFY(host.showsError()); // the host's own draft is not the user moving on
            composer->sendButton()->click();
            QCOMPARE(host.sends, 1);
        }
        QVERIFY(!host.showsError());
        const int dismissedHeight = composer->heightForWidth(600);
        // The host hands the same error back on its next update: it stays away.
        host.setError(failure);
        QVERIFY(!host.showsError());
        QCOMPARE(composer->heightForWidth(600), dismissedHeight);

        // Dictation that fails again says so again.
        composer->setDraft(QString()); // the microphone is back once the field is empty
        QTRY_VERIFY(composer->micButton()->isVisible());
        composer->micButton()->click();
        QTRY_VERIFY_WITH_TIMEOUT(host.showsError(), 10000);
        QCOMPARE(composer->errorLabel()->text(), failure);

        // Another kind of error is the host's to clear.
        host.setError(QStringLiteral("Couldn't generate"));
        QTest::keyClicks(composer->field(), QStringLiteral("x"));
        QVERIFY(host.showsError());
    }
};

QTEST_MAIN(TestDictation)
#include "tst_dictation.moc"
