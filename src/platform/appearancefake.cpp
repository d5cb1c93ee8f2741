#include "platform/appearancefake.h"

void FakeAppearance::setColorScheme(ColorScheme scheme)
{
    if (m_scheme == scheme)
        return;
    m_scheme = scheme;
    emit colorSchemeChanged(scheme);
}

void FakeAppearance::setReduceMotion(bool on)
{
    if (m_reduceMotion == on)
        return;
    m_reduceMotion = on;
    emit reduceMotionChanged(on);
}
