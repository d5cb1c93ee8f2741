#pragma once
// The row above the composer's text field: what is attached to the next message (image tiles,
// other files as chips), then the images still being read, prepared or uploaded, with a ring for
// their progress or, after a failure, a veil that retries. The tray shows; the composer owns.

#include "client/models.h"
#include "images/imageprep.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QUuid>
#include <QWidget>

#include <functional>
#include <optional>

class DotGrid;
class ImageService;
class MacThumbnail;
class QPushButton;
#include <QVariantAnimation>

namespace ui {
class GlyphButton;
}

// One image of a composer while it is prepared or uploaded.
struct MacUpload {
    QUuid id = QUuid::createUuid();
    QString name = QStringLiteral("Image");
    QImage thumb;
    double progress = 0;
    std::optional<QString> error;
    // Kept for a retry.
    std::optional<PreparedImage> prepared;
};

class MacTrayTile : public QWidget {
    Q_OBJECT
public:
    static constexpr int side = 56;

    // An attached image (`thumb` may be null: the tile then shows the shared thumbnail of the
    // attachment, loaded through `images` when given), or a pending upload.
    MacTrayTile(const Attachment &attachment, const QImage &thumb, ImageService *images, QWidget *parent);
    MacTrayTile(const MacUpload &upload, QWidget *parent);

    bool isPending() const { return m_pendingId.has_value(); }
    std::optional<QUuid> pendingId() const { return m_pendingId; }
    const std::optional<Attachment> &attachment() const { return m_attachment; }
    // The ring's value; none once the upload failed, and for attached images.
    std::optional<double> progress() const { return m_progress; }
    const std::optional<QString> &error() const { return m_error; }
    void setProgress(double progress);
    const QImage &thumb() const { return m_thumb; }
    // The attachment's shared thumbnail, for an attached image without a thumbnail of its own.
    MacThumbnail *remoteThumbnail() const { return m_remote; }
    // Shown only while the pointer is over the tile; it fades in and out.
    ui::GlyphButton *removeButton() const { return m_remove; }
    bool isHovering() const { return m_hovering; }
    // The arc drawn now: it follows `progress` over a fifth of a second.
    double shownProgress() const { return m_shownProgress; }
    // Screen readers' one action of a tile, beside the button that does the same.
    static QString removeActionName() { return QStringLiteral("Remove image"); }
    void remove();
    ui::GlyphButton *retryButton() const { return m_retry; }

    std::function<void()> onRemove;
    std::function<void()> onRetry;

    QSize sizeHint() const override { return {side, side}; }

    // "Uploading 42 percent": the progress times 100, cut to a whole number.
    static QString progressText(double progress);
    // "Upload failed: <error>. Retry"
    static QString failedText(const QString &error);

protected:
    void paintEvent(QPaintEvent *event) override;
    void enterEvent(QEnterEvent *event) override;
    void leaveEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void setUp();
    void setHovering(bool on);

    std::optional<Attachment> m_attachment;
    std::optional<QUuid> m_pendingId;
    QImage m_thumb;
    std::optional<double> m_progress;
    std::optional<QString> m_error;
    double m_shownProgress = 0;
    bool m_hovering = false;
    double m_hover = 0; // the remove button's opacity
    QPointer<QVariantAnimation> m_hoverAnimation;
    QPointer<QVariantAnimation> m_progressAnimation;
    DotGrid *m_dots = nullptr;
    MacThumbnail *m_remote = nullptr;
    ui::GlyphButton *m_remove = nullptr;
    ui::GlyphButton *m_retry = nullptr;
};

class MacComposerTray : public QWidget {
    Q_OBJECT
public:
    static constexpr int spacing = 10;

    // Attached images without a thumbnail of their own are fetched through `images`.
    explicit MacComposerTray(ImageService *images, QWidget *parent = nullptr);

    // Attached files first, then pending uploads, each in their order.
    void set(const QList<Attachment> &files, const QHash<QString, QImage> &thumbs, const QList<MacUpload> &pending);
    void setProgress(const QUuid &id, double progress);
    QList<MacTrayTile *> tiles() const { return m_tiles; }
    // Attached files that are not images: a button with the name that removes it.
    QList<QPushButton *> chips() const { return m_chips; }
    bool isEmpty() const { return m_items.isEmpty(); }

    std::function<void(const Attachment &)> onRemoveFile;
    std::function<void(const QUuid &)> onRemovePending;
    std::function<void(const QUuid &)> onRetry;

    QSize sizeHint() const override;

private:
    void place();
    QPointer<ImageService> m_images;
    QList<QWidget *> m_items;
    QList<MacTrayTile *> m_tiles;
    QList<QPushButton *> m_chips;
};
