#include "ui/tween.h"

#include "ui/motion.h"
#include "ui/spring.h"

#include <algorithm>
#include <cmath>

bool tween::reduceMotion()
{
    return Motion::instance()->reduceMotion();
}

QVariantAnimation *tween::timed(QObject *owner, double delay, double duration, double (*curve)(double),
                                std::function<void(double)> apply, std::function<void()> done)
{
    delay = std::max(0.0, delay);
    duration = std::max(0.0, duration);
    const double total = delay + duration;
    if (total <= 0) {
        apply(1);
        if (done)
            done();
        return nullptr;
    }
    auto *animation = new QVariantAnimation(owner);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(std::max(1, int(std::lround(total * 1000))));
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner,
                     [apply, curve, delay, duration, total](const QVariant &value) {
        const double t = value.toDouble() * total;
        if (t < delay)
            apply(0);
        else
            apply(duration <= 0 ? 1.0 : curve(std::min(1.0, (t - delay) / duration)));
    });
    if (done)
        QObject::connect(animation, &QAbstractAnimation::finished, owner, done);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}

QVariantAnimation *tween::spring(QObject *owner, const Spring &spring, std::function<void(double)> apply,
                                 std::function<void()> done)
{
    const double total = std::max(0.01, spring.settlingDuration());
    auto *animation = new QVariantAnimation(owner);
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setDuration(std::max(1, int(std::lround(total * 1000))));
    QObject::connect(animation, &QVariantAnimation::valueChanged, owner, [apply, spring, total](const QVariant &value) {
        const double t = value.toDouble() * total;
        apply(t >= total ? 1.0 : spring.value(t));
    });
    if (done)
        QObject::connect(animation, &QAbstractAnimation::finished, owner, done);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return animation;
}
