#pragma once
// Brings a screen up to date at most once a frame: however many changes come in a row, the screen
// takes them in one update at the next frame after the first, and never while the change that
// asked for it is still on the stack.

#include <QElapsedTimer>
#include <QTimer>

#include <functional>

class FrameCoalescer {
public:
    // One frame at 60 Hz: the screen is brought up to date at most this often.
    static constexpr int frameMs = 16;

    explicit FrameCoalescer(std::function<void()> update);

    // Something changed: an update is due at the next frame, unless one already is.
    void mark();
    // The update now instead of at the next frame; one that was due is then not due any more.
    void flush();
    // How often the screen has been brought up to date.
    int updates() const { return m_updates; }

private:
    void run();

    std::function<void()> m_update;
    QTimer m_timer;
    QElapsedTimer m_since;
    int m_updates = 0;
};
