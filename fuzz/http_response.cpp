// Feeds the HTTP response parser in reads whose sizes come from the input, and checks the result
// against one read of the whole response: how the bytes arrive must never change the status, the
// body or how the response ended. The body is never more than what came.

#include "client/httpresponseparser.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

struct Outcome {
    QByteArray body;
    HttpResponseParser::Error error = HttpResponseParser::Error::None;
    bool done = false;
    bool head = false;
    int status = 0;
    bool operator==(const Outcome &) const = default;
};

Outcome outcome(const HttpResponseParser &parser, QByteArray body)
{
    return {std::move(body), parser.error(), parser.isDone(), parser.headComplete(),
            parser.headComplete() ? parser.response().status : 0};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *input, size_t size)
{
    // Layout: one byte n (its low bit: whether the connection closes at the end), then n bytes of
    // read sizes (used in turn), then the response.
    if (size == 0)
        return 0;
    const bool close = input[0] & 1;
    size_t sizeCount = std::min<size_t>((input[0] >> 1) % 16, size - 1);
    const uint8_t *sizes = input + 1;
    const char *response = reinterpret_cast<const char *>(input + 1 + sizeCount);
    const size_t responseSize = size - 1 - sizeCount;
    if (std::all_of(sizes, sizes + sizeCount, [](uint8_t b) { return b == 0; }))
        sizeCount = 0;

    HttpResponseParser pieces;
    QByteArray piecesBody;
    size_t at = 0;
    for (size_t turn = 0; at < responseSize; ++turn) {
        const size_t want = sizeCount ? sizes[turn % sizeCount] : responseSize;
        const size_t take = std::min(want, responseSize - at);
        // A read lives only for its call: scribble over it, so kept views of it would show.
        std::string read(response + at, take);
        pieces.feed(QByteArrayView(read.data(), qsizetype(read.size())), piecesBody);
        std::fill(read.begin(), read.end(), '#');
        at += take;
    }
    HttpResponseParser whole;
    QByteArray wholeBody;
    whole.feed(QByteArrayView(response, qsizetype(responseSize)), wholeBody);
    if (close) {
        pieces.finish();
        whole.finish();
    }

    const Outcome a = outcome(pieces, piecesBody);
    const Outcome b = outcome(whole, wholeBody);
    if (!(a == b) || size_t(a.body.size()) > responseSize || (a.done && a.error != HttpResponseParser::Error::None))
        std::abort();
    if (a.head && (a.status < 100 || a.status > 599))
        std::abort();
    return 0;
}
