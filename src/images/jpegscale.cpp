#include "images/jpegscale.h"

#include <QColorSpace>

#include <csetjmp>
#include <cstdio> // jpeglib.h wants FILE and size_t declared first
#include <cstdlib>

#include <jpeglib.h>

namespace jpegscale {

namespace {

struct Errors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

[[noreturn]] void fail(j_common_ptr info)
{
    std::longjmp(reinterpret_cast<Errors *>(info->err)->jump, 1);
}

// Warnings (a file cut short, a bad marker) are not failures: decoding goes on as far as it can.
void quiet(j_common_ptr, int) {}
void quiet(j_common_ptr) {}

// Everything the decode touches lives here, outside the frame that calls setjmp, so that a jump
// back from libjpeg leaves nothing undefined; libjpeg's own pools hold the working rows.
struct Decoder {
    jpeg_decompress_struct info{};
    Errors errors{};
    bool created = false;
    JOCTET *icc = nullptr;
    unsigned int iccLength = 0;
};

// Only plain data from here to the end of the decode: no object with a destructor may be
// skipped by the jump.
bool run(Decoder &d, const uchar *data, unsigned long size, int eighths, uchar *bits, qsizetype bytesPerLine,
         int outWidth, int outHeight)
{
    if (setjmp(d.errors.jump))
        return false;
    jpeg_create_decompress(&d.info);
    d.created = true;
    jpeg_mem_src(&d.info, data, size);
    jpeg_save_markers(&d.info, JPEG_APP0 + 2, 0xFFFF); // where the ICC profile is
    if (jpeg_read_header(&d.info, TRUE) != JPEG_HEADER_OK)
        return false;
    jpeg_read_icc_profile(&d.info, &d.icc, &d.iccLength);
    const bool cmyk = d.info.jpeg_color_space == JCS_CMYK || d.info.jpeg_color_space == JCS_YCCK;
    d.info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRX;
    d.info.scale_num = unsigned(eighths);
    d.info.scale_denom = 8;
    if (!jpeg_start_decompress(&d.info))
        return false;
    const int width = int(d.info.output_width);
    const int height = int(d.info.output_height);
    if (width < outWidth || height < outHeight || d.info.output_components != 4)
        return false;

    // Which result column each decoded column falls in, how many fall in each, and the sums of
    // the rows gathered for the result row being made.
    j_common_ptr common = reinterpret_cast<j_common_ptr>(&d.info);
    auto *column = static_cast<int *>((*d.info.mem->alloc_large)(common, JPOOL_IMAGE, sizeof(int) * size_t(width)));
    auto *counts = static_cast<int *>((*d.info.mem->alloc_large)(common, JPOOL_IMAGE, sizeof(int) * size_t(outWidth)));
    auto *sums = static_cast<quint64 *>(
        (*d.info.mem->alloc_large)(common, JPOOL_IMAGE, sizeof(quint64) * 3 * size_t(outWidth)));
    JSAMPARRAY row = (*d.info.mem->alloc_sarray)(common, JPOOL_IMAGE, JDIMENSION(width) * 4, 1);
    for (int x = 0; x < outWidth; ++x)
        counts[x] = 0;
    for (int x = 0; x < width; ++x) {
        column[x] = int(qint64(x) * outWidth / width);
        ++counts[column[x]];
    }
    for (int i = 0; i < 3 * outWidth; ++i)
        sums[i] = 0;

    int rows = 0;
    int target = 0;
    const auto flush = [&](int y) {
        auto *line = reinterpret_cast<QRgb *>(bits + qsizetype(y) * bytesPerLine);
        for (int x = 0; x < outWidth; ++x) {
            const quint64 n = quint64(counts[x]) * quint64(rows);
            const quint64 *s = sums + 3 * x;
            line[x] = n ? qRgb(int(s[0] / n), int(s[1] / n), int(s[2] / n)) : qRgb(128, 128, 128);
        }
        for (int i = 0; i < 3 * outWidth; ++i)
            sums[i] = 0;
        rows = 0;
    };
    while (d.info.output_scanline < d.info.output_height) {
        const int y = int(d.info.output_scanline);
        if (jpeg_read_scanlines(&d.info, row, 1) != 1)
            return false;
        const int to = int(qint64(y) * outHeight / height);
        while (target < to) // every decoded row belongs to one result row; move on to it
            flush(target++);
        const uchar *p = row[0];
        for (int x = 0; x < width; ++x, p += 4) {
            quint64 *s = sums + 3 * column[x];
            if (cmyk) {
                // Adobe's inverted CMYK, as Qt reads it.
                const int k = p[3];
                s[0] += quint64(p[0] * k / 255);
                s[1] += quint64(p[1] * k / 255);
                s[2] += quint64(p[2] * k / 255);
            } else { // blue, green, red, pad
                s[0] += p[2];
                s[1] += p[1];
                s[2] += p[0];
            }
        }
        ++rows;
    }
    while (target < outHeight)
        flush(target++);
    jpeg_finish_decompress(&d.info);
    return true;
}

} // namespace

QImage decode(const QByteArray &bytes, int eighths, const QSize &out)
{
    if (bytes.isEmpty() || out.isEmpty() || eighths < 1 || eighths > 8)
        return {};
    QImage result(out, QImage::Format_RGB32);
    if (result.isNull())
        return {};
    Decoder d;
    d.info.err = jpeg_std_error(&d.errors.manager);
    d.errors.manager.error_exit = fail;
    d.errors.manager.emit_message = quiet;
    d.errors.manager.output_message = quiet;
    uchar *bits = result.bits();
    const bool ok = run(d, reinterpret_cast<const uchar *>(bytes.constData()), static_cast<unsigned long>(bytes.size()),
                        eighths, bits, result.bytesPerLine(), out.width(), out.height());
    QByteArray icc;
    if (d.icc) {
        icc = QByteArray(reinterpret_cast<const char *>(d.icc), qsizetype(d.iccLength));
        std::free(d.icc);
    }
    if (d.created)
        jpeg_destroy_decompress(&d.info);
    if (!ok)
        return {};
    if (!icc.isEmpty()) {
        const QColorSpace space = QColorSpace::fromIccProfile(icc);
        if (space.isValid())
            result.setColorSpace(space);
    }
    return result;
}

qint64 workingBytes(int decodedWidth, const QSize &out)
{
    // A decoded row, the column map, the sums and counts, and libjpeg's own working rows (a few
    // rows of the decoded width per component).
    return qint64(decodedWidth) * (4 + int(sizeof(int)) + 4 * 16) + qint64(out.width()) * (3 * 8 + int(sizeof(int)));
}

} // namespace jpegscale
