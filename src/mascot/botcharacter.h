#pragma once
// The animated mascot drawn for a bot from its colour and shape names. It redraws on the shared
// frame ticker while it is shown, counts itself in MascotMotion::users, and stops entirely under
// reduce motion or when still.

#include "ui/animatedwidget.h"

#include <QColor>
#include <QImage>
#include <QString>

#include <optional>
#include <vector>

class BotCharacter : public AnimatedWidget {
    Q_OBJECT
public:
    BotCharacter(const QString &shape, const QString &color, qreal size, double fps, bool still, bool cutEyes,
                 bool flexible, QWidget *parent = nullptr);
    ~BotCharacter() override;

    QString shape() const { return m_shape; }
    // A new name cross-fades to the new drawing and blinks its eyes once.
    void setShape(const QString &shape);
    QString colorName() const { return m_color; }
    void setColorName(const QString &color);

    qreal mascotSize() const { return m_size; }
    double fps() const { return m_fps; }
    bool isStill() const { return m_still; }
    bool cutsEyes() const { return m_cutEyes; }
    bool isFlexible() const { return m_flexible; }

    // The mascot's private time offset in [0, 900), drawn at random once per view.
    double phase() const { return m_phase; }
    // Pins the offset (previews and tests).
    void setPhase(double phase);
    std::optional<double> changedAt() const { return m_changedAt; }
    // Light or dark, as read from the widget's palette.
    bool isDarkScheme() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // ---- The vocabulary of bot colours and mascot names, shared by every view.
    struct PaletteEntry {
        const char *name;
        unsigned rgb; // 0xRRGGBB
    };
    // The twelve bot colours in order (the widget's own palette() is Qt's).
    static const std::vector<PaletteEntry> &botPalette();
    static QColor color(const QString &named);
    static bool isPale(const QString &named);
    // The colour a mascot's body is drawn in for the given colour name and scheme.
    static QColor displayColor(const QString &named, bool dark);
    // Ascending blink moments in seconds over the mascot's 900-second film.
    static const std::vector<double> &blinkTimes();
    static double cycleSeconds(const QString &name);
    static double stillTimes(const QString &name);

protected:
    void paintEvent(QPaintEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool wantsAnimation() const override { return !m_still; }
    void animatingChanged(bool animating) override;

private:
    void paintAnimated(QPainter &p, QSizeF area, double now);
    void drawNamed(QPainter &p, QSizeF area, const QString &name, double now, double phase, QPointF tilt);

    QString m_shape;
    QString m_color;
    qreal m_size;
    double m_fps;
    bool m_still;
    bool m_cutEyes;
    bool m_flexible;
    double m_phase;
    std::optional<double> m_changedAt;
    // The drawing being faded out after a shape change.
    std::optional<QString> m_fadeFrom;
    double m_fadeStart = 0;
    // Still and reduce-motion frames do not change over time: keep the last one.
    QImage m_stillCache;
    QString m_stillKey;
};
