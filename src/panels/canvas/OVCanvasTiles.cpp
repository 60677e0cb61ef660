// The tile grid, cache and worker pool of the canvases.
// The thread library's header comes before Qt's (Qt's "emit" keyword breaks it).
#include <tbb/task_arena.h>

#include "panels/canvas/OVCanvasTiles.h"

#include <QMetaObject>
#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "engine/OVImage.h"
#include "panels/canvas/OVCanvasGeometry.h"
#include "panels/canvas/OVImageConversion.h"

namespace ov {

using Clock = std::chrono::steady_clock;

// Splits an image into tiles per level of detail, has worker threads draw them and keeps the
// results in a bounded cache. A canvas hands its wishes to setWanted, which queues them; a worker
// takes the most urgent, renders it through a requester and puts the result in the inbox, and
// deliverInbox moves it into the cache on the loader's thread and emits tileReady. The cache,
// failure and source maps have no lock and belong to that thread; what the workers touch sits in
// Shared under its mutex.
int OVTileLevelForScale(double d, int levelsOfDetail, int bias) {
    const int maxLevel = std::max(0, levelsOfDetail - bias - 1);
    if (!(d > 0) || !std::isfinite(d) || d >= 1.0) return 0;
    // For d = 0.3, -log2(d) is about 1.74, so level 1 (resolution 0.5) is chosen. The small addend
    // lets a scale a hair above a power of two, such as 0.25, still count as that power.
    const int k = int(std::floor(-std::log2(d) + 1e-9));
    return std::clamp(k, 0, maxLevel);
}

OVRect OVTileImageRect(int level, int tx, int ty, OVSize imageSize) {
    const double T = std::ldexp(double(kOVCanvasTileSize), level);
    const double x = tx * T, y = ty * T;
    // At level 2 a tile spans 1024 pixels, so column 2 of an image 2500 wide starts at 2048 and is
    // 452 wide. A column past the edge gets width 0, not a negative one.
    return OVRect(x, y, std::max(0.0, std::min(T, imageSize.width - x)),
                  std::max(0.0, std::min(T, imageSize.height - y)));
}

OVSize OVTilePixelSize(int level, const OVRect& r) {
    const double f = std::ldexp(1.0, -level);
    // Rounded up so that a partial pixel at the edge is kept: 452 image pixels at level 2 make
    // 113, and 450 also make 113.
    return OVSize{std::max(1.0, std::ceil(r.width() * f)), std::max(1.0, std::ceil(r.height() * f))};
}

OVTileRange OVTileRangeForRect(int level, const OVRect& r, OVSize imageSize) {
    OVTileRange range;
    const OVRect clipped = OVRectIntersection(r, OVRect(0, 0, imageSize.width, imageSize.height));
    if (clipped.isEmpty()) return range;
    const double T = std::ldexp(double(kOVCanvasTileSize), level);
    range.tx0 = int(std::floor(clipped.minX() / T));
    range.ty0 = int(std::floor(clipped.minY() / T));
    // The end is exclusive: a rectangle ending exactly at 1024 on level 2 gives 1, so the tile it
    // merely touches is left out.
    range.tx1 = int(std::ceil(clipped.maxX() / T));
    range.ty1 = int(std::ceil(clipped.maxY() / T));
    return range;
}

std::shared_ptr<OVImage> OVTileRequester::render(const OVRect& rect, OVSize size) {
    // A shared lock lets several workers draw for one canvas at once, while detach needs the lock
    // alone. The callback runs under it and so must not call detach on its own requester.
    std::shared_lock<std::shared_mutex> lock(mutex_);
    return fn_ ? fn_(rect, size) : nullptr;
}

void OVTileRequester::detach() {
    std::unique_lock<std::shared_mutex> lock(mutex_);
    fn_ = nullptr;
}

// ---------------------------------------------------------------------------------------------------------------
// Loader

struct OVTileLoader::Pending {
    OVRect rect;
    OVSize size;
    int priority = 0;
    uint64_t seq = 0;
    Clock::time_point requested;
    // Keyed by canvas, which serves as an identity only. The weak pointers mean that a queued tile
    // does not keep a requester alive.
    std::map<const void*, std::weak_ptr<OVTileRequester>> wanters;
};

struct OVTileLoader::Finished {
    OVTileKey key;
    QImage image;  // null when the delegate answered nothing
};

struct OVTileLoader::Shared {
    std::mutex mutex;
    std::vector<Finished> inbox;
    std::condition_variable wake;
    std::map<OVTileKey, Pending> pending;
    // A key stays here from the moment a worker takes it until deliverInbox has collected the
    // result, so setWanted does not queue it a second time in between.
    std::set<OVTileKey> inFlight;
    uint64_t seq = 0;
    std::function<void(const Timing&)> observer;
};

OVTileLoader& OVTileLoader::shared() {
    // Never destroyed: its workers wait on it for the life of the process.
    static OVTileLoader* loader = new OVTileLoader();
    return *loader;
}

OVTileLoader::OVTileLoader() : shared_(std::make_shared<Shared>()) {
    // hardware_concurrency may answer 0 when the count is unknown. Half the cores are used, held
    // between 2 and 6: 8 cores give 4 workers, 16 give 6.
    const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
    // Several tiles at a time, leaving cores to the image-processing queue's render.
    workerCount_ = int(std::clamp(cores / 2, 2u, 6u));
    // The threads are never joined and hold a bare this, which works only because the loader is
    // never destroyed. shared_ is already set when they start.
    for (int i = 0; i < workerCount_; ++i) std::thread([this] { workerLoop(); }).detach();
}

uint64_t OVTileLoader::acquireSource(std::shared_ptr<const void> object) {
    for (auto& [id, info] : sources_)
        if (info.object == object) {
            ++info.users;
            return id;
        }
    // Ids only count up and are not reused, so a tile finishing late for a released source cannot
    // land in a newer one.
    const uint64_t id = nextSource_++;
    sources_[id] = SourceInfo{std::move(object), 1};
    return id;
}

void OVTileLoader::releaseSource(uint64_t source) {
    auto it = sources_.find(source);
    if (it == sources_.end() || --it->second.users > 0) return;
    sources_.erase(it);
    // Keys order by source first, so these two bounds enclose every tile of the source in the
    // sorted maps.
    const OVTileKey lo{source, INT32_MIN, INT32_MIN, INT32_MIN}, hi{source, INT32_MAX, INT32_MAX, INT32_MAX};
    for (auto t = tiles_.lower_bound(lo); t != tiles_.end() && !(hi < t->first);) {
        cacheBytes_ -= size_t(t->second.image.sizeInBytes());
        t = tiles_.erase(t);
    }
    failed_.erase(failed_.lower_bound(lo), failed_.upper_bound(hi));
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->pending.erase(shared_->pending.lower_bound(lo), shared_->pending.upper_bound(hi));
}

const QImage* OVTileLoader::tile(const OVTileKey& key) {
    auto it = tiles_.find(key);
    if (it == tiles_.end()) return nullptr;
    // The returned pointer leads into the cache entry, so it is good only until that tile is
    // evicted, replaced or released with its source.
    it->second.lastUse = ++useClock_;
    return &it->second.image;
}

bool OVTileLoader::hasFailed(const OVTileKey& key) const { return failed_.count(key) != 0; }

void OVTileLoader::retryFailed(uint64_t source) {
    const OVTileKey lo{source, INT32_MIN, INT32_MIN, INT32_MIN}, hi{source, INT32_MAX, INT32_MAX, INT32_MAX};
    // Only the failure marks go; the tiles are queued again when a canvas next asks for them
    // through setWanted.
    failed_.erase(failed_.lower_bound(lo), failed_.upper_bound(hi));
}

void OVTileLoader::setWanted(const void* canvas, const std::shared_ptr<OVTileRequester>& requester,
                             const std::vector<Request>& requests) {
    const Clock::time_point now = Clock::now();
    bool added = false;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        // The canvas's old wishes are withdrawn first. A tile wanted by it alone leaves the queue,
        // and if requested again below it gets a new place in the order and a new waiting time.
        for (auto it = shared_->pending.begin(); it != shared_->pending.end();) {
            it->second.wanters.erase(canvas);
            it = it->second.wanters.empty() ? shared_->pending.erase(it) : std::next(it);
        }
        for (const Request& r : requests) {
            if (tiles_.count(r.key) || failed_.count(r.key) || shared_->inFlight.count(r.key)) continue;
            if (!sources_.count(r.key.source)) continue;
            auto [it, inserted] = shared_->pending.try_emplace(r.key);
            Pending& p = it->second;
            if (inserted) {
                p.rect = r.rect;
                p.size = r.size;
                p.priority = r.priority;
                p.seq = ++shared_->seq;
                p.requested = now;
                added = true;
            } else {
                // Another canvas already wants this tile: the more urgent priority wins, and the
                // tile keeps its earlier place in the queue.
                p.priority = std::min(p.priority, r.priority);
            }
            p.wanters[canvas] = requester;
        }
    }
    if (added) shared_->wake.notify_all();
}

void OVTileLoader::cancelWanted(const void* canvas) { setWanted(canvas, nullptr, {}); }

void OVTileLoader::setCacheLimit(size_t bytes) {
    cacheLimit_ = bytes;
    evictOverLimit();
}

size_t OVTileLoader::tileCount(uint64_t source) const {
    size_t n = 0;
    for (const auto& [key, entry] : tiles_) n += key.source == source;
    return n;
}

size_t OVTileLoader::pendingCount() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->pending.size();
}

size_t OVTileLoader::inFlightCount() const {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    return shared_->inFlight.size();
}

void OVTileLoader::setTimingObserver(std::function<void(const Timing&)> observer) {
    std::lock_guard<std::mutex> lock(shared_->mutex);
    shared_->observer = std::move(observer);
}

void OVTileLoader::workerLoop() {
    const std::shared_ptr<Shared> s = shared_;
    // Each tile is drawn on its own thread only (an arena of one), so tile drawing never holds more cores than
    // there are tile threads and leaves the rest to the preview render.
    tbb::task_arena arena(1);
    for (;;) {
        OVTileKey key;
        Pending job;
        std::shared_ptr<OVTileRequester> requester;
        {
            std::unique_lock<std::mutex> lock(s->mutex);
            for (;;) {
                s->wake.wait(lock, [&] { return !s->pending.empty(); });
                // The lowest priority number goes first, and among equals the earliest queued.
                auto best = std::min_element(s->pending.begin(), s->pending.end(), [](const auto& a, const auto& b) {
                    return std::pair(a.second.priority, a.second.seq) < std::pair(b.second.priority, b.second.seq);
                });
                key = best->first;
                job = std::move(best->second);
                s->pending.erase(best);
                // One live requester is enough. If every canvas that wanted the tile is gone, the
                // job is dropped and the next one is taken.
                for (auto& [canvas, weak] : job.wanters)
                    if ((requester = weak.lock())) break;
                if (requester) break;
            }
            // Done under the same lock that removed the key from pending, so setWanted always
            // finds it in one of the two.
            s->inFlight.insert(key);
        }
        const Clock::time_point started = Clock::now();
        QImage tile;
        arena.execute([&] {
            const std::shared_ptr<OVImage> image = requester->render(job.rect, job.size);
            if (image) tile = OVQImageFromImage(*image);
        });
        const Clock::time_point finished = Clock::now();
        std::function<void(const Timing&)> observer;
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            // Copied so that the observer runs without the lock; it is called on the worker's
            // thread.
            observer = s->observer;
        }
        if (observer)
            observer(Timing{std::chrono::duration<double, std::milli>(started - job.requested).count(),
                            std::chrono::duration<double, std::milli>(finished - started).count()});
        // Finished tiles wait in an inbox that one posted call empties: a burst of tiles costs the main thread
        // one event, not one each, so its paints are not held up behind them.
        bool post = false;
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            // A non-empty inbox means a delivery is already posted and will take this tile along.
            post = s->inbox.empty();
            s->inbox.push_back(Finished{key, std::move(tile)});
        }
        if (post)
            QMetaObject::invokeMethod(
                this, [this] { deliverInbox(); }, Qt::QueuedConnection);
    }
}

void OVTileLoader::deliverInbox() {
    std::vector<Finished> finished;
    {
        std::lock_guard<std::mutex> lock(shared_->mutex);
        finished.swap(shared_->inbox);
        for (const Finished& f : finished) shared_->inFlight.erase(f.key);
    }
    std::set<uint64_t> sources;
    for (Finished& f : finished) {
        // Read before the image is moved away in the call below.
        const bool failed = f.image.isNull();
        delivered(f.key, std::move(f.image), failed);
        sources.insert(f.key.source);
    }
    for (uint64_t source : sources)
        if (sources_.count(source)) emit tileReady(source);
}

void OVTileLoader::delivered(const OVTileKey& key, QImage image, bool failed) {
    // A source let go of meanwhile keeps nothing.
    if (!sources_.count(key.source)) return;
    if (failed) {
        failed_[key] = true;
    } else {
        auto [it, inserted] = tiles_.try_emplace(key);
        // A replaced tile's bytes come off first, or the total would drift upwards.
        if (!inserted) cacheBytes_ -= size_t(it->second.image.sizeInBytes());
        it->second.image = std::move(image);
        it->second.lastUse = ++useClock_;
        cacheBytes_ += size_t(it->second.image.sizeInBytes());
        evictOverLimit();
    }
}

void OVTileLoader::evictOverLimit() {
    if (cacheBytes_ <= cacheLimit_) return;
    std::vector<std::pair<uint64_t, OVTileKey>> byAge;
    byAge.reserve(tiles_.size());
    for (const auto& [key, entry] : tiles_) byAge.emplace_back(entry.lastUse, key);
    // Oldest use first, so a tile just delivered is the last to go.
    std::sort(byAge.begin(), byAge.end());
    for (const auto& [use, key] : byAge) {
        // With the default 128 MiB limit, eviction goes on down to 112 MiB.
        if (cacheBytes_ <= cacheLimit_ * 7 / 8) break;  // some room, so one new tile does not evict one by one
        auto it = tiles_.find(key);
        cacheBytes_ -= size_t(it->second.image.sizeInBytes());
        tiles_.erase(it);
    }
}

}  // namespace ov
