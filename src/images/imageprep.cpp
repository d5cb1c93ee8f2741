#include "images/imageprep.h"

#include "images/attachmentplan.h"
#include "images/heifdecode.h"
#include "images/imagedecode.h"

#include <QBuffer>
#include <QFile>
#include <QFileInfo>
#include <QImageReader>
#include <QImageWriter>
#include <QPainter>

#include <algorithm>

namespace imageprep {

QString notAnImageText()
{
    return QStringLiteral("That file isn't an image");
}
QString cannotSendText()
{
    return QStringLiteral("That image type can't be sent");
}
QString tooLargeToSendText()
{
    return QStringLiteral("Over 10 MB, too large to send");
}
QString tooLargeToReadText()
{
    return QStringLiteral("Over 20 MB, too large to attach");
}
QString readFailedText()
{
    return QStringLiteral("Couldn't read that file");
}

namespace {

ImagePreparation failed(const QString &message)
{
    return {std::nullopt, UploadFailure{message}};
}

// Raster kinds only: a vector or document format would hand a dropped file to a parser that
// has nothing to do with pictures.
bool isRaster(const QByteArray &format)
{
    return !typeIdentifier(format).isEmpty();
}

bool isSendableMime(const QString &mime)
{
    const auto &table = attachmentImageMimeTypes();
    return std::find(table.cbegin(), table.cend(), mime) != table.cend();
}

} // namespace

bool isPictureMime(const QString &mime)
{
    // Vector drawings are documents here, not pictures.
    return mime.startsWith(QLatin1String("image/")) && !mime.startsWith(QLatin1String("image/svg"));
}

QString typeIdentifier(const QByteArray &format)
{
    const QByteArray f = format.toLower();
    if (f == "png")
        return QStringLiteral("public.png");
    if (f == "jpeg" || f == "jpg")
        return QStringLiteral("public.jpeg");
    if (f == "gif")
        return QStringLiteral("com.compuserve.gif");
    if (f == "webp")
        return QStringLiteral("org.webmproject.webp");
    if (f == "bmp")
        return QStringLiteral("com.microsoft.bmp");
    if (f == "tif" || f == "tiff")
        return QStringLiteral("public.tiff");
    if (f == "heif" || f == "heic")
        return QStringLiteral("public.heic");
    // Pictures the service does not take as they are: they travel re-encoded.
    static const std::pair<const char *, const char *> others[] = {
        {"ico", "com.microsoft.ico"},    {"cur", "com.microsoft.cur"},
        {"pbm", "public.pbm"},           {"pgm", "public.pgm"},
        {"ppm", "public.ppm"},           {"xbm", "public.xbitmap-image"},
        {"xpm", "public.xpixmap-image"}, {"tga", "com.truevision.tga-image"},
        {"wbmp", "com.adobe.wbmp"},      {"mng", "org.libpng.mng"},
    };
    for (const auto &[name, type] : others) {
        if (f == name)
            return QString::fromLatin1(type);
    }
    return {};
}

QString uploadName(const QString &name, const QString &mime)
{
    QString base = name;
    const qsizetype slash = base.lastIndexOf(QLatin1Char('/'));
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    // A leading dot names a hidden file; it is not an extension.
    if (dot > slash + 1)
        base.truncate(dot);
    QString ext = QStringLiteral("jpg");
    if (mime == QLatin1String("image/png"))
        ext = QStringLiteral("png");
    else if (mime == QLatin1String("image/gif"))
        ext = QStringLiteral("gif");
    else if (mime == QLatin1String("image/webp"))
        ext = QStringLiteral("webp");
    return base + QLatin1Char('.') + ext;
}

QByteArray reencode(const QByteArray &bytes, const QSize &size, bool png)
{
    if (bytes.isEmpty() || size.isEmpty())
        return {};
    // Decoded straight at the planned size: a large picture never becomes a full-size bitmap
    // (libheif cannot decode scaled; its decode is bounded by the pixel cap instead).
    QImage image = heifdecode::isHeif(bytes) ? heifdecode::decode(bytes, imagedecode::maxPixels)
                                             : imagedecode::sized(bytes, size, isRaster);
    if (image.isNull())
        return {};
    if (image.size() != size)
        image = image.scaled(size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // What is sent carries sRGB pixels: a wide-gamut photo keeps its colours.
    imagedecode::toSRgb(image);

    if (!png) {
        // JPEG has no transparency: what was clear comes out white.
        QImage canvas(image.size(), QImage::Format_RGB32);
        canvas.fill(Qt::white);
        QPainter painter(&canvas);
        painter.drawImage(0, 0, image);
        painter.end();
        image = canvas;
    }
    QByteArray out;
    QBuffer sink(&out);
    if (!sink.open(QIODevice::WriteOnly))
        return {};
    QImageWriter writer(&sink, png ? "png" : "jpeg");
    if (!png)
        writer.setQuality(85);
    if (!writer.write(image))
        return {};
    sink.close();
    return out;
}

ImagePreparation prepare(const QByteArray &bytes, const QString &name)
{
    if (bytes.isEmpty())
        return failed(notAnImageText());
    QBuffer buffer;
    buffer.setData(bytes);
    if (!buffer.open(QIODevice::ReadOnly))
        return failed(notAnImageText());
    QByteArray format = QImageReader::imageFormat(&buffer);
    QSize size;
    if (isRaster(format)) {
        if (!buffer.seek(0))
            return failed(notAnImageText());
        QImageReader reader(&buffer, format);
        reader.setDecideFormatFromContent(false);
        size = reader.size();
        // Everything after this sees the picture as it is shown, turned upright.
        if (size.isValid() && (reader.transformation() & QImageIOHandler::TransformationRotate90))
            size.transpose();
    } else if (heifdecode::isHeif(bytes)) {
        format = "heif";
        size = heifdecode::size(bytes).value_or(QSize()); // already upright
    } else {
        return failed(notAnImageText());
    }
    if (!size.isValid() || size.isEmpty())
        return failed(notAnImageText());

    const QString type = typeIdentifier(format);
    const auto &table = attachmentImageMimeTypes();
    const bool sendable = table.contains(type);
    QString mime = table.value(type, QStringLiteral("image/jpeg"));
    QByteArray data = bytes;
    bool reencoded = false;

    const AttachmentUploadPlan plan = attachmentUploadPlan(type, size.width(), size.height(), bytes.size());
    if (!plan.isKeep()) {
        const bool png = plan.format == AttachmentUploadPlan::Format::PNG;
        QByteArray smaller = reencode(bytes, QSize(plan.width, plan.height), png);
        // A re-encode that does not make a sendable image smaller is not worth sending.
        if (!smaller.isEmpty() && !(sendable && smaller.size() >= bytes.size())) {
            data = std::move(smaller);
            mime = png ? QStringLiteral("image/png") : QStringLiteral("image/jpeg");
            reencoded = true;
        }
    }
    if (!isSendableMime(mime))
        return failed(cannotSendText());
    // A type the service does not take only ever travels re-encoded.
    if (!sendable && !reencoded)
        return failed(cannotSendText());
    if (data.size() > sendCap)
        return failed(tooLargeToSendText());
    return {PreparedImage{data, mime, uploadName(name, mime)}, {}};
}

std::optional<QByteArray> readFile(const QString &path, UploadFailure *failure)
{
    const auto fail = [&](const QString &message) -> std::optional<QByteArray> {
        if (failure)
            *failure = UploadFailure{message};
        return std::nullopt;
    };
    // Only plain files: reading a pipe or a device could block for ever or never end.
    const QFileInfo info(path);
    if (!info.isFile())
        return fail(readFailedText());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return fail(readFailedText());
    if (file.size() > readCap)
        return fail(tooLargeToReadText());
    QByteArray data = file.read(readCap + 1);
    if (data.size() > readCap)
        return fail(tooLargeToReadText());
    if (file.error() != QFileDevice::NoError)
        return fail(readFailedText());
    return data;
}

} // namespace imageprep
