// The chat's message list opened on a thread of 100 and of 10,000 messages: the time from handing
// the rows to the list to its first complete paint, and the resident memory that adds. Only the
// visible rows are laid out and built, so the long thread should cost about what the short one
// does.

#include "bothlengths.h"
#include "conversation/messagelist.h"
#include "ui/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iterator>

namespace {

const char *const samples[] = {
    "Can you summarise where the launch stands?",
    "Here is where things stand:\n\n1. **Press list** signed off\n2. Landing page copy final\n3. Status note drafted",
    "Short one.",
    ("The nightly build passed. The flaky `sync_test` test was fixed by waiting for the socket to close before the "
     "next case starts; I've opened a pull request with the change and a note in the changelog."),
    "```\nstatus: ready\nwindow: 09:45-10:00\n```\nAnything else?",
    "> We're launching on Thursday at 10:00.\n\nShall I schedule it?",
};

QList<Message> thread(int n)
{
    QList<Message> rows;
    rows.reserve(n);
    for (int i = 0; i < n; ++i) {
        Message m;
        m.id = QStringLiteral("m%1").arg(i);
        const bool user = i % 2 == 0;
        m.role = user ? QStringLiteral("user") : QStringLiteral("assistant");
        if (!user)
            m.botId = QStringLiteral("b1");
        m.content = QString::fromUtf8(samples[i % std::size(samples)]) + QStringLiteral(" (#%1)").arg(i);
        m.status = QStringLiteral("completed");
        m.kind = QStringLiteral("text");
        rows.append(m);
    }
    return rows;
}

// Resident set size in bytes.
qint64 residentBytes()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

// Opens the list on the rows and paints it once; returns the seconds that took.
double firstPaint(const QList<Message> &rows, MessageList **keep = nullptr)
{
    QElapsedTimer clock;
    clock.start();
    auto *list = new MessageList(nullptr);
    list->resize(900, 800);
    list->setInsets(56, 110);
    list->show();
    list->setRows(rows);
    list->flush();
    QImage image(list->size(), QImage::Format_ARGB32_Premultiplied);
    list->render(&image);
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (keep)
        *keep = list;
    else
        delete list;
    return seconds;
}

void BM_FirstPaint(benchmark::State &state)
{
    firstPaintOfBoth(state, thread(100), thread(10000), [](const QList<Message> &rows) { return firstPaint(rows); });
}
BENCHMARK(BM_FirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->MinTime(2.0);

struct Memory {
    qint64 rows = 0;
    qint64 list = 0;
};

// What the rows and then the opened list add to the resident set.
Memory memoryFor(int n)
{
    Memory m;
    const qint64 start = residentBytes();
    const QList<Message> rows = thread(n);
    const qint64 withRows = residentBytes();
    MessageList *list = nullptr;
    firstPaint(rows, &list);
    const qint64 withList = residentBytes();
    m.rows = withRows - start;
    m.list = withList - withRows;
    delete list;
    return m;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Theme::applyAppearance(QStringLiteral("light"));
    // Warm up fonts and caches so neither size pays for them.
    firstPaint(thread(10));

    const Memory small = memoryFor(100);
    const Memory large = memoryFor(10000);

    benchmark::Initialize(&argc, argv);
    BothLengths recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();

    const double t100 = recorder.times["small"];
    const double t10000 = recorder.times["large"];
    std::printf("first paint: 100 messages %.2f ms, 10000 messages %.2f ms\n", t100, t10000);
    std::printf(
        "resident memory: 100 messages %.1f MB rows + %.1f MB list; 10000 messages %.1f MB rows + %.1f MB list\n",
        small.rows / 1048576.0, small.list / 1048576.0, large.rows / 1048576.0, large.list / 1048576.0);
    const double ratio = t100 > 0 ? t10000 / t100 : 0;
    std::printf("ratio chat_list: %.2f (target <= 1.5)\n", ratio);
    return 0;
}
