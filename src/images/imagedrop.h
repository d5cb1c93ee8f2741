#pragma once
// Images dragged onto an area: the area (and everything inside it, the composer's text field
// included) accepts drags that carry local image files or image data, hands what was dropped to
// its owner, highlights itself while such a drag hovers and plays a ripple where it landed.

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class QMimeData;
class QPainter;
#include <QVariantAnimation>

// One image the user dropped: a local file, read only when it is taken, or the image's bytes.
struct DroppedItem {
    QString path;    // a local file, or empty
    QByteArray data; // the image itself when there is no file
    QString mime;    // the type the drag gave its data; empty for a file
    QString name;    // the name it is uploaded under (before preparation renames it)

    friend bool operator==(const DroppedItem &, const DroppedItem &) = default;
};

// Lies over its area as a transparent child (it never takes the mouse) and paints the panel that
// invites the drop (glass, a dashed outline that draws itself in, "Drop images to attach") and
// the ripples; it watches the drag events of the area and all its children.
class MacImageDrop : public QWidget {
    Q_OBJECT
public:
    using Sink = std::function<void(const QList<DroppedItem> &)>;

    // `onDrop` receives the items of each accepted drop, in the order the drag carried them.
    MacImageDrop(QWidget *area, Sink onDrop);
    ~MacImageDrop() override;

    QWidget *area() const { return m_area; }
    bool isTargeted() const { return m_targeted; }
    // The panel's opacity (it fades in and out) and how much of its dashed outline is drawn.
    double overlayOpacity() const { return m_overlay; }
    double outlineDrawn() const { return m_drawn; }
    int rippleCount() const { return int(m_ripples.size()); }
    QList<QPointF> ripplePoints() const;

    // What a drag carries that the area takes: regular local files (read and tested later),
    // else picture data (no SVG). Remote addresses are left alone.
    static QList<DroppedItem> imageItems(const QMimeData *mime);
    // Files looked at per drag; more than anyone attaches at once.
    static constexpr int maxItems = 20;
    static constexpr double rippleSeconds = 0.5;
    static constexpr double rippleRadius = 110;
    static constexpr double fadeSeconds = 0.15;
    static constexpr double outlineSeconds = 0.25;
    // A ripple's scale and opacity at `t` seconds after the drop.
    static double rippleScale(double t);
    static double rippleOpacity(double t);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    struct Ripple {
        QPointF at;
        double start = 0;
    };
    bool owns(QObject *watched) const;
    void setTargeted(bool on);
    void addRipple(QPointF at);
    void tick(double now);
    void refreshVisibility();
    void paintOverlay(QPainter &p);

    QPointer<QWidget> m_area;
    Sink m_onDrop;
    bool m_targeted = false;
    QPointer<QWidget> m_dragTarget;
    QList<Ripple> m_ripples;
    double m_now = 0;
    double m_overlay = 0;
    double m_drawn = 0;
    QPointer<QVariantAnimation> m_fade;
    QPointer<QVariantAnimation> m_outline;
};
