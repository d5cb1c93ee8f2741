#include "composer/dictation.h"

#include <QGuiApplication>

Dictation::Dictation(std::shared_ptr<SpeechRecognition> recognition, QObject *parent)
    : QObject(parent), m_recognition(std::move(recognition))
{
}

Dictation::~Dictation()
{
    // Runs are children: they go with it, and none of their signals reaches a closure again.
    if (m_run)
        m_run->disconnect(this);
    if (m_results)
        m_results->disconnect(this);
}

QString Dictation::appDisplayName()
{
    return QGuiApplication::applicationDisplayName();
}

QString Dictation::joined(const QString &committed, const QString &text)
{
    const bool space = !committed.isEmpty() && !committed.back().isSpace() && !text.isEmpty()
                       && !text.front().isSpace();
    return space ? committed + QLatin1Char(' ') + text : committed + text;
}

void Dictation::setProblem(const std::optional<QString> &problem)
{
    if (problem == m_problem)
        return;
    m_problem = problem;
    emit problemChanged(m_problem);
}

void Dictation::setListening(bool on)
{
    if (on == m_listening)
        return;
    m_listening = on;
    emit listeningChanged(on);
}

void Dictation::setWanted(bool on)
{
    if (on == m_wanted)
        return;
    m_wanted = on;
    emit wantedChanged(on);
}

void Dictation::start(OnText onText)
{
    if (m_wanted)
        return;
    setWanted(true);
    run(std::move(onText), ++m_session);
}

void Dictation::dropResults()
{
    if (SpeechRun *results = m_results.data()) {
        m_results = nullptr;
        results->disconnect(this);
        if (results != m_run)
            results->deleteLater();
    }
}

BoundTask Dictation::run(OnText onText, int id)
{
    // An earlier run that still drains stops delivering text.
    dropResults();

    const std::shared_ptr<SpeechRecognition> recognition = m_recognition;
    if (!recognition) {
        report(id, QStringLiteral("On-device dictation isn't available on this device."));
        co_return;
    }
    const QString app = appDisplayName();
    if (!co_await recognition->recordPermission()) {
        report(id,
               QStringLiteral("Microphone access is off. Turn it on in Settings > Apps > ") + app + QLatin1Char('.'));
        co_return;
    }
    if (!isCurrent(id))
        co_return;
    if (!co_await recognition->speechAuthorized()) {
        report(id,
               QStringLiteral("Speech recognition is off. Turn it on in Settings > Apps > ") + app + QLatin1Char('.'));
        co_return;
    }
    if (!isCurrent(id))
        co_return;
    if (!recognition->isAvailable()) {
        report(id, QStringLiteral("On-device dictation isn't available on this device."));
        co_return;
    }

    // The application's locale: the system's unless one was set.
    const QLocale system;
    std::optional<QLocale> locale = recognition->supportedLocale(system);
    if (!locale) {
        const bool hasLanguage = system.language() != QLocale::C && system.language() != QLocale::AnyLanguage;
        locale = recognition->supportedLocale(hasLanguage ? QLocale(system.language()) : QLocale(QLocale::English));
    }
    if (!isCurrent(id))
        co_return;
    if (!locale) {
        QString name = system.nativeLanguageName();
        if (!name.isEmpty() && !system.nativeTerritoryName().isEmpty())
            name += QStringLiteral(" (") + system.nativeTerritoryName() + QLatin1Char(')');
        if (name.isEmpty())
            name = QStringLiteral("this language");
        report(id, QStringLiteral("On-device dictation isn't available for ") + name + QLatin1Char('.'));
        co_return;
    }

    SpeechRun *run = recognition->createRun(*locale, this);
    m_run = run;
    // Another microphone, or the one in use gone: the run ends as if the user had stopped it.
    connect(run, &SpeechRun::configurationChanged, this, [this, run] {
        if (m_run == run)
            stop(false);
    });
    const QPointer<SpeechRun> alive(run);
    const QString failure = co_await run->start();
    if (!isCurrent(id) || !alive || m_run != run)
        co_return;
    if (!failure.isEmpty()) {
        report(id, QStringLiteral("Couldn't start dictation: ") + failure);
        co_return;
    }

    setListening(true);
    m_results = run;
    auto committed = std::make_shared<QString>();
    connect(run, &SpeechRun::result, this, [onText, committed](const QString &text, bool isFinal) {
        const QString combined = joined(*committed, text);
        if (isFinal)
            *committed = combined;
        if (onText)
            onText(combined);
    });
    connect(run, &SpeechRun::finished, this, [this, run] {
        if (m_results == run)
            m_results = nullptr;
        if (m_run != run) {
            run->disconnect(this);
            run->deleteLater();
        }
    });
}

void Dictation::report(int id, const QString &message)
{
    // A failure of a run that is no longer current leaves no trace.
    if (!isCurrent(id))
        return;
    setProblem(message);
    stop(true);
}

void Dictation::stop(bool cancelResults)
{
    setWanted(false);
    ++m_session;
    if (cancelResults)
        dropResults();
    if (SpeechRun *run = m_run.data()) {
        m_run = nullptr;
        disconnect(run, &SpeechRun::configurationChanged, this, nullptr);
        if (m_results == run) {
            // Its last words may still come; it goes once they have.
            run->finishInput();
        } else {
            run->disconnect(this);
            run->deleteLater();
        }
    }
    setListening(false);
}
