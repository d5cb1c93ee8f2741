#pragma once
// Quick Ask's global shortcut as the desktop gives it: exactly one chord, held for this app, and
// nothing else of the keyboard. Where the desktop portal offers GlobalShortcuts, the portal holds
// it (portalglobalshortcut.h) and says when it fired; elsewhere on X11 a passive grab of Space with
// the choice's modifiers on the root window (with and without Num Lock, which changes nothing;
// never with Caps Lock, which means no match).
// No keyboard-wide monitor, no input-device reading: a key press reaches this app only when it is
// the held chord or is typed into one of its windows.

#include <QObject>
#include <QString>

class GlobalShortcut : public QObject {
    Q_OBJECT
public:
    // The portal where the session bus offers it, else the X11 grab on X11, else one that binds
    // nothing. Returns at once: the portal is asked for in the background, meanwhile the X11 grab
    // (where there is one) holds the chord.
    static GlobalShortcut *create(QObject *parent = nullptr);

    // Holds the chord of a choice id (see QuickAskHotkey::choices) in place of the one held
    // before; "off" and unknown ids release it. False when the desktop refused the chord. A desktop
    // that answers later (the portal) returns at once, and boundChoice() and refused() follow its
    // answer.
    virtual bool bind(const QString &choice) = 0;
    virtual QString backend() const = 0;

    // Why the chord of the last choice is not held.
    enum class Refusal {
        none,
        // Another program holds it.
        taken,
        // The desktop did not allow it: the user declined the desktop's dialog, or it failed.
        notAllowed,
    };

    // The choice whose chord is held now; empty while none is (off, refused, or awaiting an answer).
    QString boundChoice() const { return m_bound; }
    // Whether and why the chord of the last choice was refused. A desktop that cannot hold chords
    // at all refuses nothing.
    Refusal refusal() const { return m_refusal; }
    bool refused() const { return m_refusal != Refusal::none; }
    // Whether binding the same choice again may hold it without asking anyone: after another
    // program held the chord (it may have let go), not after the desktop declined it.
    virtual bool mayRetry() const { return m_refusal == Refusal::taken; }

signals:
    // The held chord was pressed: the key and what was held, for the caller's own check.
    void pressed(int key, Qt::KeyboardModifiers mods, bool capsLock);
    // The desktop says the shortcut it holds for us fired, by whatever keys the user gave it in the
    // desktop's own settings: no keys to check, one signal per activation.
    void activated();
    // boundChoice() or refusal() changed.
    void stateChanged();

protected:
    explicit GlobalShortcut(QObject *parent) : QObject(parent) {}
    // What the desktop holds now: a choice's chord (held), nothing, or nothing because it refused.
    void setHeld(const QString &choice) { setState(choice, Refusal::none); }
    void setReleased() { setState({}, Refusal::none); }
    void setRefused(Refusal why) { setState({}, why); }
    void setState(const QString &bound, Refusal refusal);

private:
    QString m_bound;
    Refusal m_refusal = Refusal::none;
};

// The X11 grab; absent off X11.
GlobalShortcut *createX11GlobalShortcut(QObject *parent);
// The X11 grab, or one that binds nothing off X11.
GlobalShortcut *createLocalGlobalShortcut(QObject *parent);
