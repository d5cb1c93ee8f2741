#pragma once
// Server-Sent-Events framing: bytes in, finished events out.
//
// The stream loop hands over bytes as the network delivers them; a chunk may end anywhere (inside
// a line, between CR and LF, inside a UTF-8 sequence). The parser works on the raw bytes and
// hands out whole values, so nobody sees half a code point.
// One parser serves one connection; a reconnection starts with a fresh one.

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>

#include <optional>
#include <string>
#include <vector>

class SSEParser
{
public:
    // The values come as the server sent them, UTF-8 bytes: most handlers parse JSON out of the
    // data, which wants bytes anyway, and the few that show text decode it themselves. Ids are
    // short tokens that only go back to the server; a std::string holds a short one without an
    // allocation.
    struct Event
    {
        std::optional<std::string> id; // the event's last "id" value; may be present and empty
        QString event = QStringLiteral("message");
        QByteArray data; // the "data" values joined with "\n"

        // The values as text, invalid UTF-8 replaced with U+FFFD.
        QString text() const { return QString::fromUtf8(data); }
        std::optional<QString> idText() const
        {
            return id ? std::optional<QString>(QString::fromUtf8(id->data(), qsizetype(id->size()))) : std::nullopt;
        }

        friend bool operator==(const Event &, const Event &) = default;
    };

    enum class Error {
        None,
        LineTooLong, // a line over maxLineBytes
        DataTooLong, // one event's data over maxDataBytes
    };

    // Whatever the server sends, the parser holds at most about one line and one event's data.
    static constexpr qsizetype maxLineBytes = qsizetype(1) << 20;
    static constexpr qsizetype maxDataBytes = qsizetype(8) << 20;

    struct Result
    {
        QList<Event> events;
        Error error = Error::None;
    };

    // Parses the next chunk and appends the events it completed to `events`, in stream order.
    // Returns the parser's error state. An error is final: the events appended before it are
    // sound and may be handled, then the connection should be treated as having failed to read;
    // every later call appends nothing and returns the same error.
    Error feed(QByteArrayView chunk, QList<Event> &events);
    Result feed(QByteArrayView chunk);

    Error error() const { return m_error; }
    // Text for the error state, for diagnostics; empty when there is none.
    QString errorString() const;

private:
    // One field value of the event being assembled. It borrows the bytes of the chunk being
    // parsed where it can, and copies them only when the event outlives the chunk.
    class Field
    {
    public:
        bool isSet() const { return m_set; }
        QByteArrayView value() const { return m_value; }
        void set(QByteArrayView value, bool stable);
        void appendLine(QByteArrayView value, bool stable); // joined to what is there by "\n"
        void keep(); // copies borrowed bytes before the chunk goes away
        void reset();

    private:
        std::string m_own;
        QByteArrayView m_value;
        bool m_set = false;
        bool m_borrowed = false;
    };

    bool takeLine(QByteArrayView line, bool stable, QList<Event> &events);
    void dispatch(QList<Event> &events);
    void keepFields();
    QString eventName();

    std::string m_partial; // the unfinished line carried over between chunks
    Field m_data;
    Field m_id;
    Field m_event;
    bool m_skipLF = false; // the last chunk ended with CR, so a leading LF belongs to it
    Error m_error = Error::None;

    // Streams repeat a handful of event names; decoding each once keeps dispatch allocation-free
    // apart from the id and the data. Only short names are kept, so the cache stays small.
    struct NamedEvent
    {
        std::string bytes;
        QString name;
    };
    static constexpr qsizetype maxCachedNames = 8;
    static constexpr qsizetype maxCachedNameBytes = 64;
    std::vector<NamedEvent> m_names;
    qsizetype m_nextName = 0;
    size_t m_lastName = 0; // where the last lookup found its name: runs of one name are common
};
