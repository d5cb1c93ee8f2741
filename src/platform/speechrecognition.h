#pragma once
// The speech recogniser behind dictation, narrow enough for tests to script.
//
// A SpeechRecognition answers the questions dictation asks before a run (microphone permission,
// recogniser permission, availability, a supported locale) and makes runs. A SpeechRun captures
// the microphone and recognises it: volatile results while an utterance is under way, a final one
// when it ends. Its signals arrive on the GUI thread.
//
// The Linux backend is pocketsphinx with its US English model from Debian, fed by QtMultimedia's
// audio input converted to 16 kHz mono 16-bit; see pocketsphinxspeech.h.

#include <QCoroTask>
#include <QLocale>
#include <QObject>
#include <QString>

#include <optional>

class SpeechRun : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Starts the audio and the recogniser; an empty string when it runs, else the reason it
    // could not. The run is destroyed by its owner; destroying it stops everything at once.
    virtual QCoro::Task<QString> start() = 0;
    // Ends the input: the audio already captured is still recognised, its final results come,
    // then finished().
    virtual void finishInput() = 0;

signals:
    // The text of the utterance under way (volatile), or of one that ended (final).
    void result(const QString &text, bool isFinal);
    // No more results will come.
    void finished();
    // The audio input changed under the run (another microphone, a device gone).
    void configurationChanged();
};

class SpeechRecognition {
public:
    virtual ~SpeechRecognition() = default;

    // Desktop Linux asks no permission for either; fakes may say no, or wait.
    virtual QCoro::Task<bool> recordPermission() = 0;
    virtual QCoro::Task<bool> speechAuthorized() = 0;
    // The recogniser and its model are installed.
    virtual bool isAvailable() const = 0;
    // A locale the recogniser supports that is equivalent to `locale`, if any.
    virtual std::optional<QLocale> supportedLocale(const QLocale &locale) const = 0;
    virtual SpeechRun *createRun(const QLocale &locale, QObject *parent) = 0;
};
