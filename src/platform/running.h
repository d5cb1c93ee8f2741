#pragma once
// How many of an object's tasks are under way, for tests that wait until none is.

#include <QObject>
#include <QPointer>

// Counts a task while it runs; quiet when its owner has gone.
class Running {
public:
    explicit Running(int *counter, QObject *owner) : m_counter(counter), m_owner(owner) { ++*m_counter; }
    ~Running()
    {
        if (m_owner)
            --*m_counter;
    }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;

private:
    int *m_counter;
    QPointer<QObject> m_owner;
};
