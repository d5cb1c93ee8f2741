#include "images/imagedecode.h"

#include "images/imageloader.h"
#include "images/jpegscale.h"

#include <QBuffer>
#include <QColorSpace>
#include <QCoreApplication>
#include <QImageReader>
#include <QTransform>

#include <algorithm>
#include <cmath>
#include <memory>

// ---- budget

ImageBudget::ImageBudget(qint64 bytes) : m_budget(std::max<qint64>(bytes, 0)) {}

ImageBudget::~ImageBudget()
{
    Q_ASSERT(m_caches.empty() && m_reserved == 0);
}

ImageBudget &ImageBudget::shared()
{
    // Never destroyed: a decode may still be giving its bytes back while the process exits.
    static ImageBudget *budget = new ImageBudget;
    return *budget;
}

ImageBudget::Reservation::Reservation(Reservation &&other) noexcept
    : m_budget(std::exchange(other.m_budget, nullptr)), m_bytes(std::exchange(other.m_bytes, 0))
{
}

ImageBudget::Reservation &ImageBudget::Reservation::operator=(Reservation &&other) noexcept
{
    if (this != &other) {
        release();
        m_budget = std::exchange(other.m_budget, nullptr);
        m_bytes = std::exchange(other.m_bytes, 0);
    }
    return *this;
}

void ImageBudget::Reservation::release()
{
    ImageBudget *budget = std::exchange(m_budget, nullptr);
    if (!budget)
        return;
    {
        std::lock_guard lock(budget->m_mutex);
        budget->m_reserved -= std::exchange(m_bytes, 0);
    }
    budget->m_freed.notify_all();
}

void ImageBudget::Reservation::shrink(qint64 bytes)
{
    if (!m_budget || bytes >= m_bytes)
        return;
    {
        std::lock_guard lock(m_budget->m_mutex);
        const qint64 freed = m_bytes - std::max<qint64>(bytes, 0);
        m_budget->m_reserved -= freed;
        m_bytes -= freed;
    }
    m_budget->m_freed.notify_all();
}

ImageBudget::Reservation ImageBudget::reserve(qint64 bytes)
{
    bytes = std::max<qint64>(bytes, 0);
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (bytes > m_budget)
            return {};
        const qint64 excess = m_reserved + m_cached + bytes - m_budget;
        if (excess <= 0)
            break;
        shed(excess);
        if (m_reserved + m_cached + bytes <= m_budget)
            break;
        // What is left is held by views, or reserved by decodes in flight, each of which gives its
        // bytes back when it ends. With none in flight nothing is sure to come free: refused.
        if (m_reserved == 0)
            return {};
        m_freed.wait(lock);
    }
    m_reserved += bytes;
    notePeak();
    return Reservation(this, bytes);
}

qint64 ImageBudget::budget() const
{
    std::lock_guard lock(m_mutex);
    return m_budget;
}

void ImageBudget::setBudget(qint64 bytes)
{
    {
        std::lock_guard lock(m_mutex);
        m_budget = std::max<qint64>(bytes, 0);
        if (over())
            shed(m_reserved + m_cached - m_budget);
    }
    m_freed.notify_all();
}

qint64 ImageBudget::reservedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_reserved;
}

qint64 ImageBudget::cachedBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_cached;
}

qint64 ImageBudget::peakBytes() const
{
    std::lock_guard lock(m_mutex);
    return m_peak;
}

void ImageBudget::resetPeak()
{
    std::lock_guard lock(m_mutex);
    m_peak = m_reserved + m_cached;
}

void ImageBudget::notePeak()
{
    m_peak = std::max(m_peak, m_reserved + m_cached);
}

void ImageBudget::shed(qint64 bytes)
{
    for (ImageCache *cache : m_caches) {
        if (bytes <= 0)
            break;
        bytes -= cache->shedLocked(bytes);
    }
}

// ---- decoding

namespace {

// Qt refuses decodes above a process-wide allocation limit, lower by default than the largest
// bitmap allowed here. Each decode is bounded by its own plan below instead, so the limit is
// raised once, on the main thread, before any decode can run.
void raiseDecoderLimit()
{
    const int neededMB = int((imagedecode::maxDecoderBytes + (1 << 20) - 1) >> 20);
    if (QImageReader::allocationLimit() > 0 && QImageReader::allocationLimit() < neededMB)
        QImageReader::setAllocationLimit(neededMB);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(raiseDecoderLimit)

namespace imagedecode {

bool isWebRaster(const QByteArray &format)
{
    static const QByteArray accepted[] = {"png", "jpeg", "jpg", "gif", "webp", "bmp"};
    return std::find(std::begin(accepted), std::end(accepted), format.toLower()) != std::end(accepted);
}

namespace {

qint64 pixels(const QSize &size)
{
    return qint64(size.width()) * size.height();
}

int bytesPerPixel(QImage::Format format)
{
    const int bits = format == QImage::Format_Invalid ? 0 : int(QImage::toPixelFormat(format).bitsPerPixel());
    return bits > 0 ? std::max(1, (bits + 7) / 8) : 4;
}

// Smooth scaling works on these; anything else is converted first.
QImage::Format scalingFormat(QImage::Format format, bool alpha)
{
    if (bytesPerPixel(format) >= 8)
        return alpha ? QImage::Format_RGBA64_Premultiplied : QImage::Format_RGBX64;
    return alpha ? QImage::Format_ARGB32_Premultiplied : QImage::Format_RGB32;
}

// The bytes a conversion to a scaling format adds: none when the format already is one or
// converts in place.
qint64 conversionBytes(QImage::Format format, const QSize &size)
{
    switch (format) {
    case QImage::Format_RGB32:
    case QImage::Format_ARGB32_Premultiplied:
    case QImage::Format_ARGB32:
    case QImage::Format_RGBX64:
    case QImage::Format_RGBA64_Premultiplied:
    case QImage::Format_RGBA64:
        return 0;
    default:
        return pixels(size) * (bytesPerPixel(format) >= 8 ? 8 : 4);
    }
}

QSize fitInto(const QSize &size, const QSize &box)
{
    if (size.width() <= box.width() && size.height() <= box.height())
        return size;
    return size.scaled(box, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
}

QSize withinPixels(const QSize &size)
{
    if (pixels(size) <= maxPixels)
        return size;
    const double k = std::sqrt(double(maxPixels) / double(pixels(size)));
    return QSize(std::max(1, int(size.width() * k)), std::max(1, int(size.height() * k)));
}

bool isJpeg(const QByteArray &format)
{
    const QByteArray f = format.toLower();
    return f == "jpeg" || f == "jpg";
}

// The eighths of its size at which Qt's JPEG decoder builds a picture asked for at `want`:
// the same arithmetic as the decoder's.
int jpegEighths(const QSize &stored, const QSize &want)
{
    if (want == stored || want.isEmpty())
        return 8;
    const double f = std::min(double(stored.width()) / want.width(), double(stored.height()) / want.height());
    return std::clamp(int(std::ceil(8 / f)), 1, 8);
}

QSize jpegDecodeSize(const QSize &stored, int eighths)
{
    return {int((qint64(stored.width()) * eighths + 7) / 8), int((qint64(stored.height()) * eighths + 7) / 8)};
}

// A progressive JPEG, or one of several scans, keeps every coefficient of the whole picture
// while it decodes, whatever the output scale: the bytes those take, else 0.
qint64 jpegCoefficientBytes(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const uchar *>(bytes.constData());
    const qsizetype n = bytes.size();
    if (n < 4 || p[0] != 0xFF || p[1] != 0xD8)
        return 0;
    struct Component {
        int h = 1;
        int v = 1;
    };
    std::vector<Component> components;
    int width = 0;
    int height = 0;
    bool progressive = false;
    qsizetype i = 2;
    qsizetype firstScan = -1;
    while (i + 4 <= n && firstScan < 0) {
        if (p[i] != 0xFF)
            return 0;
        const uchar marker = p[i + 1];
        if (marker == 0xFF) { // fill byte
            ++i;
            continue;
        }
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            i += 2;
            continue;
        }
        if (marker == 0xD9)
            return 0;
        const int length = (p[i + 2] << 8) | p[i + 3];
        if (length < 2 || i + 2 + length > n)
            return 0;
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame && length >= 8) {
            const uchar *s = p + i + 4;
            progressive = marker == 0xC2 || marker == 0xC6 || marker == 0xCA || marker == 0xCE;
            height = (s[1] << 8) | s[2];
            width = (s[3] << 8) | s[4];
            components.clear();
            for (int c = 0; c < s[5] && 6 + 3 * c + 3 <= length - 2; ++c) {
                const uchar sampling = s[6 + 3 * c + 1];
                components.push_back({std::max(1, sampling >> 4), std::max(1, sampling & 0x0F)});
            }
        }
        if (marker == 0xDA)
            firstScan = i;
        i += 2 + length;
    }
    if (firstScan < 0 || components.empty() || width <= 0 || height <= 0)
        return 0;
    // Entropy-coded data never holds an unstuffed marker, so every further FF DA starts a scan.
    const bool severalScans = bytes.indexOf(QByteArrayView("\xFF\xDA", 2), firstScan + 2) >= 0;
    if (!progressive && !severalScans)
        return 0;
    int hMax = 1;
    int vMax = 1;
    for (const Component &c : components) {
        hMax = std::max(hMax, c.h);
        vMax = std::max(vMax, c.v);
    }
    qint64 total = 0;
    for (const Component &c : components) {
        const qint64 blocksWide = (qint64(width) * c.h + 8 * hMax - 1) / (8 * hMax) + c.h;
        const qint64 blocksHigh = (qint64(height) * c.v + 8 * vMax - 1) / (8 * vMax) + c.v;
        total += blocksWide * blocksHigh * 64 * 2;
    }
    return total;
}

struct Source {
    QBuffer buffer;
    std::unique_ptr<QImageReader> reader;
    bool jpeg = false;
    QSize stored; // as the bytes hold it, before any turn
    QImageIOHandler::Transformations turn;
    QImage::Format format = QImage::Format_Invalid;

    bool quarterTurn() const { return turn & QImageIOHandler::TransformationRotate90; }
};

// Reads the header only.
bool open(Source &src, const QByteArray &bytes, Accept accept)
{
    if (bytes.isEmpty())
        return false;
    src.buffer.setData(bytes);
    if (!src.buffer.open(QIODevice::ReadOnly))
        return false;
    const QByteArray format = QImageReader::imageFormat(&src.buffer);
    if (format.isEmpty() || (accept && !accept(format)) || !src.buffer.seek(0))
        return false;
    src.reader = std::make_unique<QImageReader>(&src.buffer, format);
    src.reader->setDecideFormatFromContent(false);
    // Turned after scaling, so that only the small picture is copied.
    src.reader->setAutoTransform(false);
    src.stored = src.reader->size();
    if (!src.stored.isValid() || src.stored.isEmpty())
        return false;
    src.jpeg = isJpeg(format);
    src.turn = src.reader->transformation();
    src.format = src.reader->imageFormat();
    return true;
}

struct Plan {
    QSize decode; // what the decoder builds, as stored
    QSize out;    // the result before its turn, as stored
    qint64 bytes = 0;
    int eighths = 8;       // JPEG: the decoder's scale
    bool streamed = false; // JPEG: decoded row by row straight to `out`, never built at `decode`
};

// A scaled JPEG still this many times larger than its result is not worth building whole.
constexpr qint64 streamedOver = 4;

bool decoderFits(const QSize &size, QImage::Format format)
{
    return pixels(size) <= maxPixels && pixels(size) * bytesPerPixel(format) <= maxDecoderBytes;
}

// `want` is the result as stored (not turned), never larger than the picture.
std::optional<Plan> plan(const Source &src, const QByteArray &bytes, QSize want)
{
    want = withinPixels(want);
    Plan p;
    if (src.jpeg) {
        // The decoder scales by eighths on its own: take the largest scale within bounds, and
        // ask for no more than that scale gives so that the decoder picks it.
        int eighths = jpegEighths(src.stored, want);
        while (!decoderFits(jpegDecodeSize(src.stored, eighths), src.format)) {
            if (eighths == 1)
                return std::nullopt;
            --eighths;
            const QSize box(std::max(1, int(qint64(src.stored.width()) * eighths / 8)),
                            std::max(1, int(qint64(src.stored.height()) * eighths / 8)));
            want = fitInto(want, box);
            while (jpegEighths(src.stored, want) > eighths && (want.width() > 1 || want.height() > 1))
                want = (want - QSize(1, 1)).expandedTo(QSize(1, 1));
        }
        p.eighths = jpegEighths(src.stored, want);
        p.decode = jpegDecodeSize(src.stored, p.eighths);
        p.out = want;
        if (!decoderFits(p.decode, src.format))
            return std::nullopt;
        if (pixels(p.decode) > streamedOver * pixels(p.out)) {
            // Straight to the result, a row at a time.
            p.streamed = true;
            p.bytes = pixels(p.out) * 4 + jpegscale::workingBytes(p.decode.width(), p.out)
                      + jpegCoefficientBytes(bytes);
        } else {
            p.bytes = pixels(p.decode) * bytesPerPixel(src.format) + jpegCoefficientBytes(bytes);
            // The decoder scales the rest of the way itself, converting grey first.
            if (p.decode != p.out)
                p.bytes += (src.format == QImage::Format_RGB32 ? 0 : pixels(p.decode) * 4) + pixels(p.out) * 4;
        }
    } else {
        if (!decoderFits(src.stored, src.format))
            return std::nullopt;
        p.decode = src.stored;
        p.out = want;
        p.bytes = pixels(p.decode) * bytesPerPixel(src.format);
        if (p.decode != p.out)
            p.bytes += conversionBytes(src.format, p.decode) + pixels(p.out) * (bytesPerPixel(src.format) >= 8 ? 8 : 4);
        else if (QImage::toPixelFormat(src.format).colorModel() != QPixelFormat::Indexed)
            p.bytes += conversionBytes(src.format, p.out); // a colour profile converts it to sRGB
    }
    if (src.quarterTurn())
        p.bytes += pixels(p.out) * std::max(4, bytesPerPixel(src.format));
    return p;
}

void applyTurn(QImage &image, QImageIOHandler::Transformations turn)
{
    if (turn == QImageIOHandler::TransformationNone)
        return;
    if (turn == QImageIOHandler::TransformationRotate270) {
        image = image.transformed(QTransform().rotate(270));
        return;
    }
    image = std::move(image).mirrored(turn & QImageIOHandler::TransformationMirror,
                                      turn & QImageIOHandler::TransformationFlip);
    if (turn & QImageIOHandler::TransformationRotate90)
        image = image.transformed(QTransform().rotate(90));
}

QImage decodeWithin(Source &src, const Plan &plan);

// The result keeps its share of the reservation in `keep` when given.
QImage run(Source &src, const Plan &plan, ImageBudget &budget, qint64 heldBytes = 0,
           ImageBudget::Reservation *keep = nullptr)
{
    ImageBudget::Reservation held = budget.reserve(plan.bytes + std::max<qint64>(heldBytes, 0));
    if (!held)
        return {};
    QImage image = decodeWithin(src, plan);
    if (keep && !image.isNull()) {
        held.shrink(image.sizeInBytes());
        *keep = std::move(held);
    }
    return image;
}

QImage decodeWithin(Source &src, const Plan &plan)
{
    if (plan.streamed) {
        QImage image = jpegscale::decode(src.buffer.data(), plan.eighths, plan.out);
        applyTurn(image, src.turn);
        toSRgb(image);
        return image;
    }
    if (src.jpeg && plan.out != src.stored)
        src.reader->setScaledSize(plan.out);
    QImage image = src.reader->read();
    if (image.isNull())
        return {};
    if (image.size() != plan.out) {
        // A decoder that built another size than its header declared keeps its own aspect.
        const QSize to = image.size() == plan.decode ? plan.out : fitInto(image.size(), plan.out);
        if (to != image.size()) {
            image.convertTo(scalingFormat(image.format(), image.hasAlphaChannel()));
            image = image.scaled(to, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        }
    }
    applyTurn(image, src.turn);
    toSRgb(image);
    return image;
}

// The result as stored: the box holds the picture upright.
QSize fittedOut(const Source &src, QSize box)
{
    box = box.expandedTo(QSize(1, 1));
    return fitInto(src.stored, src.quarterTurn() ? box.transposed() : box);
}

} // namespace

QImage fitted(const QByteArray &bytes, int maxSide, Accept accept, ImageBudget &budget, qint64 heldBytes,
              ImageBudget::Reservation *keep)
{
    return fitted(bytes, QSize(maxSide, maxSide), accept, budget, heldBytes, keep);
}

QImage fitted(const QByteArray &bytes, QSize box, Accept accept, ImageBudget &budget, qint64 heldBytes,
              ImageBudget::Reservation *keep)
{
    Source src;
    if (!open(src, bytes, accept))
        return {};
    const auto p = plan(src, bytes, fittedOut(src, box));
    return p ? run(src, *p, budget, heldBytes, keep) : QImage();
}

QImage sized(const QByteArray &bytes, const QSize &size, Accept accept, ImageBudget &budget)
{
    if (size.isEmpty())
        return {};
    Source src;
    if (!open(src, bytes, accept))
        return {};
    // The decoder scales the picture as stored; the turn comes after.
    const auto p = plan(src, bytes, src.quarterTurn() ? size.transposed() : size);
    return p ? run(src, *p, budget) : QImage();
}

void toSRgb(QImage &image)
{
    const QColorSpace space = image.colorSpace();
    if (image.isNull() || !space.isValid() || space == QColorSpace(QColorSpace::SRgb))
        return;
    image.convertToColorSpace(QColorSpace::SRgb);
}

qint64 fittedCost(const QByteArray &bytes, int maxSide, Accept accept)
{
    return fittedCost(bytes, QSize(maxSide, maxSide), accept);
}

qint64 fittedCost(const QByteArray &bytes, QSize box, Accept accept)
{
    Source src;
    if (!open(src, bytes, accept))
        return 0;
    const auto p = plan(src, bytes, fittedOut(src, box));
    return p ? p->bytes : 0;
}

} // namespace imagedecode
