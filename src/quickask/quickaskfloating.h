#pragma once
// The floating Quick Ask panel the global shortcut toggles: a frameless 440 × 500 window above
// the others and on every workspace, transparent around a glass card that holds a panel of its
// own. It shows centred on the screen under the pointer and fades in; it fades out and is hidden
// only once the fade reaches zero. A click in another of our windows, losing the activation, and
// Escape hide it.

#include <QPointer>
#include <QWidget>

#include <optional>

class Preferences;
class QVariantAnimation;
class QuickAskPanel;
class Session;

class QuickAskFloatingPanel : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize windowSize{440, 500};
    static constexpr int margin = 40;
    // Scaled by the time scale.
    static constexpr int fadeMs = 120;

    QuickAskFloatingPanel(Session *session, const QString &appName, Preferences *prefs = nullptr,
                          QWidget *parent = nullptr);
    ~QuickAskFloatingPanel() override;

    QuickAskPanel *panel() const { return m_panel; }
    // Shown and not fading out.
    bool isShown() const { return isVisible() && m_target > 0; }
    // Places, shows and focuses the panel, fading in.
    void present();
    // Fades out, then hides; nothing to fade when already hidden.
    void dismiss();
    double opacity() const { return windowOpacity(); }

signals:
    // dismiss() began: the tray popup closes with it.
    void dismissing();

protected:
    void paintEvent(QPaintEvent *event) override;
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fadeTo(double target);
    void watchClicks(bool on);

    QuickAskPanel *m_panel = nullptr;
    QVariantAnimation *m_fade = nullptr;
    double m_target = 0;
    bool m_watching = false;
};
