// The sidebar built for a small organisation (50 bots, 20 rooms) and for a large one (5,000 bots,
// 2,000 rooms), as the app builds it: a shown sidebar handed the decoded bot and room lists. The
// time from creating it to the first paint of its rows is compared, then the resident memory each
// adds and the processor time each takes while it sits idle on screen. Only the rows in view are
// built and painted, so the large organisation should cost about what the small one does.

#include "app/navigator.h"
#include "app/sidebarview.h"
#include "session/session.h"
#include "ui/sidebaritem.h"
#include "ui/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QPointer>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "besttimes.h"

#include <ctime>
#include <unistd.h>

#include <cstdio>
#include <memory>

namespace {

constexpr int smallBots = 50;
constexpr int smallRooms = 20;
constexpr int largeBots = 5000;
constexpr int largeRooms = 2000;

// Bots and rooms as the stand-in's demo organisation has them, repeated with numbered names.
struct Sample {
    const char *name, *role, *color, *shape, *last;
};
const Sample samples[] = {
    {"Atlas", "Generalist", "bleu", "idle", "Here is the plan for Thursday's launch."},
    {"Quill", "Writer", "rose", "egg", "Draft two is ready for your notes."},
    {"Ledger", "Finance", "vert", "hexagon", "Q3 spend is 4% under budget."},
    {"Scout", "Research", "ambre", "play", "I found three competitor launches this week."},
    {"Forge", "Engineering", "violet", "wink", "The nightly build passed."},
    {"Pixel", "Design", "orange", "wide", "New icon set attached."},
    {"Relay", "Support", "turquoise", "egg", "Two tickets need a reply today."},
};
const char *const roomLasts[] = {"Scout: the press list is final.", "Forge: deploy window moved to 14:00.",
                                 "Pixel: v3 of the landing page."};

QList<Bot> makeBots(int n)
{
    QList<Bot> bots;
    bots.reserve(n);
    for (int i = 0; i < n; ++i) {
        const Sample &s = samples[i % std::size(samples)];
        Bot b;
        b.id = QStringLiteral("b-%1").arg(i);
        b.name = QStringLiteral("%1 %2").arg(QLatin1String(s.name)).arg(i);
        b.role = QLatin1String(s.role);
        b.color = QLatin1String(s.color);
        b.shape = QLatin1String(s.shape);
        b.createdBy = QStringLiteral("u-demo");
        b.conversations = QStringLiteral("private");
        b.visibility = i % 11 == 5 ? QStringLiteral("private") : QStringLiteral("org");
        b.isPrimary = i == 0;
        b.lastMessage = Bot::LastMessage{QLatin1String(s.last), QStringLiteral("2026-12-16T10:00:00Z")};
        bots << b;
    }
    return bots;
}

QList<Room> makeRooms(int n, const QList<Bot> &bots)
{
    QList<Room> rooms;
    rooms.reserve(n);
    for (int i = 0; i < n; ++i) {
        Room r;
        r.id = QStringLiteral("r-%1").arg(i);
        r.name = QStringLiteral("Room %1").arg(i);
        r.description = QStringLiteral("Everything for project %1").arg(i);
        r.createdBy = QStringLiteral("u-demo");
        for (int k = 0; k < 3; ++k) {
            const Bot &b = bots.at((i * 3 + k) % bots.size());
            r.bots << Room::Member{b.id, b.name};
        }
        r.lastActivityAt = QStringLiteral("2026-12-16T10:00:00Z");
        r.lastMessage = Bot::LastMessage{QLatin1String(roomLasts[i % std::size(roomLasts)]), r.lastActivityAt};
        r.unread = i % 4 == 0;
        rooms << r;
    }
    return rooms;
}

struct Org {
    QList<Bot> bots;
    QList<Room> rooms;
};

const Org &smallOrg()
{
    static const Org org = [] {
        Org o;
        o.bots = makeBots(smallBots);
        o.rooms = makeRooms(smallRooms, o.bots);
        return o;
    }();
    return org;
}

const Org &largeOrg()
{
    static const Org org = [] {
        Org o;
        o.bots = makeBots(largeBots);
        o.rooms = makeRooms(largeRooms, o.bots);
        return o;
    }();
    return org;
}

Session *session()
{
    static Session *s = [] {
        static QTemporaryDir home;
        auto *made = new Session(home.filePath(QStringLiteral("cookies")));
        Me me;
        me.user = Me::User{QStringLiteral("u-demo"), QStringLiteral("demo@vantrel.test"), QStringLiteral("Dana Demo")};
        made->account()->setMe(me);
        return made;
    }();
    return s;
}

// Notes the first paint of a sidebar row or tile inside one window.
class RowPaintWatch : public QObject {
public:
    explicit RowPaintWatch(QWidget *window) : m_window(window) { qApp->installEventFilter(this); }
    bool seen() const { return m_seen; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (!m_seen && event->type() == QEvent::Paint && m_window && qobject_cast<SidebarItem *>(watched)
            && static_cast<QWidget *>(watched)->window() == m_window)
            m_seen = true;
        return false;
    }

private:
    QPointer<QWidget> m_window;
    bool m_seen = false;
};

// Builds and shows a sidebar for the organisation and returns the seconds until the frame that
// first painted its rows is done.
double firstRows(const Org &org, std::unique_ptr<SidebarView> *keep = nullptr)
{
    static Navigator navigator;
    QElapsedTimer clock;
    clock.start();
    auto sidebar = std::make_unique<SidebarView>(session(), &navigator);
    sidebar->resize(300, 900);
    RowPaintWatch watch(sidebar.get());
    sidebar->show();
    // What the load hands over once the service has answered.
    sidebar->model()->setBots(org.bots);
    sidebar->model()->setRooms(org.rooms);
    QElapsedTimer guard;
    guard.start();
    while (!watch.seen() && guard.elapsed() < 600'000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    const double seconds = clock.nsecsElapsed() / 1e9;
    if (keep)
        *keep = std::move(sidebar);
    return seconds;
}

void run(benchmark::State &state, const Org &org)
{
    for (auto _ : state) {
        state.SetIterationTime(firstRows(org));
        QCoreApplication::processEvents();
    }
}

void BM_Small(benchmark::State &state)
{
    run(state, smallOrg());
}

void BM_Large(benchmark::State &state)
{
    run(state, largeOrg());
}

qint64 residentBytes()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLongLong() * sysconf(_SC_PAGESIZE) : 0;
}

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

struct Footprint {
    qint64 resident = 0; // the whole process, with the sidebar on screen
    qint64 added = 0;    // what the lists and the sidebar added
    double idleCpu = 0;  // share of one processor while it sits on screen
};

Footprint footprint(const Org &org)
{
    Footprint f;
    const qint64 before = residentBytes();
    std::unique_ptr<SidebarView> sidebar;
    firstRows(org, &sidebar);
    // Let the entrance and any other settling finish, then watch it idle.
    QElapsedTimer settle;
    settle.start();
    while (settle.elapsed() < 1500)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    f.resident = residentBytes();
    f.added = f.resident - before;
    const double cpu = cpuSeconds();
    QElapsedTimer idle;
    idle.start();
    QEventLoop loop;
    QTimer::singleShot(3000, &loop, &QEventLoop::quit);
    loop.exec();
    f.idleCpu = (cpuSeconds() - cpu) / (idle.nsecsElapsed() / 1e9);
    return f;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    QApplication app(argc, argv);
    Theme::applyAppearance(QStringLiteral("light"));
    // The first sidebar of a process plays the entrance; this one takes it, and warms fonts and
    // caches for both sizes.
    firstRows(smallOrg());
    smallOrg();
    largeOrg();

    // Memory only grows back to the system slowly: the small organisation first.
    const Footprint small = footprint(smallOrg());
    const Footprint large = footprint(largeOrg());

    benchmark::Initialize(&argc, argv);
    for (int round = 0; round < 5; ++round) {
        benchmark::RegisterBenchmark("BM_Small", BM_Small)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
        benchmark::RegisterBenchmark("BM_Large", BM_Large)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    }
    BestTimes reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto s = reporter.best.find("BM_Small");
    const auto l = reporter.best.find("BM_Large");
    if (s == reporter.best.end() || l == reporter.best.end() || s->second <= 0) {
        std::printf("ratio sidebar: nan (target <= 2)\n");
        return 1;
    }
    std::printf("first painted rows: %d bots + %d rooms %.2f ms, %d bots + %d rooms %.2f ms\n", smallBots, smallRooms,
                s->second, largeBots, largeRooms, l->second);
    std::printf("idle on screen: %d bots %.1f %% of a processor, %d bots %.1f %%\n", smallBots, small.idleCpu * 100,
                largeBots, large.idleCpu * 100);
    std::printf("resident memory: %d bots %.1f MB (+%.1f MB), %d bots %.1f MB (+%.1f MB)\n", smallBots,
                small.resident / 1048576.0, small.added / 1048576.0, largeBots, large.resident / 1048576.0,
                large.added / 1048576.0);
    std::printf("ratio sidebar: %.2f (target <= 2)\n", l->second / s->second);
    return 0;
}
