#pragma once
// A JPEG far larger than it is shown, decoded straight to its small size: libjpeg scales it by
// eighths as it decodes, and each scaled row is folded into the result as it comes (an area
// average), so no bitmap larger than the result is ever built. What Qt's decoder cannot do: it
// builds the whole eighth-size picture first, which for a photo of hundreds of megapixels is
// still tens of megabytes.

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace jpegscale {

// The picture in `bytes` at exactly `out` pixels (as stored, not turned), decoded at
// `eighths`/8 of its stored size on the way; RGB32, tagged with the file's ICC profile when it
// has one. A file cut short decodes as far as it goes, the rest grey, as Qt's decoder does. Null
// when the bytes are not a JPEG libjpeg can read.
QImage decode(const QByteArray &bytes, int eighths, const QSize &out);

// What decode() holds beside its result for a picture decoded `decodedWidth` pixels wide.
qint64 workingBytes(int decodedWidth, const QSize &out);

} // namespace jpegscale
