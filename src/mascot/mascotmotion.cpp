#include "mascot/mascotmotion.h"

MascotMotion *MascotMotion::shared()
{
    static MascotMotion *motion = new MascotMotion; // never released
    return motion;
}

void MascotMotion::setTilt(QPointF tilt)
{
    if (tilt == m_tilt)
        return;
    m_tilt = tilt;
    emit tiltChanged(tilt);
}

void MascotMotion::setShakeAt(std::optional<double> at)
{
    if (at == m_shakeAt)
        return;
    m_shakeAt = at;
    emit shakeAtChanged();
}
