#pragma once
// Waiting without leaking: the live-event coroutines wait on things that can go away under them
// (a reply its network deletes, the view that owns a stream, the store itself). Awaiting a Qt
// signal of an object that dies never resumes the coroutine, so these waits are woken by plain
// callbacks instead, and always resume, on a later turn of the event loop.

#include <QObject>

#include <QCoroTask>

#include <coroutine>
#include <memory>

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
