// A message of many pictures, as the chat shows it: the stand-in serves a thread whose bot reply
// carries them, the chat fetches it over HTTP and shows it in its message list, offscreen, either
// as attachments (the strip of thumbnails, the first one zoomed) or as markdown images in the
// reply's text. Measured: the resident memory the client adds while the message loads them all,
// and what it still holds once the chat is closed.
//
//   photos   40 PNGs of 4096 x 4096 pixels (a gradient, compressible)
//   bombs    12 JPEGs of about 160 bytes whose headers declare 30000 x 30000 pixels
//
// Every decoded bitmap and every decode in flight share one budget of 256 MB, so the peak the
// chat adds stays near it however many pictures the message holds. The ratio is the worst of
// the four peaks over that budget.

#include "chat/macchatview.h"
#include "images/bubbleextras.h"
#include "images/imageloader.h"
#include "images/imageservice.h"
#include "images/imagezoom.h"
#include "images/thumbnail.h"
#include "markdown/blockview.h"
#include "session/session.h"
#include "standin/standin.h"
#include "ui/motion.h"
#include "ui/theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QTemporaryDir>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

constexpr int photos = 40;
constexpr int bombs = 12;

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
double rssMB()
{
    return statusMB("VmRSS:");
}
double peakMB()
{
    return statusMB("VmHWM:");
}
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

// Sky, sun and hills: large in pixels, compressible in bytes.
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
    int zoomed = 0;
    double budgetPeak = 0;
};

// The strip of `count` thumbnails in `chat`, once the list has laid it out.
MacMessageExtras *stripOf(MacChatView *chat, int count)
{
    chat->flushScreen();
    for (MacMessageExtras *e : chat->findChildren<MacMessageExtras *>())
        if (e->isVisible() && e->thumbnailCount() == count)
            return e;
    return nullptr;
}

// How the reply carries its pictures.
enum class Carried { attachments, markdown };

// The markdown images of `chat` that are on screen, once the list has laid them out.
QList<BlockImage *> markdownImagesOf(MacChatView *chat)
{
    chat->flushScreen();
    QList<BlockImage *> out;
    for (BlockImage *b : chat->findChildren<BlockImage *>())
        if (b->isVisibleTo(chat))
            out << b;
    return out;
}

// Waits until every markdown image of the reply in `chat` has loaded or failed.
void showMarkdown(MacChatView *chat, int count, Outcome &out)
{
    const QDeadlineTimer deadline(300'000);
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        const QList<BlockImage *> shown = markdownImagesOf(chat);
        int done = 0;
        for (BlockImage *b : shown)
            done += b->state() != BlockImage::State::Loading ? 1 : 0;
        if ((shown.size() == count && done == count) || deadline.hasExpired()) {
            for (BlockImage *b : shown) {
                out.shown += b->state() == BlockImage::State::Loaded ? 1 : 0;
                out.failed += b->state() == BlockImage::State::Failed ? 1 : 0;
            }
            return;
        }
    }
}

// Waits until every thumbnail of the reply in `chat` has loaded or failed, then zooms the first
// one at full size and closes it again.
void showAttachments(MacChatView *chat, int count, Outcome &out)
{
    const QDeadlineTimer deadline(300'000);
    MacMessageExtras *strip = nullptr;
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (!strip)
            strip = stripOf(chat, count);
        int done = 0;
        for (int i = 0; strip && i < strip->thumbnailCount(); ++i)
            done += (!strip->thumbnailImage(i).isNull() || strip->thumbnail(i)->failed()) ? 1 : 0;
        if (done == count || deadline.hasExpired())
            break;
    }
    for (int i = 0; strip && i < strip->thumbnailCount(); ++i) {
        out.shown += strip->thumbnailImage(i).isNull() ? 0 : 1;
        out.failed += strip->thumbnail(i)->failed() ? 1 : 0;
    }
    if (strip && !strip->thumbnailImage(0).isNull()) {
        strip->thumbnails().first()->click();
        auto *zoom = chat->findChild<MacImageZoom *>();
        const QDeadlineTimer zoomed(60'000);
        while (zoom && zoom->isShown() && zoom->image().width() < 1000 && !zoomed.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        out.zoomed = zoom ? zoom->image().width() : 0;
        if (zoom)
            zoom->close();
    }
}

// Opens the chat of `thread` and waits until every picture of its reply has loaded or failed
// (zooming the first attachment); then closes the chat and waits until nothing of its work is
// left.
Outcome showThread(Session &session, ImageService &images, const QString &thread, int count,
                   Carried carried = Carried::attachments)
{
    Outcome out;
    QCoreApplication::processEvents();
    out.before = rssMB();
    resetPeak();
    ImageBudget::shared().resetPeak();
    auto chat = std::make_unique<MacChatView>(&session, QStringLiteral("b1"), &images);
    chat->conversation()->setThreadID(thread);
    // Tall enough that the whole strip is on screen.
    chat->resize(1100, 2000);
    chat->show();
    if (carried == Carried::markdown)
        showMarkdown(chat.get(), count, out);
    else
        showAttachments(chat.get(), count, out);
    out.loaded = rssMB();
    out.peak = peakMB();
    out.budgetPeak = double(ImageBudget::shared().peakBytes()) / (1 << 20);
    // Leaving the chat: the view goes, and a moment later nothing of its work is left running.
    chat.reset();
    const QDeadlineTimer settle(10'000);
    while (!settle.hasExpired() && (ImageBudget::shared().reservedBytes() > 0 || images.loader()->loadsInFlight() > 0))
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // A little longer than the loader waits before it gives freed memory back.
    const QDeadlineTimer quiet(2500);
    while (!quiet.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    out.after = rssMB();
    return out;
}

std::string dump(const QJsonValue &v)
{
    return (v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject()))
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

// A thread whose bot reply carries `count` pictures at /media/<prefix>-<i>: as attachments, or
// with `origin` as markdown images in its text.
void serveThread(standin::Server &server, const std::string &thread, const QString &prefix, int count, int side,
                 const QString &mime, const QString &origin = {})
{
    QJsonArray attachments;
    QString text = QStringLiteral("Here they are.\n\n");
    for (int i = 0; i < count; ++i) {
        const QString path = QStringLiteral("/media/%1-%2").arg(prefix).arg(i);
        if (!origin.isEmpty()) {
            text += QStringLiteral("![%1 %2](%3%4)\n\n").arg(prefix).arg(i).arg(origin, path);
            continue;
        }
        attachments.append(QJsonObject{{"id", QStringLiteral("f-%1-%2").arg(prefix).arg(i)},
                                       {"filename", QStringLiteral("%1-%2").arg(prefix).arg(i)},
                                       {"mime", mime},
                                       {"width", side},
                                       {"height", side},
                                       {"url", path}});
    }
    const QJsonObject user{{"id", "u-" + prefix},   {"role", "user"},        {"user_id", "u1"},
                           {"content", "Show me."}, {"status", "completed"}, {"kind", "text"}};
    QJsonObject bot{{"id", "a-" + prefix}, {"role", "assistant"},   {"bot_id", "b1"},
                    {"content", text},     {"status", "completed"}, {"kind", "text"}};
    if (!attachments.isEmpty())
        bot.insert(QStringLiteral("attachments"), attachments);
    server.on("GET", "/api/threads/" + thread,
              standin::Reply::json(dump(QJsonObject{{"id", QString::fromStdString(thread)},
                                                    {"title", "Pictures"},
                                                    {"created_at", "2025-01-01T00:00:00Z"}})));
    server.on("GET", "/api/threads/" + thread + "/messages",
              standin::Reply::json(dump(QJsonArray{user, bot})).header("x-has-more", "false"));
}

// The stand-in serves from a process of its own, so that what it holds to send the pictures is
// not counted as the client's.
int serve(int portOut)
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
    const std::string bomb = jpegDeclaring(30000, 30000).toStdString();
    standin::Server server;
    if (!server.start(0))
        return 1;
    server.on("GET", "/api/bots/b1",
              standin::Reply::json(R"({"id":"b1","name":"Atlas","role":"","color":"bleu","shape":"egg"})"));
    server.on("GET", "/api/team", standin::Reply::json("[]"));
    server.on("GET", "/api/models", standin::Reply::json("[]"));
    serveThread(server, "t-photos", QStringLiteral("photo"), photos, 4096, QStringLiteral("image/png"));
    serveThread(server, "t-bombs", QStringLiteral("bomb"), bombs, 30000, QStringLiteral("image/jpeg"));
    const QString origin = QString::fromStdString(server.origin());
    serveThread(server, "t-md-photos", QStringLiteral("mdphoto"), photos, 4096, QStringLiteral("image/png"), origin);
    serveThread(server, "t-md-bombs", QStringLiteral("mdbomb"), bombs, 30000, QStringLiteral("image/jpeg"), origin);
    server.fallback([pictures, bomb](const standin::Request &r) {
        const std::string &path = r.path;
        if (path.rfind("/media/bomb-", 0) == 0 || path.rfind("/media/mdbomb-", 0) == 0)
            return standin::Reply::text(bomb, 200, "image/jpeg");
        if (path.rfind("/media/photo-", 0) == 0 || path.rfind("/media/mdphoto-", 0) == 0) {
            const size_t i = size_t(std::atoi(path.c_str() + path.rfind('-') + 1));
            return standin::Reply::text((*pictures)[i % pictures->size()], 200, "image/png");
        }
        return standin::Reply::error(404, "not found");
    });
    double mb = 0;
    for (const auto &p : *pictures)
        mb += double(p.size()) / (1 << 20) / double(pictures->size());
    const int port = server.port();
    const size_t bombBytes = bomb.size();
    if (write(portOut, &port, sizeof port) != sizeof port || write(portOut, &mb, sizeof mb) != sizeof mb
        || write(portOut, &bombBytes, sizeof bombBytes) != sizeof bombBytes)
        return 1;
    pause(); // until the client ends it
    return 0;
}

void report(const char *what, const Outcome &o)
{
    char zoomed[48] = "";
    if (o.zoomed > 0)
        std::snprintf(zoomed, sizeof zoomed, ", zoomed at %d px", o.zoomed);
    std::printf("%s: %d shown, %d failed%s; RSS %.0f MB before, peak %.0f MB (+%.0f), %.0f MB loaded, "
                "%.0f MB after "
                "closing the chat (+%.0f); image budget peak %.0f MB\n",
                what, o.shown, o.failed, zoomed, o.before, o.peak, o.peak - o.before, o.loaded, o.after,
                o.after - o.before, o.budgetPeak);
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
        _exit(serve(channel[1]));
    }
    close(channel[1]);
    int port = 0;
    double photoMB = 0;
    size_t bombBytes = 0;
    if (read(channel[0], &port, sizeof port) != sizeof port
        || read(channel[0], &photoMB, sizeof photoMB) != sizeof photoMB
        || read(channel[0], &bombBytes, sizeof bombBytes) != sizeof bombBytes) {
        kill(server, SIGTERM);
        return 1;
    }
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("VANTREL_ORIGIN", QByteArray("http://127.0.0.1:") + QByteArray::number(port));
    QApplication app(argc, argv);
    Theme::applyAppearance(QStringLiteral("light"));
    Motion::instance()->setReduceMotion(true);

    // As the app builds them: the session, and the one image service on its network.
    Session session(home.filePath(QStringLiteral("cookies")));
    ImageService images(session.network(), {});

    const double budgetMB = double(ImageBudget::shared().budget()) / (1 << 20);
    const Outcome b = showThread(session, images, QStringLiteral("t-bombs"), bombs);
    char what[160];
    std::snprintf(what, sizeof what, "bombs:  %d JPEGs of %zu bytes declaring 30000 x 30000", bombs, bombBytes);
    report(what, b);
    const Outcome p = showThread(session, images, QStringLiteral("t-photos"), photos);
    std::snprintf(what, sizeof what, "photos: %d PNGs of 4096 x 4096 (%.1f MB each)", photos, photoMB);
    report(what, p);
    const Outcome mb = showThread(session, images, QStringLiteral("t-md-bombs"), bombs, Carried::markdown);
    std::snprintf(what, sizeof what, "markdown bombs:  the same %d JPEGs as images in the text", bombs);
    report(what, mb);
    const Outcome mp = showThread(session, images, QStringLiteral("t-md-photos"), photos, Carried::markdown);
    std::snprintf(what, sizeof what, "markdown photos: the same %d PNGs as images in the text", photos);
    report(what, mp);
    const double ratio = std::max({p.peak - p.before, b.peak - b.before, mp.peak - mp.before, mb.peak - mb.before})
                         / budgetMB;
    std::printf("ratio images_many: %.2f (target <= 1)\n", ratio);
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    return 0;
}
