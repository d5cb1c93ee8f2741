// A message of many pictures, as the chat shows it: the resident memory the client adds while the
// strip of thumbnails loads them all, and what it still holds once the strip is gone.
//
//   photos   40 PNGs of 4096 x 4096 pixels (photo-like, some megabytes each)
//   bombs    12 JPEGs of about 160 bytes whose headers declare 30000 x 30000 pixels
//
// Every decoded bitmap and every decode in flight share one budget of 256 MB, so the peak the
// strip adds stays near it however many pictures the message holds: the budget, and the replies
// of the few loads under way. The ratio is the worse of the two peaks over that budget.

#include "client/origin.h"
#include "images/bubbleextras.h"
#include "images/imageloader.h"
#include "images/imageservice.h"
#include "images/thumbnail.h"
#include "standin/standin.h"

#include <QApplication>
#include <QGuiApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QFile>
#include <QImageWriter>
#include <QNetworkAccessManager>
#include <QPainter>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThreadPool>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

// Resident and peak resident memory of the process, in MB.
double statusMB(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qstrlen(field)).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return 0;
}
double rssMB() { return statusMB("VmRSS:"); }
double peakMB() { return statusMB("VmHWM:"); }
void resetPeak()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (refs.open(QIODevice::WriteOnly))
        refs.write("5");
}

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter(&buffer, format).write(image);
    return out;
}

// Sky, sun and hills with a little grain, as a camera's picture compresses.
QByteArray photo(int side, int hue)
{
    QImage image(side, side, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, side);
    sky.setColorAt(0, QColor::fromHsv(hue, 90, 250));
    sky.setColorAt(1, QColor::fromHsv((hue + 30) % 360, 60, 255));
    p.fillRect(image.rect(), sky);
    p.setBrush(QColor::fromHsv((hue + 120) % 360, 110, 170));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(side * 0.3, side * 1.1), side * 0.8, side * 0.5);
    p.end();
    QRandomGenerator rng{quint32(hue)};
    for (int y = 0; y < side; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < side; ++x) {
            const int n = int(rng.bounded(9)) - 4;
            const QRgb c = row[x];
            row[x] = qRgb(std::clamp(qRed(c) + n, 0, 255), std::clamp(qGreen(c) + n, 0, 255), std::clamp(qBlue(c) + n, 0, 255));
        }
    }
    return encoded(image, "png");
}

// A small JPEG whose frame header claims width x height.
QByteArray jpegDeclaring(int width, int height)
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray jpeg = encoded(image, "jpeg");
    qsizetype i = 2;
    while (i + 9 < jpeg.size() && !(quint8(jpeg[i]) == 0xFF && quint8(jpeg[i + 1]) == 0xC0))
        i += 2 + ((quint8(jpeg[i + 2]) << 8) | quint8(jpeg[i + 3]));
    jpeg[i + 5] = char(height >> 8);
    jpeg[i + 6] = char(height);
    jpeg[i + 7] = char(width >> 8);
    jpeg[i + 8] = char(width);
    return jpeg;
}

struct Outcome {
    double before = 0;
    double peak = 0;
    double loaded = 0;
    double after = 0;
    int shown = 0;
    int failed = 0;
};

Outcome showMessage(const QString &prefix, int count, int side)
{
    QNetworkAccessManager network;
    ImageCache::shared().clear();
    ImageService images(&network, {});
    Message m;
    m.id = prefix;
    QList<Attachment> attachments;
    for (int i = 0; i < count; ++i) {
        Attachment a;
        a.url = QStringLiteral("/media/%1-%2").arg(prefix).arg(i);
        a.filename = QStringLiteral("%1-%2").arg(prefix).arg(i);
        a.mime = QStringLiteral("image/png");
        a.width = side;
        a.height = side;
        attachments.append(a);
    }
    m.attachments = attachments;

    Outcome out;
    QCoreApplication::processEvents();
    out.before = rssMB();
    resetPeak();
    auto window = std::make_unique<QWidget>();
    window->resize(1000, 800);
    auto *strip = new MacMessageExtras(m, &images, window.get());
    strip->setGeometry(0, 0, 1000, 800);
    window->show();
    const QDeadlineTimer deadline(180'000);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        int done = 0;
        for (int i = 0; i < strip->thumbnailCount(); ++i)
            done += (!strip->thumbnailImage(i).isNull() || strip->thumbnail(i)->failed()) ? 1 : 0;
        if (done == count || deadline.hasExpired())
            break;
    }
    for (int i = 0; i < strip->thumbnailCount(); ++i) {
        out.shown += strip->thumbnailImage(i).isNull() ? 0 : 1;
        out.failed += strip->thumbnail(i)->failed() ? 1 : 0;
    }
    out.loaded = rssMB();
    out.peak = peakMB();
    // Leaving the chat: the strip goes, and a moment later nothing of its work is left running.
    window.reset();
    const QDeadlineTimer settle(10'000);
    while (!settle.hasExpired()
           && (ImageBudget::shared().reservedBytes() > 0 || QThreadPool::globalInstance()->activeThreadCount() > 0))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // A little longer than the loader waits before it gives freed memory back.
    const QDeadlineTimer quiet(1500);
    while (!quiet.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    out.after = rssMB();
    return out;
}


// The stand-in serves the pictures from a process of its own, so that what it holds to send them
// is not counted as the client's.
int serve(int portOut, double *photoMB, size_t *bombBytes)
{
    auto pictures = std::make_shared<std::vector<std::string>>();
    {
        int argc = 1;
        char name[] = "images_many_server";
        char *argv[] = {name, nullptr};
        QGuiApplication app(argc, argv);
        for (int i = 0; i < 4; ++i)
            pictures->push_back(photo(4096, 40 + 70 * i).toStdString());
    }
    standin::Server server;
    if (!server.start(0))
        return 1;
    server.fallback([pictures](const standin::Request &r) {
        const std::string &path = r.path;
        if (path.rfind("/media/bomb-", 0) == 0)
            return standin::Reply::text(jpegDeclaring(30000, 30000).toStdString(), 200, "image/jpeg");
        const size_t i = size_t(std::atoi(path.c_str() + path.rfind('-') + 1));
        return standin::Reply::text((*pictures)[i % pictures->size()], 200, "image/png");
    });
    double mb = 0;
    for (const auto &p : *pictures)
        mb += double(p.size()) / (1 << 20) / double(pictures->size());
    const int port = server.port();
    const size_t bomb = size_t(jpegDeclaring(30000, 30000).size());
    if (write(portOut, &port, sizeof port) != sizeof port || write(portOut, &mb, sizeof mb) != sizeof mb
        || write(portOut, &bomb, sizeof bomb) != sizeof bomb)
        return 1;
    Q_UNUSED(photoMB);
    Q_UNUSED(bombBytes);
    pause(); // until the client ends it
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    int channel[2];
    if (pipe(channel) != 0)
        return 1;
    const pid_t server = fork();
    if (server == 0) {
        close(channel[0]);
        _exit(serve(channel[1], nullptr, nullptr));
    }
    close(channel[1]);
    int port = 0;
    double photoMB = 0;
    size_t bombBytes = 0;
    if (read(channel[0], &port, sizeof port) != sizeof port || read(channel[0], &photoMB, sizeof photoMB) != sizeof photoMB
        || read(channel[0], &bombBytes, sizeof bombBytes) != sizeof bombBytes) {
        kill(server, SIGTERM);
        return 1;
    }
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("VANTREL_ORIGIN", QByteArray("http://127.0.0.1:") + QByteArray::number(port));
    QApplication app(argc, argv);

    constexpr int photos = 40;
    constexpr int bombs = 12;

    const double budgetMB = double(ImageBudget::shared().budget()) / (1 << 20);
    const Outcome b = showMessage(QStringLiteral("bomb"), bombs, 30000);
    std::printf("bombs:  %d JPEGs of %zu bytes declaring 30000 x 30000: %d shown, %d failed; RSS %.0f MB before, "
                "peak %.0f MB (+%.0f), %.0f MB loaded, %.0f MB after leaving (+%.0f)\n",
                bombs, bombBytes, b.shown, b.failed, b.before, b.peak, b.peak - b.before, b.loaded, b.after,
                b.after - b.before);
    const Outcome p = showMessage(QStringLiteral("photo"), photos, 4096);
    std::printf("photos: %d PNGs of 4096 x 4096 (%.1f MB each): %d shown, %d failed; RSS %.0f MB before, "
                "peak %.0f MB (+%.0f), %.0f MB loaded, %.0f MB after leaving (+%.0f)\n",
                photos, photoMB, p.shown, p.failed, p.before, p.peak, p.peak - p.before, p.loaded, p.after,
                p.after - p.before);
    const double ratio = std::max(p.peak - p.before, b.peak - b.before) / budgetMB;
    std::printf("ratio images_many: %.2f (target <= 1.25)\n", ratio);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    return 0;
}
