// Event-stream parsing against the cheapest thing that could read the same stream: splitting it
// into lines with memchr. Both read the same bytes in the same network-sized chunks.

#include "besttimes.h"
#include "session/sseparser.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr qsizetype chunkSize = 16 * 1024;

// A busy thread stream: mostly small text deltas of a reply, some presence changes and pings.
const QByteArray &sampleStream()
{
    static const QByteArray stream = [] {
        static const char *const words[] = {"the ",         "quick ",        "brown ",
                                            "fox ",         "jumps ",        "over ",
                                            "lazy ",        "dogs ",         "and ",
                                            "then ",        "some ",         "words ",
                                            "caf\xc3\xa9 ", "na\xc3\xafve ", "r\xc3\xa9sum\xc3\xa9 ",
                                            "\xe2\x80\x94 "};
        QByteArray out;
        out.reserve(32 << 20);
        quint32 seed = 12345;
        auto next = [&seed] {
            seed = seed * 1664525u + 1013904223u;
            return seed >> 16;
        };
        for (int i = 0; out.size() < (24 << 20); ++i) {
            const quint32 pick = next() % 100;
            if (pick < 2) {
                out += ": ping\n\n";
            } else if (pick < 10) {
                out += "id: " + QByteArray::number(i) + "\nevent: presence\ndata: {\"data\":{\"working\":[\"b"
                       + QByteArray::number(next() % 5) + "\"],\"bot_id\":\"b1\"}}\n\n";
            } else {
                QByteArray delta;
                for (quint32 w = 1 + next() % 4; w > 0; --w)
                    delta += words[next() % (sizeof words / sizeof *words)];
                out += "id: " + QByteArray::number(i)
                       + "\nevent: text.delta\ndata: {\"data\":{\"run_id\":\"r1\",\"message_id\":\"m1\",\"delta\":\""
                       + delta + "\"}}\n\n";
            }
        }
        return out;
    }();
    return stream;
}

// The stream as the network hands it over: one array per read, each owning its bytes.
const std::vector<QByteArray> &sampleReads()
{
    static const std::vector<QByteArray> reads = [] {
        const QByteArray &stream = sampleStream();
        std::vector<QByteArray> out;
        for (qsizetype at = 0; at < stream.size(); at += chunkSize)
            out.push_back(stream.sliced(at, std::min(chunkSize, stream.size() - at)));
        return out;
    }();
    return reads;
}

// The baseline: lines out of chunks with memchr, carrying an unfinished line over like any
// reader of a chunked stream must.
void BM_LineSplit(benchmark::State &state)
{
    const QByteArray &stream = sampleStream();
    std::string partial;
    for (auto _ : state) {
        qsizetype lines = 0;
        qsizetype bytes = 0;
        for (qsizetype at = 0; at < stream.size(); at += chunkSize) {
            const char *p = stream.constData() + at;
            const char *const end = p + std::min(chunkSize, stream.size() - at);
            while (p < end) {
                const char *lf = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)));
                if (!lf) {
                    partial.append(p, end);
                    break;
                }
                if (!partial.empty()) {
                    partial.append(p, lf);
                    bytes += qsizetype(partial.size());
                    partial.clear();
                } else {
                    bytes += lf - p;
                }
                ++lines;
                p = lf + 1;
            }
        }
        benchmark::DoNotOptimize(lines);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetBytesProcessed(state.iterations() * stream.size());
}

void BM_SSEParse(benchmark::State &state)
{
    const std::vector<QByteArray> &reads = sampleReads();
    QList<SSEParser::Event> events;
    qsizetype count = 0;
    for (auto _ : state) {
        SSEParser parser;
        qsizetype chars = 0;
        for (const QByteArray &chunk : reads) {
            if (parser.feed(chunk, events) != SSEParser::Error::None)
                state.SkipWithError("parser failed");
            for (const auto &event : events)
                chars += event.dataView().size() + event.event.size();
            count += events.size();
            events.clear();
        }
        benchmark::DoNotOptimize(chars);
    }
    state.SetBytesProcessed(state.iterations() * sampleStream().size());
    state.counters["events"] = benchmark::Counter(double(count), benchmark::Counter::kIsRate);
}

// Not a target, a yardstick: only making the same events (the same values, already cut out, laid
// out one after another and grouped by chunk) with values of their own, which any parser that
// hands out owned values pays for.
void BM_MakeEventsOnly(benchmark::State &state)
{
    struct Values {
        qsizetype id = -1; // offset in `bytes`, -1 when the event has none
        qsizetype idSize = 0;
        qsizetype data = 0;
        qsizetype dataSize = 0;
        QString event;
    };
    static QByteArray bytes;
    static const std::vector<std::vector<Values>> groups = [] {
        std::vector<std::vector<Values>> out;
        SSEParser parser;
        for (const QByteArray &chunk : sampleReads()) {
            auto &group = out.emplace_back();
            for (const auto &e : parser.feed(chunk).events) {
                Values values;
                if (e.id) {
                    values.id = bytes.size();
                    bytes += QByteArray::fromStdString(*e.id);
                    values.idSize = bytes.size() - values.id;
                }
                values.data = bytes.size();
                bytes += e.dataView();
                values.dataSize = bytes.size() - values.data;
                values.event = e.event;
                group.push_back(values);
            }
        }
        return out;
    }();
    const QByteArrayView all(bytes);
    QList<SSEParser::Event> events;
    for (auto _ : state) {
        qsizetype chars = 0;
        for (const auto &group : groups) {
            for (const auto &values : group) {
                auto &event = events.emplaceBack();
                if (values.id >= 0)
                    event.id.emplace(all.sliced(values.id, values.idSize).data(), size_t(values.idSize));
                event.event = values.event;
                event.setData(all.sliced(values.data, values.dataSize).toByteArray());
            }
            for (const auto &event : events)
                chars += event.dataView().size() + event.event.size();
            events.clear();
        }
        benchmark::DoNotOptimize(chars);
    }
    state.SetBytesProcessed(state.iterations() * sampleStream().size());
}


} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    sampleReads();
    for (int round = 0; round < 5; ++round) {
        benchmark::RegisterBenchmark("BM_LineSplit", BM_LineSplit)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_SSEParse", BM_SSEParse)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_MakeEventsOnly", BM_MakeEventsOnly)->Unit(benchmark::kMillisecond);
    }
    BestTimes reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto split = reporter.best.find("BM_LineSplit");
    const auto parse = reporter.best.find("BM_SSEParse");
    const auto make = reporter.best.find("BM_MakeEventsOnly");
    if (split == reporter.best.end() || parse == reporter.best.end() || split->second <= 0) {
        std::printf("ratio sse_parse: nan (target <= 2)\n");
        return 1;
    }
    std::printf("stream: %.1f MiB in %lld-byte chunks\n", double(sampleStream().size()) / (1 << 20),
                static_cast<long long>(chunkSize));
    if (make != reporter.best.end() && make->second > 0)
        std::printf("parse / making the events alone: %.2f; making the events alone / line split: %.2f\n",
                    parse->second / make->second, make->second / split->second);
    std::printf("ratio sse_parse: %.2f (target <= 2)\n", parse->second / split->second);
    return 0;
}
