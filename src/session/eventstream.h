#pragma once
// The event streams of the service ("/api/events?…"): the one loop behind the board and every
// live window, and the pause it takes before each reconnection.
//
// Waiting without leaking: the live-event coroutines wait on things that can go away under them
// (a reply its network deletes, the view that owns a stream, the store itself). Awaiting a Qt
// signal of an object that dies never resumes the coroutine, so these waits are woken by plain
// callbacks instead, and always resume, on a later turn of the event loop.

#include "client/apierror.h"
#include "client/sentat.h"
#include "session/sseparser.h"

#include <QObject>
#include <QString>

#include <QCoroTask>

#include <coroutine>
#include <functional>
#include <memory>
#include <optional>

class QNetworkCookieJar;

// One coroutine waits on it at a time. wake() resumes the waiter; without a waiter, the next
// wait returns at once. A wake-up says "look again", never what happened, so waiters re-check
// their conditions in a loop.
class Wakeup {
public:
    Wakeup();
    ~Wakeup();
    Wakeup(const Wakeup &) = delete;
    Wakeup &operator=(const Wakeup &) = delete;

    void wake();
    // Context for connecting wake sources: their connections end with the Wakeup.
    QObject *context() const { return m_context.get(); }
    // Wakes when `object` is destroyed (disconnects with the Wakeup).
    void wakeOnDestroyed(QObject *object);

    struct Awaiter {
        Wakeup &wakeup;
        bool await_ready() const noexcept { return wakeup.m_woken; }
        void await_suspend(std::coroutine_handle<> waiter) noexcept { wakeup.m_waiter = waiter; }
        void await_resume() noexcept { wakeup.m_woken = false; }
    };
    Awaiter operator co_await() noexcept { return Awaiter{*this}; }

private:
    std::unique_ptr<QObject> m_context;
    std::coroutine_handle<> m_waiter;
    bool m_woken = false;
    bool m_resumeQueued = false;
};

// Waits `ms` milliseconds on a precise timer, or less when `guard` is destroyed first.
QCoro::Task<> pauseFor(int ms, QObject *guard);

// The pause before a stream connects again, unscaled: 2 s after a clean end, then 4, 8 and 16 s
// after one, two and three failed attempts in a row, and 32 s from the fourth on.
class StreamBackoff {
public:
    // The pause after `failures` failed attempts in a row.
    static int delayMs(int failures);

    // A connection was answered, or ended cleanly: the count starts over.
    void reset() { m_failures = 0; }
    // An attempt failed: one more in a row.
    void fail() { ++m_failures; }
    int failures() const { return m_failures; }
    // The pause before the next attempt.
    int nextDelayMs() const { return delayMs(m_failures); }

private:
    int m_failures = 0;
};

// Follows the streams of one session, signed in with its cookie jar. Made by the session, as
// its child.
class EventStream : public QObject {
    Q_OBJECT
public:
    // Hooks of one stream. Each is awaited before the stream reads on, so events reach their
    // handler one at a time and in stream order.
    using OnOpen = std::function<QCoro::Task<>(bool fresh)>;
    using OnEvent = std::function<QCoro::Task<>(SSEParser::Event event)>;
    using OnFailure = std::function<QCoro::Task<>()>;

    EventStream(QNetworkCookieJar *cookies, QObject *parent);

    // Follows "/api/events?" + query, resuming with "&after=" and the last event id, and
    // reconnects after each end, pausing as StreamBackoff says. Returns when `owner` is destroyed
    // (delete it, or a child made for the purpose, to stop the stream), on a 401 (after
    // announcing it), on a 404, or when this object goes. `fresh` is true for a connection
    // opened without a last event id; onFailure, which may be empty, runs after each failed
    // attempt unless the stream is stopping.
    QCoro::Task<> follow(QString query, OnOpen onOpen, OnEvent onEvent, OnFailure onFailure, QObject *owner);

    // What ended the last failed attempt of any stream.
    std::optional<Error> lastError;

signals:
    // A stream is about to pause `delayMs` (unscaled) before it connects again.
    void waiting(const QString &query, int delayMs);
    // A stream was answered 401: the service no longer knows the session its attempt, made at
    // `sentAt`, carried. Heard at once, before the stream returns.
    void unauthorized(SentAt sentAt);

private:
    QNetworkCookieJar *m_cookies;
};
