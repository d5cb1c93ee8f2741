#pragma once
// Decoding image bytes that come from outside. Each decode is planned from what the header
// declares before any pixel is read: a large picture is decoded scaled down where its format
// allows it, and refused where even that would build too large a bitmap. All decodes in flight
// and the caches of decoded images share one memory budget.

#include <QByteArray>
#include <QImage>
#include <QSize>

#include <condition_variable>
#include <mutex>
#include <vector>

class ImageCache;

// The bytes of decoded images the process holds at once: the estimates of the decodes in
// flight (each reserves its own before it starts) and the images the attached caches keep.
// Thread-safe.
class ImageBudget {
public:
    static constexpr qint64 defaultBytes = qint64(256) << 20;

    explicit ImageBudget(qint64 bytes = defaultBytes);
    ~ImageBudget();
    ImageBudget(const ImageBudget &) = delete;
    ImageBudget &operator=(const ImageBudget &) = delete;

    // The budget every decode and cache of the process shares unless told otherwise.
    static ImageBudget &shared();

    // Held while a decode runs; gives its bytes back when it goes.
    class Reservation {
    public:
        Reservation() = default;
        Reservation(Reservation &&other) noexcept;
        Reservation &operator=(Reservation &&other) noexcept;
        Reservation(const Reservation &) = delete;
        Reservation &operator=(const Reservation &) = delete;
        ~Reservation() { release(); }

        explicit operator bool() const { return m_budget != nullptr; }
        qint64 bytes() const { return m_bytes; }
        void release();
        // Gives back all but `bytes` of it.
        void shrink(qint64 bytes);

    private:
        friend class ImageBudget;
        friend class ImageCache;
        Reservation(ImageBudget *budget, qint64 bytes) : m_budget(budget), m_bytes(bytes) {}
        ImageBudget *m_budget = nullptr;
        qint64 m_bytes = 0;
    };

    // Takes `bytes` for one decode. When they do not fit beside the decodes in flight and the
    // cached images, the caches give up their least recently used images no view holds first;
    // then the call blocks until decodes in flight finish. More than the whole budget, or more
    // than is left with no decode in flight (the rest is held by views), is refused (an empty
    // reservation). Never call it while holding a reservation, nor from the GUI thread.
    Reservation reserve(qint64 bytes);

    qint64 budget() const;
    // A smaller budget makes the caches give up images at once; decodes in flight keep theirs.
    void setBudget(qint64 bytes);
    qint64 reservedBytes() const;
    qint64 cachedBytes() const;
    // The most that decodes and caches have held together since the last reset.
    qint64 peakBytes() const;
    void resetPeak();

private:
    friend class ImageCache;
    // All below with m_mutex held.
    void notePeak();
    // Asks the caches to give up at least `bytes`, least recently used first.
    void shed(qint64 bytes);
    bool over() const { return m_reserved + m_cached > m_budget; }

    mutable std::mutex m_mutex;
    std::condition_variable m_freed;
    qint64 m_budget;
    qint64 m_reserved = 0;
    qint64 m_cached = 0;
    qint64 m_peak = 0;
    std::vector<ImageCache *> m_caches;
};

namespace imagedecode {

// The decoder's own bitmap of one image holds at most this many pixels, and at most four bytes
// for each. A larger picture is decoded scaled down where its format can (JPEG), else refused.
inline constexpr qint64 maxPixels = 40'000'000;
inline constexpr qint64 maxDecoderBytes = maxPixels * 4;

// Which decoder formats a caller takes ("png", "jpeg", ...); null takes whatever Qt recognises
// from the content.
using Accept = bool (*)(const QByteArray &format);

// The raster kinds a web page serves as pictures: png, jpeg, gif, webp, bmp.
bool isWebRaster(const QByteArray &format);

// The first image of `bytes`, upright, in sRGB, no larger than `maxSide` on its longer side nor
// than maxPixels in all (never enlarged, aspect kept). Null when the bytes are not an image of an
// accepted format, when no bounded decode of it exists, or when it cannot be decoded.
// Any thread; it may wait for room in `budget`, so keep it off the GUI thread.
// `heldBytes` more are reserved with the decode's own (what the caller holds while it runs).
// `keep`, when given, receives the part of the decode's reservation the result takes, so that the
// result stays counted until a cache takes it over (ImageCache::insert).
QImage fitted(const QByteArray &bytes, int maxSide, Accept accept, ImageBudget &budget = ImageBudget::shared(),
              qint64 heldBytes = 0, ImageBudget::Reservation *keep = nullptr);
// The same within `box`, upright: no wider than its width nor taller than its height.
QImage fitted(const QByteArray &bytes, QSize box, Accept accept, ImageBudget &budget = ImageBudget::shared(),
              qint64 heldBytes = 0, ImageBudget::Reservation *keep = nullptr);

// The same, at exactly `size` (upright, at most maxPixels).
QImage sized(const QByteArray &bytes, const QSize &size, Accept accept, ImageBudget &budget = ImageBudget::shared());

// Pixels in the colour space the screen and every encoder here assume, sRGB: an image tagged
// with another (a phone photo's Display P3) is converted, so that it does not come out washed
// out; an untagged one or one whose space cannot be converted is left alone.
void toSRgb(QImage &image);

// What `fitted` reserves for these bytes and side; 0 when it would refuse them.
qint64 fittedCost(const QByteArray &bytes, int maxSide, Accept accept);
qint64 fittedCost(const QByteArray &bytes, QSize box, Accept accept);

} // namespace imagedecode
