#pragma once
// Holds the stand-in's answers back while closed: a handler calls pass(), which waits until the
// test opens the gate. The test waits on its markers (a handler reached it, how many it holds, one
// went through), never on the clock. A handler held longer than giveUp goes on all the same, so a
// test that fails before it opens the gate never leaves the stand-in hanging.

#include "standin/standin.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace testsupport {

class AnswerGate {
public:
    enum State { Open, Closed };
    static constexpr std::chrono::seconds giveUp{30};

    explicit AnswerGate(State state = Open) : m_open(state == Open) {}
    AnswerGate(const AnswerGate &) = delete;
    AnswerGate &operator=(const AnswerGate &) = delete;
    ~AnswerGate() { open(); }

    void close()
    {
        std::lock_guard lock(m_mutex);
        m_open = false;
    }
    void open()
    {
        {
            std::lock_guard lock(m_mutex);
            m_open = true;
        }
        m_changed.notify_all();
    }
    // In a handler: on once the gate is open.
    void pass()
    {
        std::unique_lock lock(m_mutex);
        ++m_reached;
        ++m_holding;
        m_changed.wait_for(lock, giveUp, [this] { return m_open; });
        --m_holding;
        ++m_passed;
    }

    // A handler has come to the gate (held or not).
    bool reached() const
    {
        std::lock_guard lock(m_mutex);
        return m_reached > 0;
    }
    // The handlers waiting at the gate now.
    int holding() const
    {
        std::lock_guard lock(m_mutex);
        return m_holding;
    }
    // A handler has gone through and is answering.
    bool answered() const
    {
        std::lock_guard lock(m_mutex);
        return m_passed > 0;
    }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open;
    int m_reached = 0;
    int m_holding = 0;
    int m_passed = 0;
};

// A gate that holds the answers back until the test opens it.
inline std::shared_ptr<AnswerGate> closedGate()
{
    return std::make_shared<AnswerGate>(AnswerGate::Closed);
}

// A handler that answers `reply` once `gate` lets it through.
inline standin::Handler heldBy(std::shared_ptr<AnswerGate> gate, standin::Reply reply)
{
    return [gate = std::move(gate), reply = std::move(reply)](const standin::Request &) {
        gate->pass();
        return reply;
    };
}

} // namespace testsupport
