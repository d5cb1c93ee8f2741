#pragma once
// A speech recogniser that tests script: permissions answered at once or held until the test
// answers, availability and locales as set, and runs whose results the test speaks.

#include "platform/speechrecognition.h"

#include <QList>
#include <QPointer>
#include <QPromise>

#include <memory>

class FakeSpeechRun : public SpeechRun {
    Q_OBJECT
public:
    using SpeechRun::SpeechRun;

    QString failure; // what start() answers
    bool inputFinished = false;
    bool started = false;

    QCoro::Task<QString> start() override;
    void finishInput() override { inputFinished = true; }

    void say(const QString &text, bool isFinal) { emit result(text, isFinal); }
    void end() { emit finished(); }
    void changeDevice() { emit configurationChanged(); }
};

class FakeSpeechRecognition : public SpeechRecognition {
public:
    bool microphone = true;
    bool authorized = true;
    bool available = true;
    QList<QLocale> locales{QLocale(QLocale::English, QLocale::UnitedStates)};
    QString startFailure;
    // Holds the microphone question until answerMicrophone().
    bool holdMicrophone = false;
    int microphoneAsks = 0;
    QList<QPointer<FakeSpeechRun>> runs;
    QList<QLocale> runLocales;

    void answerMicrophone(bool allowed);
    FakeSpeechRun *lastRun() const { return runs.isEmpty() ? nullptr : runs.last().data(); }

    QCoro::Task<bool> recordPermission() override;
    QCoro::Task<bool> speechAuthorized() override;
    bool isAvailable() const override { return available; }
    std::optional<QLocale> supportedLocale(const QLocale &locale) const override;
    SpeechRun *createRun(const QLocale &locale, QObject *parent) override;

private:
    struct Held {
        QPromise<void> answered;
        bool allowed = false;
    };
    QList<std::shared_ptr<Held>> m_held;
};
