#include "images/heifdecode.h"

#include <QColorSpace>
#include <QPointF>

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
    heif_error err = heif_context_read_from_memory_without_copy(out.context.get(), bytes.constData(),
                                                                size_t(bytes.size()), nullptr);
    if (err.code != heif_error_Ok)
        return std::nullopt;
    heif_image_handle *handle = nullptr;
    err = heif_context_get_primary_image_handle(out.context.get(), &handle);
    if (err.code != heif_error_Ok || !handle)
        return std::nullopt;
    out.handle.reset(handle);
    return out;
}

struct NclxFree {
    void operator()(heif_color_profile_nclx *n) const { heif_nclx_color_profile_free(n); }
};

// The colour space of the pixels libheif hands out: the file's ICC profile, else its nclx
// primaries and transfer. Invalid when it has neither, says sRGB, or names a transfer (PQ, HLG)
// that no plain conversion to sRGB can render.
QColorSpace colourSpace(const heif_image_handle *handle)
{
    if (const size_t size = heif_image_handle_get_raw_color_profile_size(handle);
        size > 0 && size <= (size_t(4) << 20)) {
        QByteArray icc(qsizetype(size), Qt::Uninitialized);
        if (heif_image_handle_get_raw_color_profile(handle, icc.data()).code == heif_error_Ok) {
            const QColorSpace space = QColorSpace::fromIccProfile(icc);
            if (space.isValid())
                return space;
        }
    }
    heif_color_profile_nclx *raw = nullptr;
    if (heif_image_handle_get_nclx_color_profile(handle, &raw).code != heif_error_Ok || !raw)
        return {};
    const std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx(raw);
    if (nclx->color_primaries == heif_color_primaries_unspecified)
        return {};
    QColorSpace::TransferFunction transfer = QColorSpace::TransferFunction::SRgb;
    float gamma = 0;
    switch (nclx->transfer_characteristics) {
    case heif_transfer_characteristic_ITU_R_BT_709_5:
    case heif_transfer_characteristic_unspecified:
    case heif_transfer_characteristic_ITU_R_BT_601_6:
    case heif_transfer_characteristic_IEC_61966_2_1:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_10bit:
    case heif_transfer_characteristic_ITU_R_BT_2020_2_12bit:
        break;
    case heif_transfer_characteristic_linear:
        transfer = QColorSpace::TransferFunction::Linear;
        break;
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_M:
        transfer = QColorSpace::TransferFunction::Gamma;
        gamma = 2.2f;
        break;
    case heif_transfer_characteristic_ITU_R_BT_470_6_System_B_G:
        transfer = QColorSpace::TransferFunction::Gamma;
        gamma = 2.8f;
        break;
    default:
        return {};
    }
    if (nclx->color_primaries == heif_color_primaries_ITU_R_BT_709_5 && transfer == QColorSpace::TransferFunction::SRgb)
        return {}; // sRGB already
    const QColorSpace space(QPointF(nclx->color_primary_white_x, nclx->color_primary_white_y),
                            QPointF(nclx->color_primary_red_x, nclx->color_primary_red_y),
                            QPointF(nclx->color_primary_green_x, nclx->color_primary_green_y),
                            QPointF(nclx->color_primary_blue_x, nclx->color_primary_blue_y), transfer, gamma);
    return space.isValid() ? space : QColorSpace();
}

} // namespace

bool isHeif(const QByteArray &bytes)
{
    if (bytes.size() < 12)
        return false;
    return heif_check_filetype(reinterpret_cast<const uint8_t *>(bytes.constData()),
                               int(std::min<qsizetype>(bytes.size(), 64)))
           == heif_filetype_yes_supported;
}

std::optional<QSize> size(const QByteArray &bytes)
{
    const auto opened = open(bytes);
    if (!opened)
        return std::nullopt;
    const QSize s(heif_image_handle_get_width(opened->handle.get()),
                  heif_image_handle_get_height(opened->handle.get()));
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
    const heif_error err = heif_decode_image(opened->handle.get(), &raw, heif_colorspace_RGB,
                                             heif_chroma_interleaved_RGBA, nullptr);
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
    QImage out = QImage(plane, iw, ih, stride, QImage::Format_RGBA8888).copy();
    // Tagged, not converted: the caller converts once it has scaled the picture down.
    if (const QColorSpace space = colourSpace(opened->handle.get()); space.isValid())
        out.setColorSpace(space);
    return out;
}

} // namespace heifdecode
