#pragma once
// Pictures and image bytes for tests: encoded test images, files on disk, drops of files, and
// bytes that claim more than they hold, for tests of decoding bounds. Header only: the support
// library links no GUI module.

#include <QBuffer>
#include <QByteArray>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>
#include <QList>
#include <QMimeData>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>

#include <algorithm>

namespace testsupport {

inline QByteArray encoded(const QImage &image, const char *format, int quality = -1)
{
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.write(image);
    return out;
}

// Rows of changing colour: fewer rows encode smaller, so a scaled re-encode always wins.
inline QImage stripes(int w, int h, bool alpha = false)
{
    QImage image(w, h, alpha ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, qRgba((x * 7 + y) % 256, (y * 3) % 256, (x + y * 5) % 256, alpha ? 128 : 255));
    return image;
}

// One translucent colour: scaled down it only gets smaller.
inline QImage flat(int w, int h)
{
    QImage image(w, h, QImage::Format_ARGB32);
    image.fill(QColor(30, 120, 200, 128));
    return image;
}

inline QImage noise(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    QRandomGenerator rng(7);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, rng.generate() | 0xff000000u);
    return image;
}

// The smallest GIF there is, one pixel, then padding up to `size` bytes after its trailer.
inline QByteArray gif(qsizetype size = 0)
{
    QByteArray b = QByteArray::fromHex("474946383961"
                                       "01000100"
                                       "800000"
                                       "000000ffffff"
                                       "21f904"
                                       "01000000"
                                       "00"
                                       "2c"
                                       "00000000"
                                       "01000100"
                                       "00"
                                       "02"
                                       "024401"
                                       "00"
                                       "3b");
    if (size > b.size())
        b.append(QByteArray(size - b.size(), '\0'));
    return b;
}

inline QSize decodedSize(const QByteArray &bytes)
{
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    return QImageReader(&buffer).size();
}

inline QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(bytes);
    return path;
}

// A file that starts with `head` and is `size` bytes long, the rest a hole: large without
// anything real written. Empty when it cannot be made.
inline QString writeSparseFile(const QTemporaryDir &dir, const QString &name, const QByteArray &head, qint64 size)
{
    const QString path = dir.filePath(name);
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(head) != head.size() || !f.resize(size))
        return {};
    return path;
}

inline QMimeData *urlsData(const QStringList &paths)
{
    auto *mime = new QMimeData;
    QList<QUrl> urls;
    for (const QString &p : paths)
        urls << QUrl::fromLocalFile(p);
    mime->setUrls(urls);
    return mime;
}

// A real JPEG of a few hundred bytes whose frame header declares width × height pixels (at most
// 65535 each): a decoder builds the whole declared picture from it, grey where data runs out.
// With `padTo`, application segments that decoders skip make it at least that many bytes long.
inline QByteArray jpegDeclaring(int width, int height, qsizetype padTo = 0)
{
    QImage image(16, 16, QImage::Format_RGB32);
    image.fill(Qt::darkCyan);
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "jpeg");
    if (!writer.write(image))
        qFatal("cannot encode a test JPEG: %s", qPrintable(writer.errorString()));

    // Walk the segments to the baseline frame header and overwrite its height and width.
    qsizetype i = 2;
    while (i + 9 < jpeg.size() && !(quint8(jpeg[i]) == 0xFF && quint8(jpeg[i + 1]) == 0xC0))
        i += 2 + ((quint8(jpeg[i + 2]) << 8) | quint8(jpeg[i + 3]));
    if (i + 9 >= jpeg.size())
        qFatal("no frame header in the test JPEG");
    jpeg[i + 5] = char(height >> 8);
    jpeg[i + 6] = char(height);
    jpeg[i + 7] = char(width >> 8);
    jpeg[i + 8] = char(width);

    QByteArray padding;
    while (jpeg.size() + padding.size() < padTo) {
        const int payload = int(
            std::min<qsizetype>(65533, std::max<qsizetype>(1, padTo - jpeg.size() - padding.size() - 4)));
        padding += QByteArray("\xFF\xEF", 2) + char((payload + 2) >> 8) + char(payload + 2) + QByteArray(payload, 'p');
    }
    return jpeg.left(2) + padding + jpeg.mid(2);
}

// `jpeg` with an EXIF block saying it is shown turned by `orientation` (6: a quarter clockwise).
inline QByteArray withExifOrientation(const QByteArray &jpeg, quint16 orientation)
{
    QByteArray tiff("MM\x00\x2A\x00\x00\x00\x08", 8);          // big-endian, first IFD at 8
    tiff += QByteArray("\x00\x01", 2);                         // one entry
    tiff += QByteArray("\x01\x12\x00\x03\x00\x00\x00\x01", 8); // Orientation, SHORT, 1
    tiff += char(orientation >> 8);
    tiff += char(orientation);
    tiff += QByteArray("\x00\x00\x00\x00\x00\x00", 6); // padding, no next IFD
    const QByteArray payload = QByteArray("Exif\x00\x00", 6) + tiff;
    const int length = int(payload.size()) + 2;
    return jpeg.left(2) + QByteArray("\xFF\xE1", 2) + char(length >> 8) + char(length) + payload + jpeg.mid(2);
}

} // namespace testsupport
