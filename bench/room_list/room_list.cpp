// The room screen opened on a room of 100 and of 10,000 messages from several bots and
// teammates: the time from handing the state to the layout to its first complete paint, and the
// resident memory that adds. The list builds only the visible rows and their sender lines, so the
// long room should cost about what the short one does.

#include "bothlengths.h"
#include "rooms/macroomlayout.h"
#include "ui/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <iterator>

namespace {

const char *const samples[] = {
    "Where do we stand on Thursday?",
    "Three things are left:\n\n1. **Press list** sign-off\n2. Final landing page copy\n3. The status page note",
    "The press list is final: 42 outlets.",
    ("I kept the subline to one sentence so it fits on mobile; the longer version is in the doc with the notes "
     "from Tuesday's review and the two alternatives we discussed."),
    "> We're launching on Thursday at 10:00.\n\nShall I schedule it?",
    "Done.",
};

QList<Bot> bots()
{
    QList<Bot> out;
    const char *names[] = {"Atlas", "Quill", "Scout", "Ledger"};
    const char *colors[] = {"bleu", "rose", "ambre", "vert"};
    for (int i = 0; i < 4; ++i) {
        Bot b;
        b.id = QStringLiteral("b%1").arg(i);
        b.name = QString::fromLatin1(names[i]);
        b.role = QStringLiteral("Helper");
        b.color = QString::fromLatin1(colors[i]);
        b.shape = QStringLiteral("egg");
        out.append(b);
    }
    return out;
}

// Runs of one to three messages by a bot or a teammate, in turn.
QList<Message> room(int n)
{
    QList<Message> rows;
    rows.reserve(n);
    for (int i = 0; i < n; ++i) {
        Message m;
        m.id = QStringLiteral("m%1").arg(i);
        const int author = (i / 2) % 6;
        if (author < 4) {
            m.role = QStringLiteral("assistant");
            m.botId = QStringLiteral("b%1").arg(author);
        } else {
            m.role = QStringLiteral("user");
            m.userId = author == 4 ? QStringLiteral("u1") : QStringLiteral("u2");
            m.speaker = author == 4 ? QStringLiteral("Dana") : QStringLiteral("Sam");
        }
        m.content = QString::fromUtf8(samples[i % std::size(samples)]) + QStringLiteral(" (#%1)").arg(i);
        m.status = QStringLiteral("completed");
        m.kind = QStringLiteral("text");
        rows.append(m);
    }
    return rows;
}

MacRoomLayout::Inputs inputs(const QList<Message> &rows)
{
    MacRoomLayout::Inputs in;
    in.name = QStringLiteral("Launch planning");
    in.members = bots();
    for (const Bot &b : in.members)
        in.bots.insert(b.id, b);
    in.rows = rows;
    in.myID = QStringLiteral("u1");
    return in;
}

qint64 residentBytes()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Opens the room on the rows and paints it once; returns the seconds that took.
double firstPaint(const QList<Message> &rows, MacRoomLayout **keep = nullptr)
{
    const MacRoomLayout::Inputs in = inputs(rows);
    QElapsedTimer clock;
    clock.start();
    auto *layout = new MacRoomLayout(nullptr);
    layout->resize(900, 800);
    layout->show();
    layout->setInputs(in);
    layout->list()->flush();
    QImage image(layout->size(), QImage::Format_ARGB32_Premultiplied);
    layout->render(&image);
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (keep)
        *keep = layout;
    else
        delete layout;
    return seconds;
}

void BM_FirstPaint(benchmark::State &state)
{
    firstPaintOfBoth(state, room(100), room(10000), [](const QList<Message> &rows) { return firstPaint(rows); });
}
BENCHMARK(BM_FirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

// What the rows and then the opened room add to the resident set, in bytes.
std::pair<qint64, qint64> memoryFor(int n)
{
    const qint64 start = residentBytes();
    const QList<Message> rows = room(n);
    const qint64 withRows = residentBytes();
    MacRoomLayout *layout = nullptr;
    firstPaint(rows, &layout);
    const qint64 withLayout = residentBytes();
    delete layout;
    return {withRows - start, withLayout - withRows};
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Theme::applyAppearance(QStringLiteral("light"));
    // Warm up fonts and caches so neither size pays for them.
    firstPaint(room(10));

    const auto small = memoryFor(100);
    const auto large = memoryFor(10000);

    benchmark::Initialize(&argc, argv);
    BothLengths recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();

    const double t100 = recorder.times["small"];
    const double t10000 = recorder.times["large"];
    std::printf("first paint: 100 messages %.2f ms, 10000 messages %.2f ms\n", t100, t10000);
    std::printf(
        "resident memory: 100 messages %.1f MB rows + %.1f MB room; 10000 messages %.1f MB rows + %.1f MB room\n",
        small.first / 1048576.0, small.second / 1048576.0, large.first / 1048576.0, large.second / 1048576.0);
    const double ratio = t100 > 0 ? t10000 / t100 : 0;
    std::printf("ratio room_list: %.2f (target <= 1.5)\n", ratio);
    return 0;
}
