#include "platform/speechrecognitionfake.h"

#include <QCoroFuture>

QCoro::Task<QString> FakeSpeechRun::start()
{
    started = true;
    co_return failure;
}

void FakeSpeechRecognition::answerMicrophone(bool allowed)
{
    for (const std::shared_ptr<Held> &held : std::exchange(m_held, {})) {
        held->allowed = allowed;
        held->answered.finish();
    }
}

QCoro::Task<bool> FakeSpeechRecognition::recordPermission()
{
    ++microphoneAsks;
    if (!holdMicrophone)
        co_return microphone;
    auto held = std::make_shared<Held>();
    held->answered.start();
    QFuture<void> answered = held->answered.future();
    m_held.append(held);
    co_await answered;
    co_return held->allowed;
}

QCoro::Task<bool> FakeSpeechRecognition::speechAuthorized()
{
    co_return authorized;
}

std::optional<QLocale> FakeSpeechRecognition::supportedLocale(const QLocale &locale) const
{
    for (const QLocale &l : locales)
        if (l == locale)
            return l;
    return std::nullopt;
}

SpeechRun *FakeSpeechRecognition::createRun(const QLocale &locale, QObject *parent)
{
    auto *run = new FakeSpeechRun(parent);
    run->failure = startFailure;
    runs.append(run);
    runLocales.append(locale);
    return run;
}
