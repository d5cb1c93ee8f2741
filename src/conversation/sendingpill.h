#pragma once
// The small "sending" pill on a pending row: a dot gliding along a track until the server has
// the message.

#include "ui/animatedwidget.h"

class SendingPill : public AnimatedWidget {
    Q_OBJECT
public:
    explicit SendingPill(QWidget *parent = nullptr);

    QSize sizeHint() const override { return {32, 8}; }
    // The dot's horizontal offset `seconds` into the glide: 1 to 19 and back every 1.8 s,
    // eased in and out; resting at 19 under reduce motion.
    static double dotOffset(double seconds, bool reduceMotion);

protected:
    void paintEvent(QPaintEvent *) override;
};
