// A bot reply streaming into a visible chat window: 5,000 growing "text.delta" events, up to 30 KB
// of markdown, pushed as fast as the stand-in can send them. The longest stall of the event loop
// while they arrive is measured against the time it takes to lay out and paint the final message
// once. Updates are coalesced to one per frame and only the changed end of the reply is rebuilt,
// so no stall should cost much more than drawing the message once.

#include "chat/macchatlayout.h"
#include "chat/macchatview.h"
#include "client/origin.h"
#include "conversation/bubble.h"
#include "conversation/messagelist.h"
#include "session/session.h"
#include "standin/standin.h"
#include "ui/motion.h"
#include "ui/theme.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace {

constexpr int eventCount = 5000;
constexpr int finalBytes = 30 * 1024;

std::string dump(const QJsonValue &v)
{
    return (v.isArray() ? QJsonDocument(v.toArray()) : QJsonDocument(v.toObject()))
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

// About 30 KB of the markdown bots write: headings, prose, lists, code and quotes.
QString finalReply()
{
    QString out;
    int section = 0;
    while (out.size() < finalBytes) {
        ++section;
        out += QStringLiteral("## Part %1: what changed\n\n").arg(section);
        out += QStringLiteral("The service now answers **faster** when the cache is warm, and the *slow path* only "
                              "runs for threads that were never opened on this machine. See `cache.rs` for the "
                              "details and [the design note](https://example.com/note/%1).\n\n")
                   .arg(section);
        out += QStringLiteral("1. Measure the cold start\n2. Compare it with last week's numbers\n3. Write it up\n\n");
        out +=
            QStringLiteral("```\nfn warm(cache: &Cache) -> bool {\n    cache.len() > %1\n}\n```\n\n").arg(section * 10);
        out += QStringLiteral("> Keep the numbers in one table so the team can compare them.\n\n");
    }
    return out.left(finalBytes);
}

double s_build = 0, s_layout = 0, s_paint = 0;

// Seconds to show the final reply once as the window would: a list of that one message, laid out
// and painted at the window's size (only what is in view is painted, as on screen).
double renderOnce(const Message &m, QSize window)
{
    QElapsedTimer clock;
    clock.start();
    MessageList list(nullptr);
    list.resize(window);
    list.setInsets(56, 110);
    list.show();
    list.setRows({m});
    s_build = clock.nsecsElapsed() / 1e6;
    list.flush();
    s_layout = clock.nsecsElapsed() / 1e6 - s_build;
    QImage image(list.size(), QImage::Format_ARGB32_Premultiplied);
    list.render(&image);
    s_paint = clock.nsecsElapsed() / 1e6 - s_build - s_layout;
    return clock.nsecsElapsed() / 1e9;
}

struct Result {
    double maxStall = 0;
    double renderOnce = 0;
    int updates = 0;
    double seconds = 0;
};

Result run()
{
    Result result;
    standin::Server server;
    server.start(0);
    qputenv("VANTREL_ORIGIN", QByteArray::fromStdString(server.origin()));
    const QString text = finalReply();

    QJsonObject user{{"id", "u1"},
                     {"role", "user"},
                     {"user_id", "u1"},
                     {"content", "Tell me everything."},
                     {"status", "completed"},
                     {"kind", "text"}};
    QJsonObject bot{{"id", "a1"},    {"role", "assistant"}, {"bot_id", "b1"},
                    {"content", ""}, {"status", "pending"}, {"kind", "text"}};
    server.on("GET", "/api/bots/b1",
              standin::Reply::json(R"({"id":"b1","name":"Atlas","role":"","color":"bleu","shape":"egg"})"));
    server.on("GET", "/api/team", standin::Reply::json("[]"));
    server.on("GET", "/api/threads/t1",
              standin::Reply::json(R"({"id":"t1","title":"Bench","created_at":"2025-01-01T00:00:00Z"})"));
    server.on("GET", "/api/threads/t1/messages",
              standin::Reply::json(dump(QJsonArray{user, bot})).header("x-has-more", "false"));
    server.on("GET", "/api/models", standin::Reply::json("[]"));

    QTemporaryDir home;
    Session session(home.filePath(QStringLiteral("cookies")));
    MacChatView view(&session, QStringLiteral("b1"), nullptr);
    view.conversation()->setThreadID(QStringLiteral("t1"));
    view.resize(900, 800);
    view.show();
    QElapsedTimer wait;
    wait.start();
    while ((view.conversation()->messages().size() < 2 || server.openStreams("thread:t1") < 1
            || view.conversation()->tasksRunning() > 1)
           && wait.elapsed() < 10000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);

    Message final;
    final.id = QStringLiteral("a1");
    final.role = QStringLiteral("assistant");
    final.content = text;
    final.status = QStringLiteral("processing");
    final.kind = QStringLiteral("text");
    std::vector<double> renders;
    for (int i = 0; i < 5; ++i)
        renders.push_back(renderOnce(final, view.size()));
    std::sort(renders.begin(), renders.end());
    result.renderOnce = renders[renders.size() / 2];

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

    const int before = view.screenUpdates();
    std::thread pusher([&server, text] {
        for (int i = 1; i <= eventCount; ++i) {
            const qsizetype n = qsizetype(double(text.size()) * i / eventCount);
            server.pushEvent("thread:t1", "text.delta",
                             dump(QJsonObject{{"message_id", "a1"}, {"text", text.left(n)}}));
        }
    });
    QElapsedTimer clock;
    clock.start();
    sinceTick.start();
    probe.start();
    while (clock.elapsed() < 120000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        if (!view.conversation()->messages().isEmpty()
            && view.conversation()->messages().last().content.size() == text.size()
            && view.chatLayout()->inputs().rows.size() == 2
            && view.chatLayout()->inputs().rows.last().content.size() == text.size())
            break;
    }
    probe.stop();
    pusher.join();
    result.seconds = clock.elapsed() / 1000.0;
    // The gap includes the probe's own millisecond.
    result.maxStall = std::max(0.0, maxGap - 0.001);
    result.updates = view.screenUpdates() - before;
    server.stop();
    return result;
}

Result s_result;

void BM_StreamIntoWindow(benchmark::State &state)
{
    for (auto _ : state) {
        s_result = run();
        state.SetIterationTime(s_result.maxStall);
    }
    state.counters["render_once_ms"] = s_result.renderOnce * 1000;
    state.counters["screen_updates"] = s_result.updates;
}
BENCHMARK(BM_StreamIntoWindow)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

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
    std::printf("stream: %d events, %d KB final reply, %.1f s, %d screen updates\n", eventCount, finalBytes / 1024,
                s_result.seconds, s_result.updates);
    std::printf("one render of the final message: rows in %.1f ms, laid out %.1f ms, painted %.1f ms\n", s_build,
                s_layout, s_paint);
    std::printf("longest event-loop stall %.2f ms; rendering the final message once %.2f ms\n",
                s_result.maxStall * 1000, s_result.renderOnce * 1000);
    const double ratio = s_result.renderOnce > 0 ? s_result.maxStall / s_result.renderOnce : 0;
    std::printf("ratio chat_stream: %.2f (target <= 3)\n", ratio);
    return 0;
}
