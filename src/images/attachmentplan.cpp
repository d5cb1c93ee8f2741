#include "images/attachmentplan.h"

#include "client/endpoints.h"
#include "client/origin.h"

#include <algorithm>
#include <cmath>

std::optional<QUrl> attachmentFileURL(const Attachment &attachment)
{
    QString reference;
    if (attachment.url)
        reference = *attachment.url;
    else if (attachment.id)
        // The id goes in as one path segment, so an id such as "../x" cannot reach another path.
        reference = endpoints::file(*attachment.id);
    else
        return std::nullopt;

    const QUrl parsed(reference, QUrl::StrictMode);
    if (!parsed.isValid() || reference.isEmpty())
        return std::nullopt;
    const QUrl resolved = parsed.isRelative() ? serviceOrigin().resolved(parsed) : parsed;
    if (!resolved.isValid())
        return std::nullopt;
    return resolved;
}

const QHash<QString, QString> &attachmentImageMimeTypes()
{
    static const QHash<QString, QString> table{
        {QStringLiteral("public.png"), QStringLiteral("image/png")},
        {QStringLiteral("public.jpeg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("org.webmproject.webp"), QStringLiteral("image/webp")},
        {QStringLiteral("public.webp"), QStringLiteral("image/webp")},
        {QStringLiteral("com.compuserve.gif"), QStringLiteral("image/gif")},
    };
    return table;
}

AttachmentUploadPlan attachmentUploadPlan(const QString &type, int width, int height, qint64 byteCount)
{
    if (type == QLatin1String("com.compuserve.gif"))
        return AttachmentUploadPlan::keep();
    const double longest = std::max(1.0, double(std::max(width, height)));
    const double scale = std::min(double(attachmentMaxSide) / longest, 1.0);
    // std::round takes halves away from zero; the scale never enlarges, so the results fit an int.
    const int newWidth = int(std::round(double(width) * scale));
    const int newHeight = int(std::round(double(height) * scale));
    const bool isPNG = type == QLatin1String("public.png");
    if (attachmentImageMimeTypes().contains(type) && newWidth == width && (isPNG || byteCount < attachmentKeepBytes))
        return AttachmentUploadPlan::keep();
    return AttachmentUploadPlan::reencode(isPNG ? AttachmentUploadPlan::Format::PNG
                                                : AttachmentUploadPlan::Format::JPEG,
                                          newWidth, newHeight);
}
