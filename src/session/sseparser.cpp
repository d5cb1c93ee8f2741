#include "session/sseparser.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string_view>
#include <utility>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Buffers keep their capacity between lines and events, except after an outsized one, so a single
// large event does not pin megabytes for the rest of a long-lived connection.
constexpr size_t keptCapacity = 64 * 1024;

void empty(std::string &buffer)
{
    if (buffer.capacity() > keptCapacity)
        std::string().swap(buffer);
    else
        buffer.clear();
}

// Position of the first CR or LF at or after `from`, or `size` when there is none. Lines are
// short, so a call to memchr per line (one for each terminator) costs more than the search;
// sixteen bytes at a time inline is the cheap way on the machines we build for.
qsizetype findLineEnd(const char *base, qsizetype from, qsizetype size)
{
    qsizetype i = from;
#ifdef __SSE2__
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    for (; i + 16 <= size; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(base + i));
        const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
        if (hits)
            return i + __builtin_ctz(unsigned(hits));
    }
#endif
    for (; i < size; ++i) {
        if (base[i] == '\n' || base[i] == '\r')
            return i;
    }
    return size;
}

bool isAscii(QByteArrayView bytes)
{
    const char *p = bytes.data();
    const qsizetype n = bytes.size();
#ifdef __SSE2__
    if (n >= 16) {
        qsizetype i = 0;
        for (; i + 16 < n; i += 16) {
            if (_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i))))
                return false;
        }
        // The last sixteen bytes, overlapping what was checked already.
        return !_mm_movemask_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + n - 16)));
    }
#endif
    unsigned char high = 0;
    for (qsizetype i = 0; i < n; ++i)
        high |= static_cast<unsigned char>(p[i]);
    return high < 0x80;
}

// Names are a few bytes long: comparing them inline beats calling memcmp for each event.
bool sameShortBytes(const char *a, const char *b, qsizetype n)
{
    for (; n >= 8; a += 8, b += 8, n -= 8) {
        quint64 x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        if (x != y)
            return false;
    }
    for (; n > 0; ++a, ++b, --n) {
        if (*a != *b)
            return false;
    }
    return true;
}

bool startsWith(QByteArrayView line, const char *prefix, qsizetype n)
{
    return line.size() >= n && std::memcmp(line.data(), prefix, size_t(n)) == 0;
}

// Most values are plain ASCII JSON, which widens straight into UTF-16.
QString decode(QByteArrayView bytes)
{
    if (isAscii(bytes))
        return QString::fromLatin1(bytes.data(), bytes.size());
    return QString::fromUtf8(bytes.data(), bytes.size());
}

// Event names, decoded once for the whole process and never freed. A name handed out is a
// QString over that text, so copying and dropping it never touches a reference count, which
// would otherwise be a good part of the cost of an event. Streams use a handful of names; the
// pool stops growing when full, and names beyond it are decoded as ordinary strings.
QString pooledName(QByteArrayView bytes)
{
    struct Pool {
        std::mutex lock;
        std::vector<std::pair<std::string, QString>> names;
    };
    constexpr size_t maxPooledNames = 256;
    static Pool *const pool = new Pool; // never destroyed: names may be read until exit
    const auto raw = [](const QString &kept) { return QString::fromRawData(kept.constData(), kept.size()); };

    const std::string_view key(bytes.data(), size_t(bytes.size()));
    const std::lock_guard guard(pool->lock);
    for (const auto &[known, name] : pool->names) {
        if (known == key)
            return raw(name);
    }
    if (pool->names.size() >= maxPooledNames)
        return decode(bytes);
    pool->names.emplace_back(std::string(key), decode(bytes));
    return raw(pool->names.back().second);
}

} // namespace

void SSEParser::Field::set(QByteArrayView value, bool stable)
{
    m_set = true;
    m_borrowed = stable;
    if (stable) {
        m_value = value;
    } else {
        m_own.assign(value.data(), size_t(value.size()));
        m_value = QByteArrayView(m_own.data(), qsizetype(m_own.size()));
    }
}

void SSEParser::Field::appendLine(QByteArrayView value, bool stable)
{
    if (!m_set) {
        set(value, stable);
        return;
    }
    keep();
    m_own += '\n';
    m_own.append(value.data(), size_t(value.size()));
    m_value = QByteArrayView(m_own.data(), qsizetype(m_own.size()));
}

void SSEParser::Field::keep()
{
    if (m_borrowed) {
        m_own.assign(m_value.data(), size_t(m_value.size()));
        m_value = QByteArrayView(m_own.data(), qsizetype(m_own.size()));
        m_borrowed = false;
    }
}

void SSEParser::Field::reset()
{
    empty(m_own);
    m_value = {};
    m_set = m_borrowed = false;
}

SSEParser::Result SSEParser::feed(const QByteArray &chunk)
{
    Result result;
    result.error = feed(chunk, result.events);
    return result;
}

SSEParser::Error SSEParser::feed(const QByteArray &chunk, QList<Event> &events)
{
    if (m_error != Error::None || chunk.isEmpty())
        return m_error;
    m_chunk = &chunk;
    const Error error = parse(chunk, events);
    m_chunk = nullptr;
    m_chunkCopy = QByteArray();
    return error;
}

// The chunk as events may keep it: itself when it owns its bytes, else a copy made once. One
// made with fromRawData() has no capacity of its own: any write to it would have to allocate.
const QByteArray &SSEParser::ownedChunk()
{
    if (m_chunk->capacity() > 0)
        return *m_chunk;
    if (m_chunkCopy.isNull())
        m_chunkCopy = QByteArray(m_chunk->constData(), m_chunk->size());
    return m_chunkCopy;
}

SSEParser::Error SSEParser::parse(QByteArrayView chunk, QList<Event> &events)
{
    const char *const base = chunk.data();
    const qsizetype size = chunk.size();
    qsizetype pos = 0;
    if (m_skipLF) {
        m_skipLF = false;
        if (base[0] == '\n')
            pos = 1;
    }

    while (pos < size) {
        const qsizetype end = findLineEnd(base, pos, size);

        if (end == size) {
            // An unfinished line waits for the next chunk, within the line bound.
            if (qsizetype(m_partial.size()) + (size - pos) > maxLineBytes)
                return m_error = Error::LineTooLong;
            m_partial.append(base + pos, size_t(size - pos));
            break;
        }

        const QByteArrayView line(base + pos, end - pos);
        if (qsizetype(m_partial.size()) + line.size() > maxLineBytes)
            return m_error = Error::LineTooLong;
        bool ok;
        if (m_partial.empty()) {
            ok = takeLine(line, true, events);
        } else {
            m_partial.append(line.data(), size_t(line.size()));
            ok = takeLine(QByteArrayView(m_partial.data(), qsizetype(m_partial.size())), false, events);
            empty(m_partial);
        }
        if (!ok)
            return m_error;

        pos = end + 1;
        if (base[end] == '\r') {
            if (pos == size)
                m_skipLF = true;
            else if (base[pos] == '\n')
                ++pos;
        }
    }
    keepFields();
    return m_error;
}

// `stable` says whether the line's bytes stay valid until the end of the current feed().
bool SSEParser::takeLine(QByteArrayView line, bool stable, QList<Event> &events)
{
    if (line.isEmpty()) {
        dispatch(events);
        return true;
    }

    QByteArrayView name;
    QByteArrayView value;
    // The three fields that matter, spelled out, before the general split.
    if (startsWith(line, "data:", 5)) {
        name = line.first(4);
        value = line.sliced(5);
    } else if (startsWith(line, "id:", 3)) {
        name = line.first(2);
        value = line.sliced(3);
    } else if (startsWith(line, "event:", 6)) {
        name = line.first(5);
        value = line.sliced(6);
    } else {
        if (line.front() == ':')
            return true; // comment
        const void *colon = std::memchr(line.data(), ':', size_t(line.size()));
        if (colon) {
            const qsizetype at = static_cast<const char *>(colon) - line.data();
            name = line.first(at);
            value = line.sliced(at + 1);
        } else {
            name = line;
            value = line.sliced(line.size()); // empty, but never null
        }
    }
    if (!value.isEmpty() && value.front() == ' ')
        value = value.sliced(1);

    switch (name.size()) {
    case 4:
        if (std::memcmp(name.data(), "data", 4) == 0) {
            const qsizetype joined = m_data.isSet() ? m_data.value().size() + 1 : 0;
            if (joined + value.size() > maxDataBytes) {
                m_error = Error::DataTooLong;
                return false;
            }
            m_data.appendLine(value, stable);
        }
        break;
    case 2:
        if (std::memcmp(name.data(), "id", 2) == 0)
            m_id.set(value, stable);
        break;
    case 5:
        if (std::memcmp(name.data(), "event", 5) == 0)
            m_event.set(value, stable);
        break;
    default:
        break; // any other field (retry among them) is ignored
    }
    return true;
}

void SSEParser::dispatch(QList<Event> &events)
{
    if (m_data.isSet()) {
        Event &event = events.emplaceBack();
        if (m_id.isSet())
            event.id.emplace(m_id.value().data(), size_t(m_id.value().size()));
        if (m_event.isSet())
            event.event = eventName();
        const QByteArrayView value = m_data.value();
        event.m_size = value.size();
        if (!m_data.isBorrowed()) {
            event.m_bytes = value.toByteArray();
        } else if (!value.isEmpty()) {
            // One line inside this chunk: share the chunk instead of copying the line.
            event.m_bytes = QByteArray(ownedChunk()); // copy and move: both inline, unlike assignment
            event.m_offset = value.data() - m_chunk->constData();
        }
    }
    m_data.reset();
    m_id.reset();
    m_event.reset();
}

void SSEParser::keepFields()
{
    m_data.keep();
    m_id.keep();
    m_event.keep();
}

QString SSEParser::eventName()
{
    const QByteArrayView bytes = m_event.value();
    const auto matches = [&bytes](const NamedEvent &known) {
        return qsizetype(known.bytes.size()) == bytes.size()
               && sameShortBytes(known.bytes.data(), bytes.data(), bytes.size());
    };
    if (m_lastName < m_names.size() && matches(m_names[m_lastName]))
        return m_names[m_lastName].name;
    for (size_t i = 0; i < m_names.size(); ++i) {
        if (matches(m_names[i])) {
            m_lastName = i;
            return m_names[i].name;
        }
    }
    if (bytes.size() > maxCachedNameBytes)
        return decode(bytes);
    QString name = pooledName(bytes);
    NamedEvent entry{std::string(bytes.data(), size_t(bytes.size())), name};
    if (qsizetype(m_names.size()) < maxCachedNames) {
        m_lastName = m_names.size();
        m_names.push_back(std::move(entry));
    } else {
        m_lastName = size_t(m_nextName);
        m_names[size_t(m_nextName)] = std::move(entry);
        m_nextName = (m_nextName + 1) % maxCachedNames;
    }
    return name;
}

QString SSEParser::errorString() const
{
    switch (m_error) {
    case Error::None:
        return {};
    case Error::LineTooLong:
        return QStringLiteral("Event stream line longer than %1 bytes").arg(maxLineBytes);
    case Error::DataTooLong:
        return QStringLiteral("Event data longer than %1 bytes").arg(maxDataBytes);
    }
    return {};
}
