#pragma once
// Remote images of messages: fetched once per address and size, decoded off the GUI thread
// straight to a bitmap no larger than asked for, and kept in a process-wide cache.

#include "client/apierror.h"
#include "client/sentat.h"
#include "images/imagedecode.h"

#include <QByteArray>
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <functional>
#include <list>
#include <memory>
#include <optional>

class QNetworkAccessManager;

// Decoded images by key, least recently used evicted once their bytes exceed the cache's own
// budget or, together with the decodes in flight, the image budget it counts in. Used from the
// GUI thread; only the image budget reaches in from elsewhere, to make room for a decode.
class ImageCache {
public:
    static constexpr qint64 defaultBudgetBytes = qint64(256) << 20;
    // What the cache keeps of images no view shows any more, once their views have gone.
    static constexpr qint64 defaultRetainedBytes = qint64(32) << 20;

    // `imageBudget` must outlive the cache and the decodes of every loader using it.
    explicit ImageCache(qint64 budgetBytes = defaultBudgetBytes, ImageBudget *imageBudget = &ImageBudget::shared());
    ~ImageCache();
    ImageCache(const ImageCache &) = delete;
    ImageCache &operator=(const ImageCache &) = delete;

    // The one cache every view and loader of the process shares.
    static ImageCache &shared();

    // The image under `key`, which becomes the most recently used; absent when not held.
    std::optional<QImage> object(const QString &key);
    bool contains(const QString &key) const;
    // Stores or replaces. An image larger than the budget, or than what the decodes in flight
    // leave of the image budget, is not kept. `charge`, a reservation of the image budget that
    // counted the image while it was decoded, becomes its cached bytes (it is given back when
    // the image is not kept).
    void insert(const QString &key, const QImage &image, ImageBudget::Reservation charge = {});
    void remove(const QString &key);
    void clear();

    // Kept by a view for as long as it shows the image under a key (GUI thread only). A held image
    // is never given up to make room: that would free nothing while the view keeps its copy, and
    // leave the copy outside the budget. A moment after the last hold of an image goes, the cache
    // keeps at most retainedBytes() of images no view holds, and the freed memory goes back to the
    // system. A hold outliving its cache does nothing.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold &&other) noexcept;
        Hold &operator=(Hold &&other) noexcept;
        Hold(const Hold &) = delete;
        Hold &operator=(const Hold &) = delete;
        ~Hold() { release(); }
        explicit operator bool() const { return !m_alive.expired(); }
        void release();

    private:
        friend class ImageCache;
        std::weak_ptr<void> m_alive;
        ImageCache *m_cache = nullptr;
        QString m_key;
    };
    Hold hold(const QString &key);
    bool isHeld(const QString &key) const;

    qint64 budget() const;
    void setBudget(qint64 bytes);
    qint64 retainedBytes() const;
    void setRetainedBytes(qint64 bytes);
    // Gives up least recently used images no view holds until those left take at most
    // retainedBytes(), then hands freed memory back to the system (after a short while, once for
    // many calls in a row; at once without an event loop).
    void settleSoon();
    void settle();
    qint64 totalBytes() const;
    qsizetype count() const;
    ImageBudget &imageBudget() const { return *m_imageBudget; }

private:
    friend class ImageBudget;
    struct Entry {
        QString key;
        QImage image;
        qint64 cost = 0;
    };
    void unhold(const QString &key);
    // All below with the image budget's lock held.
    void removeLocked(const QString &key);
    // Gives up the least recently used image no view holds; false when every image is held.
    bool popLeastRecent();
    void evictToBudget();
    // Gives up least recently used images until `bytes` are free or none is left; the bytes freed.
    qint64 shedLocked(qint64 bytes);

    ImageBudget *m_imageBudget;
    std::list<Entry> m_entries; // most recently used first
    QHash<QString, std::list<Entry>::iterator> m_index;
    QHash<QString, int> m_holds;
    qint64 m_budget;
    qint64 m_retained = defaultRetainedBytes;
    qint64 m_total = 0;
    bool m_settleDue = false;
    std::shared_ptr<int> m_alive = std::make_shared<int>(0);
};

// The error the image intake reports when an image cannot be attached.
struct UploadFailure {
    QString message;
    QString description() const { return message; }
    friend bool operator==(const UploadFailure &, const UploadFailure &) = default;
};

// How one fetch is bounded: the most bytes taken, the transfer timeout and, when not negative,
// the most redirects followed (else Qt's default). A caller that shows images of its own size
// (markdown) passes its own; decoding is the same for all.
struct ImageFetch {
    qint64 maxBytes = qint64(32) << 20;
    int timeoutMs = 60'000;
    int maxRedirects = -1;
};

class ImageLoader : public QObject {
    Q_OBJECT
public:
    // Bounds on what a remote server can make the client hold.
    static constexpr qint64 maxReplyBytes = ImageFetch{}.maxBytes;
    static constexpr qint64 maxPixels = imagedecode::maxPixels;
    static constexpr int timeoutMs = ImageFetch{}.timeoutMs;

    // `signOut` runs when the service origin answers 401 (a 401 from elsewhere signs no one out),
    // given when the request went out. `cache` must outlive the loader; by default the
    // process-wide one.
    ImageLoader(QNetworkAccessManager *network, std::function<void(SentAt)> signOut,
                ImageCache *cache = &ImageCache::shared(), QObject *parent = nullptr);

    // The image at `url`, its longer side at most `maxSide` pixels (finite and positive), from the
    // cache when held, else fetched within `fetch` and decoded. Only addresses mayFetch allows
    // are fetched, at every hop of a redirect. At most maxLoadsInFlight loads fetch or decode at
    // once, the rest wait their turn; `wanted`, when given, is asked as a load's turn comes and
    // again before it decodes, and a load no longer wanted ends there, cancelled.
    // Fails with APIError "Couldn't load the image" (the HTTP status, or 0) or "Not an image" (0),
    // or with the transport error of the fetch. Failures are not cached.
    QCoro::Task<Result<QImage>> image(QUrl url, double maxSide, ImageFetch fetch = {},
                                      std::function<bool()> wanted = {});
    // The same within `box` pixels, upright (never enlarged, aspect kept), for a view that shows
    // pictures at most so wide and so high. An empty box fails as a side that is not positive does.
    QCoro::Task<Result<QImage>> image(QUrl url, QSize box, ImageFetch fetch = {}, std::function<bool()> wanted = {});

    static constexpr int maxLoadsInFlight = 4;
    // Loads fetching or decoding now, and loads waiting for their turn.
    int loadsInFlight() const;
    int loadsWaiting() const;

    // https from any host; plain http only from the service origin and loopback hosts.
    static bool mayFetch(const QUrl &url);

    // The address as an absolute URL, "#", and the whole part of the side.
    static QString cacheKey(const QUrl &url, double maxSide);
    // A square box keys as its side; any other as "<width>x<height>" after the "#".
    static QString cacheKey(const QUrl &url, QSize box);

    // The first image of `bytes`, upright, no larger than `maxSide` on its longer side nor than
    // maxPixels in all (never enlarged, aspect kept): a large picture is decoded scaled, within
    // `budget`. A null image when the bytes are not an image of a supported kind or no bounded
    // decode of it exists. Any thread; it may wait for room in the budget.
    // `heldBytes` more are counted in the budget while the decode runs (the bytes themselves,
    // held until it ends).
    // `keep`: see imagedecode::fitted.
    static QImage downsample(const QByteArray &bytes, double maxSide, ImageBudget &budget = ImageBudget::shared(),
                             qint64 heldBytes = 0, ImageBudget::Reservation *keep = nullptr);

    ImageCache *cache() const { return m_cache; }

    static QString loadFailedText() { return QStringLiteral("Couldn't load the image"); }
    static QString notAnImageText() { return QStringLiteral("Not an image"); }

private:
    class Turns;
    QCoro::Task<Result<QImage>> load(QUrl url, QSize box, QString key, ImageFetch fetch, std::function<bool()> wanted);

    QPointer<QNetworkAccessManager> m_network;
    std::function<void(SentAt)> m_signOut;
    ImageCache *m_cache;
    std::shared_ptr<Turns> m_turns;
};
