#pragma once
// The composer's action button changes between Send and the microphone. The control that comes in
// fades in while it grows from 0.6 of its size; the one that goes fades out while it shrinks, as a
// picture of itself, since it has already left: which control is there changes at once for the
// pointer, the keyboard and screen readers. Under reduce motion both only fade.

#include <QGraphicsEffect>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QWidget>

#include <QVariantAnimation>

// Draws its widget scaled about its centre and faded.
class ScaleFadeEffect : public QGraphicsEffect {
    Q_OBJECT
public:
    explicit ScaleFadeEffect(QObject *parent = nullptr) : QGraphicsEffect(parent) {}
    void set(double scale, double opacity);
    double scale() const { return m_scale; }
    double opacity() const { return m_opacity; }

protected:
    void draw(QPainter *painter) override;

private:
    double m_scale = 1;
    double m_opacity = 1;
};

class ActionSwap : public QObject {
    Q_OBJECT
public:
    static constexpr double response = 0.2;
    static constexpr double damping = 0.85;
    static constexpr double fromScale = 0.6;

    explicit ActionSwap(QWidget *parent);
    // Shows `control` (one of the parent's children) in place of the one shown before.
    void show(QWidget *control);
    QWidget *current() const { return m_current; }
    // Between a change and its end; the leaving control's picture is then still drawn.
    bool isSwapping() const { return m_animation != nullptr; }
    // Keeps the leaving picture over the place its control is laid out at.
    void relayout();

private:
    void apply(double progress);
    void finish();

    QWidget *m_parent;
    QPointer<QWidget> m_current;
    QPointer<QWidget> m_leaving;
    QPointer<QWidget> m_ghost;
    QPointer<QVariantAnimation> m_animation;
    bool m_scales = true;
};
