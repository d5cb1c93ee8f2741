#pragma once
// The attachments under a message: its images as a row of thumbnails, then every other file as a
// small chip, each group in the message's order. Nothing when the message has none. A thumbnail
// opens its image in the zoom of the screen around it (its thumbnail hidden while zoomed), or in
// a viewer window where no zoom is offered.

#include "client/models.h"

#include <QPointer>
#include <QWidget>

class ImageService;
class MacImageViewer;
class MacImageZoom;
class MacThumbnail;
class QAbstractButton;

class MacMessageExtras : public QWidget {
    Q_OBJECT
public:
    // Without an image service the thumbnails keep their placeholders.
    MacMessageExtras(const Message &message, ImageService *images, QWidget *parent = nullptr);

    void setMessage(const Message &message);
    bool isEmpty() const { return m_attachments.isEmpty(); }
    int thumbnailCount() const { return int(m_thumbs.size()); }

    static constexpr int thumbSide = 160;
    static constexpr int gap = 6;
    // An image: a media type under "image/" or, with no type stated, a width.
    static bool isImage(const Attachment &attachment);
    // What a click on `thumbnail` does: zooms `attachment` from the thumbnail's place when a zoom
    // encloses it, else opens the image viewer on `images` (returned; null when the zoom took it).
    static MacImageViewer *openAttachment(QWidget *thumbnail, const Attachment &attachment, ImageService *images);

    // The thumbnail buttons in order, their pictures and the file chips (tests).
    QList<QAbstractButton *> thumbnails() const { return m_thumbs; }
    MacThumbnail *thumbnail(int index) const;
    QImage thumbnailImage(int index) const;
    QList<QWidget *> fileChips() const { return m_chips; }
    // The viewer this strip opened, while it is open.
    MacImageViewer *viewer() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    void rebuild();
    int place(int width, bool move);
    void open(QAbstractButton *button, const Attachment &attachment);
    void followZoom();
    void updateConcealed();

    QPointer<ImageService> m_images;
    QList<Attachment> m_attachments;
    QList<QAbstractButton *> m_thumbs;
    QList<QWidget *> m_chips;
    QPointer<MacImageZoom> m_zoom;
    QPointer<MacImageViewer> m_viewer;
};
