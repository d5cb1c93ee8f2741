// The one event-stream loop behind the board and every live window.

#include "session/eventstream.h"

#include "client/httpstream.h"
#include "client/origin.h"
#include "platform/cookiejar.h"
#include "platform/timescale.h"
#include "session/session.h"

#include <QPointer>
#include <QScopeGuard>
#include <QTimer>

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

// ---- Waiting ---------------------------------------------------------------------------------

Wakeup::Wakeup() : m_context(std::make_unique<QObject>()) {}

Wakeup::~Wakeup() = default;

void Wakeup::wake()
{
    m_woken = true;
    if (!m_waiter || m_resumeQueued)
        return;
    m_resumeQueued = true;
    // Never from inside the caller: wake sources are signal emissions and destructors, and the
    // waiter may well delete what is emitting.
    QMetaObject::invokeMethod(
        m_context.get(),
        [this] {
        m_resumeQueued = false;
        if (const std::coroutine_handle<> waiter = std::exchange(m_waiter, {}))
            waiter.resume();
        },
        Qt::QueuedConnection);
}

void Wakeup::wakeOnDestroyed(QObject *object)
{
    QObject::connect(object, &QObject::destroyed, m_context.get(), [this] { wake(); });
}

QCoro::Task<> pauseFor(int ms, QObject *guard)
{
    Wakeup wakeup;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer, &QTimer::timeout, wakeup.context(), [&wakeup] { wakeup.wake(); });
    // A child of the guard is heard going even when the guard blocks its own signals on the way out.
    const bool guarded = guard != nullptr;
    QPointer<QObject> sentinel = guarded ? new QObject(guard) : nullptr;
    if (sentinel)
        wakeup.wakeOnDestroyed(sentinel);
    timer.start(std::max(ms, 0));
    while (timer.isActive() && (!guarded || sentinel))
        co_await wakeup;
    delete sentinel.data();
}

// ---- The loop ----------------------------------------------------------------------------------

namespace {

// What a connection may hold unread before the server has to wait for us: a hook that takes its
// time holds the server back instead of filling memory.
constexpr qint64 readBufferBytes = 256 * 1024;
constexpr qint64 readChunkBytes = 64 * 1024;

// The connection of one attempt; ends it on every way out of the attempt.
struct Attempt {
    QPointer<HttpStream> stream;
    QObject *context;

    Attempt(HttpStream *s, QObject *c) : stream(s), context(c) {}
    Attempt(const Attempt &) = delete;
    Attempt &operator=(const Attempt &) = delete;
    ~Attempt()
    {
        if (!stream)
            return; // its store went first
        QObject::disconnect(stream, nullptr, context, nullptr);
        stream->abort();
        stream->deleteLater();
    }
};

Error transportError(const HttpStream &stream)
{
    const auto code = stream.error() == QNetworkReply::NoError ? QNetworkReply::UnknownNetworkError : stream.error();
    return Error::transport(code, stream.errorString());
}

} // namespace

int StreamBackoff::delayMs(int failures)
{
    return 2000 << std::clamp(failures, 0, 4);
}

EventStream::EventStream(QNetworkCookieJar *cookies, QObject *parent) : QObject(parent), m_cookies(cookies) {}

QCoro::Task<> EventStream::follow(QString query, OnOpen onOpen, OnEvent onEvent, OnFailure onFailure, QObject *owner)
{
    Q_ASSERT(owner);
    if (!owner)
        co_return;
    QPointer<EventStream> self(this);
    QPointer<QObject> ownerAlive(owner);
    Wakeup wakeup;
    wakeup.wakeOnDestroyed(owner);
    // Its destruction wakes no one by itself; a child of it going does.
    QPointer<QObject> alive = new QObject(this);
    wakeup.wakeOnDestroyed(alive);
    const auto cleanup = qScopeGuard([&alive] { delete alive.data(); });
    const auto stopping = [&] { return !self || !alive || !ownerAlive; };

    QTimer pause;
    pause.setSingleShot(true);
    pause.setTimerType(Qt::PreciseTimer);
    QObject::connect(&pause, &QTimer::timeout, wakeup.context(), [&wakeup] { wakeup.wake(); });

    std::optional<std::string> lastId;
    StreamBackoff backoff;

    while (!stopping()) {
        const bool fresh = !lastId;
        QString path = QStringLiteral("/api/events?") + query;
        if (lastId)
            path += QStringLiteral("&after=")
                    + queryValue(QString::fromUtf8(lastId->data(), qsizetype(lastId->size())));

        std::optional<Error> failure;
        bool ended = false; // 401 or 404: the service will not have this stream
        const QUrl url = serviceUrl(path);
        if (!url.isValid()) {
            failure = Error::transport(QNetworkReply::ProtocolInvalidOperationError,
                                       QStringLiteral("The event stream address is not valid."));
        } else {
            // Nothing of the request operation's own: no headers, no time-out. The cookie jar
            // signs it in; the last id travels in the query. Its own reader rather than the
            // network access manager's: only the body's framing tells a stream that ended from
            // one that was cut off (see HttpStream). A 401 dates from here: the cookies go out
            // once it connects, a moment later, so the date errs on the old side.
            const SentAt sentAt = SentAt::clock::now();
            Attempt connection(new HttpStream(url, m_cookies, readBufferBytes, this), wakeup.context());
            HttpStream *const stream = connection.stream;
            QObject::connect(stream, &HttpStream::progressed, wakeup.context(), [&wakeup] { wakeup.wake(); });
            wakeup.wakeOnDestroyed(stream);

            const auto status = [&connection] {
                return connection.stream ? connection.stream->status() : std::nullopt;
            };
            while (!stopping() && connection.stream && !connection.stream->isFinished() && !status())
                co_await wakeup;
            if (stopping() || !connection.stream)
                break;

            const std::optional<int> code = status();
            if (!code) {
                failure = transportError(*connection.stream);
            } else if (*code == 401) {
                emit unauthorized(sentAt);
                ended = true;
            } else if (*code == 404) {
                ended = true;
            } else if (*code != 200) {
                failure = Error::transport(QNetworkReply::UnknownServerError,
                                           QStringLiteral("The event stream was answered with status %1.").arg(*code));
            } else {
                if (onOpen)
                    co_await onOpen(fresh);
                backoff.reset();
                SSEParser parser;
                QList<SSEParser::Event> events;
                while (!stopping() && connection.stream) {
                    const QByteArray chunk = connection.stream->read(readChunkBytes);
                    if (!chunk.isEmpty()) {
                        // The events may share the chunk's bytes; the list keeps them valid until
                        // every hook below is done with its event.
                        events.clear();
                        const SSEParser::Error parseError = parser.feed(chunk, events);
                        // Events completed before an oversized line are sound: hand them over.
                        for (const SSEParser::Event &event : std::as_const(events)) {
                            if (event.id)
                                lastId = event.id;
                            if (event.event == u"reset")
                                lastId.reset(); // not even the reset's own id: start over
                            if (onEvent)
                                co_await onEvent(event);
                            if (stopping())
                                break;
                        }
                        if (parseError != SSEParser::Error::None) {
                            failure = Error::transport(QNetworkReply::UnknownContentError, parser.errorString());
                            break;
                        }
                        continue;
                    }
                    if (connection.stream->isFinished()) {
                        // Clean only when the body ended as its framing says; a cut is a read error.
                        if (connection.stream->error() != QNetworkReply::NoError)
                            failure = transportError(*connection.stream);
                        break; // else a clean end; an unfinished last line or event is dropped
                    }
                    co_await wakeup;
                }
            }
        }
        if (stopping() || ended)
            break;

        if (failure) {
            lastError = *failure;
            backoff.fail();
            if (onFailure)
                co_await onFailure();
            if (stopping())
                break;
        } else {
            backoff.reset();
        }
        const int delay = backoff.nextDelayMs();
        emit waiting(query, delay);
        pause.start(timescale::ms(delay));
        while (!stopping() && pause.isActive())
            co_await wakeup;
    }
}
