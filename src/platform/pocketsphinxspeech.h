#pragma once
// Speech recognition with pocketsphinx and its US English model (Debian's pocketsphinx-en-us),
// on a thread of its own. Runs take the microphone through QtMultimedia, converted to 16 kHz mono
// 16-bit, or (tests) audio pushed to them.

#include "platform/speechrecognition.h"

#include <memory>

#include <QAudioFormat>
#include <QByteArray>
#include <QPromise>
#include <QString>

namespace speechaudio {
inline constexpr int sampleRate = 16000;
// Interleaved samples of `format` as 16 kHz mono 16-bit little-endian samples.
QByteArray toMono16k(const QByteArray &data, const QAudioFormat &format);
} // namespace speechaudio

class PocketsphinxRecognition : public SpeechRecognition {
public:
    // The folder holding "en-us" (the acoustic model), "en-us.lm.bin" and "cmudict-en-us.dict".
    static QString defaultModelFolder();
    explicit PocketsphinxRecognition(QString modelFolder = defaultModelFolder());

    // Tests: runs take no microphone; audio comes through PocketsphinxRun::push().
    void setUseMicrophone(bool on) { m_microphone = on; }

    QCoro::Task<bool> recordPermission() override;
    QCoro::Task<bool> speechAuthorized() override;
    bool isAvailable() const override;
    std::optional<QLocale> supportedLocale(const QLocale &locale) const override;
    SpeechRun *createRun(const QLocale &locale, QObject *parent) override;

private:
    QString m_folder;
    bool m_microphone = true;
};

class PocketsphinxDecoder;
class QAudioSource;
class QIODevice;
class QMediaDevices;
class QThread;

class PocketsphinxRun : public SpeechRun {
    Q_OBJECT
public:
    PocketsphinxRun(QString modelFolder, bool microphone, QObject *parent);
    ~PocketsphinxRun() override;

    QCoro::Task<QString> start() override;
    void finishInput() override;
    // 16 kHz mono 16-bit samples, as the microphone would give them.
    void push(const QByteArray &samples);

signals:
    void audio(const QByteArray &samples);
    void endOfInput();

private:
    struct Loading {
        QPromise<void> done;
        QString problem = QStringLiteral("The speech recogniser stopped.");
    };

    void readMicrophone();
    void stopMicrophone();

    QString m_folder;
    bool m_microphone;
    bool m_ended = false;
    QThread *m_thread = nullptr;
    PocketsphinxDecoder *m_decoder = nullptr;
    QAudioSource *m_source = nullptr;
    QIODevice *m_input = nullptr;
    QAudioFormat m_format;
    QMediaDevices *m_devices = nullptr;
    std::shared_ptr<Loading> m_loading;
};
