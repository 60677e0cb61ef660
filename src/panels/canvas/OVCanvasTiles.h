// The canvas's tiles: the level-of-detail grid, the process-wide tile cache (bounded in bytes, least recently used
// tiles go first, a source's tiles go when its last canvas lets go of it) and the worker pool that draws tiles by
// asking each canvas's delegate synchronously.
#pragma once
#include <QImage>
#include <QObject>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "foundation/OVGeometry.h"

namespace ov {

class OVImage;

struct OVTileKey {
    uint64_t source = 0;  // the image the tile belongs to (OVTileLoader::acquireSource)
    int level = 0;  // 0 full resolution; level k covers 2^k image pixels per tile pixel
    int tx = 0, ty = 0;  // column and row, counted from the image's bottom-left corner
    auto operator<=>(const OVTileKey&) const = default;
};

// The minified level whose resolution (2^-k) is the smallest not below the on-screen pixels per image pixel,
// limited to the levels the image has below full size (levels of detail minus the magnified levels).
int OVTileLevelForScale(double devicePixelsPerImagePixel, int levelsOfDetail, int bias);
// The image rectangle a tile covers (clipped at the image's right and top edges) and its size in tile pixels.
OVRect OVTileImageRect(int level, int tx, int ty, OVSize imageSize);
OVSize OVTilePixelSize(int level, const OVRect& imageRect);
// Columns [tx0, tx1) and rows [ty0, ty1) of the tiles of a level that meet an image rectangle.
struct OVTileRange {
    int tx0 = 0, ty0 = 0, tx1 = 0, ty1 = 0;
    bool empty() const { return tx1 <= tx0 || ty1 <= ty0; }
};
OVTileRange OVTileRangeForRect(int level, const OVRect& imageRect, OVSize imageSize);

// A canvas's path to its delegate for tile-drawing threads. `detach` waits for a drawing in progress, so nothing
// calls the delegate after it returns.
class OVTileRequester {
public:
    using RenderFn = std::function<std::shared_ptr<OVImage>(OVRect rect, OVSize size)>;
    explicit OVTileRequester(RenderFn fn) : fn_(std::move(fn)) {}
    std::shared_ptr<OVImage> render(const OVRect& rect, OVSize size);
    void detach();

private:
    std::shared_mutex mutex_;
    RenderFn fn_;
};

class OVTileLoader : public QObject {
    Q_OBJECT
public:
    // The loader of the process, living on the main thread (made on first use, which must be there).
    static OVTileLoader& shared();

    // Sources. The same object acquired twice (the main and the compare canvas show one image) shares its tiles;
    // the loader holds the object while anyone has it acquired, and drops its tiles when the last one releases it.
    uint64_t acquireSource(std::shared_ptr<const void> object);
    void releaseSource(uint64_t source);

    // The cached tile (null when absent), marked as used now. Main thread.
    const QImage* tile(const OVTileKey& key);
    // A tile whose delegate answered nothing stays empty until its source's failures are retried.
    bool hasFailed(const OVTileKey& key) const;
    void retryFailed(uint64_t source);

    struct Request {
        OVTileKey key;
        OVRect rect;  // image pixels
        OVSize size;  // tile pixels
        int priority = 0;  // lower first: visible tiles 0, the ring around them 1
    };
    // Replaces what one canvas wants drawn. Tiles cached, failed or being drawn are skipped; tiles no canvas wants
    // any more are not started.
    void setWanted(const void* canvas, const std::shared_ptr<OVTileRequester>& requester,
                   const std::vector<Request>& requests);
    void cancelWanted(const void* canvas);

    // The cache's bound: least recently used tiles are dropped beyond it.
    size_t cacheBytes() const { return cacheBytes_; }
    size_t cacheLimit() const { return cacheLimit_; }
    void setCacheLimit(size_t bytes);
    size_t tileCount() const { return tiles_.size(); }
    size_t tileCount(uint64_t source) const;
    size_t pendingCount() const;
    size_t inFlightCount() const;
    int workerCount() const { return workerCount_; }

    // Wait before a tile's drawing started (from the request) and the drawing itself, for each drawn tile.
    struct Timing {
        double waitMs = 0;
        double renderMs = 0;
    };
    void setTimingObserver(std::function<void(const Timing&)> observer);

signals:
    void tileReady(quint64 source);

private:
    OVTileLoader();
    struct Pending;
    struct Entry {
        QImage image;
        uint64_t lastUse = 0;
    };
    struct Finished;
    void workerLoop();
    void deliverInbox();
    void delivered(const OVTileKey& key, QImage image, bool failed);
    void evictOverLimit();

    std::map<OVTileKey, Entry> tiles_;
    size_t cacheBytes_ = 0;
    size_t cacheLimit_ = size_t(128) << 20;
    uint64_t useClock_ = 0;
    std::map<OVTileKey, bool> failed_;
    struct SourceInfo {
        std::shared_ptr<const void> object;
        int users = 0;
    };
    std::map<uint64_t, SourceInfo> sources_;
    uint64_t nextSource_ = 1;
    int workerCount_ = 4;

    // Shared with the workers.
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

}  // namespace ov
