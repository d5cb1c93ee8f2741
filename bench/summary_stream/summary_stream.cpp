// A local model flooding the thread summary: 2 MB of text in 256-character pieces, one piece each
// turn of the event loop, into a visible summary. The longest stall of the event loop while they
// arrive is measured against laying out the final text once. The streamed text is laid out at
// most once a frame, only where it grew and at most 16 KB a frame, so a stall costs a small part
// of the whole; laying out the whole text again for each piece would make every stall as long as
// the baseline, and the flood last for minutes.

#include "chat/macsummary.h"
#include "composer/languagemodel.h"
#include "markdown/inlinemarkdown.h"
#include "ui/motion.h"
#include "ui/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QPointer>
#include <QTemporaryDir>
#include <QTextBrowser>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

constexpr qsizetype totalChars = 2 * 1024 * 1024;
constexpr qsizetype pieceChars = 256;

// A model whose replies the bench feeds by hand.
class FedModel : public LanguageModel {
public:
    QPointer<ModelReply> reply;
    bool isAvailable() const override { return true; }
    ModelReply *respond(const QString &, const QString &, QObject *owner) override
    {
        reply = new ModelReply(owner);
        return reply;
    }
};

// A summary as models write them, with some inline markdown, about 2 MB.
QString floodText()
{
    QString out;
    out.reserve(totalChars + 200);
    for (int i = 0; out.size() < totalChars; ++i)
        out += QStringLiteral("- **Point %1**: the launch stays on *14 October* if `pricing` is reviewed by Friday.\n")
                   .arg(i);
    return out.left(totalChars);
}

// Seconds to lay out the whole text once, in a text view of the summary's width: the text
// rendered in one piece, as the view showed it before it appended.
double layOutOnce(const QString &text)
{
    QTextBrowser view;
    view.setFixedWidth(MacSummary::width);
    view.setLineWrapMode(QTextEdit::FixedPixelWidth);
    view.setLineWrapColumnOrWidth(MacSummary::width - 40);
    view.show();
    QCoreApplication::processEvents();
    QElapsedTimer clock;
    clock.start();
    view.setHtml(InlineMarkdown::render(text).toHtml());
    const double height = view.document()->size().height();
    QCoreApplication::processEvents();
    return height > 0 ? clock.nsecsElapsed() / 1e9 : 0;
}

struct Result {
    double maxStall = 0;
    double once = 0;
    double seconds = 0;
    int layouts = 0;
    int pieces = 0;
};

Result run()
{
    Result result;
    const QString text = floodText();
    std::vector<double> onces;
    for (int i = 0; i < 3; ++i)
        onces.push_back(layOutOnce(text));
    std::sort(onces.begin(), onces.end());
    result.once = onces[onces.size() / 2];

    FedModel model;
    MacSummary view(&model, {}, QStringLiteral("Pixel"));
    view.show();
    QCoreApplication::processEvents();

    // Every turn of the event loop is seen by this timer; the longest gap is the longest stall.
    QElapsedTimer sinceTick;
    QTimer probe;
    probe.setTimerType(Qt::PreciseTimer);
    probe.setInterval(1);
    double maxGap = 0;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        maxGap = std::max(maxGap, sinceTick.nsecsElapsed() / 1e9);
        sinceTick.start();
    });
    // One piece each turn, as fast as the loop takes them.
    qsizetype sent = 0;
    QTimer feeder;
    feeder.setInterval(0);
    QObject::connect(&feeder, &QTimer::timeout, [&] {
        sent = std::min(text.size(), sent + pieceChars);
        model.reply->deliver(QString::fromRawData(text.constData(), sent));
        ++result.pieces;
        if (sent == text.size()) {
            feeder.stop();
            model.reply->finish();
        }
    });

    const int before = view.textLayouts();
    QElapsedTimer clock;
    clock.start();
    sinceTick.start();
    probe.start();
    feeder.start();
    while (feeder.isActive() && clock.elapsed() < 600000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    probe.stop();
    result.seconds = clock.elapsed() / 1000.0;
    // The gap includes the probe's own millisecond.
    result.maxStall = std::max(0.0, maxGap - 0.001);
    result.layouts = view.textLayouts() - before;
    return result;
}

Result s_result;

void BM_FloodTheSummary(benchmark::State &state)
{
    for (auto _ : state) {
        s_result = run();
        state.SetIterationTime(s_result.maxStall);
    }
    state.counters["once_ms"] = s_result.once * 1000;
    state.counters["layouts"] = s_result.layouts;
}
BENCHMARK(BM_FloodTheSummary)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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
    Motion::instance()->setReduceMotion(true);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("flood: %d pieces, %lld KB, %.1f s, %d layouts of the text\n", s_result.pieces,
                static_cast<long long>(totalChars / 1024), s_result.seconds, s_result.layouts);
    std::printf("longest event-loop stall %.2f ms; laying out the final text once %.2f ms\n", s_result.maxStall * 1000,
                s_result.once * 1000);
    const double ratio = s_result.once > 0 ? s_result.maxStall / s_result.once : 0;
    std::printf("ratio summary_stream: %.2f (target <= 0.05)\n", ratio);
    return 0;
}
