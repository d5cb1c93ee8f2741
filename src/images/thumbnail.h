#pragma once
// One remote image attachment as a small picture: its size fixed from the attachment's stated
// dimensions before anything loads, a dot grid while it loads, the picture cropped into a rounded
// rectangle once loaded, and a retry control when the load failed. It asks the image service for
// twice its size in pixels, and a picture the cache already holds shows in its first frame.
// Clicks that miss the retry control go to the parent (the strip wraps it in its own button).

#include "client/models.h"
#include "images/imageloader.h"

#include <QImage>
#include <QPointer>
#include <QSizeF>
#include <QWidget>

#include <QCoroTask>

class DotGrid;
class ImageService;
class QAbstractButton;

class MacThumbnail : public QWidget {
    Q_OBJECT
public:
    static constexpr double defaultSide = 160;
    static constexpr double radius = 12;

    // Without an image service, or for an attachment without an address, the dot grid stays.
    MacThumbnail(const Attachment &attachment, ImageService *images, double maxSide = defaultSide,
                 QWidget *parent = nullptr);

    // The frame for an attachment at `maxSide`: its longer side `maxSide` in the stated
    // proportions, or a 4:3 landscape box when a dimension is missing, not positive or not finite.
    // A very thin image still gets a side of one point.
    static QSizeF frameSize(const Attachment &attachment, double maxSide);

    const Attachment &attachment() const { return m_attachment; }
    double maxSide() const { return m_maxSide; }
    const QImage &image() const { return m_image; }
    bool failed() const { return m_failed; }
    int attempt() const { return m_attempt; }
    bool loading() const { return m_loading; }
    // The retry control, present only after a failed load.
    QAbstractButton *retryButton() const;
    // The load's identity: the address, "#", and the number of retries.
    QString loadIdentity() const;

    // Paints nothing while the zoom stands in for it; it keeps its place and its load.
    void setConcealed(bool concealed);
    bool isConcealed() const { return m_concealed; }

    QSize sizeHint() const override { return size(); }

    static QString retryText() { return QStringLiteral("Image didn't load. Retry"); }

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void start();
    void retry();
    void updateChildren();
    QCoro::Task<> load(quint64 generation);

    Attachment m_attachment;
    QPointer<ImageService> m_images;
    double m_maxSide;
    QImage m_image;
    ImageCache::Hold m_hold; // keeps m_image counted in the image budget
    bool m_failed = false;
    bool m_loading = false;
    bool m_concealed = false;
    int m_attempt = 0;
    quint64 m_generation = 0;
    DotGrid *m_dots;
    QAbstractButton *m_retry;
};
