#include "ui/motion.h"

Motion *Motion::instance()
{
    static Motion motion;
    return &motion;
}

void Motion::setReduceMotion(bool on)
{
    if (m_reduceMotion == on)
        return;
    m_reduceMotion = on;
    emit reduceMotionChanged(on);
}
