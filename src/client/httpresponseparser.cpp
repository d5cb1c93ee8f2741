#include "client/httpresponseparser.h"

#include <QList>

#include <algorithm>

namespace {

bool isTokenChar(char c)
{
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

// Visible text, blanks and bytes above ASCII; no control bytes (a bare CR among them).
bool isFieldText(QByteArrayView text)
{
    return std::none_of(text.begin(), text.end(), [](char ch) {
        const auto c = static_cast<unsigned char>(ch);
        return (c < 0x20 && c != '\t') || c == 0x7f;
    });
}

QByteArrayView trimmed(QByteArrayView text)
{
    while (!text.isEmpty() && (text.front() == ' ' || text.front() == '\t'))
        text = text.sliced(1);
    while (!text.isEmpty() && (text.back() == ' ' || text.back() == '\t'))
        text.chop(1);
    return text;
}

// The comma-separated items of every field called `name`, trimmed; empty items dropped.
QList<QByteArray> listItems(const HttpResponse &response, QByteArrayView name)
{
    QList<QByteArray> out;
    for (const auto &[field, value] : response.headers) {
        if (field.compare(name, Qt::CaseInsensitive) != 0)
            continue;
        for (const QByteArray &item : value.split(',')) {
            const QByteArrayView t = trimmed(item);
            if (!t.isEmpty())
                out << t.toByteArray();
        }
    }
    return out;
}

bool hasField(const HttpResponse &response, QByteArrayView name)
{
    return std::any_of(response.headers.begin(), response.headers.end(),
                       [name](const auto &field) { return field.first.compare(name, Qt::CaseInsensitive) == 0; });
}

} // namespace

HttpResponseParser::Error HttpResponseParser::fail(Error error)
{
    m_stage = Stage::Failed;
    m_error = error;
    m_line.clear();
    return error;
}

bool HttpResponseParser::takeLine(QByteArrayView bytes, qsizetype &at, qsizetype cap)
{
    const QByteArrayView rest = bytes.sliced(at);
    const qsizetype lf = rest.indexOf('\n');
    const QByteArrayView piece = lf < 0 ? rest : rest.first(lf);
    // Until its LF comes, the last byte may be the CR of the line end: one more is allowed.
    if (m_line.size() + piece.size() > cap + 1) {
        fail(Error::LineTooLong);
        return false;
    }
    m_line.append(piece);
    if (lf < 0) {
        at = bytes.size();
        return false;
    }
    at += lf + 1;
    if (m_line.endsWith('\r'))
        m_line.chop(1);
    if (m_line.size() > cap) {
        fail(Error::LineTooLong);
        return false;
    }
    return true;
}

void HttpResponseParser::statusLine()
{
    // "HTTP/1.1 200 OK"; the reason may be missing, with or without its blank.
    const QByteArrayView line(m_line);
    m_sectionBytes += line.size() + 1;
    if (m_sectionBytes > maxSectionBytes) {
        fail(Error::HeadTooLarge);
        return;
    }
    const bool shape = line.size() >= 12 && line.startsWith("HTTP/1.") && (line[7] == '0' || line[7] == '1')
                       && line[8] == ' '
                       && std::all_of(line.begin() + 9, line.begin() + 12, [](char c) { return c >= '0' && c <= '9'; })
                       && (line.size() == 12 || line[12] == ' ')
                       && isFieldText(line.sliced(std::min<qsizetype>(line.size(), 13)));
    const int status = shape ? (line[9] - '0') * 100 + (line[10] - '0') * 10 + (line[11] - '0') : 0;
    if (status < 100 || status > 599) {
        fail(Error::BadStatusLine);
        return;
    }
    m_response = HttpResponse();
    m_response.status = status;
    m_fieldCount = 0;
    m_stage = Stage::HeaderLine;
}

void HttpResponseParser::fieldLine(bool trailer)
{
    const QByteArrayView line(m_line);
    if (line.isEmpty()) {
        if (trailer)
            m_stage = Stage::Done;
        else
            headEnded();
        return;
    }
    m_sectionBytes += line.size() + 1;
    if (++m_fieldCount > maxFieldCount || m_sectionBytes > maxSectionBytes) {
        fail(Error::HeadTooLarge);
        return;
    }
    // No folded lines, no blank before the colon.
    const qsizetype colon = line.indexOf(':');
    const QByteArrayView name = line.first(std::max<qsizetype>(colon, 0));
    const QByteArrayView value = colon < 0 ? QByteArrayView() : trimmed(line.sliced(colon + 1));
    if (name.isEmpty() || !std::all_of(name.begin(), name.end(), isTokenChar) || !isFieldText(value)) {
        fail(Error::BadField);
        return;
    }
    if (!trailer)
        m_response.headers.append({name.toByteArray(), value.toByteArray()});
}

void HttpResponseParser::headEnded()
{
    const int status = m_response.status;
    if (status < 200 && status != 101) {
        // An interim answer (100 Continue, 103 Early Hints): the real one follows.
        if (++m_interim > maxInterimResponses) {
            fail(Error::BadStatusLine);
            return;
        }
        m_stage = Stage::StatusLine;
        return;
    }
    if (status == 101 || status == 204 || status == 304) {
        m_framing = Framing::None;
        m_stage = Stage::Done;
        return;
    }
    // Nothing but chunked was asked for (no TE header goes out); any other coding is unreadable.
    const QList<QByteArray> codings = listItems(m_response, "transfer-encoding");
    if (!codings.isEmpty() || hasField(m_response, "transfer-encoding")) {
        if (codings.size() != 1 || codings.front().compare("chunked", Qt::CaseInsensitive) != 0) {
            fail(Error::BadFraming);
            return;
        }
        m_framing = Framing::Chunked;
        m_stage = Stage::ChunkSize;
        return;
    }
    const QList<QByteArray> lengths = listItems(m_response, "content-length");
    if (!lengths.isEmpty() || hasField(m_response, "content-length")) {
        // Repeats are allowed only when they agree.
        qint64 length = -1;
        for (const QByteArray &item : lengths) {
            if (item.size() > 18
                || !std::all_of(item.begin(), item.end(), [](char c) { return c >= '0' && c <= '9'; })) {
                fail(Error::BadFraming);
                return;
            }
            const qint64 value = item.toLongLong();
            if (length >= 0 && value != length) {
                fail(Error::BadFraming);
                return;
            }
            length = value;
        }
        if (length < 0) {
            fail(Error::BadFraming);
            return;
        }
        m_framing = Framing::Length;
        m_left = length;
        m_stage = length == 0 ? Stage::Done : Stage::LengthBody;
        return;
    }
    m_framing = Framing::UntilClose;
    m_stage = Stage::UntilClose;
}

void HttpResponseParser::chunkSizeLine()
{
    const QByteArrayView line(m_line);
    qint64 size = 0;
    qsizetype digits = 0;
    for (; digits < line.size(); ++digits) {
        const char c = line[digits];
        int value = 0;
        if (c >= '0' && c <= '9')
            value = c - '0';
        else if (c >= 'a' && c <= 'f')
            value = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F')
            value = c - 'A' + 10;
        else
            break;
        if (size > (qint64(1) << 56)) {
            fail(Error::BadChunk);
            return;
        }
        size = size * 16 + value;
    }
    // Extensions (";name=value") are allowed and ignored.
    const QByteArrayView rest = trimmed(line.sliced(digits));
    if (digits == 0 || (!rest.isEmpty() && rest.front() != ';') || !isFieldText(rest)) {
        fail(Error::BadChunk);
        return;
    }
    if (size == 0) {
        m_sectionBytes = 0;
        m_fieldCount = 0;
        m_stage = Stage::TrailerLine;
        return;
    }
    m_left = size;
    m_stage = Stage::ChunkData;
}

HttpResponseParser::Error HttpResponseParser::feed(QByteArrayView bytes, QByteArray &body)
{
    qsizetype at = 0;
    while (at < bytes.size() && m_stage != Stage::Done && m_stage != Stage::Failed) {
        switch (m_stage) {
        case Stage::StatusLine:
            if (takeLine(bytes, at, maxLineBytes)) {
                statusLine();
                m_line.clear();
            }
            break;
        case Stage::HeaderLine:
        case Stage::TrailerLine:
            if (takeLine(bytes, at, maxLineBytes)) {
                fieldLine(m_stage == Stage::TrailerLine);
                m_line.clear();
            }
            break;
        case Stage::ChunkSize:
            if (takeLine(bytes, at, maxChunkLineBytes)) {
                chunkSizeLine();
                m_line.clear();
            }
            break;
        case Stage::LengthBody:
        case Stage::ChunkData: {
            const qsizetype n = qsizetype(std::min<qint64>(m_left, bytes.size() - at));
            body.append(bytes.sliced(at, n));
            at += n;
            m_left -= n;
            if (m_left == 0)
                m_stage = m_stage == Stage::LengthBody ? Stage::Done : Stage::ChunkEnd;
            break;
        }
        case Stage::ChunkEnd:
        case Stage::ChunkEndLF: {
            const char c = bytes[at++];
            if (c == '\n')
                m_stage = Stage::ChunkSize;
            else if (c == '\r' && m_stage == Stage::ChunkEnd)
                m_stage = Stage::ChunkEndLF;
            else
                fail(Error::BadChunk);
            break;
        }
        case Stage::UntilClose:
            body.append(bytes.sliced(at));
            at = bytes.size();
            break;
        case Stage::Done:
        case Stage::Failed:
            break;
        }
    }
    return m_error;
}

HttpResponseParser::Error HttpResponseParser::finish()
{
    if (m_stage == Stage::UntilClose)
        m_stage = Stage::Done;
    else if (m_stage != Stage::Done && m_stage != Stage::Failed)
        fail(Error::Truncated);
    return m_error;
}

QString HttpResponseParser::errorString() const
{
    switch (m_error) {
    case Error::None:
        return {};
    case Error::BadStatusLine:
        return QStringLiteral("The server's answer does not begin with an HTTP/1 status line.");
    case Error::LineTooLong:
        return QStringLiteral("A line of the server's answer is too long.");
    case Error::HeadTooLarge:
        return QStringLiteral("The server's answer has too many header fields.");
    case Error::BadField:
        return QStringLiteral("A header field of the server's answer is malformed.");
    case Error::BadFraming:
        return QStringLiteral("The server's answer gives no readable body length.");
    case Error::BadChunk:
        return QStringLiteral("The server's answer has a malformed chunk.");
    case Error::Truncated:
        return QStringLiteral("The connection closed before the server's answer was complete.");
    }
    return {};
}
