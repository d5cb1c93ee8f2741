#pragma once
// A damped spring as animations are stated: by response (the period of the undamped spring, in
// seconds) and damping fraction (1 settles without overshoot, below 1 bounces), or by perceptual
// duration and bounce. Unit mass; it moves from 0 to 1.

class Spring {
public:
    Spring(double response, double dampingFraction);
    // duration: the perceptual duration in seconds; bounce: 0 none, up to 1 more, below 0 sluggish.
    static Spring withDuration(double duration, double bounce);

    double response() const { return m_response; }
    double dampingFraction() const { return m_damping; }

    // Position at t seconds after the start, starting at 0 with the given velocity (units of the
    // whole move per second) and heading to 1. t <= 0 gives 0.
    double value(double t, double initialVelocity = 0) const;
    double velocity(double t, double initialVelocity = 0) const;
    // First moment after which the position stays within `epsilon` of 1 (to within 1 ms).
    double settlingDuration(double epsilon = 0.001) const;

private:
    double m_response;
    double m_damping;
};
