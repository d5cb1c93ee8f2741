#include "ui/framecoalescer.h"

#include <algorithm>

FrameCoalescer::FrameCoalescer(std::function<void()> update) : m_update(std::move(update))
{
    m_timer.setSingleShot(true);
    QObject::connect(&m_timer, &QTimer::timeout, &m_timer, [this] { run(); });
}

void FrameCoalescer::mark()
{
    if (m_timer.isActive())
        return;
    const qint64 since = m_since.isValid() ? m_since.elapsed() : frameMs;
    m_timer.start(int(std::max<qint64>(0, frameMs - since)));
}

void FrameCoalescer::flush()
{
    m_timer.stop();
    run();
}

void FrameCoalescer::run()
{
    m_since.start();
    ++m_updates;
    m_update();
}
