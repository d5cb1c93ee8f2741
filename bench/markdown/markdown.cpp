// The markdown of a message is cut into blocks on every render, so the parser has to keep up with a
// general-purpose markdown parser: this measures it against md4c on the same corpus of long,
// realistic assistant replies (generated here, the same every run).

#include "besttimes.h"
#include "markdown/inlinemarkdown.h"
#include "markdown/markdownblocks.h"

#include <benchmark/benchmark.h>
#include <md4c.h>

#include <QList>
#include <QString>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace {

// A small fixed-seed generator, so every run parses the same corpus.
struct Lcg {
    quint64 state = 0x2545F4914F6CDD1DULL;
    quint32 next()
    {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        return quint32(state >> 33);
    }
    int below(int n) { return int(next() % quint32(n)); }
    template <class T, size_t N>
    const T &pick(const T (&items)[N])
    {
        return items[below(int(N))];
    }
};

const char *const words[] = {
    "deployment", "service",    "cluster",   "request",  "latency", "the",      "a",       "and",      "with",
    "config",     "database",   "migration", "cache",    "token",   "handler",  "release", "metrics",  "rollback",
    "user",       "permission", "query",     "index",    "schema",  "endpoint", "payload", "timeout",  "retry",
    "queue",      "worker",     "build",     "pipeline", "test",    "coverage", "branch",  "commit",   "review",
    "incident",   "alert",      "dashboard", "budget",   "quarter", "team",     "roadmap", "customer", "invoice",
    "report",     "summary",    "draft",     "meeting",  "agenda",  "next",     "steps",   "we",       "should",
    "could",      "will",       "is",        "are",      "was",     "because",  "before",  "after",    "then",
    "also",       "only",       "every",
};

const char *const inlineBits[] = {
    "**important**",
    "*note*",
    "`kubectl get pods`",
    "`npm run build`",
    "[the dashboard](https://grafana.example.com/d/abc)",
    "~~old value~~",
    "<https://docs.example.com/guide>",
    "https://status.example.com/incidents/42",
    "`SELECT * FROM users`",
    "__bold__",
    "_subtle_",
    "**`config.yaml`**",
    "[RFC 9110](https://www.rfc-editor.org/rfc/rfc9110)",
    "&amp;",
    "<time datetime=\"2024-05-01T10:00:00Z\">May 1</time>",
    "\\*literal\\*",
};

const char *const codeLines[] = {
    "def handler(event, context):",
    "    payload = json.loads(event[\"body\"])",
    "    return {\"status\": 200}",
    "const client = new Client({ timeout: 30_000 });",
    "if err != nil {",
    "    return fmt.Errorf(\"query: %w\", err)",
    "}",
    "SELECT id, name FROM accounts WHERE created_at > now() - interval '7 days';",
    "",
    "kubectl rollout status deployment/api --timeout=120s",
    "for (const row of rows) console.log(row.id);",
};

void sentence(Lcg &rng, std::string &out)
{
    const int n = 6 + rng.below(14);
    for (int i = 0; i < n; ++i) {
        if (i)
            out += ' ';
        if (rng.below(9) == 0)
            out += rng.pick(inlineBits);
        else
            out += rng.pick(words);
    }
    out += rng.below(5) == 0 ? "?" : ".";
}

void paragraph(Lcg &rng, std::string &out)
{
    const int n = 2 + rng.below(5);
    for (int i = 0; i < n; ++i) {
        if (i)
            out += rng.below(4) == 0 ? "\n" : " ";
        sentence(rng, out);
    }
    out += '\n';
}

std::string reply(Lcg &rng)
{
    std::string out;
    const int sections = 4 + rng.below(5);
    for (int s = 0; s < sections; ++s) {
        out += rng.below(2) ? "## " : "### ";
        out += rng.pick(words);
        out += ' ';
        out += rng.pick(words);
        out += "\n\n";
        paragraph(rng, out);
        out += '\n';
        switch (rng.below(6)) {
        case 0: {
            const int items = 3 + rng.below(5);
            for (int i = 0; i < items; ++i) {
                out += rng.below(2) ? "- " : std::to_string(i + 1) + ". ";
                sentence(rng, out);
                out += '\n';
            }
            break;
        }
        case 1: {
            out += "```python\n";
            const int lines = 4 + rng.below(12);
            for (int i = 0; i < lines; ++i) {
                out += rng.pick(codeLines);
                out += '\n';
            }
            out += "```\n";
            break;
        }
        case 2: {
            out += "| Service | Status | Owner | Notes |\n|---|:---:|---|---|\n";
            const int rows = 3 + rng.below(6);
            for (int i = 0; i < rows; ++i) {
                out += "| ";
                out += rng.pick(words);
                out += " | **ok** | ";
                out += rng.pick(words);
                out += " | ";
                sentence(rng, out);
                out += " |\n";
            }
            break;
        }
        case 3: {
            const int lines = 1 + rng.below(4);
            for (int i = 0; i < lines; ++i) {
                out += "> ";
                sentence(rng, out);
                out += '\n';
            }
            break;
        }
        case 4:
            out += "---\n";
            break;
        default:
            paragraph(rng, out);
            break;
        }
        out += '\n';
    }
    if (rng.below(3) == 0)
        out += "```options\nShip it\nWait for review\nRoll back\n```\n";
    return out;
}

struct Corpus {
    std::vector<QString> text;
    std::vector<QByteArray> utf8;
    qint64 bytes = 0;
};

const Corpus &corpus()
{
    static const Corpus c = [] {
        Corpus out;
        Lcg rng;
        for (int i = 0; i < 400; ++i) {
            const std::string r = reply(rng);
            out.utf8.emplace_back(r.data(), qsizetype(r.size()));
            out.text.push_back(QString::fromStdString(r));
            out.bytes += qint64(r.size());
        }
        return out;
    }();
    return c;
}

int md4cBlock(MD_BLOCKTYPE, void *, void *)
{
    return 0;
}
int md4cSpan(MD_SPANTYPE, void *, void *)
{
    return 0;
}
int md4cText(MD_TEXTTYPE, const MD_CHAR *, MD_SIZE size, void *user)
{
    *static_cast<size_t *>(user) += size;
    return 0;
}

void BM_Md4c(benchmark::State &state)
{
    const Corpus &c = corpus();
    MD_PARSER parser{};
    parser.abi_version = 0;
    parser.flags = MD_DIALECT_GITHUB;
    parser.enter_block = md4cBlock;
    parser.leave_block = md4cBlock;
    parser.enter_span = md4cSpan;
    parser.leave_span = md4cSpan;
    parser.text = md4cText;
    for (auto _ : state) {
        size_t chars = 0;
        for (const QByteArray &r : c.utf8)
            md_parse(r.constData(), MD_SIZE(r.size()), &parser, &chars);
        benchmark::DoNotOptimize(chars);
    }
    state.SetBytesProcessed(state.iterations() * c.bytes);
}

void BM_Blocks(benchmark::State &state)
{
    const Corpus &c = corpus();
    for (auto _ : state) {
        qsizetype blocks = 0;
        for (const QString &r : c.text)
            blocks += Block::parse(r).size();
        benchmark::DoNotOptimize(blocks);
    }
    state.SetBytesProcessed(state.iterations() * c.bytes);
}

// What a bubble does with a reply: the blocks, then the inline markdown of all their prose.
qsizetype renderAll(QStringView text, int depth)
{
    qsizetype runs = 0;
    for (const Block &b : Block::parse(text)) {
        switch (b.kind) {
        case Block::Kind::text:
        case Block::Kind::heading:
        case Block::Kind::item:
            runs += InlineMarkdown::render(b.text).runs.size();
            break;
        case Block::Kind::quote:
            runs += depth < 8 ? renderAll(b.text, depth + 1) : InlineMarkdown::render(b.text).runs.size();
            break;
        case Block::Kind::table:
            for (const QStringList &row : b.rows)
                for (const QString &cell : row)
                    runs += InlineMarkdown::render(cell).runs.size();
            break;
        default:
            ++runs;
        }
    }
    return runs;
}

void BM_BlocksAndInline(benchmark::State &state)
{
    const Corpus &c = corpus();
    for (auto _ : state) {
        qsizetype runs = 0;
        for (const QString &r : c.text)
            runs += renderAll(r, 0);
        benchmark::DoNotOptimize(runs);
    }
    state.SetBytesProcessed(state.iterations() * c.bytes);
}


} // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    corpus();
    for (int round = 0; round < 5; ++round) {
        benchmark::RegisterBenchmark("BM_Md4c", BM_Md4c)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_Blocks", BM_Blocks)->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark("BM_BlocksAndInline", BM_BlocksAndInline)->Unit(benchmark::kMillisecond);
    }
    BestTimes reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    const auto md4c = reporter.best.find("BM_Md4c");
    const auto blocks = reporter.best.find("BM_Blocks");
    const auto full = reporter.best.find("BM_BlocksAndInline");
    if (md4c == reporter.best.end() || blocks == reporter.best.end() || md4c->second <= 0) {
        std::printf("ratio markdown: nan (target <= 1)\n");
        return 1;
    }
    std::printf("corpus: %zu replies, %.1f KiB\n", corpus().text.size(), double(corpus().bytes) / 1024);
    // md4c always parses inline markup too (its callbacks here do next to nothing), so the same
    // run is the fair measure for the blocks with their inline markdown.
    if (full != reporter.best.end())
        std::printf("ratio markdown_full: %.2f (target <= 1)\n", full->second / md4c->second);
    else
        std::printf("ratio markdown_full: nan (target <= 1)\n");
    std::printf("ratio markdown: %.2f (target <= 1)\n", blocks->second / md4c->second);
    return 0;
}
