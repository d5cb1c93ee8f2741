#include "images/imagesources.h"

#include "images/imageprep.h"

#include <QBuffer>
#include <QFileInfo>
#include <QImage>
#include <QMimeData>
#include <QMimeDatabase>
#include <QUrl>

namespace imagesources {

LoadedImage readImageFile(const QString &path)
{
    LoadedImage out;
    out.name = QFileInfo(path).fileName();
    UploadFailure failure;
    if (auto bytes = imageprep::readFile(path, &failure))
        out.bytes = std::move(*bytes);
    else
        out.tooLarge = failure.description() == imageprep::tooLargeToReadText();
    return out;
}

std::optional<LoadedImage> loadDropped(const DroppedItem &item)
{
    if (!item.path.isEmpty())
        return readImageFile(item.path);
    if (item.data.isEmpty())
        return std::nullopt;
    if (item.data.size() > imageprep::readCap)
        return LoadedImage{{}, item.name, true};
    return LoadedImage{item.data, item.name.isEmpty() ? QStringLiteral("Image") : item.name};
}

QString screenshotName(const QDateTime &at)
{
    return QStringLiteral("Screenshot ") + at.toString(QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss"))
           + QStringLiteral(".png");
}

std::optional<QList<ImageSource>> pasteboardImages(const QMimeData *mime, const QDateTime &now)
{
    if (!mime)
        return std::nullopt;
    // Copied files: only local ones, and only those whose content (not name) is a picture.
    QList<ImageSource> files;
    if (mime->hasUrls()) {
        const QMimeDatabase db;
        const QList<QUrl> urls = mime->urls();
        for (qsizetype i = 0; i < std::min<qsizetype>(urls.size(), MacImageDrop::maxItems); ++i) {
            const QUrl &url = urls.at(i);
            if (!url.isLocalFile())
                continue;
            const QString path = url.toLocalFile();
            if (!QFileInfo(path).isFile())
                continue;
            const QString type = db.mimeTypeForFile(path, QMimeDatabase::MatchContent).name();
            if (!imageprep::isPictureMime(type))
                continue;
            files.append([path]() -> std::optional<LoadedImage> { return readImageFile(path); });
        }
    }
    if (!files.isEmpty())
        return files;
    // A text paste wins over image data that comes with it.
    if (mime->hasText())
        return std::nullopt;
    QByteArray data;
    if (mime->hasFormat(QStringLiteral("image/png")))
        data = mime->data(QStringLiteral("image/png"));
    else if (mime->hasFormat(QStringLiteral("image/tiff")))
        data = mime->data(QStringLiteral("image/tiff"));
    else if (mime->hasImage()) {
        const QImage image = qvariant_cast<QImage>(mime->imageData());
        QBuffer buffer(&data);
        if (image.isNull() || !buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG"))
            data.clear();
    }
    if (data.isEmpty())
        return std::nullopt;
    const QString name = screenshotName(now);
    return QList<ImageSource>{[data, name]() -> std::optional<LoadedImage> {
        if (data.size() > imageprep::readCap)
            return LoadedImage{{}, name, true};
        return LoadedImage{data, name};
    }};
}

} // namespace imagesources
