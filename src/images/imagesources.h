#pragma once
// Where a composer's images come from: a picked file, an item dropped on the window, or the
// clipboard at Ctrl+V. Each becomes a loader that yields the bytes of one image and a name, or
// nothing when no image could be read at all. Loaders read files, so they run on a pool thread.

#include "images/imagedrop.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

class QMimeData;

// One image as its source gave it. Empty bytes with a name: a file was found but it is not a
// readable image (preparation then says so).
struct LoadedImage {
    QByteArray bytes;
    QString name;
    // Over the read cap: refused unread.
    bool tooLarge = false;
};

// Runs off the GUI thread.
using ImageSource = std::function<std::optional<LoadedImage>()>;

namespace imagesources {

// A local file: its bytes when it is a regular file within the read cap, else empty bytes;
// named after the file. Never nothing.
LoadedImage readImageFile(const QString &path);

// What a dropped item holds: a file is read as above, data goes as it came.
std::optional<LoadedImage> loadDropped(const DroppedItem &item);

// "Screenshot 2025-03-02 at 09.05.07.png" for that moment in local time.
QString screenshotName(const QDateTime &at);

// The loaders of an image paste, or nothing when the clipboard holds no image paste (the
// ordinary text paste then goes on): one per local file whose content is a picture; else,
// without text beside it, the PNG data or failing that the TIFF data (or Qt's own image).
// The data is taken now; files are read only when their loaders run.
std::optional<QList<ImageSource>> pasteboardImages(const QMimeData *mime,
                                                   const QDateTime &now = QDateTime::currentDateTime());

} // namespace imagesources
