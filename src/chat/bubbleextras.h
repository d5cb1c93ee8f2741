#pragma once
// The attachments under a message: images as thumbnails loaded through the shared image loader,
// other files as their names. Nothing when the message has none. A thumbnail opens its image in
// the zoom of the screen around it, or in a window of its own outside such a screen.

#include "client/models.h"

#include <QPointer>
#include <QWidget>

class ImageLoader;
class QAbstractButton;

class MacMessageExtras : public QWidget {
    Q_OBJECT
public:
    explicit MacMessageExtras(const Message &message, QWidget *parent = nullptr);

    void setMessage(const Message &message);
    bool isEmpty() const { return m_attachments.isEmpty(); }
    int thumbnailCount() const;

    // Where thumbnails come from; without a loader images show as their names.
    static void setLoader(ImageLoader *loader);
    static ImageLoader *loader();

    static constexpr int thumbSide = 160;
    static bool isImage(const Attachment &attachment);
    // What a click on `thumbnail` does: zooms `attachment` from the thumbnail's place when a zoom
    // encloses it, else opens the image viewer.
    static void openAttachment(QWidget *thumbnail, const Attachment &attachment);
    // The thumbnails, in order (tests).
    QList<QAbstractButton *> thumbnails() const;

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void rebuild();
    void place(int width);
    QList<Attachment> m_attachments;
    QList<QWidget *> m_items;
};
