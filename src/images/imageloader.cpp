#include "images/imageloader.h"

#include "client/origin.h"

#include <QCoreApplication>
#include <QFuture>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPromise>
#include <QScopeGuard>
#include <QThreadPool>
#include <QTimer>

#include <QCoroFuture>
#include <QCoroNetworkReply>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <cmath>
#include <deque>
#include <memory>

// ---- cache

namespace {

// Freed picture memory goes back to the system; else the allocator keeps the larger part of it,
// spread over the decoder threads' arenas, for as long as the process runs. Callers debounce.
void giveMemoryBack()
{
#ifdef __GLIBC__
    malloc_trim(0);
#endif
}

} // namespace

ImageCache::ImageCache(qint64 budgetBytes, ImageBudget *imageBudget)
    : m_imageBudget(imageBudget), m_budget(std::max<qint64>(budgetBytes, 0))
{
    Q_ASSERT(m_imageBudget);
    std::lock_guard lock(m_imageBudget->m_mutex);
    m_imageBudget->m_caches.push_back(this);
}

ImageCache::~ImageCache()
{
    {
        std::lock_guard lock(m_imageBudget->m_mutex);
        auto &caches = m_imageBudget->m_caches;
        caches.erase(std::remove(caches.begin(), caches.end(), this), caches.end());
        m_imageBudget->m_cached -= m_total;
    }
    m_imageBudget->m_freed.notify_all();
}

ImageCache &ImageCache::shared()
{
    static ImageCache cache;
    return cache;
}

std::optional<QImage> ImageCache::object(const QString &key)
{
    std::lock_guard lock(m_imageBudget->m_mutex);
    const auto found = m_index.constFind(key);
    if (found == m_index.constEnd())
        return std::nullopt;
    m_entries.splice(m_entries.begin(), m_entries, found.value());
    return m_entries.front().image;
}

bool ImageCache::contains(const QString &key) const
{
    std::lock_guard lock(m_imageBudget->m_mutex);
    return m_index.contains(key);
}

void ImageCache::insert(const QString &key, const QImage &image, ImageBudget::Reservation charge)
{
    std::unique_lock lock(m_imageBudget->m_mutex);
    // The decode's share passes to the cache at once: no other decode can take the room between.
    if (charge.m_budget == m_imageBudget) {
        m_imageBudget->m_reserved -= std::exchange(charge.m_bytes, 0);
        charge.m_budget = nullptr;
    }
    removeLocked(key);
    const qint64 cost = image.sizeInBytes();
    // What cannot fit even with every other image gone evicts nothing.
    if (!image.isNull() && cost <= m_budget && m_imageBudget->m_reserved + cost <= m_imageBudget->m_budget) {
        m_entries.push_front({key, image, cost});
        m_index.insert(key, m_entries.begin());
        m_total += cost;
        m_imageBudget->m_cached += cost;
        evictToBudget();
        m_imageBudget->notePeak();
    }
    lock.unlock();
    m_imageBudget->m_freed.notify_all();
}

void ImageCache::remove(const QString &key)
{
    {
        std::lock_guard lock(m_imageBudget->m_mutex);
        removeLocked(key);
    }
    m_imageBudget->m_freed.notify_all();
}

void ImageCache::clear()
{
    {
        std::lock_guard lock(m_imageBudget->m_mutex);
        m_imageBudget->m_cached -= m_total;
        m_entries.clear();
        m_index.clear();
        m_total = 0;
    }
    m_imageBudget->m_freed.notify_all();
}

qint64 ImageCache::budget() const
{
    std::lock_guard lock(m_imageBudget->m_mutex);
    return m_budget;
}

void ImageCache::setBudget(qint64 bytes)
{
    {
        std::lock_guard lock(m_imageBudget->m_mutex);
        m_budget = std::max<qint64>(bytes, 0);
        evictToBudget();
    }
    m_imageBudget->m_freed.notify_all();
}

qint64 ImageCache::totalBytes() const
{
    std::lock_guard lock(m_imageBudget->m_mutex);
    return m_total;
}

qsizetype ImageCache::count() const
{
    std::lock_guard lock(m_imageBudget->m_mutex);
    return m_index.size();
}

void ImageCache::removeLocked(const QString &key)
{
    const auto found = m_index.find(key);
    if (found == m_index.end())
        return;
    m_total -= found.value()->cost;
    m_imageBudget->m_cached -= found.value()->cost;
    m_entries.erase(found.value());
    m_index.erase(found);
}

bool ImageCache::popLeastRecent()
{
    for (auto it = m_entries.end(); it != m_entries.begin();) {
        --it;
        if (m_holds.contains(it->key))
            continue;
        m_total -= it->cost;
        m_imageBudget->m_cached -= it->cost;
        m_index.remove(it->key);
        m_entries.erase(it);
        return true;
    }
    return false;
}

void ImageCache::evictToBudget()
{
    while ((m_total > m_budget || m_imageBudget->over()) && popLeastRecent()) {
    }
}

qint64 ImageCache::shedLocked(qint64 bytes)
{
    const qint64 before = m_total;
    while (before - m_total < bytes && popLeastRecent()) {
    }
    return before - m_total;
}

// ---- holds

ImageCache::Hold::Hold(Hold &&other) noexcept
    : m_alive(std::move(other.m_alive)), m_cache(std::exchange(other.m_cache, nullptr)), m_key(std::move(other.m_key))
{
    other.m_alive.reset();
}

ImageCache::Hold &ImageCache::Hold::operator=(Hold &&other) noexcept
{
    if (this != &other) {
        release();
        m_alive = std::move(other.m_alive);
        other.m_alive.reset();
        m_cache = std::exchange(other.m_cache, nullptr);
        m_key = std::move(other.m_key);
    }
    return *this;
}

void ImageCache::Hold::release()
{
    ImageCache *cache = std::exchange(m_cache, nullptr);
    const bool alive = !m_alive.expired();
    m_alive.reset();
    if (cache && alive)
        cache->unhold(m_key);
}

ImageCache::Hold ImageCache::hold(const QString &key)
{
    {
        std::lock_guard lock(m_imageBudget->m_mutex);
        ++m_holds[key];
    }
    Hold h;
    h.m_alive = m_alive;
    h.m_cache = this;
    h.m_key = key;
    return h;
}

bool ImageCache::isHeld(const QString &key) const
{
    std::lock_guard lock(m_imageBudget->m_mutex);
    return m_holds.contains(key);
}

void ImageCache::unhold(const QString &key)
{
    bool last = false;
    {
        std::lock_guard lock(m_imageBudget->m_mutex);
        const auto found = m_holds.find(key);
        if (found == m_holds.end())
            return;
        last = --found.value() <= 0;
        if (last)
            m_holds.erase(found);
    }
    if (last) {
        // Room a decode waits for may have come free.
        m_imageBudget->m_freed.notify_all();
        settleSoon();
    }
}

qint64 ImageCache::retainedBytes() const
{
    std::lock_guard lock(m_imageBudget->m_mutex);
    return m_retained;
}

void ImageCache::setRetainedBytes(qint64 bytes)
{
    std::lock_guard lock(m_imageBudget->m_mutex);
    m_retained = std::max<qint64>(bytes, 0);
}

void ImageCache::settleSoon()
{
    // A moment later, once: views that close together, or loads that end one by one, settle once.
    if (m_settleDue)
        return;
    if (!QCoreApplication::instance()) {
        settle();
        return;
    }
    m_settleDue = true;
    QTimer::singleShot(1000, QCoreApplication::instance(), [this, alive = std::weak_ptr<int>(m_alive)] {
        if (alive.expired())
            return;
        m_settleDue = false;
        settle();
    });
}

void ImageCache::settle()
{
    {
        std::lock_guard lock(m_imageBudget->m_mutex);
        qint64 unheld = 0;
        for (const Entry &e : m_entries)
            unheld += m_holds.contains(e.key) ? 0 : e.cost;
        while (unheld > m_retained) {
            const qint64 before = m_total;
            if (!popLeastRecent())
                break;
            unheld -= before - m_total;
        }
    }
    m_imageBudget->m_freed.notify_all();
    giveMemoryBack();
}

// ---- decoding

namespace {

// The whole pixel side of a finite positive maximum, at least one pixel.
int pixelSide(double maxSide)
{
    return int(std::clamp(std::floor(maxSide), 1.0, double(1 << 20)));
}

APIError failure(qint64 status, const QString &message)
{
    return APIError{status, message, std::nullopt, false};
}

// Raster kinds only: a vector or document format would let a page served as an image reach a
// parser that has nothing to do with pictures.
QImage fittedRaster(const QByteArray &bytes, QSize box, ImageBudget &budget, qint64 heldBytes,
                    ImageBudget::Reservation *keep)
{
    if (bytes.isEmpty() || box.isEmpty())
        return {};
    return imagedecode::fitted(bytes, box, imagedecode::isWebRaster, budget, heldBytes, keep);
}

} // namespace

QImage ImageLoader::downsample(const QByteArray &bytes, double maxSide, ImageBudget &budget, qint64 heldBytes,
                               ImageBudget::Reservation *keep)
{
    if (!std::isfinite(maxSide) || maxSide <= 0)
        return {};
    const int side = pixelSide(maxSide);
    return fittedRaster(bytes, QSize(side, side), budget, heldBytes, keep);
}

// ---- turns

// Loads take turns: a few fetch and decode at once, the rest wait on the GUI thread, holding
// nothing. So however many pictures a message shows, only a few replies' bytes are held and only
// a few decoder threads wait for room in the image budget.
class ImageLoader::Turns {
public:
    explicit Turns(ImageCache *cache) : m_cache(cache) {}

    // Resolves once the caller's turn has come; the caller then owes one end().
    QFuture<void> begin()
    {
        if (m_running < maxLoadsInFlight) {
            ++m_running;
            return QtFuture::makeReadyFuture();
        }
        auto waiting = std::make_shared<QPromise<void>>();
        waiting->start();
        m_waiting.push_back(waiting);
        return waiting->future();
    }

    void end()
    {
        if (m_waiting.empty()) {
            if (--m_running == 0)
                settle();
            return;
        }
        // The turn passes on directly: the count of those running stays.
        const auto next = m_waiting.front();
        m_waiting.pop_front();
        next->finish();
    }

    int running() const { return m_running; }
    int waiting() const { return int(m_waiting.size()); }

    // Decodes run here, never on the global pool: one thread per turn, so a decode waiting for
    // room in the budget never keeps other work from running.
    static QThreadPool &pool()
    {
        static QThreadPool *decoders = [] {
            auto *p = new QThreadPool; // lives as long as the process: a decode may outlast every loader
            p->setMaxThreadCount(maxLoadsInFlight);
            return p;
        }();
        return *decoders;
    }

private:
    // Once every load has ended, what their replies and decodes freed goes back to the system.
    void settle()
    {
        if (m_cache)
            m_cache->settleSoon();
        else
            giveMemoryBack();
    }

    ImageCache *m_cache = nullptr;
    int m_running = 0;
    std::deque<std::shared_ptr<QPromise<void>>> m_waiting;
};

int ImageLoader::loadsInFlight() const
{
    return m_turns->running();
}

int ImageLoader::loadsWaiting() const
{
    return m_turns->waiting();
}

// ---- loading

ImageLoader::ImageLoader(QNetworkAccessManager *network, std::function<void(SentAt)> signOut, ImageCache *cache,
                         QObject *parent)
    : QObject(parent), m_network(network), m_signOut(std::move(signOut)), m_cache(cache),
      m_turns(std::make_shared<Turns>(cache))
{
}

bool ImageLoader::mayFetch(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("https"))
        return true;
    // Plain http could be read or changed on the way: only from the service itself (whose
    // origin is https unless it runs on this machine) and from this machine.
    return scheme == QLatin1String("http") && (isServiceUrl(url) || isLoopbackHost(url.host()));
}

QString ImageLoader::cacheKey(const QUrl &url, double maxSide)
{
    const double whole = std::isfinite(maxSide) ? std::trunc(std::clamp(maxSide, -1e15, 1e15)) : 0.0;
    return url.toString(QUrl::FullyEncoded) + u'#' + QString::number(qint64(whole));
}

QString ImageLoader::cacheKey(const QUrl &url, QSize box)
{
    if (box.width() == box.height())
        return cacheKey(url, double(box.width()));
    return url.toString(QUrl::FullyEncoded) + u'#' + QString::number(box.width()) + u'x'
           + QString::number(box.height());
}

QCoro::Task<Result<QImage>> ImageLoader::image(QUrl url, double maxSide, ImageFetch fetch, std::function<bool()> wanted)
{
    const bool valid = std::isfinite(maxSide) && maxSide > 0;
    const int side = valid ? pixelSide(maxSide) : 0;
    QString key = valid ? cacheKey(url, maxSide) : QString();
    return load(std::move(url), QSize(side, side), std::move(key), fetch, std::move(wanted));
}

QCoro::Task<Result<QImage>> ImageLoader::image(QUrl url, QSize box, ImageFetch fetch, std::function<bool()> wanted)
{
    QString key = box.isEmpty() ? QString() : cacheKey(url, box);
    return load(std::move(url), box, std::move(key), fetch, std::move(wanted));
}

QCoro::Task<Result<QImage>> ImageLoader::load(QUrl url, QSize box, QString key, ImageFetch fetch,
                                              std::function<bool()> wanted)
{
    if (box.isEmpty())
        co_return failure(0, loadFailedText());
    if (m_cache) {
        if (auto cached = m_cache->object(key))
            co_return *cached;
    }

    if (!mayFetch(url))
        co_return failure(0, loadFailedText());
    if (!m_network)
        co_return Error::transport(QNetworkReply::OperationCanceledError, QStringLiteral("cancelled"));
    const auto cancelled = [] {
        return Error::transport(QNetworkReply::OperationCanceledError, QStringLiteral("cancelled"));
    };

    QPointer<ImageLoader> self(this);
    const std::shared_ptr<Turns> turns = m_turns;
    co_await turns->begin();
    const auto endTurn = qScopeGuard([turns] { turns->end(); });
    if (!self || !m_network || (wanted && !wanted()))
        co_return cancelled();
    // Another load of the same picture may have finished while this one waited.
    if (m_cache) {
        if (auto cached = m_cache->object(key))
            co_return *cached;
    }

    QNetworkRequest request(url);
    request.setTransferTimeout(fetch.timeoutMs);
    if (fetch.maxRedirects >= 0)
        request.setMaximumRedirectsAllowed(fetch.maxRedirects);
    // Every hop of a redirect meets the same rule as the first address.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    const SentAt sentAt = SentAt::clock::now();
    QPointer<QNetworkReply> reply = m_network->get(request);
    const auto release = qScopeGuard([reply] {
        if (reply)
            reply->deleteLater();
    });
    QObject::connect(reply.get(), &QNetworkReply::redirected, reply.get(),
                     [r = reply.get(), from = url](const QUrl &to) mutable {
        // Never from https down to plain http, whatever the host.
        const bool downgrade = from.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0
                               && to.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0;
        if (!mayFetch(to) || downgrade) {
            r->abort();
            return;
        }
        from = to;
        emit r->redirectAllowed();
    });
    auto tooLarge = std::make_shared<bool>(false);
    QObject::connect(reply.get(), &QNetworkReply::downloadProgress, reply.get(),
                     [r = reply.get(), tooLarge, maxBytes = fetch.maxBytes](qint64 received, qint64 total) {
        if ((received > maxBytes || total > maxBytes) && !*tooLarge) {
            *tooLarge = true;
            r->abort();
        }
    });
    co_await reply.get();
    if (!reply || !self)
        co_return Error::transport(QNetworkReply::OperationCanceledError, QStringLiteral("cancelled"));

    const QVariant statusAttr = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (statusAttr.isValid() && statusAttr.toInt() != 200) {
        const int status = statusAttr.toInt();
        // Only the service can end the session: another host's 401 is its own business. After a
        // redirect the answer comes from where the reply ended up.
        if (status == 401 && isServiceUrl(reply->url()) && m_signOut)
            m_signOut(sentAt);
        co_return failure(status, loadFailedText());
    }
    if (*tooLarge)
        co_return failure(0, loadFailedText());
    if (!statusAttr.isValid() || reply->error() != QNetworkReply::NoError) {
        const auto code = reply->error() == QNetworkReply::NoError ? QNetworkReply::UnknownNetworkError
                                                                   : reply->error();
        co_return Error::transport(code, reply->errorString());
    }
    QByteArray bytes = reply->readAll();
    reply->deleteLater();
    if (wanted && !wanted())
        co_return cancelled();

    // Decoding runs on a decoder thread and finishes even when the caller goes away. The bytes
    // count in the budget with the decode, and go with it.
    auto promise = std::make_shared<QPromise<QImage>>();
    QFuture<QImage> decoded = promise->future();
    promise->start();
    ImageBudget *budget = m_cache ? &m_cache->imageBudget() : &ImageBudget::shared();
    // The result stays counted in the budget until the cache takes it over.
    auto kept = std::make_shared<ImageBudget::Reservation>();
    Turns::pool().start([promise, bytes = std::move(bytes), box, budget, kept]() mutable {
        const qint64 held = bytes.size();
        QImage image = fittedRaster(bytes, box, *budget, held, kept.get());
        bytes = QByteArray();
        promise->addResult(std::move(image));
        promise->finish();
    });
    const QImage image = co_await decoded;
    if (!self)
        co_return cancelled();
    if (image.isNull())
        co_return failure(0, notAnImageText());
    if (m_cache) {
        // Held for the caller until it takes its own hold, so that no decode gives it up first.
        auto hold = std::make_shared<ImageCache::Hold>(m_cache->hold(key));
        m_cache->insert(key, image, std::move(*kept));
        QTimer::singleShot(0, this, [hold] {});
    }
    co_return image;
}
