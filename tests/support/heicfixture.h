#pragma once
// A HEIC picture made with libheif's own encoder, for tests of HEIC intake. Only tests that link
// the images library (and so libheif) include it.

#include <QByteArray>
#include <QImage>

#include <libheif/heif.h>

#include <cstring>

namespace testsupport {

// How a HEIC fixture states its colours: not at all, by an ICC profile, or by nclx primaries.
struct HeicColour {
    QByteArray icc;
    int nclxPrimaries = 0; // heif_color_primaries; 0 writes none of its own
};

// `image` as HEIC (even sides), or empty when this libheif has no HEVC encoder.
inline QByteArray heic(const QImage &image, const HeicColour &colour = {})
{
    const QImage rgb = image.convertToFormat(QImage::Format_RGB888);
    QByteArray out;
    heif_context *ctx = heif_context_alloc();
    heif_encoder *encoder = nullptr;
    heif_image *picture = nullptr;
    if (heif_context_get_encoder_for_format(ctx, heif_compression_HEVC, &encoder).code == heif_error_Ok
        && heif_image_create(rgb.width(), rgb.height(), heif_colorspace_RGB, heif_chroma_interleaved_RGB, &picture).code
               == heif_error_Ok
        && heif_image_add_plane(picture, heif_channel_interleaved, rgb.width(), rgb.height(), 8).code
               == heif_error_Ok) {
        int stride = 0;
        uint8_t *plane = heif_image_get_plane(picture, heif_channel_interleaved, &stride);
        for (int y = 0; y < rgb.height(); ++y)
            std::memcpy(plane + qsizetype(y) * stride, rgb.constScanLine(y), size_t(rgb.width()) * 3);
        if (!colour.icc.isEmpty())
            heif_image_set_raw_color_profile(picture, "prof", colour.icc.constData(), size_t(colour.icc.size()));
        if (colour.nclxPrimaries) {
            heif_color_profile_nclx *nclx = heif_nclx_color_profile_alloc();
            heif_nclx_color_profile_set_color_primaries(nclx, uint16_t(colour.nclxPrimaries));
            heif_nclx_color_profile_set_transfer_characteristics(nclx, heif_transfer_characteristic_IEC_61966_2_1);
            heif_nclx_color_profile_set_matrix_coefficients(nclx, heif_matrix_coefficients_ITU_R_BT_601_6);
            nclx->full_range_flag = 1;
            heif_image_set_nclx_color_profile(picture, nclx);
            heif_nclx_color_profile_free(nclx);
        }
        heif_encoder_set_lossy_quality(encoder, colour.icc.isEmpty() && !colour.nclxPrimaries ? 60 : 90);
        // By default libheif leaves the nclx box out (for an old macOS): the colours must be stated.
        heif_encoding_options *options = heif_encoding_options_alloc();
        options->macOS_compatibility_workaround_no_nclx_profile = colour.nclxPrimaries ? 0 : 1;
        const heif_error encoded = heif_context_encode_image(ctx, picture, encoder, options, nullptr);
        heif_encoding_options_free(options);
        if (encoded.code == heif_error_Ok) {
            heif_writer writer{};
            writer.writer_api_version = 1;
            writer.write = [](heif_context *, const void *data, size_t size, void *userdata) {
                static_cast<QByteArray *>(userdata)->append(static_cast<const char *>(data), qsizetype(size));
                return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
            };
            if (heif_context_write(ctx, &writer, &out).code != heif_error_Ok)
                out.clear();
        }
    }
    if (picture)
        heif_image_release(picture);
    if (encoder)
        heif_encoder_release(encoder);
    heif_context_free(ctx);
    return out;
}

} // namespace testsupport
