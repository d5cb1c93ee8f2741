#pragma once
// Where an attachment's bytes are fetched from, which image types can be sent, and how an image
// is prepared before it is uploaded.

#include "client/models.h"

#include <QHash>
#include <QString>
#include <QUrl>

#include <optional>

// The absolute address of an attachment's bytes: its url resolved against the service origin,
// else the stored file of its id. Absent when it has neither, or its url does not parse (a bad
// url never falls back to the id).
std::optional<QUrl> attachmentFileURL(const Attachment &attachment);

// The image types the client sends, from type identifier to media type.
const QHash<QString, QString> &attachmentImageMimeTypes();

// How an image about to be sent is prepared: sent as it is, or re-encoded at a new pixel size.
struct AttachmentUploadPlan {
    enum class Action { Keep, Reencode };
    enum class Format { PNG, JPEG };

    Action action = Action::Keep;
    Format format = Format::JPEG; // only for Reencode
    int width = 0;                // only for Reencode
    int height = 0;               // only for Reencode

    static AttachmentUploadPlan keep() { return {}; }
    static AttachmentUploadPlan reencode(Format format, int width, int height)
    {
        return {Action::Reencode, format, width, height};
    }
    bool isKeep() const { return action == Action::Keep; }

    friend bool operator==(const AttachmentUploadPlan &a, const AttachmentUploadPlan &b)
    {
        if (a.action != b.action)
            return false;
        return a.isKeep() || (a.format == b.format && a.width == b.width && a.height == b.height);
    }
};

// The longest side an image is sent at, and the byte count under which a non-PNG is sent as it is.
inline constexpr int attachmentMaxSide = 2000;
inline constexpr qint64 attachmentKeepBytes = 0x100000;

// `type` is the image source's type identifier, width and height its upright pixel size, byteCount
// the size of its data. GIFs are always kept (re-encoding would lose their frames).
AttachmentUploadPlan attachmentUploadPlan(const QString &type, int width, int height, qint64 byteCount);
