#include "platform/pocketsphinxspeech.h"

#include <QAudioDevice>
#include <QAudioSource>
#include <QDir>
#include <QFileInfo>
#include <QFuture>
#include <QMediaDevices>
#include <QPointer>
#include <QPromise>
#include <QThread>

#include <QCoroFuture>

#include <pocketsphinx.h>

#include <cmath>
#include <memory>

// ---- Audio ---------------------------------------------------------------------------------------

QByteArray speechaudio::toMono16k(const QByteArray &data, const QAudioFormat &format)
{
    const int channels = std::max(1, format.channelCount());
    const int bytes = format.bytesPerSample();
    const int rate = format.sampleRate();
    if (bytes <= 0 || rate <= 0)
        return {};
    if (rate == sampleRate && channels == 1 && format.sampleFormat() == QAudioFormat::Int16)
        return data.left(data.size() & ~qsizetype(1));
    const qsizetype frames = data.size() / (bytes * channels);
    const auto sample = [&](qsizetype frame) {
        double sum = 0;
        const char *at = data.constData() + frame * bytes * channels;
        for (int c = 0; c < channels; ++c, at += bytes) {
            switch (format.sampleFormat()) {
            case QAudioFormat::UInt8:
                sum += (double(quint8(*at)) - 128.0) / 128.0;
                break;
            case QAudioFormat::Int16: {
                qint16 v;
                memcpy(&v, at, 2);
                sum += v / 32768.0;
                break;
            }
            case QAudioFormat::Int32: {
                qint32 v;
                memcpy(&v, at, 4);
                sum += v / 2147483648.0;
                break;
            }
            case QAudioFormat::Float: {
                float v;
                memcpy(&v, at, 4);
                sum += v;
                break;
            }
            default:
                break;
            }
        }
        return sum / channels;
    };
    const qsizetype out = qsizetype(double(frames) * sampleRate / rate);
    QByteArray result(out * 2, Qt::Uninitialized);
    auto *dst = reinterpret_cast<qint16 *>(result.data());
    const double step = double(rate) / sampleRate;
    for (qsizetype i = 0; i < out; ++i) {
        double v = 0;
        if (step > 1.0) {
            // Down: the mean of the input frames this sample covers, which keeps most of what
            // lies above the new Nyquist frequency from folding back into speech.
            const qsizetype from = std::min<qsizetype>(qsizetype(double(i) * step), frames - 1);
            const qsizetype to = std::clamp<qsizetype>(qsizetype(double(i + 1) * step), from + 1, frames);
            for (qsizetype k = from; k < to; ++k)
                v += sample(k);
            v /= double(to - from);
        } else {
            // Up (or the same rate): between the two nearest input frames.
            const double pos = double(i) * step;
            const qsizetype a = std::min<qsizetype>(qsizetype(pos), frames - 1);
            const qsizetype b = std::min<qsizetype>(a + 1, frames - 1);
            const double f = pos - double(a);
            v = sample(a) * (1 - f) + sample(b) * f;
        }
        dst[i] = qint16(std::clamp(std::lround(v * 32767.0), -32768L, 32767L));
    }
    return result;
}

// ---- Decoder (on its own thread) ----------------------------------------------------------------

class PocketsphinxDecoder : public QObject {
    Q_OBJECT
public:
    ~PocketsphinxDecoder() override
    {
        if (m_ps)
            ps_free(m_ps);
        if (m_config)
            cmd_ln_free_r(m_config);
    }

    // Loads the model; an empty string once it listens.
    QString init(const QString &folder)
    {
        const QByteArray hmm = QDir(folder).filePath(QStringLiteral("en-us")).toLocal8Bit();
        const QByteArray lm = QDir(folder).filePath(QStringLiteral("en-us.lm.bin")).toLocal8Bit();
        const QByteArray dict = QDir(folder).filePath(QStringLiteral("cmudict-en-us.dict")).toLocal8Bit();
        m_config = cmd_ln_init(nullptr, ps_args(), TRUE, "-hmm", hmm.constData(), "-lm", lm.constData(), "-dict",
                               dict.constData(), "-logfn", "/dev/null", nullptr);
        if (!m_config)
            return QStringLiteral("The speech model could not be configured.");
        m_ps = ps_init(m_config);
        if (!m_ps)
            return QStringLiteral("The speech model could not be loaded.");
        if (ps_start_utt(m_ps) < 0)
            return QStringLiteral("The speech recogniser did not start.");
        m_inUtterance = true;
        return {};
    }

    void process(const QByteArray &samples)
    {
        if (!m_ps || !m_inUtterance || samples.size() < 2)
            return;
        ps_process_raw(m_ps, reinterpret_cast<const int16 *>(samples.constData()), size_t(samples.size() / 2), FALSE,
                       FALSE);
        const bool speech = ps_get_in_speech(m_ps);
        if (speech) {
            const QString partial = hypothesis();
            if (!partial.isEmpty() && partial != m_partial) {
                m_partial = partial;
                emit result(partial, false);
            }
        } else if (m_speech) {
            // Silence after speech: the utterance is over, its text is final.
            endUtterance();
            if (ps_start_utt(m_ps) >= 0)
                m_inUtterance = true;
        }
        m_speech = speech;
    }

    void end()
    {
        if (m_ps && m_inUtterance)
            endUtterance();
        emit finished();
    }

signals:
    void result(const QString &text, bool isFinal);
    void finished();

private:
    QString hypothesis()
    {
        int32 score = 0;
        const char *hyp = ps_get_hyp(m_ps, &score);
        return hyp ? QString::fromUtf8(hyp).trimmed() : QString();
    }

    void endUtterance()
    {
        ps_end_utt(m_ps);
        m_inUtterance = false;
        const QString text = hypothesis();
        if (!text.isEmpty() || !m_partial.isEmpty())
            emit result(text, true);
        m_partial.clear();
        m_speech = false;
    }

    cmd_ln_t *m_config = nullptr;
    ps_decoder_t *m_ps = nullptr;
    bool m_inUtterance = false;
    bool m_speech = false;
    QString m_partial;
};

// ---- Recognition ---------------------------------------------------------------------------------

QString PocketsphinxRecognition::defaultModelFolder()
{
    return QStringLiteral("/usr/share/pocketsphinx/model/en-us");
}

PocketsphinxRecognition::PocketsphinxRecognition(QString modelFolder) : m_folder(std::move(modelFolder)) {}

QCoro::Task<bool> PocketsphinxRecognition::recordPermission()
{
    // The desktop has no microphone permission to ask for.
    co_return true;
}

QCoro::Task<bool> PocketsphinxRecognition::speechAuthorized()
{
    co_return true;
}

bool PocketsphinxRecognition::isAvailable() const
{
    const QDir dir(m_folder);
    return QFileInfo(dir.filePath(QStringLiteral("en-us/mdef"))).isFile()
           && QFileInfo(dir.filePath(QStringLiteral("en-us.lm.bin"))).isFile()
           && QFileInfo(dir.filePath(QStringLiteral("cmudict-en-us.dict"))).isFile();
}

std::optional<QLocale> PocketsphinxRecognition::supportedLocale(const QLocale &locale) const
{
    // One model: US English, which stands for every English.
    if (locale.language() == QLocale::English)
        return QLocale(QLocale::English, QLocale::UnitedStates);
    return std::nullopt;
}

SpeechRun *PocketsphinxRecognition::createRun(const QLocale &, QObject *parent)
{
    return new PocketsphinxRun(m_folder, m_microphone, parent);
}

// ---- Run -----------------------------------------------------------------------------------------

PocketsphinxRun::PocketsphinxRun(QString modelFolder, bool microphone, QObject *parent)
    : SpeechRun(parent), m_folder(std::move(modelFolder)), m_microphone(microphone)
{
}

PocketsphinxRun::~PocketsphinxRun()
{
    stopMicrophone();
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
        // Its thread is over: nothing else can touch the decoder, and a start still waiting for
        // the model hears that the run is gone.
        delete m_decoder;
        if (m_loading && !m_loading->done.future().isFinished())
            m_loading->done.finish();
    }
}

QCoro::Task<QString> PocketsphinxRun::start()
{
    // The microphone first: what it hears while the model loads waits in the decoder's queue.
    if (m_microphone) {
        const QAudioDevice device = QMediaDevices::defaultAudioInput();
        if (device.isNull())
            co_return QStringLiteral("No microphone was found.");
        QAudioFormat wanted;
        wanted.setSampleRate(speechaudio::sampleRate);
        wanted.setChannelCount(1);
        wanted.setSampleFormat(QAudioFormat::Int16);
        m_format = device.isFormatSupported(wanted) ? wanted : device.preferredFormat();
        m_source = new QAudioSource(device, m_format, this);
        m_source->setBufferSize(4096 * m_format.bytesPerFrame());
        m_input = m_source->start();
        if (!m_input || m_source->error() != QAudio::NoError)
            co_return QStringLiteral("The microphone could not be opened.");
        connect(m_input, &QIODevice::readyRead, this, &PocketsphinxRun::readMicrophone);
        m_devices = new QMediaDevices(this);
        connect(m_devices, &QMediaDevices::audioInputsChanged, this, &SpeechRun::configurationChanged);
    }

    m_thread = new QThread(this);
    m_thread->setObjectName(QStringLiteral("pocketsphinx"));
    auto *decoder = new PocketsphinxDecoder;
    m_decoder = decoder;
    decoder->moveToThread(m_thread);
    connect(this, &PocketsphinxRun::audio, decoder, &PocketsphinxDecoder::process);
    connect(this, &PocketsphinxRun::endOfInput, decoder, &PocketsphinxDecoder::end);
    connect(decoder, &PocketsphinxDecoder::result, this, &SpeechRun::result);
    connect(decoder, &PocketsphinxDecoder::finished, this, &SpeechRun::finished);
    m_thread->start();

    // The model loads on the decoder's thread; the promise is always kept, even when the run goes
    // first, so nobody waits for ever.
    auto loading = std::make_shared<Loading>();
    m_loading = loading;
    QFuture<void> future = loading->done.future();
    loading->done.start();
    QMetaObject::invokeMethod(
        decoder,
        [decoder, loading, folder = m_folder] {
        loading->problem = decoder->init(folder);
        loading->done.finish();
        },
        Qt::QueuedConnection);
    co_await future;
    co_return loading->problem;
}

void PocketsphinxRun::push(const QByteArray &samples)
{
    if (!m_ended)
        emit audio(samples);
}

void PocketsphinxRun::finishInput()
{
    if (m_ended)
        return;
    m_ended = true;
    stopMicrophone();
    if (m_thread)
        emit endOfInput();
    else
        emit finished();
}

void PocketsphinxRun::readMicrophone()
{
    if (!m_input || m_ended)
        return;
    const QByteArray data = m_input->readAll();
    if (!data.isEmpty())
        emit audio(speechaudio::toMono16k(data, m_format));
}

void PocketsphinxRun::stopMicrophone()
{
    if (m_source) {
        m_source->disconnect(this);
        if (m_input)
            m_input->disconnect(this);
        m_source->stop();
        delete m_source;
        m_source = nullptr;
        m_input = nullptr;
    }
    delete m_devices;
    m_devices = nullptr;
}

#include "pocketsphinxspeech.moc"
