#pragma once
// HEIC and HEIF pictures (what phones take), which Qt cannot read, decoded through libheif.
// Bounded like every other decode: the declared size is checked before any pixel is made.

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <optional>

namespace heifdecode {

// True when `bytes` begin like a HEIF file libheif can read; from the content, never a name.
bool isHeif(const QByteArray &bytes);

// The primary image's size as shown (turned upright); none when it does not parse.
std::optional<QSize> size(const QByteArray &bytes);

// The primary image, upright, tagged with the file's colour space (its ICC profile or nclx
// colours) when that is not sRGB; null when it does not decode or has more than `maxPixels`.
QImage decode(const QByteArray &bytes, qint64 maxPixels);

} // namespace heifdecode
