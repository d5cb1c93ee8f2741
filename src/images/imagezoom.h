#pragma once
// Seeing an image attachment large. MacImageZoom lies over a whole screen: the thumbnail that was
// clicked grows into the image fitted to the screen over a dimmed backdrop, and shrinks back into
// its place when closed (a click anywhere, Escape or the close button). Thumbnails find it through
// MacZoomAction::find. Where there is none, MacImageViewer shows the image in a window of its own.

#include "client/models.h"
#include "images/imageloader.h"

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <QCoroTask>

#include <functional>
#include <optional>

class DotGrid;
class ImageService;
class QLabel;
class QVariantAnimation;
namespace ui {
class GlyphButton;
}

// What a thumbnail calls to zoom its image: the attachment and the thumbnail's rectangle in the
// coordinates of `space` (the area the zoom covers).
struct MacZoomAction {
    QPointer<QWidget> space;
    std::function<void(const Attachment &, const QRect &)> run;

    // The zoom of the nearest enclosing widget that has one; none outside any zoomable screen.
    static std::optional<MacZoomAction> find(const QWidget *widget);
};

class MacImageZoom : public QWidget {
    Q_OBJECT
public:
    // Covers `area` from now on (and follows its size); hidden until something is zoomed. Images
    // come from `images`; without it the zoom shows only what stands in for them.
    MacImageZoom(QWidget *area, ImageService *images);
    ~MacImageZoom() override;

    MacZoomAction action();
    // The zoom covering `widget`: that of its nearest ancestor that has one, within its window.
    static MacImageZoom *around(const QWidget *widget);

    // Opens the zoom for `attachment`, starting from `from` (in the area's coordinates).
    void open(const Attachment &attachment, const QRect &from);
    void close();

    // An attachment is shown (also while the zoom opens or closes).
    bool isShown() const { return m_shown.has_value(); }
    // Opening or open, as opposed to closing or closed.
    bool isOpen() const { return m_open; }
    std::optional<Attachment> shownAttachment() const;
    QRect fromRect() const { return m_from; }
    const QImage &image() const { return m_image; }
    // 0 at the thumbnail, 1 at the target (a spring may pass it a little).
    double progress() const { return m_progress; }
    ui::GlyphButton *closeButton() const { return m_close; }

    // Where the image stands when open, in an overlay of `bounds`: as large as fits inside
    // margins of 48 left and right and 56 top and bottom, in the attachment's proportions (the
    // thumbnail's when it states none, 4:3 when that has no width either). Never empty: an
    // overlay smaller than its margins still gets a picture of at least one point.
    static QRectF targetRect(const QSizeF &bounds, const Attachment &attachment, const QRectF &from);
    // Where the image is drawn at `progress`: between the thumbnail and the target, or, under
    // reduce motion, always at the target (only its opacity changes).
    static QRectF imageRect(const QRectF &from, const QRectF &target, double progress, bool reduceMotion);
    QRectF currentImageRect() const;
    // The corner radius at `progress`: the thumbnail's 12 points scaled to the image's size at
    // the start, 10 at the target.
    static double cornerRadius(const QRectF &from, const QRectF &target, double progress);
    bool showsPlaceholder() const;

    static constexpr double fullSide = 4096;

signals:
    void closed();
    // The attachment shown changed (opened, or closed for good): thumbnails hide or show again.
    void zoomedChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool focusNextPrevChild(bool next) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void animateTo(double target, bool opening);
    void finishClose();
    void setProgress(double progress);
    void updatePlaceholder();
    QCoro::Task<> loadFull(Attachment attachment, quint64 generation);

    QPointer<QWidget> m_area;
    QPointer<ImageService> m_images;
    std::optional<Attachment> m_shown;
    QRect m_from;
    bool m_open = false;
    QImage m_image;
    ImageCache::Hold m_hold; // keeps m_image counted in the image budget
    double m_progress = 0;
    quint64 m_generation = 0;
    bool m_pressed = false;
    QVariantAnimation *m_animation = nullptr;
    ui::GlyphButton *m_close;
    DotGrid *m_dots;
    QPointer<QWidget> m_focusBefore;
};

// The image of one attachment in a window: its name, a "Done" button (also Escape) and the image
// fitted into the rest, or "Couldn't load the image" (also without an image service).
class MacImageViewer : public QWidget {
    Q_OBJECT
public:
    MacImageViewer(const Attachment &attachment, ImageService *images, QWidget *parent = nullptr);

    const Attachment &attachment() const { return m_attachment; }
    bool hasImage() const { return !m_image.isNull(); }
    const QImage &image() const { return m_image; }
    bool failed() const { return m_failed; }
    QString title() const;
    // What the body says instead of the image: the failure, or empty.
    QString bodyText() const;
    bool showsProgress() const;

    static constexpr QSize idealSize{900, 700};
    static constexpr QSize minimumViewerSize{480, 360};

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> load();

    Attachment m_attachment;
    QPointer<ImageService> m_images;
    QImage m_image;
    ImageCache::Hold m_hold; // keeps m_image counted in the image budget
    bool m_failed = false;
    QLabel *m_name;
    QWidget *m_body;
    QWidget *m_dots;
};
