#pragma once
// The store every animated mascot follows together: a shared lean and the moment of the last
// shake. Mascots count themselves in `users` while they animate on screen. (The process-wide
// reduce-motion switch is a different thing: Motion in ui/motion.h.)

#include <QObject>
#include <QPointF>

#include <optional>

class MascotMotion : public QObject {
    Q_OBJECT
public:
    static MascotMotion *shared();

    QPointF tilt() const { return m_tilt; }
    void setTilt(QPointF tilt);
    // Seconds on the frame clock (Ticker::now()).
    std::optional<double> shakeAt() const { return m_shakeAt; }
    void setShakeAt(std::optional<double> at);

    int users() const { return m_users; }
    void addUser() { ++m_users; }
    void removeUser()
    {
        if (m_users > 0)
            --m_users;
    }

    std::optional<QPointF> rest() const { return m_rest; }

signals:
    void tiltChanged(QPointF tilt);
    void shakeAtChanged();

private:
    explicit MascotMotion(QObject *parent = nullptr) : QObject(parent) {}
    QPointF m_tilt;
    std::optional<double> m_shakeAt;
    int m_users = 0;
    std::optional<QPointF> m_rest;
};
