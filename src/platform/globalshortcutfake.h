#pragma once
// A global shortcut that records what it was asked to hold; tests press it by hand.

#include "platform/globalshortcut.h"

#include <QStringList>

class GlobalShortcutFake : public GlobalShortcut {
    Q_OBJECT
public:
    explicit GlobalShortcutFake(QObject *parent = nullptr) : GlobalShortcut(parent) {}

    bool bind(const QString &choice) override;
    QString backend() const override { return QStringLiteral("fake"); }

    // Every bind() in order.
    QStringList binds;
    // The next this many binds of a choice are refused, as when another program holds the chord
    // (or as `refusedAs` says).
    int refusals = 0;
    Refusal refusedAs = Refusal::taken;
    void press(int key, Qt::KeyboardModifiers mods, bool capsLock = false) { emit pressed(key, mods, capsLock); }
    // The desktop's word that the shortcut it holds fired.
    void activate() { emit activated(); }
};
