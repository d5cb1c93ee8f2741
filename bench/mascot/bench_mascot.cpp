// Cost of one 64-pixel mascot frame against a plain anti-aliased circle of the same size, both
// drawn into the same kind of image in the same run.

#include "mascot/bloub.h"
#include "mascot/botcharacter.h"

#include <QGuiApplication>
#include <QImage>
#include <QPainter>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

constexpr int kSide = 64;

void BM_Circle(benchmark::State &state)
{
    QImage img(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QColor colour = BotCharacter::color(QStringLiteral("bleu"));
    for (auto _ : state) {
        p.setBrush(colour);
        p.drawEllipse(QRectF(0, 0, kSide, kSide));
        benchmark::ClobberMemory();
    }
}

void mascot(benchmark::State &state, const QString &name)
{
    QImage img(kSide, kSide, QImage::Format_ARGB32_Premultiplied);
    img.fill(Qt::transparent);
    QPainter p(&img);
    const QColor colour = BotCharacter::color(QStringLiteral("bleu"));
    double phase = 0;
    for (auto _ : state) {
        Bloub::draw(p, QSizeF(kSide, kSide), name, colour, true, false, phase);
        phase += 1.0 / 30; // walk through the film: blinks, glances, cycles
        if (phase >= 900)
            phase = 0;
        benchmark::ClobberMemory();
    }
}

void BM_MascotIdle(benchmark::State &state)
{
    mascot(state, QStringLiteral("idle"));
}

void BM_MascotThinking(benchmark::State &state)
{
    mascot(state, QStringLiteral("thinking"));
}

void BM_MascotNotify(benchmark::State &state)
{
    mascot(state, QStringLiteral("notify"));
}

BENCHMARK(BM_Circle);
BENCHMARK(BM_MascotIdle);
BENCHMARK(BM_MascotThinking);
BENCHMARK(BM_MascotNotify);

class Recorder : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &r : runs)
            if (r.iterations > 0)
                times[r.benchmark_name()] = r.GetAdjustedCPUTime();
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
};

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Recorder recorder;
    benchmark::RunSpecifiedBenchmarks(&recorder);
    benchmark::Shutdown();
    const double circle = recorder.times["BM_Circle"];
    const double idle = recorder.times["BM_MascotIdle"];
    const double ratio = circle > 0 ? idle / circle : 0;
    std::printf("ratio mascot: %.2f (target <= 10)\n", ratio);
    return 0;
}
