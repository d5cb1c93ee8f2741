#pragma once
// Holds the stand-in's answers back while closed: a handler calls pass(), which waits until the
// test opens the gate. Open when made, and opened as it goes, so no handler is left waiting.

#include <condition_variable>
#include <mutex>

namespace testsupport {

class AnswerGate {
public:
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
    void pass()
    {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_open; });
    }
    ~AnswerGate() { open(); }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = true;
};

} // namespace testsupport
