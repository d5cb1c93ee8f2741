#pragma once
// What happens to an image between the moment the user attaches it and its upload: read (within
// a cap), checked to be a picture, planned, re-encoded smaller where the plan says so, capped
// again, and named after the bytes that actually go out. Pure and synchronous: callers run it
// on a pool thread.

#include "images/imageloader.h"

#include <QByteArray>
#include <QImage>
#include <QString>

#include <optional>

// The bytes, media type and file name an upload sends.
struct PreparedImage {
    QByteArray data;
    QString mime;
    QString filename;
    friend bool operator==(const PreparedImage &, const PreparedImage &) = default;
};

// Either a prepared image or the reason, in words the user sees.
struct ImagePreparation {
    std::optional<PreparedImage> image;
    UploadFailure failure;
    bool ok() const { return image.has_value(); }
};

namespace imageprep {

// A dropped file is read only up to this many bytes; a larger one is refused unread.
inline constexpr qint64 readCap = qint64(20) << 20;
// What is sent is at most this large (a result of exactly this size passes).
inline constexpr qint64 sendCap = qint64(10) << 20;
// The side of the thumbnail a pending upload shows, in pixels.
inline constexpr int thumbPixels = 112;

QString notAnImageText();
QString cannotSendText();
QString tooLargeToSendText(); // begins with "Over 10 "
QString tooLargeToReadText();
QString readFailedText();

// A MIME type (as sniffed from content) of a raster picture: "image/" but no SVG.
bool isPictureMime(const QString &mime);
// The type identifier of a decoder's format name ("png" is "public.png"); empty for none.
QString typeIdentifier(const QByteArray &format);
// `name` without its extension (the last "." of its last path component and what follows),
// then "." and the extension of `mime`.
QString uploadName(const QString &name, const QString &mime);

// Checks, plans and, where the plan says so, re-encodes `bytes`. Never throws.
ImagePreparation prepare(const QByteArray &bytes, const QString &name);

// Decodes `bytes` at `size` (the upright pixel size) and encodes it as PNG, or as JPEG at
// quality 85 on white; empty when it cannot.
QByteArray reencode(const QByteArray &bytes, const QSize &size, bool png);

// Reads a local file for upload: at most readCap bytes. On failure `failure` says why.
std::optional<QByteArray> readFile(const QString &path, UploadFailure *failure);

} // namespace imageprep
