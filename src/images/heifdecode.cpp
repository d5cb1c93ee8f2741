#include "images/heifdecode.h"

#include <libheif/heif.h>

#include <memory>

namespace heifdecode {

namespace {

struct ContextFree {
    void operator()(heif_context *c) const { heif_context_free(c); }
};
struct HandleFree {
    void operator()(heif_image_handle *h) const { heif_image_handle_release(h); }
};
struct ImageFree {
    void operator()(heif_image *i) const { heif_image_release(i); }
};

// Reads the file's structure (no pixels yet). `bytes` must outlive the context.
struct Opened {
    std::unique_ptr<heif_context, ContextFree> context;
    std::unique_ptr<heif_image_handle, HandleFree> handle;
};

std::optional<Opened> open(const QByteArray &bytes)
{
    if (!isHeif(bytes))
        return std::nullopt;
    Opened out;
    out.context.reset(heif_context_alloc());
    if (!out.context)
        return std::nullopt;
    heif_error err =
        heif_context_read_from_memory_without_copy(out.context.get(), bytes.constData(), size_t(bytes.size()), nullptr);
    if (err.code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle *handle = nullptr;
    err = heif_context_get_primary_image_handle(out.context.get(), &handle);
    if (err.code != heif_error_Ok || !handle)
        return std::nullopt;
    out.handle.reset(handle);
    return out;
}

} // namespace

bool isHeif(const QByteArray &bytes)
{
    if (bytes.size() < 12)
        return false;
    return heif_check_filetype(reinterpret_cast<const uint8_t *>(bytes.constData()), int(std::min<qsizetype>(bytes.size(), 64)))
           == heif_filetype_yes_supported;
}

std::optional<QSize> size(const QByteArray &bytes)
{
    const auto opened = open(bytes);
    if (!opened)
        return std::nullopt;
    const QSize s(heif_image_handle_get_width(opened->handle.get()), heif_image_handle_get_height(opened->handle.get()));
    if (s.isEmpty())
        return std::nullopt;
    return s;
}

QImage decode(const QByteArray &bytes, qint64 maxPixels)
{
    const auto opened = open(bytes);
    if (!opened)
        return {};
    const qint64 w = heif_image_handle_get_width(opened->handle.get());
    const qint64 h = heif_image_handle_get_height(opened->handle.get());
    if (w <= 0 || h <= 0 || w * h > maxPixels)
        return {};
    heif_image *raw = nullptr;
    // Default options apply the file's rotation and mirroring.
    const heif_error err =
        heif_decode_image(opened->handle.get(), &raw, heif_colorspace_RGB, heif_chroma_interleaved_RGBA, nullptr);
    if (err.code != heif_error_Ok || !raw)
        return {};
    std::unique_ptr<heif_image, ImageFree> image(raw);
    const int iw = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int ih = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const uint8_t *plane = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (!plane || iw <= 0 || ih <= 0 || qint64(iw) * ih > maxPixels || stride < iw * 4)
        return {};
    // Copied out: the plane belongs to the heif image.
    return QImage(plane, iw, ih, stride, QImage::Format_RGBA8888).copy();
}

} // namespace heifdecode
