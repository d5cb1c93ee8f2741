#pragma once
// Image bytes that claim more than they hold, for tests of decoding bounds. Header only: the
// support library links no GUI module.

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageWriter>

#include <algorithm>

namespace testsupport {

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
        const int payload = int(std::min<qsizetype>(65533, std::max<qsizetype>(1, padTo - jpeg.size() - padding.size() - 4)));
        padding += QByteArray("\xFF\xEF", 2) + char((payload + 2) >> 8) + char(payload + 2) + QByteArray(payload, 'p');
    }
    return jpeg.left(2) + padding + jpeg.mid(2);
}

} // namespace testsupport
