#include "markdown/markdownblocks.h"

#include "markdown/charscan.h"
#include "markdown/stringblock.h"

#include <QChar>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

Block Block::makeText(QString text)
{
    Block b;
    b.kind = Kind::text;
    b.text = std::move(text);
    return b;
}

Block Block::makeHeading(QString text)
{
    Block b;
    b.kind = Kind::heading;
    b.text = std::move(text);
    return b;
}

Block Block::makeItem(QString marker, QString text)
{
    Block b;
    b.kind = Kind::item;
    b.marker = std::move(marker);
    b.text = std::move(text);
    return b;
}

Block Block::makeCode(QString code)
{
    Block b;
    b.kind = Kind::code;
    b.text = std::move(code);
    return b;
}

Block Block::makeQuote(QString text)
{
    Block b;
    b.kind = Kind::quote;
    b.text = std::move(text);
    return b;
}

Block Block::makeTable(QList<QStringList> rows)
{
    Block b;
    b.kind = Kind::table;
    b.rows = std::move(rows);
    return b;
}

Block Block::makeImage(QString alt, QUrl url)
{
    Block b;
    b.kind = Kind::image;
    b.text = std::move(alt);
    b.url = std::move(url);
    return b;
}

Block Block::makeOptions(QStringList choices)
{
    Block b;
    b.kind = Kind::options;
    b.choices = std::move(choices);
    return b;
}

Block Block::makeRule()
{
    Block b;
    b.kind = Kind::rule;
    return b;
}

bool operator==(const Block &a, const Block &b)
{
    return a.kind == b.kind && a.text == b.text && a.marker == b.marker && a.rows == b.rows && a.url == b.url
           && a.choices == b.choices;
}

bool Block::isBlank(char16_t c)
{
    if (c < 0x80)
        return c == u' ' || c == u'\t';
    // The space separators (general category Zs); all of them lie in the BMP.
    return c == 0x00A0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x202F || c == 0x205F || c == 0x3000;
}

QStringView Block::trimmed(QStringView s)
{
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isBlank(s[begin].unicode()))
        ++begin;
    while (end > begin && isBlank(s[end - 1].unicode()))
        --end;
    return s.sliced(begin, end - begin);
}

namespace {

// Calls f with each trimmed cell of one table line (trimmed, starting with "|"), as
// Block::tableRow cuts it.
template <class F>
void forEachCell(QStringView line, F &&f)
{
    QStringView rest = line.isEmpty() ? line : line.sliced(1);
    if (rest.endsWith(u'|'))
        rest.chop(1);
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = charscan::find(rest.utf16(), start, rest.size(), u'|');
        f(Block::trimmed(rest.sliced(start, end - start)));
        if (end == rest.size())
            break;
        start = end + 1;
    }
}

} // namespace

QStringList Block::tableRow(QStringView line)
{
    QStringList cells;
    forEachCell(line, [&cells](QStringView cell) { cells.append(cell.toString()); });
    return cells;
}

namespace {

// White space as a regular expression's \s sees it (the White_Space property).
bool isRegexSpace(char16_t c)
{
    if (c < 0x80)
        return c == u' ' || (c >= u'\t' && c <= u'\r');
    return c == 0x0085 || c == 0x2028 || c == 0x2029 || Block::isBlank(c);
}

bool isAsciiDigit(char16_t c)
{
    return c >= u'0' && c <= u'9';
}

// "options", compared after ASCII lowercasing; no other letters lowercase to these.
bool isOptionsInfo(QStringView info)
{
    static constexpr char16_t word[] = u"options";
    if (info.size() != 7)
        return false;
    for (qsizetype i = 0; i < 7; ++i) {
        char16_t c = info[i].unicode();
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + 32);
        if (c != word[i])
            return false;
    }
    return true;
}

// Length of the marker ("12." or "3)") when the trimmed line is a numbered item, else 0.
qsizetype numberedMarkerLength(QStringView t)
{
    qsizetype i = 0;
    const qsizetype n = t.size();
    while (i < n) {
        const char16_t c = t[i].unicode();
        if (isAsciiDigit(c)) {
            ++i;
            continue;
        }
        if (c < 0x80)
            break;
        char32_t cp = c;
        qsizetype width = 1;
        if (QChar::isHighSurrogate(c) && i + 1 < n && QChar::isLowSurrogate(t[i + 1].unicode())) {
            cp = QChar::surrogateToUcs4(c, t[i + 1].unicode());
            width = 2;
        }
        if (!QChar::isNumber(cp))
            break;
        i += width;
    }
    if (i == 0 || i + 1 >= n)
        return 0;
    const char16_t end = t[i].unicode();
    if ((end != u'.' && end != u')') || t[i + 1] != u' ')
        return 0;
    return i + 1;
}

// Whether every cell of a table line, cut as Block::tableRow cuts it, is a non-empty run of "-",
// ":" and " " (a separator row), without copying the cells.
bool isSeparatorRow(QStringView line)
{
    QStringView rest = line.isEmpty() ? line : line.sliced(1);
    if (rest.endsWith(u'|'))
        rest.chop(1);
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = charscan::find(rest.utf16(), start, rest.size(), u'|');
        const qsizetype bar = end < rest.size() ? end : -1;
        const QStringView cell = Block::trimmed(rest.sliced(start, end - start));
        if (cell.isEmpty())
            return false;
        for (QChar c : cell) {
            if (c != u'-' && c != u':' && c != u' ')
                return false;
        }
        if (bar < 0)
            return true;
        start = bar + 1;
    }
}

bool isRuleLine(QStringView t)
{
    const char16_t c = t[0].unicode();
    if (c != u'-' && c != u'*' && c != u'_')
        return false;
    qsizetype count = 0;
    for (QChar ch : t) {
        if (ch == c)
            ++count;
        else if (ch != u' ')
            return false;
    }
    return count >= 3;
}

class Parser {
public:
    // The blocks and the lists of lines and cells are scratch space kept per thread, so a parse
    // allocates only what it returns.
    explicit Parser(QStringView src)
        : m_src(src), m_scratch(scratch()), m_out(m_scratch.blocks), m_quote(m_scratch.quote), m_table(m_scratch.table),
          m_cells(m_scratch.cells), m_rowEnds(m_scratch.rowEnds)
    {
        m_out.clear();
        m_quote.clear();
        m_table.clear();
    }
    ~Parser()
    {
        m_out.clear();
        // Give back what an unusually long text needed.
        if (m_out.capacity() > 256)
            std::vector<Block>().swap(m_out);
        if (m_quote.capacity() > 4096)
            std::u16string().swap(m_quote);
        if (m_table.capacity() > 1024)
            std::vector<QStringView>().swap(m_table);
        if (m_cells.capacity() > 4096)
            std::vector<QStringView>().swap(m_cells);
        if (m_rowEnds.capacity() > 1024)
            std::vector<size_t>().swap(m_rowEnds);
    }
    Parser(const Parser &) = delete;
    Parser &operator=(const Parser &) = delete;

    QList<Block> run()
    {
        qsizetype pos = 0;
        const qsizetype size = m_src.size();
        const char16_t *const chars = m_src.utf16();
        for (;;) {
            const qsizetype end = charscan::find(chars, pos, size, u'\n');
            const qsizetype nl = end < size ? end : -1;
            line(pos, end, nl < 0 ? size : nl + 1);
            if (nl < 0)
                break;
            pos = nl + 1;
        }
        if (m_fenceOpen)
            closeFence();
        flush();
        if (m_out.empty())
            return {};
        // The list is made at its final size, once.
        QList<Block> out(qsizetype(m_out.size()));
        std::move(m_out.begin(), m_out.end(), out.begin());
        return out;
    }

private:
    void line(qsizetype start, qsizetype end, qsizetype next)
    {
        const QStringView raw = m_src.sliced(start, end - start);
        const QStringView t = Block::trimmed(raw);
        const char16_t first = t.isEmpty() ? 0 : t[0].unicode();

        if (!m_fenceOpen && first == u'>') {
            emitParagraph();
            closeTable();
            QStringView content = t.sliced(1);
            if (content.startsWith(u' '))
                content = content.sliced(1);
            if (m_quotePending)
                m_quote.push_back(u'\n');
            m_quote.append(content.utf16(), size_t(content.size()));
            m_quotePending = true;
            return;
        }
        if (m_quotePending)
            flush();

        if (!m_fenceOpen && first == u'|') {
            emitParagraph();
            m_table.push_back(t);
            return;
        }
        if (!m_table.empty())
            flush();

        if (first == u'`' && t.startsWith(u"```")) {
            if (!m_fenceOpen) {
                flush();
                m_fenceOpen = true;
                m_fenceOptions = isOptionsInfo(Block::trimmed(t.sliced(3)));
                m_fenceStart = next;
                m_fenceEnd = -1;
            } else {
                closeFence();
            }
            return;
        }
        if (m_fenceOpen) {
            m_fenceEnd = end;
            return;
        }
        if (t.isEmpty()) {
            flush();
            return;
        }
        if (first == u'!' && imageLine(t))
            return;
        if (isRuleLine(t)) {
            flush();
            add(Block::Kind::rule);
            return;
        }
        if (first == u'#') {
            qsizetype hashes = 1;
            while (hashes < t.size() && t[hashes] == u'#')
                ++hashes;
            if (hashes < t.size() && t[hashes] == u' ') {
                flush();
                add(Block::Kind::heading).text = Block::trimmed(t.sliced(hashes)).toString();
                return;
            }
        }
        if ((first == u'-' || first == u'*' || first == u'+') && t.size() >= 2 && t[1] == u' ') {
            flush();
            Block &item = add(Block::Kind::item);
            item.marker = QStringLiteral("\u2022");
            item.text = t.sliced(2).toString();
            return;
        }
        if (const qsizetype marker = numberedMarkerLength(t)) {
            flush();
            // The marker and the text, both never empty, from one allocation.
            StringBlock texts(t.size() - 1, 2);
            Block &item = add(Block::Kind::item);
            item.marker = texts.take(t.first(marker));
            item.text = texts.take(t.sliced(marker + 1));
            return;
        }
        if (m_paraStart < 0)
            m_paraStart = start;
        m_paraEnd = end;
    }

    // A new block at the end, made in place.
    Block &add(Block::Kind kind)
    {
        Block &b = m_out.emplace_back();
        b.kind = kind;
        return b;
    }

    // A line that is only ![alt](url), with a URL that parses.
    bool imageLine(QStringView t)
    {
        if (t.size() < 6 || t[1] != u'[' || t.back() != u')')
            return false;
        const qsizetype close = t.indexOf(u']', 2);
        if (close < 0 || close + 1 >= t.size() || t[close + 1] != u'(')
            return false;
        const QStringView ref = t.sliced(close + 2, t.size() - close - 3);
        if (ref.isEmpty())
            return false;
        for (QChar c : ref) {
            if (c == u')' || isRegexSpace(c.unicode()))
                return false;
        }
        QUrl url(ref.toString(), QUrl::StrictMode);
        if (!url.isValid())
            return false;
        flush();
        Block &image = add(Block::Kind::image);
        image.text = t.sliced(2, close - 2).toString();
        image.url = std::move(url);
        return true;
    }

    void emitParagraph()
    {
        if (m_paraStart < 0)
            return;
        add(Block::Kind::text).text = m_src.sliced(m_paraStart, m_paraEnd - m_paraStart).toString();
        m_paraStart = -1;
    }

    void closeTable()
    {
        if (m_table.empty())
            return;
        const bool valid = m_table.size() >= 2 && isSeparatorRow(m_table[1]);
        if (valid) {
            // The cells are cut first and their texts then made from one allocation.
            m_cells.clear();
            m_rowEnds.clear();
            qsizetype chars = 0;
            qsizetype filled = 0;
            for (size_t i = 0; i < m_table.size(); ++i) {
                if (i == 1)
                    continue;
                forEachCell(m_table[i], [&](QStringView cell) {
                    m_cells.push_back(cell);
                    chars += cell.size();
                    filled += cell.isEmpty() ? 0 : 1;
                });
                m_rowEnds.push_back(m_cells.size());
            }
            std::optional<StringBlock> texts;
            if (filled > 0)
                texts.emplace(chars, filled);
            QList<QStringList> rows(qsizetype(m_rowEnds.size()));
            size_t cell = 0;
            QStringList *row = rows.data();
            for (const size_t end : m_rowEnds) {
                *row = QStringList(qsizetype(end - cell));
                QString *text = row->data();
                for (; cell < end; ++cell, ++text) {
                    const QStringView c = m_cells[cell];
                    // An empty cell is the empty string, as QStringView::toString() makes it.
                    *text = c.isEmpty() ? c.toString() : texts->take(c);
                }
                ++row;
            }
            add(Block::Kind::table).rows = std::move(rows);
        } else {
            qsizetype length = qsizetype(m_table.size()) - 1;
            for (QStringView l : m_table)
                length += l.size();
            QString text;
            text.reserve(length);
            for (size_t i = 0; i < m_table.size(); ++i) {
                if (i)
                    text.append(u'\n');
                text.append(m_table[i]);
            }
            add(Block::Kind::text).text = std::move(text);
        }
        m_table.clear();
    }

    void flush()
    {
        emitParagraph();
        if (m_quotePending) {
            // Nothing quoted at all is the null string, as appending nothing leaves one.
            add(Block::Kind::quote).text = m_quote.empty() ? QString() : QStringView(m_quote).toString();
            m_quote.clear();
            m_quotePending = false;
        }
        closeTable();
    }

    void closeFence()
    {
        // The fence's lines are contiguous in the source, so its text is one slice.
        const QStringView body = m_fenceEnd < 0 ? QStringView() : m_src.sliced(m_fenceStart, m_fenceEnd - m_fenceStart);
        if (m_fenceOptions) {
            QStringList choices;
            qsizetype pos = 0;
            while (pos <= body.size() && choices.size() < Block::maxOptions && m_fenceEnd >= 0) {
                qsizetype nl = body.indexOf(u'\n', pos);
                const qsizetype end = nl < 0 ? body.size() : nl;
                const QStringView choice = Block::trimmed(body.sliced(pos, end - pos));
                if (!choice.isEmpty())
                    choices.append(choice.toString());
                if (nl < 0)
                    break;
                pos = nl + 1;
            }
            add(Block::Kind::options).choices = std::move(choices);
        } else {
            add(Block::Kind::code).text = body.toString();
        }
        m_fenceOpen = false;
        m_fenceOptions = false;
    }

    struct Scratch {
        std::vector<Block> blocks;
        std::u16string quote;
        std::vector<QStringView> table;
        std::vector<QStringView> cells; // a table's cells, row after row
        std::vector<size_t> rowEnds;    // where each row's cells end in cells
    };
    static Scratch &scratch()
    {
        static thread_local Scratch s;
        return s;
    }

    QStringView m_src;
    Scratch &m_scratch;
    std::vector<Block> &m_out;
    qsizetype m_paraStart = -1;
    qsizetype m_paraEnd = -1;
    std::u16string &m_quote;
    bool m_quotePending = false;
    std::vector<QStringView> &m_table;
    std::vector<QStringView> &m_cells;
    std::vector<size_t> &m_rowEnds;
    bool m_fenceOpen = false;
    bool m_fenceOptions = false;
    qsizetype m_fenceStart = 0;
    qsizetype m_fenceEnd = -1; // end of the fence's last line; -1 while it has none
};

} // namespace

QList<Block> Block::parse(QStringView text)
{
    return Parser(text).run();
}

QString blockDebugString(const Block &b)
{
    switch (b.kind) {
    case Block::Kind::text:
        return QStringLiteral("text(%1)").arg(b.text);
    case Block::Kind::heading:
        return QStringLiteral("heading(%1)").arg(b.text);
    case Block::Kind::item:
        return QStringLiteral("item(%1, %2)").arg(b.marker, b.text);
    case Block::Kind::code:
        return QStringLiteral("code(%1)").arg(b.text);
    case Block::Kind::quote:
        return QStringLiteral("quote(%1)").arg(b.text);
    case Block::Kind::table: {
        QStringList rows;
        for (const QStringList &r : b.rows)
            rows.append(QLatin1Char('[') + r.join(QLatin1String(", ")) + QLatin1Char(']'));
        return QStringLiteral("table(%1)").arg(rows.join(QLatin1String(", ")));
    }
    case Block::Kind::image:
        return QStringLiteral("image(%1, %2)").arg(b.text, b.url.toString());
    case Block::Kind::options:
        return QStringLiteral("options(%1)").arg(b.choices.join(QLatin1String(" | ")));
    case Block::Kind::rule:
        return QStringLiteral("rule");
    }
    return QString();
}
