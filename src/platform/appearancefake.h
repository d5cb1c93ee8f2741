#pragma once
// A stand-in for the desktop's appearance settings: tests set the values and read back how the
// code under test used it.

#include "platform/appearance.h"

#include <QStringList>

class FakeAppearance : public Appearance {
    Q_OBJECT
public:
    using Appearance::Appearance;

    ColorScheme colorScheme() const override
    {
        m_calls.append(QStringLiteral("colorScheme"));
        return m_scheme;
    }
    bool reduceMotion() const override
    {
        m_calls.append(QStringLiteral("reduceMotion"));
        return m_reduceMotion;
    }
    void start() override { m_calls.append(QStringLiteral("start")); }

    // Change a setting as the desktop would; emits only on a real change.
    void setColorScheme(ColorScheme scheme);
    void setReduceMotion(bool on);

    // Every call made through the interface, in order.
    QStringList calls() const { return m_calls; }
    int count(const QString &call) const { return int(m_calls.count(call)); }
    void clearCalls() { m_calls.clear(); }

private:
    ColorScheme m_scheme = ColorScheme::NoPreference;
    bool m_reduceMotion = false;
    mutable QStringList m_calls;
};
