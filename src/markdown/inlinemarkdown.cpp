#include "markdown/inlinemarkdown.h"

#include "markdown/charscan.h"
#include "markdown/stringblock.h"

#include <QChar>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace {

bool isAsciiPunct(char16_t c)
{
    return (c >= u'!' && c <= u'/') || (c >= u':' && c <= u'@') || (c >= u'[' && c <= u'`') || (c >= u'{' && c <= u'~');
}

bool isAsciiAlpha(char16_t c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

bool isAsciiAlnum(char16_t c)
{
    return isAsciiAlpha(c) || (c >= u'0' && c <= u'9');
}

// Whether `text` equals `lower`, a word of lowercase ASCII letters other than "k", compared
// case-insensitively as QString does, without its general folding: the only other character
// folding to such a letter is the long s, to "s".
bool equalsAsciiLower(QStringView text, QStringView lower)
{
    if (text.size() != lower.size())
        return false;
    for (qsizetype k = 0; k < text.size(); ++k) {
        char16_t c = text[k].unicode();
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c + 32);
        else if (c == 0x017F)
            c = u's';
        if (c != lower[k].unicode())
            return false;
    }
    return true;
}

bool isMdSpace(char16_t c)
{
    if (c < 0x80)
        return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
    return QChar(c).category() == QChar::Separator_Space;
}

bool isMdPunct(char16_t c)
{
    if (c < 0x80)
        return isAsciiPunct(c);
    const QChar ch(c);
    return ch.isPunct() || ch.isSymbol();
}

// Characters where the scanner must stop and look; everything else is plain text.
constexpr std::array<bool, 128> makeSpecial()
{
    std::array<bool, 128> t{};
    for (char c : {'\\', '`', '*', '_', '~', '[', ']', '<', '&', ':'})
        t[static_cast<unsigned char>(c)] = true;
    return t;
}
constexpr std::array<bool, 128> special = makeSpecial();

// Position of the first special character in s[from, size), or size; sixteen at a time where it
// can.
qsizetype skipPlain(const char16_t *s, qsizetype from, qsizetype size)
{
#if defined(__SSE2__)
    const auto sixteen = [](__m128i v) {
        const auto is = [v](char c) { return _mm_cmpeq_epi8(v, _mm_set1_epi8(c)); };
        return _mm_or_si128(_mm_or_si128(_mm_or_si128(is('\\'), is('`')), _mm_or_si128(is('*'), is('_'))),
                            _mm_or_si128(_mm_or_si128(_mm_or_si128(is('~'), is('[')), _mm_or_si128(is(']'), is('<'))),
                                         _mm_or_si128(is('&'), is(':'))));
    };
#else
    const auto sixteen = [] {};
#endif
    return charscan::findFirst(s, from, size, sixteen, [](char16_t c) { return c < 128 && special[c]; });
}

// Copies n characters to `to` and returns the end. The spans of a run are mostly a few words,
// shorter than a library copy takes to start: short ones go in moves of a fixed size, the last
// overlapping the one before.
inline char16_t *copyChars(const char16_t *from, qsizetype n, char16_t *to)
{
    if (n > 64)
        return static_cast<char16_t *>(std::memcpy(to, from, size_t(n) * sizeof(char16_t))) + n;
    if (n >= 8) {
        char16_t chunk[8];
        for (qsizetype k = 0; k + 8 < n; k += 8) {
            std::memcpy(chunk, from + k, sizeof chunk);
            std::memcpy(to + k, chunk, sizeof chunk);
        }
        std::memcpy(chunk, from + n - 8, sizeof chunk);
        std::memcpy(to + n - 8, chunk, sizeof chunk);
    } else if (n >= 4) {
        char16_t head[4];
        char16_t tail[4];
        std::memcpy(head, from, sizeof head);
        std::memcpy(tail, from + n - 4, sizeof tail);
        std::memcpy(to, head, sizeof head);
        std::memcpy(to + n - 4, tail, sizeof tail);
    } else if (n >= 2) {
        char16_t head[2];
        char16_t tail[2];
        std::memcpy(head, from, sizeof head);
        std::memcpy(tail, from + n - 2, sizeof tail);
        std::memcpy(to, head, sizeof head);
        std::memcpy(to + n - 2, tail, sizeof tail);
    } else if (n == 1) {
        *to = *from;
    }
    return to + n;
}

// Whether `text` has `needle` at p, character for character; inline, where the library's compare
// costs a call for the few characters of a tag.
bool startsAt(QStringView text, qsizetype p, QStringView needle)
{
    return text.size() - p >= needle.size()
           && std::memcmp(text.utf16() + p, needle.utf16(), size_t(needle.size()) * sizeof(char16_t)) == 0;
}

bool sameText(QStringView a, QStringView b)
{
    return a.size() == b.size() && startsAt(a, 0, b);
}

constexpr QStringView timeOpen = u"<time datetime=\"";
constexpr QStringView imageOpen = u"![";

// First position at or after `from` where `needle` starts, or -1, looking only where its first
// character is.
qsizetype findFrom(QStringView text, QStringView needle, qsizetype from)
{
    const qsizetype n = text.size();
    for (qsizetype p = charscan::find(text.utf16(), from, n, needle.front().unicode()); p < n;
         p = charscan::find(text.utf16(), p + 1, n, needle.front().unicode())) {
        if (startsAt(text, p, needle))
            return p;
    }
    return -1;
}

struct NamedEntity {
    QStringView name;
    char16_t value;
};
constexpr NamedEntity namedEntities[] = {
    {u"amp", u'&'},     {u"lt", u'<'},       {u"gt", u'>'},      {u"quot", u'"'},    {u"apos", u'\''},
    {u"nbsp", 0x00A0},  {u"copy", 0x00A9},   {u"reg", 0x00AE},   {u"trade", 0x2122}, {u"hellip", 0x2026},
    {u"mdash", 0x2014}, {u"ndash", 0x2013},  {u"lsquo", 0x2018}, {u"rsquo", 0x2019}, {u"ldquo", 0x201C},
    {u"rdquo", 0x201D}, {u"middot", 0x00B7}, {u"times", 0x00D7}, {u"rarr", 0x2192},  {u"larr", 0x2190},
};

enum class NodeType : quint8 { Text, Owned, Delim, Code, LinkOpen, LinkClose, StyleOn, StyleOff };

struct Node {
    NodeType type = NodeType::Text;
    quint8 style = 0; // StyleOn / StyleOff
    char16_t ch = 0;  // Delim
    bool canOpen = false;
    bool canClose = false;
    // Positions fit: longer text than InlineMarkdown::maxLength is never parsed.
    qint32 begin = 0; // Text, Delim, Code: slice of the source
    qint32 len = 0;   // Delim: the delimiters still unmatched
    qint32 orig = 0;  // Delim: length of the whole run
    int extra = -1;   // Owned: string index; LinkOpen: link index
    int prev = -1;
    int next = -1;
    int dprev = -1; // delimiter stack
    int dnext = -1;
};
static_assert(InlineMarkdown::maxLength < std::numeric_limits<qint32>::max() / 4);

// The nodes of a parse, in a list kept per thread: adding one is a compare and a store, and the
// list only grows for a text with more nodes than any before.
class NodeList {
public:
    size_t size() const { return m_size; }
    size_t capacity() const { return m_capacity; }
    Node &operator[](size_t i) { return m_data[i]; }
    const Node &operator[](size_t i) const { return m_data[i]; }
    void clear() { m_size = 0; }
    void append(const Node &n)
    {
        if (m_size == m_capacity) [[unlikely]]
            grow();
        m_data[m_size++] = n;
    }
    void release()
    {
        m_data.reset();
        m_size = m_capacity = 0;
    }

private:
    Q_NEVER_INLINE void grow()
    {
        const size_t capacity = std::max<size_t>(64, m_capacity * 2);
        auto data = std::make_unique<Node[]>(capacity);
        std::copy_n(m_data.get(), m_size, data.get());
        m_data = std::move(data);
        m_capacity = capacity;
    }

    std::unique_ptr<Node[]> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

class InlineParser {
public:
    // The node and bracket lists are scratch space kept per thread, so a render allocates only
    // what it returns.
    // `whole`: the text as a string, when it is one, for a result that is all of it.
    InlineParser(QStringView s, const QString *whole)
        : m_s(s), m_whole(whole), m_budget(qint64(s.size()) * 24 + 4096), m_scratch(scratch()),
          m_nodes(m_scratch.nodes), m_brackets(m_scratch.brackets), m_owned(m_scratch.owned), m_links(m_scratch.links),
          m_ticks(m_scratch.ticks)
    {
        m_nodes.clear();
        m_brackets.clear();
        m_owned.clear();
        m_links.clear();
        m_ticks.clear();
        m_scratch.longTickNext.clear();
        std::fill(std::begin(m_tickNextShort), std::end(m_tickNextShort), size_t(0));
    }
    ~InlineParser()
    {
        // Give back what an unusually long text needed.
        if (m_nodes.capacity() > 4096)
            m_nodes.release();
        if (m_brackets.capacity() > 4096)
            std::vector<Bracket>().swap(m_brackets);
        if (m_owned.capacity() > 4096)
            std::u16string().swap(m_owned);
        if (m_ticks.capacity() > 4096)
            std::vector<std::pair<qsizetype, qsizetype>>().swap(m_ticks);
        if (m_links.capacity() > 256)
            std::vector<QUrl>().swap(m_links);
        else
            m_links.clear(); // the links' text is not kept alive past the parse
        m_scratch.target.clear();
        if (m_scratch.target.capacity() > 4096)
            std::u16string().swap(m_scratch.target);
    }
    InlineParser(const InlineParser &) = delete;
    InlineParser &operator=(const InlineParser &) = delete;

    // `first`: where the first markup character is.
    bool run(InlineText &out, qsizetype first)
    {
        scan(first);
        if (m_failed)
            return false;
        processEmphasis(-1);
        if (m_failed)
            return false;
        render(out);
        return true;
    }

private:
    bool spend(qint64 n = 1)
    {
        m_budget -= n;
        if (m_budget < 0)
            m_failed = true;
        return !m_failed;
    }

    int append(Node n)
    {
        const int idx = int(m_nodes.size());
        n.prev = m_tail;
        n.next = -1;
        m_nodes.append(n);
        if (m_tail >= 0)
            m_nodes[size_t(m_tail)].next = idx;
        else
            m_head = idx;
        m_tail = idx;
        return idx;
    }

    int insertAfter(int at, Node n)
    {
        const int idx = int(m_nodes.size());
        n.prev = at;
        n.next = m_nodes[size_t(at)].next;
        m_nodes.append(n);
        if (n.next >= 0)
            m_nodes[size_t(n.next)].prev = idx;
        else
            m_tail = idx;
        m_nodes[size_t(at)].next = idx;
        return idx;
    }

    int insertBefore(int at, Node n)
    {
        const int idx = int(m_nodes.size());
        n.next = at;
        n.prev = m_nodes[size_t(at)].prev;
        m_nodes.append(n);
        if (n.prev >= 0)
            m_nodes[size_t(n.prev)].next = idx;
        else
            m_head = idx;
        m_nodes[size_t(at)].prev = idx;
        return idx;
    }

    void appendText(qsizetype begin, qsizetype len)
    {
        if (len <= 0)
            return;
        Node n;
        n.type = NodeType::Text;
        n.begin = qint32(begin);
        n.len = qint32(len);
        append(n);
    }

    // Text that is not in the source (a decoded entity), kept in one buffer for the whole parse.
    void appendOwned(const char16_t *text, qsizetype len)
    {
        Node n;
        n.type = NodeType::Owned;
        n.begin = qint32(m_owned.size());
        n.len = qint32(len);
        m_owned.append(text, size_t(len));
        append(n);
    }

    void appendLink(qsizetype begin, qsizetype len, QStringView target)
    {
        Node open;
        open.type = NodeType::LinkOpen;
        open.extra = addLink(target);
        append(open);
        appendText(begin, len);
        Node close;
        close.type = NodeType::LinkClose;
        append(close);
    }

    int addLink(QStringView target)
    {
        m_links.push_back(linkUrl(target));
        return int(m_links.size()) - 1;
    }

    // The link a target opens, or an empty URL. Parsing a URL costs more than the rest of a
    // paragraph, and a reply is rendered again on every update with the same few links, so the
    // last targets seen are remembered per thread.
    static QUrl linkUrl(QStringView target)
    {
        struct Entry {
            QString target;
            QUrl url;
            bool used = false;
        };
        static constexpr size_t cacheSize = 64;
        static constexpr qsizetype maxCached = 2048;
        static thread_local std::array<Entry, cacheSize> cache;
        const auto make = [](const QString &t) {
            QUrl url(t, QUrl::TolerantMode);
            if (!InlineMarkdown::isOpenableLink(url))
                url = QUrl();
            return url;
        };
        if (target.size() > maxCached)
            return make(target.toString());
        // The slot from the length and eight characters spread over the target, cheaper than a
        // hash of all of it: targets differ in their host or their path's end, and two that
        // share a slot cost only a parse.
        size_t hash = size_t(target.size());
        for (qsizetype k = 0; k < 8 && !target.isEmpty(); ++k)
            hash = hash * 31 + target[(target.size() - 1) * k / 7].unicode();
        Entry &e = cache[hash % cacheSize];
        if (e.used && sameText(e.target, target))
            return e.url;
        e.target = target.toString();
        e.url = make(e.target);
        e.used = true;
        return e.url;
    }

    void pushDelim(int idx)
    {
        Node &n = m_nodes[size_t(idx)];
        n.dprev = m_lastDelim;
        n.dnext = -1;
        if (m_lastDelim >= 0)
            m_nodes[size_t(m_lastDelim)].dnext = idx;
        m_lastDelim = idx;
    }

    void removeDelim(int idx)
    {
        Node &n = m_nodes[size_t(idx)];
        if (n.dprev >= 0)
            m_nodes[size_t(n.dprev)].dnext = n.dnext;
        if (n.dnext >= 0)
            m_nodes[size_t(n.dnext)].dprev = n.dprev;
        else
            m_lastDelim = n.dprev;
        n.dprev = n.dnext = -1;
    }

    void scan(qsizetype first)
    {
        const qsizetype n = m_s.size();
        qsizetype i = first;
        qsizetype textStart = 0;
        auto flushText = [&](qsizetype end) { appendText(textStart, end - textStart); };
        const char16_t *const chars = m_s.utf16();
        while (i < n && !m_failed) {
            i = skipPlain(chars, i, n);
            if (i == n)
                break;
            const char16_t c = chars[i];
            switch (c) {
            case u'\\':
                if (i + 1 < n && isAsciiPunct(m_s[i + 1].unicode())) {
                    flushText(i);
                    appendText(i + 1, 1);
                    i += 2;
                    textStart = i;
                } else if (i + 1 < n && m_s[i + 1] == u'\n') {
                    flushText(i); // a backslash before a line end is a line break; the end stays
                    ++i;
                    textStart = i;
                } else {
                    ++i;
                }
                break;
            case u'`':
                flushText(i);
                i = codeSpan(i);
                textStart = i;
                break;
            case u'*':
            case u'_':
            case u'~':
                flushText(i);
                i = delimiterRun(i, c);
                textStart = i;
                break;
            case u'[': {
                flushText(i);
                Node b;
                b.type = NodeType::Text;
                b.begin = qint32(i);
                b.len = 1;
                m_brackets.push_back({append(b), m_lastDelim});
                ++i;
                textStart = i;
                break;
            }
            case u']':
                flushText(i);
                i = closeBracket(i);
                textStart = i;
                break;
            case u'<':
                if (const qsizetype end = autolink(i, textStart)) {
                    i = end;
                    textStart = i;
                } else {
                    ++i;
                }
                break;
            case u'&':
                if (const qsizetype end = entity(i, textStart)) {
                    i = end;
                    textStart = i;
                } else {
                    ++i;
                }
                break;
            default: // ':', perhaps of "http://" or "https://"
                if (const qsizetype end = bareUrl(i, textStart)) {
                    i = end;
                    textStart = i;
                } else {
                    ++i;
                }
                break;
            }
        }
        flushText(n);
    }

    qsizetype codeSpan(qsizetype i)
    {
        const qsizetype n = m_s.size();
        qsizetype m = 1;
        while (i + m < n && m_s[i + m] == u'`')
            ++m;
        if (!m_ticksScanned) {
            m_ticksScanned = true;
            for (qsizetype p = i; p < n;) {
                p = charscan::find(m_s.utf16(), p, n, u'`');
                if (p == n)
                    break;
                qsizetype q = p;
                while (q < n && m_s[q] == u'`')
                    ++q;
                m_ticks.emplace_back(p, q - p);
                p = q;
            }
        }
        const qsizetype after = i + m;
        while (m_tickPos < m_ticks.size() && m_ticks[m_tickPos].first < after)
            ++m_tickPos;
        size_t &cursor = m < qsizetype(std::size(m_tickNextShort)) ? m_tickNextShort[m] : m_scratch.longTickNext[m];
        size_t k = std::max(cursor, m_tickPos);
        while (k < m_ticks.size() && m_ticks[k].second != m) {
            ++k;
            if (!spend())
                return n;
        }
        if (k >= m_ticks.size()) {
            cursor = m_ticks.size();
            appendText(i, m);
            return after;
        }
        cursor = k + 1;
        qsizetype begin = after;
        qsizetype end = m_ticks[k].first;
        // One space on each side is padding, unless the span is nothing but spaces.
        if (end - begin >= 2 && m_s[begin] == u' ' && m_s[end - 1] == u' ') {
            bool allSpaces = true;
            for (qsizetype p = begin; p < end && allSpaces; ++p)
                allSpaces = m_s[p] == u' ';
            if (!allSpaces) {
                ++begin;
                --end;
            }
        }
        Node code;
        code.type = NodeType::Code;
        code.begin = qint32(begin);
        code.len = qint32(end - begin);
        append(code);
        return m_ticks[k].first + m;
    }

    qsizetype delimiterRun(qsizetype i, char16_t c)
    {
        const qsizetype n = m_s.size();
        qsizetype m = 1;
        while (i + m < n && m_s[i + m] == c)
            ++m;
        const char16_t before = i > 0 ? m_s[i - 1].unicode() : u'\n';
        const char16_t after = i + m < n ? m_s[i + m].unicode() : u'\n';
        const bool beforeSpace = isMdSpace(before);
        const bool afterSpace = isMdSpace(after);
        const bool beforePunct = isMdPunct(before);
        const bool afterPunct = isMdPunct(after);
        const bool left = !afterSpace && (!afterPunct || beforeSpace || beforePunct);
        const bool right = !beforeSpace && (!beforePunct || afterSpace || afterPunct);
        Node d;
        d.type = NodeType::Delim;
        d.ch = c;
        d.begin = qint32(i);
        d.len = qint32(m);
        d.orig = qint32(m);
        if (c == u'_') {
            d.canOpen = left && (!right || beforePunct);
            d.canClose = right && (!left || afterPunct);
        } else if (c == u'~') {
            // Only a double tilde strikes through; a single one is "about", as in ~5 minutes.
            d.canOpen = m == 2 && left;
            d.canClose = m == 2 && right;
        } else {
            d.canOpen = left;
            d.canClose = right;
        }
        const int idx = append(d);
        if (d.canOpen || d.canClose)
            pushDelim(idx);
        return i + m;
    }

    qsizetype closeBracket(qsizetype i)
    {
        if (m_brackets.empty()) {
            appendText(i, 1);
            return i + 1;
        }
        const Bracket b = m_brackets.back();
        m_brackets.pop_back();
        const bool active = m_brackets.size() >= m_activeFloor;
        if (m_activeFloor > m_brackets.size())
            m_activeFloor = m_brackets.size();
        QStringView target;
        const qsizetype end = active ? inlineLinkTail(i + 1, target) : 0;
        if (!end) {
            appendText(i, 1);
            return i + 1;
        }
        Node &open = m_nodes[size_t(b.node)];
        open.type = NodeType::LinkOpen;
        open.extra = addLink(target);
        processEmphasis(b.prevDelim);
        Node close;
        close.type = NodeType::LinkClose;
        append(close);
        // Links do not nest: every "[" still open now can only be text.
        m_activeFloor = m_brackets.size();
        return end;
    }

    // "(destination "title")" starting at p; returns the position after ")" or 0.
    // The destination is a slice of the source unless it has backslash escapes; only then is it
    // copied, without the backslashes, into the scratch buffer `target` then views.
    qsizetype inlineLinkTail(qsizetype p, QStringView &target)
    {
        const qsizetype n = m_s.size();
        if (p >= n || m_s[p] != u'(')
            return 0;
        qsizetype i = skipLinkSpace(p + 1);
        if (i >= n)
            return 0;
        std::u16string &copy = m_scratch.target;
        copy.clear();
        bool copied = false;
        qsizetype verbatim = 0; // start of the characters not yet copied
        // Drops the backslash at i: what precedes it is copied, the escaped character starts the
        // next verbatim stretch.
        auto unescape = [&](qsizetype at) {
            copy.append(m_s.utf16() + verbatim, size_t(at - verbatim));
            copied = true;
            verbatim = at + 1;
        };
        qsizetype destEnd = 0;
        if (m_s[i] == u'<') {
            ++i;
            verbatim = i;
            while (i < n && m_s[i] != u'>') {
                const char16_t c = m_s[i].unicode();
                if (c == u'<' || c == u'\n' || !spend())
                    return 0;
                if (c == u'\\' && i + 1 < n && isAsciiPunct(m_s[i + 1].unicode())) {
                    unescape(i);
                    ++i;
                }
                ++i;
            }
            if (i >= n)
                return 0;
            destEnd = i;
            ++i;
        } else {
            verbatim = i;
            int depth = 0;
            while (i < n) {
                const char16_t c = m_s[i].unicode();
                if (c <= 0x20 || c == 0x7F || !spend())
                    break;
                if (c == u'\\' && i + 1 < n && isAsciiPunct(m_s[i + 1].unicode())) {
                    unescape(i);
                    i += 2;
                    continue;
                }
                if (c == u'(') {
                    if (++depth > 32)
                        return 0;
                } else if (c == u')') {
                    if (depth == 0)
                        break;
                    --depth;
                }
                ++i;
            }
            if (m_failed || depth != 0)
                return 0;
            destEnd = i;
        }
        if (copied) {
            copy.append(m_s.utf16() + verbatim, size_t(destEnd - verbatim));
            target = QStringView(copy);
        } else {
            target = m_s.sliced(verbatim, destEnd - verbatim);
        }
        const qsizetype afterDest = i;
        i = skipLinkSpace(i);
        if (i < n && i > afterDest && (m_s[i] == u'"' || m_s[i] == u'\'' || m_s[i] == u'(')) {
            const qsizetype end = linkTitle(i);
            if (!end)
                return 0;
            i = skipLinkSpace(end);
        }
        if (i >= n || m_s[i] != u')')
            return 0;
        return i + 1;
    }

    qsizetype skipLinkSpace(qsizetype i)
    {
        bool newline = false;
        while (i < m_s.size()) {
            const char16_t c = m_s[i].unicode();
            if (c == u'\n') {
                if (newline)
                    break;
                newline = true;
            } else if (c != u' ' && c != u'\t') {
                break;
            }
            ++i;
        }
        return i;
    }

    // A link title opened at p; returns the position after its closing character or 0.
    qsizetype linkTitle(qsizetype p)
    {
        const char16_t open = m_s[p].unicode();
        const char16_t close = open == u'(' ? u')' : open;
        const int slot = open == u'"' ? 0 : open == u'\'' ? 1 : 2;
        // A scan that ran to the end without a closer needs no repeating from further on.
        if (m_noTitleCloseFrom[slot] >= 0 && p >= m_noTitleCloseFrom[slot])
            return 0;
        for (qsizetype i = p + 1; i < m_s.size(); ++i) {
            if (!spend())
                return 0;
            const char16_t c = m_s[i].unicode();
            if (c == u'\\' && i + 1 < m_s.size()) {
                ++i;
                continue;
            }
            if (c == close)
                return i + 1;
            if (open == u'(' && c == u'(')
                return 0;
        }
        m_noTitleCloseFrom[slot] = p;
        return 0;
    }

    // <scheme:…> or <name@domain>; returns the position after ">" or 0.
    qsizetype autolink(qsizetype i, qsizetype &textStart)
    {
        const qsizetype n = m_s.size();
        qsizetype j = i + 1;
        // URI: a scheme of 2 to 32 characters, ":", then no spaces, controls or angle brackets.
        if (j < n && isAsciiAlpha(m_s[j].unicode())) {
            qsizetype k = j + 1;
            while (k < n && k - j < 33) {
                const char16_t c = m_s[k].unicode();
                if (!(isAsciiAlnum(c) || c == u'+' || c == u'.' || c == u'-'))
                    break;
                ++k;
            }
            if (k < n && m_s[k] == u':' && k - j >= 2 && k - j <= 32) {
                qsizetype e = k + 1;
                while (e < n) {
                    const char16_t c = m_s[e].unicode();
                    if (c <= 0x20 || c == 0x7F || c == u'<' || c == u'>')
                        break;
                    ++e;
                }
                if (!spend(e - k))
                    return 0;
                if (e < n && m_s[e] == u'>') {
                    appendText(textStart, i - textStart);
                    appendLink(j, e - j, m_s.sliced(j, e - j));
                    return e + 1;
                }
            }
        }
        // E-mail address.
        qsizetype k = j;
        while (k < n) {
            const char16_t c = m_s[k].unicode();
            if (!(isAsciiAlnum(c) || (c < 0x80 && QByteArrayView(".!#$%&'*+/=?^_`{|}~-").contains(char(c)))))
                break;
            ++k;
        }
        if (k == j || k >= n || m_s[k] != u'@')
            return 0;
        qsizetype e = k + 1;
        qsizetype label = 0;
        bool any = false;
        while (e < n) {
            const char16_t c = m_s[e].unicode();
            if (isAsciiAlnum(c) || (c == u'-' && label > 0)) {
                if (++label > 63)
                    return 0;
                any = true;
            } else if (c == u'.' && label > 0 && m_s[e - 1] != u'-') {
                label = 0;
            } else {
                break;
            }
            ++e;
        }
        if (!spend(e - j))
            return 0;
        if (!any || label == 0 || e >= n || m_s[e] != u'>' || m_s[e - 1] == u'-')
            return 0;
        appendText(textStart, i - textStart);
        std::u16string &target = m_scratch.target;
        target.assign(u"mailto:");
        target.append(m_s.utf16() + j, size_t(e - j));
        appendLink(j, e - j, QStringView(target));
        return e + 1;
    }

    // &name; &#123; &#x1F600; ; returns the position after ";" or 0.
    qsizetype entity(qsizetype i, qsizetype &textStart)
    {
        const qsizetype n = m_s.size();
        qsizetype j = i + 1;
        char16_t decoded[2] = {0, 0};
        qsizetype decodedLength = 0;
        if (j < n && m_s[j] == u'#') {
            ++j;
            const bool hex = j < n && (m_s[j] == u'x' || m_s[j] == u'X');
            if (hex)
                ++j;
            const qsizetype digits = j;
            char32_t value = 0;
            while (j < n && j - digits < (hex ? 6 : 7)) {
                const char16_t c = m_s[j].unicode();
                int d = -1;
                if (c >= u'0' && c <= u'9')
                    d = c - u'0';
                else if (hex && c >= u'a' && c <= u'f')
                    d = c - u'a' + 10;
                else if (hex && c >= u'A' && c <= u'F')
                    d = c - u'A' + 10;
                if (d < 0)
                    break;
                value = value * (hex ? 16 : 10) + char32_t(d);
                ++j;
            }
            if (j == digits || j >= n || m_s[j] != u';')
                return 0;
            if (value == 0 || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
                value = 0xFFFD;
            if (QChar::requiresSurrogates(value)) {
                decoded[0] = QChar::highSurrogate(value);
                decoded[1] = QChar::lowSurrogate(value);
                decodedLength = 2;
            } else {
                decoded[0] = char16_t(value);
                decodedLength = 1;
            }
        } else {
            const qsizetype name = j;
            while (j < n && j - name < 8 && isAsciiAlnum(m_s[j].unicode()))
                ++j;
            if (j == name || j >= n || m_s[j] != u';')
                return 0;
            const QStringView word = m_s.sliced(name, j - name);
            for (const NamedEntity &e : namedEntities) {
                if (sameText(word, e.name)) {
                    decoded[0] = e.value;
                    decodedLength = 1;
                    break;
                }
            }
            if (decodedLength == 0)
                return 0;
        }
        appendText(textStart, i - textStart);
        appendOwned(decoded, decodedLength);
        return j + 1;
    }

    // http:// or https:// written out in the text, found by its colon at i; returns the position
    // after the URL or 0.
    qsizetype bareUrl(qsizetype i, qsizetype &textStart)
    {
        const qsizetype n = m_s.size();
        if (i + 2 >= n || m_s[i + 1] != u'/' || m_s[i + 2] != u'/')
            return 0;
        qsizetype start = -1;
        if (i - 5 >= textStart && equalsAsciiLower(m_s.sliced(i - 5, 5), u"https"))
            start = i - 5;
        else if (i - 4 >= textStart && equalsAsciiLower(m_s.sliced(i - 4, 4), u"http"))
            start = i - 4;
        if (start < 0)
            return 0;
        if (start > 0) {
            const char16_t before = m_s[start - 1].unicode();
            if (!isMdSpace(before) && before != u'*' && before != u'_' && before != u'~' && before != u'(')
                return 0;
        }
        qsizetype j = i + 3;
        // Domain: segments of letters, digits, "_" and "-" separated by points, at least one point,
        // no "_" in the last two segments.
        const qsizetype domain = j;
        int points = 0;
        bool underscoreLast = false;
        bool underscorePrev = false;
        bool segment = false;
        while (j < n) {
            const char16_t c = m_s[j].unicode();
            if (c == u'.') {
                if (!segment)
                    break;
                ++points;
                underscorePrev = underscoreLast;
                underscoreLast = false;
                segment = false;
            } else if (isAsciiAlnum(c) || c == u'-' || c == u'_' || c >= 0x80) {
                if (c >= 0x80 && isMdSpace(c))
                    break;
                if (c == u'_')
                    underscoreLast = true;
                segment = true;
            } else {
                break;
            }
            ++j;
        }
        if (!segment && j > domain && m_s[j - 1] == u'.') {
            --j; // a final point ends the sentence, not the domain
            --points;
            underscoreLast = underscorePrev;
        }
        if (j == domain || points < 1 || underscoreLast || underscorePrev)
            return 0;
        qsizetype e = j;
        while (e < n) {
            const char16_t c = m_s[e].unicode();
            if (c == u'<' || isMdSpace(c))
                break;
            ++e;
        }
        if (!spend(e - start))
            return 0;
        qsizetype opens = 0;
        qsizetype closes = 0;
        for (qsizetype k = start; k < e; ++k) {
            if (m_s[k] == u'(')
                ++opens;
            else if (m_s[k] == u')')
                ++closes;
        }
        // Trailing punctuation belongs to the sentence.
        for (;;) {
            if (e <= j)
                break;
            const char16_t c = m_s[e - 1].unicode();
            if (c == u'?' || c == u'!' || c == u'.' || c == u',' || c == u':' || c == u'*' || c == u'_' || c == u'~'
                || c == u'\'' || c == u'"') {
                --e;
                continue;
            }
            if (c == u')' && closes > opens) {
                --closes;
                --e;
                continue;
            }
            if (c == u';') {
                qsizetype k = e - 2;
                while (k >= j && isAsciiAlnum(m_s[k].unicode()))
                    --k;
                if (k >= j && k < e - 2 && m_s[k] == u'&') {
                    e = k;
                    continue;
                }
            }
            break;
        }
        appendText(textStart, start - textStart);
        appendLink(start, e - start, m_s.sliced(start, e - start));
        return e;
    }

    static int charSlot(char16_t c) { return c == u'*' ? 0 : c == u'_' ? 1 : 2; }

    void processEmphasis(int stackBottom)
    {
        int openersBottom[3][3][2];
        for (auto &a : openersBottom)
            for (auto &b : a)
                b[0] = b[1] = stackBottom;

        int closer = -1;
        for (int d = m_lastDelim; d >= 0 && d != stackBottom; d = m_nodes[size_t(d)].dprev)
            closer = d;

        while (closer >= 0 && !m_failed) {
            if (!m_nodes[size_t(closer)].canClose) {
                closer = m_nodes[size_t(closer)].dnext;
                continue;
            }
            const Node c = m_nodes[size_t(closer)];
            const int slot = charSlot(c.ch);
            int &bottom = openersBottom[slot][c.orig % 3][c.canOpen ? 1 : 0];
            int opener = c.dprev;
            bool found = false;
            while (opener >= 0 && opener != stackBottom && opener != bottom) {
                if (!spend())
                    return;
                const Node &o = m_nodes[size_t(opener)];
                if (o.ch == c.ch && o.canOpen) {
                    const bool oddMatch = (c.canOpen || o.canClose) && (o.orig + c.orig) % 3 == 0
                                          && !(o.orig % 3 == 0 && c.orig % 3 == 0);
                    if (!oddMatch) {
                        found = true;
                        break;
                    }
                }
                opener = o.dprev;
            }
            if (!found) {
                bottom = c.dprev;
                const int next = c.dnext;
                if (!c.canOpen)
                    removeDelim(closer);
                closer = next;
                continue;
            }
            const Node o = m_nodes[size_t(opener)];
            const qsizetype use = (c.ch == u'~' || (c.len >= 2 && o.len >= 2)) ? 2 : 1;
            const quint8 style = c.ch == u'~' ? InlineRun::Strike : use == 2 ? InlineRun::Bold : InlineRun::Italic;
            m_nodes[size_t(opener)].len -= qint32(use);
            m_nodes[size_t(closer)].len -= qint32(use);
            Node on;
            on.type = NodeType::StyleOn;
            on.style = style;
            insertAfter(opener, on);
            Node off;
            off.type = NodeType::StyleOff;
            off.style = style;
            insertBefore(closer, off);
            // Delimiters between the pair can no longer match anything.
            for (int d = m_nodes[size_t(opener)].dnext; d >= 0 && d != closer;) {
                const int next = m_nodes[size_t(d)].dnext;
                removeDelim(d);
                d = next;
            }
            if (m_nodes[size_t(opener)].len == 0)
                removeDelim(opener);
            if (m_nodes[size_t(closer)].len == 0) {
                const int next = m_nodes[size_t(closer)].dnext;
                removeDelim(closer);
                closer = next;
            }
        }
        while (m_lastDelim >= 0 && m_lastDelim != stackBottom)
            removeDelim(m_lastDelim);
    }

    void render(InlineText &out)
    {
        int counts[3] = {0, 0, 0}; // bold, italic, strike
        quint8 style = 0;          // from the counts
        int linkDepth = 0;
        int link = -1; // the openable link the text is in
        int lastLink = -2;
        quint8 lastStyle = 0xFF;
        // The runs are laid out first and their texts built afterwards, all from one allocation
        // of its final size.
        std::vector<RunPlan> &plans = m_scratch.plans;
        std::vector<QStringView> &spans = m_scratch.spans;
        plans.clear();
        spans.clear();
        auto count = [&](quint8 which, int step) {
            int &n = which == InlineRun::Bold ? counts[0] : which == InlineRun::Italic ? counts[1] : counts[2];
            n += step;
            style = quint8((counts[0] > 0 ? InlineRun::Bold : 0) | (counts[1] > 0 ? InlineRun::Italic : 0)
                           | (counts[2] > 0 ? InlineRun::Strike : 0));
        };
        for (int idx = m_head; idx >= 0; idx = m_nodes[size_t(idx)].next) {
            const Node &node = m_nodes[size_t(idx)];
            const char16_t *text = m_s.utf16();
            quint8 runStyle = style;
            switch (node.type) {
            case NodeType::Text:
            case NodeType::Delim:
                break;
            case NodeType::Owned:
                text = m_owned.data();
                break;
            case NodeType::Code:
                runStyle |= InlineRun::Code;
                break;
            case NodeType::LinkOpen:
                if (linkDepth++ == 0)
                    link = m_links[size_t(node.extra)].isEmpty() ? -1 : node.extra;
                continue;
            case NodeType::LinkClose:
                if (linkDepth > 0 && --linkDepth == 0)
                    link = -1;
                continue;
            case NodeType::StyleOn:
                count(node.style, 1);
                continue;
            case NodeType::StyleOff:
                count(node.style, -1);
                continue;
            }
            if (node.len <= 0)
                continue;
            spans.push_back(QStringView(text + node.begin, node.len));
            if (!plans.empty() && runStyle == lastStyle && link == lastLink) {
                plans.back().length += node.len;
                plans.back().spans += 1;
                continue;
            }
            plans.push_back({node.len, 1, runStyle, link});
            lastStyle = runStyle;
            lastLink = link;
        }
        if (plans.empty())
            return;
        if (m_whole && plans.size() == 1 && spans.size() == 1 && spans[0].utf16() == m_s.utf16()
            && spans[0].size() == m_s.size()) {
            // All of the text in one run: the text itself, shared.
            out.runs = QList<InlineRun>(1);
            InlineRun &run = *out.runs.data();
            run.text = *m_whole;
            run.style = plans[0].style;
            if (plans[0].link >= 0)
                run.link = m_links[size_t(plans[0].link)];
            return;
        }
        qsizetype total = 0;
        for (const RunPlan &plan : plans)
            total += plan.length;
        StringBlock texts(total, qsizetype(plans.size()));
        out.runs = QList<InlineRun>(qsizetype(plans.size())); // allocated at its final size
        InlineRun *run = out.runs.data();
        const QStringView *span = spans.data();
        for (size_t k = 0; k < plans.size(); ++k) {
            const RunPlan &plan = plans[k];
            char16_t *to = texts.cursor();
            for (const QStringView *end = span + plan.spans; span != end; ++span)
                to = copyChars(span->utf16(), span->size(), to);
            run->text = texts.take(plan.length);
            run->style = plan.style;
            if (plan.link >= 0) {
                // A link's runs follow each other: the last of them takes the URL.
                QUrl &url = m_links[size_t(plan.link)];
                if (k + 1 < plans.size() && plans[k + 1].link == plan.link)
                    run->link = url;
                else
                    run->link = std::move(url);
            }
            ++run;
        }
        if (spans.capacity() > 4096)
            std::vector<QStringView>().swap(spans);
        if (plans.capacity() > 4096)
            std::vector<RunPlan>().swap(plans);
    }

    struct Bracket {
        int node;
        int prevDelim;
    };
    struct RunPlan {
        qsizetype length;
        qsizetype spans;
        quint8 style;
        int link;
    };
    struct Scratch {
        NodeList nodes;
        std::vector<Bracket> brackets;
        std::u16string owned; // decoded entities
        std::vector<QUrl> links;
        std::vector<std::pair<qsizetype, qsizetype>> ticks; // backtick runs: position, length
        std::unordered_map<qsizetype, size_t> longTickNext;
        std::u16string target; // a link target that is not a slice of the source
        std::vector<RunPlan> plans;
        std::vector<QStringView> spans;
    };
    static Scratch &scratch()
    {
        static thread_local Scratch s;
        return s;
    }

    QStringView m_s;
    const QString *m_whole;
    qint64 m_budget;
    bool m_failed = false;
    Scratch &m_scratch;
    NodeList &m_nodes;
    int m_head = -1;
    int m_tail = -1;
    int m_lastDelim = -1;
    std::vector<Bracket> &m_brackets;
    size_t m_activeFloor = 0; // brackets below this index can no longer open a link
    std::u16string &m_owned;
    std::vector<QUrl> &m_links;
    std::vector<std::pair<qsizetype, qsizetype>> &m_ticks;
    bool m_ticksScanned = false;
    size_t m_tickPos = 0;
    size_t m_tickNextShort[16]; // per run length below 16: where the search for a closer resumes
    qsizetype m_noTitleCloseFrom[3] = {-1, -1, -1};
};

InlineText plainFallback(QStringView text)
{
    InlineText t;
    t.parsed = false;
    if (!text.isEmpty())
        t.runs.append(InlineRun{text.toString(), InlineRun::Plain, QUrl()});
    return t;
}

} // namespace

QString InlineText::plainText() const
{
    QString s;
    for (const InlineRun &r : runs)
        s += r.text;
    return s;
}

QString InlineText::toHtml(const InlineHtmlStyle &style) const
{
    QString html;
    html.reserve(64 + plainText().size() * 11 / 10);
    html += QLatin1String("<span style=\"white-space:pre-wrap\">");
    const QString linkColor = InlineMarkdown::escapeHtml(style.linkColor);
    for (const InlineRun &r : runs) {
        const bool link = !r.link.isEmpty() && InlineMarkdown::isOpenableLink(r.link);
        if (link) {
            html += QLatin1String("<a href=\"");
            html += InlineMarkdown::escapeHtml(r.link.toString(QUrl::FullyEncoded));
            html += QLatin1String("\" style=\"color:");
            html += linkColor;
            html += QLatin1String(";text-decoration:none\">");
        }
        if (r.style & InlineRun::Bold)
            html += QLatin1String("<b>");
        if (r.style & InlineRun::Italic)
            html += QLatin1String("<i>");
        if (r.style & InlineRun::Strike)
            html += QLatin1String("<s>");
        if (r.style & InlineRun::Code) {
            html += QLatin1String("<span style=\"");
            if (!style.codeFamily.isEmpty()) {
                html += QLatin1String("font-family:'");
                html += InlineMarkdown::escapeHtml(style.codeFamily);
                html += QLatin1String("';");
            }
            if (!style.codeBackground.isEmpty()) {
                html += QLatin1String("background-color:");
                html += InlineMarkdown::escapeHtml(style.codeBackground);
                html += QLatin1Char(';');
            }
            html += QLatin1String("\">");
        }
        html += InlineMarkdown::escapeHtml(r.text);
        if (r.style & InlineRun::Code)
            html += QLatin1String("</span>");
        if (r.style & InlineRun::Strike)
            html += QLatin1String("</s>");
        if (r.style & InlineRun::Italic)
            html += QLatin1String("</i>");
        if (r.style & InlineRun::Bold)
            html += QLatin1String("</b>");
        if (link)
            html += QLatin1String("</a>");
    }
    html += QLatin1String("</span>");
    return html;
}

QString InlineMarkdown::escapeHtml(QStringView text)
{
    QString out;
    out.reserve(text.size() + text.size() / 8);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        switch (c.unicode()) {
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'"':
            out += QLatin1String("&quot;");
            break;
        case u'\'':
            out += QLatin1String("&#39;");
            break;
        case u'\n':
            out += QLatin1String("<br>");
            break;
        case u'\r':
            if (i + 1 >= n || text[i + 1] != u'\n')
                out += QLatin1String("<br>");
            break;
        case 0:
            out += QChar(0xFFFD);
            break;
        default:
            out += c;
        }
    }
    return out;
}

bool InlineMarkdown::isOpenableLink(const QUrl &url)
{
    if (!url.isValid())
        return false;
    const QString scheme = url.scheme();
    if (scheme.compare(QLatin1String("http"), Qt::CaseInsensitive) == 0
        || scheme.compare(QLatin1String("https"), Qt::CaseInsensitive) == 0)
        return !url.host().isEmpty();
    if (scheme.compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0)
        return !url.path().isEmpty();
    return false;
}

namespace {

// The rewrites hand the spans of the rewritten text to `put` and say whether there was anything
// to rewrite; when there was not, `put` is never called.
template <class Put>
bool rewriteTimeTagsInto(QStringView text, Put &&put)
{
    static constexpr QStringView open = u"<time datetime=\"";
    static constexpr QStringView close = u"</time>";
    qsizetype copied = 0;
    qsizetype from = 0;
    for (;;) {
        const qsizetype p = findFrom(text, open, from);
        if (p < 0)
            break;
        from = p + 1;
        const qsizetype value = p + open.size();
        qsizetype q = value;
        while (q < text.size() && q - value <= 40 && text[q] != u'"')
            ++q;
        const qsizetype valueLength = q - value;
        if (q >= text.size() || valueLength < 1 || valueLength > 40 || q + 1 >= text.size() || text[q + 1] != u'>')
            continue;
        const qsizetype inner = q + 2;
        qsizetype r = inner;
        while (r < text.size() && r - inner <= 200 && text[r] != u'<')
            ++r;
        if (r - inner > 200 || !startsAt(text, r, close))
            continue;
        put(text.sliced(copied, p - copied));
        put(text.sliced(inner, r - inner));
        copied = r + close.size();
        from = copied;
    }
    if (copied == 0)
        return false;
    put(text.sliced(copied));
    return true;
}

template <class Put>
bool rewriteImagesInto(QStringView text, Put &&put)
{
    qsizetype copied = 0;
    qsizetype from = 0;
    qsizetype nextClose = -1; // first "]" at or after the candidate, shared by later candidates
    for (;;) {
        const qsizetype p = findFrom(text, imageOpen, from);
        if (p < 0)
            break;
        from = p + 1;
        if (nextClose != -2 && nextClose < p + 2) {
            nextClose = charscan::find(text.utf16(), p + 2, text.size(), u']');
            if (nextClose == text.size())
                nextClose = -2; // none left anywhere
        }
        if (nextClose == -2)
            break;
        if (nextClose + 1 >= text.size() || text[nextClose + 1] != u'(')
            continue;
        put(text.sliced(copied, p - copied));
        put(text.sliced(p + 1, nextClose + 2 - (p + 1)));
        copied = nextClose + 2;
        from = copied;
    }
    if (copied == 0)
        return false;
    put(text.sliced(copied));
    return true;
}

} // namespace

QString InlineMarkdown::rewriteTimeTags(QStringView text)
{
    QString out;
    if (!rewriteTimeTagsInto(text, [&out](QStringView span) { out.append(span); }))
        return text.toString();
    return out;
}

QString InlineMarkdown::rewriteImages(QStringView text)
{
    QString out;
    if (!rewriteImagesInto(text, [&out](QStringView span) { out.append(span); }))
        return text.toString();
    return out;
}

namespace {

// Text without any markup character comes out as itself, one plain run; most table cells,
// headings and short items are such text. `whole`, when given, is the text as a string.
InlineText plainRun(QStringView text, const QString *whole)
{
    InlineText t;
    if (!text.isEmpty()) {
        t.runs = QList<InlineRun>(1);
        t.runs.data()->text = whole ? *whole : text.toString();
    }
    return t;
}

// The markdown step, for text no longer than maxLength whose first markup character is at
// `first`.
InlineText parseFrom(QStringView text, qsizetype first, const QString *whole)
{
    if (first == text.size())
        return plainRun(text, whole);
    InlineText out;
    if (!InlineParser(text, whole).run(out, first))
        return plainFallback(text);
    return out;
}

} // namespace

InlineText InlineMarkdown::parse(QStringView text)
{
    if (text.size() > maxLength)
        return plainFallback(text);
    return parseFrom(text, skipPlain(text.utf16(), 0, text.size()), nullptr);
}

namespace {

// Whether the text has a time tag or an image, in one pass looking only where "<" or "!" is (both
// rare in prose), from `from` on.
void findRewrites(QStringView text, qsizetype from, bool &time, bool &image)
{
    time = image = false;
    const qsizetype n = text.size();
    for (qsizetype p = charscan::findEither(text.utf16(), from, n, u'<', u'!'); p < n;
         p = charscan::findEither(text.utf16(), p + 1, n, u'<', u'!')) {
        if (text[p] == u'<')
            time = time || startsAt(text, p, timeOpen);
        else
            image = image || startsAt(text, p, imageOpen);
        if (time && image)
            return;
    }
}

} // namespace

InlineText InlineMarkdown::render(QStringView text)
{
    return renderText(text, nullptr);
}

InlineText InlineMarkdown::render(const QString &text)
{
    return renderText(text, &text);
}

InlineText InlineMarkdown::renderText(QStringView text, const QString *whole)
{
    // A time tag starts with "<" and an image with "![", both markup characters (or just before
    // one): no rewrite begins before the first of them.
    qsizetype first = -1;
    if (text.size() <= maxLength) {
        first = skipPlain(text.utf16(), 0, text.size());
        if (first == text.size())
            return plainRun(text, whole);
    }
    bool time = false;
    bool image = false;
    findRewrites(text, first > 0 ? first - 1 : 0, time, image);
    if (!time && !image)
        return first >= 0 ? parseFrom(text, first, whole) : parse(text);
    // The rewritten text lives in buffers kept per thread: it is read only while it is parsed.
    struct Buffers {
        std::u16string timeless;
        std::u16string imageless;
    };
    static thread_local Buffers buffers;
    const auto into = [](std::u16string &buffer) {
        buffer.clear();
        return [&buffer](QStringView span) { buffer.append(span.utf16(), size_t(span.size())); };
    };
    QStringView v = text;
    if (time) {
        // Removing a tag can bring "!" and "[" together; nowhere else can the rewritten text have
        // an image the text did not.
        std::u16string &timeless = buffers.timeless;
        timeless.clear();
        bool joined = false;
        const auto append = [&timeless, &joined](QStringView span) {
            if (span.isEmpty())
                return;
            joined = joined || (span.front() == u'[' && !timeless.empty() && timeless.back() == u'!');
            timeless.append(span.utf16(), size_t(span.size()));
        };
        if (rewriteTimeTagsInto(v, append))
            v = timeless;
        image = image || joined;
    }
    if (image && rewriteImagesInto(v, into(buffers.imageless)))
        v = buffers.imageless;
    InlineText out = parse(v);
    for (std::u16string *buffer : {&buffers.timeless, &buffers.imageless}) {
        if (buffer->capacity() > 4096)
            std::u16string().swap(*buffer);
    }
    return out;
}
