#pragma once
// Process-wide reduce-motion switch. The appearance layer sets it from the desktop's settings;
// every animation reads it and stops or falls back to a plain fade while it is on.

#include <QObject>

class Motion : public QObject {
    Q_OBJECT
public:
    static Motion *instance();

    bool reduceMotion() const { return m_reduceMotion; }
    void setReduceMotion(bool on);

signals:
    void reduceMotionChanged(bool on);

private:
    explicit Motion(QObject *parent = nullptr) : QObject(parent) {}
    bool m_reduceMotion = false;
};
