// The Usage & Billing pane's organisation view built for a year of days and a thousand lines of
// breakdown, against a plain QTableWidget of the same thousand lines built in the same run. Each
// is created, laid out and painted once (grabbed offscreen). The pane also builds its tiles, its
// chart of 365 stacked days and its conversations, and may cost at most two tables.

#include "settings/settingsenv.h"
#include "settings/usagemodel.h"
#include "settings/usagepane.h"
#include "ui/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QTableWidget>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include "besttimes.h"

#include <cstdio>

namespace {

constexpr int dayCount = 365;
constexpr int lineCount = 1000;

const QDateTime now(QDate(2025, 12, 31), QTime(12, 0));

const Usage &sample()
{
    static const Usage usage = [] {
        Usage u;
        u.monthToDateUsd = 4210.5;
        u.budgetUsd = 5000;
        u.includedUsd = 1000;
        u.projectedMonthUsd = 4500;
        u.platformUsd = 900;
        u.byoUsd = 3310.5;
        u.calls = 1234567;
        u.plan = Usage::Plan{QStringLiteral("Enterprise"), 1000};
        QList<Usage::Day> days;
        for (int i = 0; i < dayCount; ++i)
            days << Usage::Day{now.date().addDays(i - dayCount + 1).toString(Qt::ISODate), 5.0 + i % 7, 2.0 + i % 3};
        u.byDay = days;
        static const char *const providers[] = {"anthropic", "openai", "google", "xai", "custom", "mistral"};
        QList<Usage::Line> lines;
        for (int i = 0; i < lineCount; ++i) {
            Usage::Line l;
            l.provider = QString::fromLatin1(providers[i % 6]);
            l.model = QStringLiteral("model-%1").arg(i);
            l.calls = 100 + i * 7;
            l.inputTokens = 10000.0 * (i + 1);
            l.outputTokens = 1500.0 * (i + 1);
            l.costUsd = (i * 37 % 1000) / 10.0;
            l.avgMs = 300 + i;
            lines << l;
        }
        u.byModel = lines;
        QList<Usage::Top> top;
        for (int i = 0; i < 10; ++i)
            top << Usage::Top{QStringLiteral("Conversation %1").arg(i), QStringLiteral("Atlas"), std::nullopt, 10.0 + i,
                              50.0 - i};
        u.topThreads = top;
        return u;
    }();
    return usage;
}

double buildPane()
{
    QElapsedTimer t;
    t.start();
    {
        const SettingsEnv env; // no session: the figures handed in stay
        UsagePane pane(
            env, [] { return now; }, sample());
        pane.showRange(QStringLiteral("custom"), now.addDays(-(dayCount - 1)), now);
        pane.resize(680, 900);
        const QPixmap shot = pane.grab();
        benchmark::DoNotOptimize(shot.cacheKey());
    }
    return t.nsecsElapsed() / 1e9;
}

double buildTable()
{
    QElapsedTimer t;
    t.start();
    {
        const QList<Usage::Line> &lines = *sample().byModel;
        QTableWidget table(int(lines.size()), 6);
        table.setHorizontalHeaderLabels(usage::tableHeader(QStringLiteral("model")));
        for (int r = 0; r < lines.size(); ++r) {
            const usage::TableRow row = usage::tableRow(QStringLiteral("model"), lines[r], 1);
            const QString cells[] = {row.names[0], row.names[1], row.calls, row.tokens, row.cost, row.avg};
            for (int c = 0; c < 6; ++c)
                table.setItem(r, c, new QTableWidgetItem(cells[c]));
        }
        table.resize(680, 900);
        const QPixmap shot = table.grab();
        benchmark::DoNotOptimize(shot.cacheKey());
    }
    return t.nsecsElapsed() / 1e9;
}

void BM_Pane(benchmark::State &state)
{
    for (auto _ : state)
        state.SetIterationTime(buildPane());
}

void BM_Table(benchmark::State &state)
{
    for (auto _ : state)
        state.SetIterationTime(buildTable());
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
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    Theme::applyAppearance(QStringLiteral("light"));
    // Fonts, styles and the chart's first use warmed for both.
    buildPane();
    buildTable();

    benchmark::Initialize(&argc, argv);
    for (int round = 0; round < 5; ++round) {
        benchmark::RegisterBenchmark("BM_Pane", BM_Pane)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);
        benchmark::RegisterBenchmark("BM_Table", BM_Table)
            ->UseManualTime()
            ->Unit(benchmark::kMillisecond)
            ->Iterations(3);
    }
    BestTimes reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto p = reporter.best.find("BM_Pane");
    const auto t = reporter.best.find("BM_Table");
    if (p == reporter.best.end() || t == reporter.best.end() || t->second <= 0) {
        std::printf("ratio usage_pane: nan (target <= 2)\n");
        return 1;
    }
    std::printf("organisation view, %d days and %d lines: %.2f ms; QTableWidget of the lines: %.2f ms\n", dayCount,
                lineCount, p->second, t->second);
    std::printf("ratio usage_pane: %.2f (target <= 2)\n", p->second / t->second);
    return 0;
}
