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
#include <utility>
#include <vector>

class SSEParser {
public:
    // The values come as the server sent them, UTF-8 bytes: most handlers parse JSON out of the
    // data, which wants bytes anyway, and the few that show text decode it themselves. Ids are
    // short tokens that only go back to the server; a std::string holds a short one without an
    // allocation.
    class Event {
    public:
        Event() = default;
        Event(std::optional<std::string> id, QString event, QByteArray data)
            : id(std::move(id)), event(std::move(event))
        {
            setData(std::move(data));
        }

        std::optional<std::string> id; // the event's last "id" value; may be present and empty
        QString event = QStringLiteral("message");

        // The "data" values joined with "\n". A one-line value stays where it arrived, in the
        // network read, which the event keeps alive: most events are one small line, and a copy
        // of each would cost more than parsing it. The view is valid as long as the event is, so
        // keep the event (or a copy of it) while using it, not just the view. Keeping an event
        // keeps its whole read, though: to store a value for long, store data().
        QByteArrayView dataView() const { return QByteArrayView(m_bytes.constData() + m_offset, m_size); }
        // The data as an array of its own; copies unless the event already holds exactly that.
        QByteArray data() const
        {
            if (m_offset == 0 && m_size == m_bytes.size())
                return m_bytes;
            return dataView().toByteArray();
        }
        void setData(QByteArray data)
        {
            m_size = data.size();
            m_offset = 0;
            m_bytes = std::move(data);
        }

        // The values as text, invalid UTF-8 replaced with U+FFFD.
        QString text() const { return QString::fromUtf8(dataView()); }
        std::optional<QString> idText() const
        {
            return id ? std::optional<QString>(QString::fromUtf8(id->data(), qsizetype(id->size()))) : std::nullopt;
        }

        friend bool operator==(const Event &a, const Event &b)
        {
            return a.id == b.id && a.event == b.event && a.dataView() == b.dataView();
        }

    private:
        friend class SSEParser;
        QByteArray m_bytes; // the data itself, or the whole read it lies in
        qsizetype m_offset = 0;
        qsizetype m_size = 0;
    };

    enum class Error {
        None,
        LineTooLong, // a line over maxLineBytes
        DataTooLong, // one event's data over maxDataBytes
    };

    // Whatever the server sends, the parser holds at most about one line and one event's data.
    static constexpr qsizetype maxLineBytes = qsizetype(1) << 20;
    static constexpr qsizetype maxDataBytes = qsizetype(8) << 20;

    struct Result {
        QList<Event> events;
        Error error = Error::None;
    };

    // Parses the next chunk and appends the events it completed to `events`, in stream order.
    // Returns the parser's error state. An error is final: the events appended before it are
    // sound and may be handled, then the connection should be treated as having failed to read;
    // every later call appends nothing and returns the same error.
    // Events may share the chunk's bytes (see Event::dataView()), which is why it comes as a
    // QByteArray: sharing one costs a reference, not a copy. A chunk made with
    // QByteArray::fromRawData() does not own its bytes, so the parser copies it once if needed.
    Error feed(const QByteArray &chunk, QList<Event> &events);
    Result feed(const QByteArray &chunk);

    Error error() const { return m_error; }
    // Text for the error state, for diagnostics; empty when there is none.
    QString errorString() const;

private:
    // One field value of the event being assembled. It borrows the bytes of the chunk being
    // parsed where it can, and copies them only when the event outlives the chunk.
    class Field {
    public:
        bool isSet() const { return m_set; }
        bool isBorrowed() const { return m_borrowed; } // the value lies in the chunk being parsed
        QByteArrayView value() const { return m_value; }
        void set(QByteArrayView value, bool stable);
        void appendLine(QByteArrayView value, bool stable); // joined to what is there by "\n"
        void keep();                                        // copies borrowed bytes before the chunk goes away
        void reset();

    private:
        std::string m_own;
        QByteArrayView m_value;
        bool m_set = false;
        bool m_borrowed = false;
    };

    Error parse(QByteArrayView chunk, QList<Event> &events);
    bool takeLine(QByteArrayView line, bool stable, QList<Event> &events);
    void dispatch(QList<Event> &events);
    const QByteArray &ownedChunk();
    void keepFields();
    QString eventName();

    const QByteArray *m_chunk = nullptr; // the chunk being parsed, during feed() only
    QByteArray m_chunkCopy;              // of a chunk that does not own its bytes, made for the first event sharing it
    std::string m_partial;               // the unfinished line carried over between chunks
    Field m_data;
    Field m_id;
    Field m_event;
    bool m_skipLF = false; // the last chunk ended with CR, so a leading LF belongs to it
    Error m_error = Error::None;

    // Streams repeat a handful of event names; decoding each once keeps dispatch allocation-free.
    // Only short names are kept, so the cache stays small. The names come from a pool all parsers
    // share and that never frees them, so copying one costs no reference count; this cache saves
    // taking the pool's lock for every event.
    struct NamedEvent {
        std::string bytes;
        QString name;
    };
    static constexpr qsizetype maxCachedNames = 8;
    static constexpr qsizetype maxCachedNameBytes = 64;
    std::vector<NamedEvent> m_names;
    qsizetype m_nextName = 0;
    size_t m_lastName = 0; // where the last lookup found its name: runs of one name are common
};
