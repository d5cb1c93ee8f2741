#pragma once
// HTTP/1.x response framing: the bytes of one connection in; the status, the header fields and
// the body out, and whether the body ended the way its framing says it ends.
//
// A long-lived body can only be told from a cut one by its framing: a chunked body ends with its
// zero-size chunk, a sized one at its Content-Length; only a body with neither ends when the
// connection closes. A read may end anywhere (inside a line, between CR and LF, inside a chunk
// size), so the parser keeps at most one line between reads and hands the body out as it decodes
// it. Everything the server sizes is capped; going over fails the response, like bad framing does.

#include "client/apierror.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

class HttpResponseParser {
public:
    enum class Error {
        None,
        BadStatusLine, // not "HTTP/1.x nnn", or more interim (1xx) answers than allowed
        LineTooLong,   // a status, field or chunk-size line over its cap
        HeadTooLarge,  // the header or trailer section over maxSectionBytes or maxFieldCount
        BadField,      // a header or trailer line that is no "name: value"
        BadFraming,    // Transfer-Encoding or Content-Length that give no sound body length
        BadChunk,      // a chunk size that is no hex number, or chunk data not ended by a line end
        Truncated,     // the connection closed before the response was complete
    };
    enum class Framing {
        Unknown,    // the head is not complete
        None,       // no body (1xx, 204, 304)
        Length,     // Content-Length bytes
        Chunked,    // chunks up to the zero-size one and its trailers
        UntilClose, // everything up to the close of the connection
    };

    static constexpr qsizetype maxLineBytes = 8 * 1024;     // a status, header or trailer line
    static constexpr qsizetype maxChunkLineBytes = 1024;    // a chunk size with its extensions
    static constexpr qsizetype maxSectionBytes = 64 * 1024; // the heads together; the trailers
    static constexpr int maxFieldCount = 100;               // per section
    static constexpr int maxInterimResponses = 8;

    // Takes the next bytes of the connection; appends what they complete of the body to `body`.
    // After the end of the response or an error, further bytes are ignored. Returns error().
    Error feed(QByteArrayView bytes, QByteArray &body);
    // The connection closed: a body that runs until the close is complete; a response still
    // open in any other way was cut off.
    Error finish();

    // The final (non-1xx) response's status and fields are known; the body follows.
    bool headComplete() const { return m_framing != Framing::Unknown; }
    const HttpResponse &response() const { return m_response; }
    Framing framing() const { return m_framing; }
    // The response ended as its framing says.
    bool isDone() const { return m_stage == Stage::Done; }
    Error error() const { return m_error; }
    QString errorString() const;

private:
    enum class Stage {
        StatusLine,
        HeaderLine,
        LengthBody,
        ChunkSize,
        ChunkData,
        ChunkEnd,   // after chunk data: CR LF or LF
        ChunkEndLF, // after that CR: LF
        TrailerLine,
        UntilClose,
        Done,
        Failed,
    };

    Error fail(Error error);
    // Takes bytes of the current line; true with the line (terminator removed) in m_line once
    // its LF came. `at` moves past what was taken.
    bool takeLine(QByteArrayView bytes, qsizetype &at, qsizetype cap);
    void statusLine();
    void fieldLine(bool trailer);
    void headEnded();
    void chunkSizeLine();

    Stage m_stage = Stage::StatusLine;
    Error m_error = Error::None;
    Framing m_framing = Framing::Unknown;
    HttpResponse m_response;
    QByteArray m_line;
    qsizetype m_sectionBytes = 0;
    int m_fieldCount = 0;
    int m_interim = 0;
    qint64 m_left = 0; // of the sized body or the current chunk
};
