#pragma once
// A coroutine tied to the QObject it works for. Declared as returning `BoundTask`, a member
// function of a QObject is bound to `this`; a free function is bound to its first argument, a
// pointer to a QObject. After every co_await the coroutine looks whether its owner still lives;
// when it does not, it ends there: nothing after that co_await runs, its locals are destroyed and
// its frame is freed. So the body needs no QPointer check of its owner after each wait (other
// objects it uses still need theirs).
//
// Like QCoro::Task it starts at once, may be dropped (it then frees itself when done) and may be
// awaited, from another BoundTask or a QCoro::Task; awaiting gives nothing, since a bound
// coroutine reports through its owner. The ending travels as an exception that the task catches
// itself: never catch (...) around a co_await in one.
//
// GCC 12: as everywhere, name closures and braced lists before a co_await instead of writing them
// inside it.

#include <QObject>
#include <QPointer>

#include <concepts>
#include <coroutine>
#include <exception>
#include <type_traits>
#include <utility>

class BoundTask;

namespace boundtask_detail {

// Thrown where a bound coroutine resumes without its owner; caught by its own promise.
struct OwnerGone {};

template <typename A>
concept MemberCoAwait = requires(A &&a)
{
    static_cast<A &&>(a).operator co_await();
};
template <typename A>
concept FreeCoAwait = requires(A &&a)
{
    operator co_await(static_cast<A &&>(a));
};

// The awaiter that co_await would use for `a`.
template <typename A>
decltype(auto) awaiterOf(A &&a)
{
    if constexpr (MemberCoAwait<A>)
        return std::forward<A>(a).operator co_await();
    else if constexpr (FreeCoAwait<A>)
        return operator co_await(std::forward<A>(a));
    else
        return std::forward<A>(a);
}

// A temporary awaiter is kept by value, one the body names by reference.
template <typename A>
using KeptAwaiter = std::conditional_t<std::is_lvalue_reference_v<decltype(awaiterOf(std::declval<A>()))>,
                                       decltype(awaiterOf(std::declval<A>())),
                                       std::remove_cvref_t<decltype(awaiterOf(std::declval<A>()))>>;

// Every awaiter of a bound coroutine, wrapped: resuming, it first looks for the owner.
template <typename Inner>
class Guarded {
public:
    template <typename A>
    Guarded(A &&awaitable, const QPointer<QObject> &owner)
        : m_inner(awaiterOf(std::forward<A>(awaitable))), m_owner(owner)
    {
    }

    bool await_ready() { return bool(m_inner.await_ready()); }
    template <typename Promise>
    decltype(auto) await_suspend(std::coroutine_handle<Promise> handle)
    {
        return m_inner.await_suspend(handle);
    }
    decltype(auto) await_resume()
    {
        if (!m_owner)
            throw OwnerGone{};
        return m_inner.await_resume();
    }

private:
    Inner m_inner;
    const QPointer<QObject> &m_owner;
};

class Promise {
public:
    // A member function of a QObject: bound to the object.
    template <typename Owner, typename... Args>
    requires std::derived_from<std::remove_cvref_t<Owner>, QObject>
    explicit Promise(Owner &owner, Args &&...)
        : m_owner(const_cast<std::remove_cvref_t<Owner> *>(std::addressof(owner)))
    {
    }
    // A free function: bound to its first argument.
    template <typename Owner, typename... Args>
    requires std::derived_from<std::remove_cv_t<Owner>, QObject>
    explicit Promise(Owner *owner, Args &&...) : m_owner(const_cast<std::remove_cv_t<Owner> *>(owner)) {}

    BoundTask get_return_object() noexcept;
    std::suspend_never initial_suspend() const noexcept { return {}; }
    auto final_suspend() const noexcept
    {
        struct Final {
            bool await_ready() const noexcept { return false; }
            std::coroutine_handle<> await_suspend(std::coroutine_handle<Promise> self) noexcept
            {
                Promise &p = self.promise();
                const std::coroutine_handle<> next = p.m_awaiting ? p.m_awaiting : std::noop_coroutine();
                // Dropped by its caller: nobody else will free it.
                if (p.m_dropped)
                    self.destroy();
                return next;
            }
            void await_resume() const noexcept {}
        };
        return Final{};
    }
    void return_void() const noexcept {}
    void unhandled_exception()
    {
        try {
            throw;
        } catch (const OwnerGone &) {
            // The owner went: the quiet end this task exists for.
        } catch (...) {
            m_exception = std::current_exception();
        }
    }

    template <typename A>
    auto await_transform(A &&awaitable)
    {
        return Guarded<KeptAwaiter<A>>(std::forward<A>(awaitable), m_owner);
    }

private:
    friend class ::BoundTask;

    QPointer<QObject> m_owner;
    std::coroutine_handle<> m_awaiting;
    std::exception_ptr m_exception;
    bool m_dropped = false;
};

} // namespace boundtask_detail

class BoundTask {
public:
    using promise_type = boundtask_detail::Promise;

    BoundTask() noexcept = default;
    BoundTask(BoundTask &&other) noexcept : m_handle(std::exchange(other.m_handle, {})) {}
    BoundTask &operator=(BoundTask &&other) noexcept
    {
        if (this != &other) {
            release();
            m_handle = std::exchange(other.m_handle, {});
        }
        return *this;
    }
    BoundTask(const BoundTask &) = delete;
    BoundTask &operator=(const BoundTask &) = delete;
    ~BoundTask() { release(); }

    // Finished, or ended with its owner.
    bool isDone() const { return !m_handle || m_handle.done(); }

    auto operator co_await() const noexcept
    {
        struct Awaiter {
            std::coroutine_handle<promise_type> handle;
            bool await_ready() const noexcept { return !handle || handle.done(); }
            void await_suspend(std::coroutine_handle<> awaiting) const noexcept
            {
                handle.promise().m_awaiting = awaiting;
            }
            void await_resume() const
            {
                if (handle && handle.promise().m_exception)
                    std::rethrow_exception(handle.promise().m_exception);
            }
        };
        return Awaiter{m_handle};
    }

private:
    friend class boundtask_detail::Promise;
    explicit BoundTask(std::coroutine_handle<promise_type> handle) noexcept : m_handle(handle) {}

    void release() noexcept
    {
        if (!m_handle)
            return;
        // Done: it waits at its end for this to free it. Still running: it frees itself then.
        if (m_handle.done())
            m_handle.destroy();
        else
            m_handle.promise().m_dropped = true;
        m_handle = {};
    }

    std::coroutine_handle<promise_type> m_handle;
};

inline BoundTask boundtask_detail::Promise::get_return_object() noexcept
{
    return BoundTask(std::coroutine_handle<Promise>::from_promise(*this));
}
