// The pocketsphinx recogniser on real audio: a sentence spoken by espeak-ng into a WAV file goes
// through the same conversion and decoder as the microphone's sound, and the words come back
// (loosely: a synthetic voice is not what the model was trained on). Also the audio conversion.

#include "platform/pocketsphinxspeech.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {

struct Wav {
    QAudioFormat format;
    QByteArray data;
};

// The fmt and data chunks of a PCM or float WAV file.
std::optional<Wav> readWav(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const QByteArray all = file.readAll();
    if (all.size() < 12 || !all.startsWith("RIFF") || all.mid(8, 4) != "WAVE")
        return std::nullopt;
    Wav wav;
    bool haveFormat = false;
    for (qsizetype at = 12; at + 8 <= all.size();) {
        const QByteArray id = all.mid(at, 4);
        // espeak-ng streams its WAV and leaves the data size at its maximum: take what is there.
        const qsizetype size = std::min<qsizetype>(qFromLittleEndian<quint32>(all.constData() + at + 4),
                                                   all.size() - at - 8);
        const char *body = all.constData() + at + 8;
        if (id == "fmt " && size >= 16) {
            const int tag = qFromLittleEndian<quint16>(body);
            wav.format.setChannelCount(qFromLittleEndian<quint16>(body + 2));
            wav.format.setSampleRate(int(qFromLittleEndian<quint32>(body + 4)));
            const int bits = qFromLittleEndian<quint16>(body + 14);
            wav.format.setSampleFormat(tag == 3     ? QAudioFormat::Float
                                       : bits == 8  ? QAudioFormat::UInt8
                                       : bits == 32 ? QAudioFormat::Int32
                                                    : QAudioFormat::Int16);
            haveFormat = true;
        } else if (id == "data") {
            wav.data = QByteArray(body, size);
        }
        at += 8 + size + (size & 1);
    }
    if (!haveFormat || wav.data.isEmpty())
        return std::nullopt;
    return wav;
}

} // namespace

class TestSpeechRecognition : public QObject {
    Q_OBJECT

private slots:
    void conversionTo16kMono()
    {
        // Down-sampling averages what each sample covers: a tone at 10 kHz, above the new
        // Nyquist frequency, must not come back at full strength as a 6 kHz alias (plain
        // interpolation keeps all of its power, 0.5).
        QAudioFormat cd;
        cd.setSampleRate(44100);
        cd.setChannelCount(1);
        cd.setSampleFormat(QAudioFormat::Int16);
        QByteArray tone;
        for (int i = 0; i < 44100; ++i) {
            const qint16 v = qint16(16000 * std::sin(2 * M_PI * 10000.0 * i / 44100));
            tone.append(reinterpret_cast<const char *>(&v), 2);
        }
        const QByteArray down = speechaudio::toMono16k(tone, cd);
        double power = 0;
        for (qsizetype i = 0; i < down.size() / 2; ++i)
            power += std::pow(reinterpret_cast<const qint16 *>(down.constData())[i] / 16000.0, 2);
        QVERIFY2(power / double(down.size() / 2) < 0.5 * 0.4,
                 qPrintable(QString::number(power / double(down.size() / 2))));

        // One second of stereo float at 48 kHz, left 0.5 and right -0.1: 16000 samples of 0.2.
        QAudioFormat f;
        f.setSampleRate(48000);
        f.setChannelCount(2);
        f.setSampleFormat(QAudioFormat::Float);
        QByteArray in;
        for (int i = 0; i < 48000; ++i) {
            const float l = 0.5f, r = -0.1f;
            in.append(reinterpret_cast<const char *>(&l), 4);
            in.append(reinterpret_cast<const char *>(&r), 4);
        }
        const QByteArray out = speechaudio::toMono16k(in, f);
        QCOMPARE(out.size(), 16000 * 2);
        const auto *samples = reinterpret_cast<const qint16 *>(out.constData());
        QVERIFY(std::abs(samples[0] - qint16(0.2 * 32767)) <= 1);
        QVERIFY(std::abs(samples[15999] - qint16(0.2 * 32767)) <= 1);

        // 16 kHz mono 16-bit comes out as it went in.
        QAudioFormat same;
        same.setSampleRate(16000);
        same.setChannelCount(1);
        same.setSampleFormat(QAudioFormat::Int16);
        QByteArray pcm;
        for (qint16 v : {qint16(0), qint16(1000), qint16(-32768), qint16(32767)})
            pcm.append(reinterpret_cast<const char *>(&v), 2);
        QCOMPARE(speechaudio::toMono16k(pcm, same), pcm);
        QCOMPARE(speechaudio::toMono16k(QByteArray(), same), QByteArray());
    }

    void localesAndAvailability()
    {
        PocketsphinxRecognition recognition;
        QCOMPARE(recognition.supportedLocale(QLocale(QLocale::English, QLocale::UnitedKingdom)),
                 std::optional<QLocale>(QLocale(QLocale::English, QLocale::UnitedStates)));
        QCOMPARE(recognition.supportedLocale(QLocale(QLocale::French, QLocale::France)), std::nullopt);
        PocketsphinxRecognition nowhere(QStringLiteral("/nonexistent/model"));
        QVERIFY(!nowhere.isAvailable());
    }

    void recognisesSpokenWords()
    {
        PocketsphinxRecognition recognition;
        recognition.setUseMicrophone(false);
        if (!recognition.isAvailable())
            QSKIP("The pocketsphinx-en-us model is not installed (/usr/share/pocketsphinx/model/en-us).");
        const QString espeak = QStandardPaths::findExecutable(QStringLiteral("espeak-ng"));
        if (espeak.isEmpty())
            QSKIP("espeak-ng is not installed; it speaks the sentence to recognise.");

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("spoken.wav"));
        QProcess speak;
        speak.start(espeak, {QStringLiteral("-v"), QStringLiteral("en-us"), QStringLiteral("-s"), QStringLiteral("130"),
                             QStringLiteral("-w"), path, QStringLiteral("send the report today")});
        QVERIFY(speak.waitForFinished(60000));
        QCOMPARE(speak.exitCode(), 0);
        const std::optional<Wav> wav = readWav(path);
        QVERIFY(wav);
        const QByteArray samples = speechaudio::toMono16k(wav->data, wav->format);
        QVERIFY(samples.size() > 16000); // over half a second of speech

        QObject owner;
        auto *run = qobject_cast<PocketsphinxRun *>(recognition.createRun(QLocale(QLocale::English), &owner));
        QVERIFY(run);
        QStringList finals;
        QStringList partials;
        bool finished = false;
        connect(run, &SpeechRun::result, this,
                [&](const QString &text, bool isFinal) { (isFinal ? finals : partials) << text; });
        connect(run, &SpeechRun::finished, this, [&] { finished = true; });

        std::optional<QString> problem;
        [](PocketsphinxRun *r, std::optional<QString> &out) -> QCoro::Task<> { out = co_await r->start(); }(run,
                                                                                                            problem);
        QTRY_VERIFY_WITH_TIMEOUT(problem.has_value(), 60000);
        QCOMPARE(*problem, QString());

        // Half a second of silence around the speech, in the microphone's 4096-frame pieces.
        const QByteArray silence(16000, '\0');
        const QByteArray audio = silence + samples + silence + silence;
        for (qsizetype at = 0; at < audio.size(); at += 8192)
            run->push(audio.mid(at, 8192));
        run->finishInput();
        QTRY_VERIFY_WITH_TIMEOUT(finished, 60000);

        const QString heard = finals.join(QLatin1Char(' ')).toLower();
        qInfo() << "heard:" << heard << "partials:" << partials.size();
        int matched = 0;
        for (const char *word : {"send", "report", "today"})
            matched += heard.contains(QLatin1String(word));
        // Loose: pocketsphinx hears espeak's voice poorly; two of the three words are enough.
        QVERIFY2(matched >= 2, qPrintable(QStringLiteral("heard \"%1\"").arg(heard)));
    }

    void droppingARunWhileItLoads()
    {
        PocketsphinxRecognition recognition;
        recognition.setUseMicrophone(false);
        if (!recognition.isAvailable())
            QSKIP("The pocketsphinx-en-us model is not installed (/usr/share/pocketsphinx/model/en-us).");
        auto owner = std::make_unique<QObject>();
        auto *run = qobject_cast<PocketsphinxRun *>(recognition.createRun(QLocale(QLocale::English), owner.get()));
        std::optional<QString> problem;
        [](PocketsphinxRun *r, std::optional<QString> &out) -> QCoro::Task<> { out = co_await r->start(); }(run,
                                                                                                            problem);
        owner.reset();
        // The start still answers (with or without a model loaded), so nothing waits for ever.
        QTRY_VERIFY_WITH_TIMEOUT(problem.has_value(), 60000);
    }
};

QTEST_MAIN(TestSpeechRecognition)
#include "tst_speechrecognition.moc"
