// Feeds the event-stream parser in chunks whose sizes come from the input, and checks the events
// against a plain reading of the whole stream: how the bytes arrive must never change the result.

#include "session/sseparser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

// The framing rules written as directly as possible: whole input, one line at a time.
SSEParser::Result reference(std::string_view s)
{
    SSEParser::Result out;
    std::string data, id, name;
    bool hasData = false, hasId = false, hasName = false;
    size_t pos = 0;
    while (true) {
        const size_t end = s.find_first_of("\r\n", pos);
        if (end == std::string_view::npos)
            break; // an unfinished line, and any unfinished event, are dropped
        const std::string_view line = s.substr(pos, end - pos);
        pos = end + 1;
        if (s[end] == '\r' && pos < s.size() && s[pos] == '\n')
            ++pos;
        if (line.size() > size_t(SSEParser::maxLineBytes)) {
            out.error = SSEParser::Error::LineTooLong;
            return out;
        }
        if (line.empty()) {
            if (hasData) {
                SSEParser::Event e;
                if (hasId)
                    e.id = id;
                if (hasName)
                    e.event = QString::fromUtf8(name.data(), qsizetype(name.size()));
                e.setData(QByteArray(data.data(), qsizetype(data.size())));
                out.events.append(e);
            }
            data.clear(), id.clear(), name.clear();
            hasData = hasId = hasName = false;
            continue;
        }
        if (line[0] == ':')
            continue;
        const size_t colon = line.find(':');
        const std::string_view field = line.substr(0, colon);
        std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
        if (!value.empty() && value[0] == ' ')
            value.remove_prefix(1);
        if (field == "data") {
            if (hasData)
                data += '\n';
            data += value;
            hasData = true;
            if (data.size() > size_t(SSEParser::maxDataBytes)) {
                out.error = SSEParser::Error::DataTooLong;
                return out;
            }
        } else if (field == "id") {
            id = value, hasId = true;
        } else if (field == "event") {
            name = value, hasName = true;
        }
    }
    if (pos < s.size() && s.size() - pos > size_t(SSEParser::maxLineBytes))
        out.error = SSEParser::Error::LineTooLong;
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    // Layout: one byte n, then n bytes of chunk sizes (used in turn), then the stream.
    if (size == 0)
        return 0;
    size_t sizeCount = std::min<size_t>(input[0] % 16, size - 1);
    const uint8_t *sizes = input + 1;
    const char *stream = reinterpret_cast<const char *>(input + 1 + sizeCount);
    const size_t streamSize = size - 1 - sizeCount;
    if (std::all_of(sizes, sizes + sizeCount, [](uint8_t b) { return b == 0; }))
        sizeCount = 0; // only empty chunks would never finish: read the stream whole

    SSEParser parser;
    QList<SSEParser::Event> events;
    SSEParser::Error error = SSEParser::Error::None;
    size_t at = 0;
    for (size_t turn = 0; at < streamSize; ++turn) {
        // A zero size feeds an empty chunk, which must change nothing.
        const size_t want = sizeCount ? sizes[turn % sizeCount] : streamSize;
        const size_t take = std::min(want, streamSize - at);
        // A read lives only for its call: scribble over it, so borrowed bytes would show. Reads
        // alternate between arrays of their own, which events may share, and arrays over this
        // memory, which they must not.
        std::string memory(stream + at, take);
        QByteArray read = turn % 2 ? QByteArray(memory.data(), qsizetype(memory.size()))
                                   : QByteArray::fromRawData(memory.data(), qsizetype(memory.size()));
        error = parser.feed(read, events);
        read.fill('#');
        std::fill(memory.begin(), memory.end(), '#');
        at += take;
    }

    const SSEParser::Result expected = reference(std::string_view(stream, streamSize));
    if (error != expected.error || parser.error() != error || events != expected.events)
        std::abort();
    return 0;
}
