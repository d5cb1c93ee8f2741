// The palette's work per keystroke over a large organisation: 10,000 bots and rooms ranked and
// put into sections for each query a user types on the way to a name, against the plainest
// filter there is, a case-insensitive substring test over the same rows, in the same run.

#include "palette/palettemodel.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "besttimes.h"

#include <cstdio>
#include <memory>

namespace {

using Item = CommandPaletteModel::Item;

constexpr int botCount = 7000;
constexpr int roomCount = 3000;

const char *const words[] = {"Atlas", "Quill",  "Ledger", "Scout",  "Forge", "Pixel", "Relay",  "Nova",
                             "Orbit", "Harbor", "Ember",  "Summit", "Cedar", "Lumen", "Vector", "Willow"};
const char *const places[] = {"Launch", "Ops", "Design crit", "Planning", "Support desk", "Finance", "Research"};

// Every query on the way to a few names, one per keystroke.
const QStringList &keystrokes()
{
    static const QStringList list = [] {
        QStringList out;
        for (const QString &word :
             {QStringLiteral("scout 12"), QStringLiteral("design"), QStringLiteral("lum"), QStringLiteral("x")})
            for (int n = 1; n <= word.size(); ++n)
                out << word.left(n);
        return out;
    }();
    return list;
}

struct Org {
    QList<Bot> bots;
    QList<Item> items;
};

const Org &org()
{
    static const Org o = [] {
        Org out;
        for (int i = 0; i < botCount; ++i) {
            Bot b;
            b.id = QStringLiteral("b-%1").arg(i);
            b.name = QStringLiteral("%1 %2").arg(QLatin1String(words[i % std::size(words)])).arg(i);
            b.role = QStringLiteral("Helper");
            b.color = QStringLiteral("bleu");
            b.shape = QStringLiteral("idle");
            out.bots << b;
            out.items << CommandPaletteModel::botItem(b);
        }
        for (int i = 0; i < roomCount; ++i) {
            CommandPaletteModel::Room r;
            r.id = QStringLiteral("r-%1").arg(i);
            r.name = QStringLiteral("%1 %2").arg(QLatin1String(places[i % std::size(places)])).arg(i);
            r.bots = QList<CommandPaletteModel::Member>{{QStringLiteral("Atlas")}, {QStringLiteral("Nova")}};
            out.items << CommandPaletteModel::roomItem(r);
        }
        return out;
    }();
    return o;
}

CommandPaletteModel &model()
{
    static CommandPaletteModel *m = [] {
        auto *made = new CommandPaletteModel(nullptr, {});
        made->setLoaded(org().bots, org().items);
        return made;
    }();
    return *m;
}

void BM_Palette(benchmark::State &state)
{
    CommandPaletteModel &m = model();
    for (auto _ : state) {
        qsizetype rows = 0;
        for (const QString &q : keystrokes()) {
            m.setQuery(q);
            rows += m.sections().size();
        }
        benchmark::DoNotOptimize(rows);
    }
}

void BM_Filter(benchmark::State &state)
{
    const QList<Item> &items = org().items;
    for (auto _ : state) {
        qsizetype rows = 0;
        for (const QString &q : keystrokes()) {
            QList<Item> out;
            for (const Item &item : items)
                if (item.name.contains(q, Qt::CaseInsensitive))
                    out << item;
            rows += out.size();
        }
        benchmark::DoNotOptimize(rows);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
    qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    org();
    model();

    // Alternating rounds, so a busy moment of the machine weighs on both alike.
    for (int round = 0; round < 5; ++round) {
        benchmark::RegisterBenchmark("palette", BM_Palette)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("filter", BM_Filter)->Unit(benchmark::kMillisecond);
    }
    benchmark::Initialize(&argc, argv);
    BestTimes times;
    benchmark::RunSpecifiedBenchmarks(&times);
    benchmark::Shutdown();

    const double palette = times.best["palette"];
    const double filter = times.best["filter"];
    std::printf("per keystroke over %d rows (%lld keystrokes): palette %.3f ms, substring filter %.3f ms\n",
                botCount + roomCount, static_cast<long long>(keystrokes().size()), palette / keystrokes().size(),
                filter / keystrokes().size());
    std::printf("ratio palette: %.2f (target <= 3)\n", filter > 0 ? palette / filter : 0.0);
    return 0;
}
