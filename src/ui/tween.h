#pragma once
// Animations that drive a callback with a progress, along a timed curve or a spring, on Qt's
// animation clock, owned by the object they animate; reduceMotion() tells a caller to skip to the
// end instead.

#include <QObject>
#include <QVariantAnimation>

#include <functional>

class Spring;

namespace tween {
// Drives `apply` with the progress of a timed move: 0 until `delay` seconds have passed, then
// `curve` of the elapsed fraction of `duration`. The animation is owned by `owner`, deletes
// itself when it stops and calls `done` when it ran to its end.
QVariantAnimation *timed(QObject *owner, double delay, double duration, double (*curve)(double),
                         std::function<void(double)> apply, std::function<void()> done = {});
// The same with the position of a spring (which may overshoot 1), run until it settles.
QVariantAnimation *spring(QObject *owner, const Spring &spring, std::function<void(double)> apply,
                          std::function<void()> done = {});
bool reduceMotion();
} // namespace tween
