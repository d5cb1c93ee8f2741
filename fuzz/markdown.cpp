// Block parser and inline renderer over arbitrary text: neither may crash, hang or let input
// through as markup.

#include "markdown/inlinemarkdown.h"
#include "markdown/markdownblocks.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define check(ok)                                                                                                      \
    do {                                                                                                               \
        if (!(ok)) {                                                                                                   \
            fprintf(stderr, "failed: %s (line %d)\n", #ok, __LINE__);                                                  \
            abort();                                                                                                   \
        }                                                                                                              \
    } while (false)

namespace {

void prose(QStringView text)
{
    const InlineText t = InlineMarkdown::render(text);
    const QString plain = t.plainText();
    // Every rewrite step shortens or keeps the text; nothing is invented.
    check(plain.size() <= text.size());
    for (const InlineRun &r : t.runs) {
        check(!r.text.isEmpty());
        check(r.link.isEmpty() || InlineMarkdown::isOpenableLink(r.link));
    }
    // Escaped text holds no markup characters; the HTML has only the renderer's own tags.
    const QString escaped = InlineMarkdown::escapeHtml(plain).remove(QLatin1String("<br>"));
    check(!escaped.contains(QLatin1Char('<')) && !escaped.contains(QLatin1Char('>'))
          && !escaped.contains(QLatin1Char('"')));
    const QString html = t.toHtml();
    check(html.count(QLatin1Char('<')) == html.count(QLatin1Char('>')));
}

// The blocks as the view shows them: quotes parsed again, as deep as the view nests them.
void blocks(QStringView text, int depth)
{
    const QList<Block> list = Block::parse(text);
    for (const Block &b : list) {
        switch (b.kind) {
        case Block::Kind::text:
        case Block::Kind::heading:
            check(!b.text.isEmpty());
            prose(b.text);
            break;
        case Block::Kind::item:
            check(!b.marker.isEmpty());
            prose(b.text);
            break;
        case Block::Kind::quote:
            if (depth < 8)
                blocks(b.text, depth + 1);
            else
                prose(b.text);
            break;
        case Block::Kind::table:
            check(!b.rows.isEmpty());
            for (const QStringList &row : b.rows) {
                check(!row.isEmpty());
                for (const QString &cell : row)
                    prose(cell);
            }
            break;
        case Block::Kind::options:
            check(b.choices.size() <= Block::maxOptions);
            for (const QString &c : b.choices)
                check(!c.isEmpty());
            break;
        case Block::Kind::image:
            check(b.url.isValid());
            break;
        case Block::Kind::code:
        case Block::Kind::rule:
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    blocks(text, 0);
    return 0;
}
