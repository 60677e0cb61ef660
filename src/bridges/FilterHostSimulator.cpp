// The simulated filter host: documents in memory, the record's procedures, the action store.
#include "bridges/FilterHostSimulator.h"

#include <algorithm>
#include <cstring>
#include <set>

namespace ov::bridges {

namespace {

// Static procedures hand out handles, properties and descriptor tokens to the plug-in, while
// SimulatedHost fills the record and moves pixels between its document and the tile buffers. The
// procedures take no context, so they find the host through gHost and the live handles through
// gHandles. A run resets the working planes, then each call refreshes the record, enters the
// plug-in and commits pending output. advance commits the previous output buffer before it fills
// new ones, so later tiles see earlier output. Working planes move into the document only after a
// run with result 0 or an endPhase asked to keep them.
struct HostHandle {
    std::vector<char> bytes;
    int locks = 0;
};

// next is the entry getKey hands out next, current the one it handed out last, which getAlias
// reads. After the first getKey, current is 0 and next is 1.
struct ReadToken {
    SimulatedDescriptor entries;
    size_t next = 0;
    size_t current = 0;
};

// Collects entries in putAlias order until closeWrite serialises and deletes it.
struct WriteToken {
    SimulatedDescriptor entries;
};

SimulatedHost* gHost = nullptr;
// Each handle is looked up here before it is dereferenced, so a null or already disposed handle
// acts as an empty one.
std::set<HostHandle*> gHandles;
// Cleared when a run starts and set by closeWrite, so run can tell a descriptor the plug-in wrote
// from the one it was given.
bool gWroteDescriptor = false;

HostHandle* asHandle(FilterHandle h) { return reinterpret_cast<HostHandle*>(h); }
FilterHandle toHandle(HostHandle* h) { return reinterpret_cast<FilterHandle>(h); }

// Does not look at failAllocations: that switch fails only the handles the plug-in asks for, while
// titles, profiles and descriptors still come through.
FilterHandle newHandleWithBytes(const std::string& bytes) {
    auto* h = new HostHandle;
    h->bytes.assign(bytes.begin(), bytes.end());
    gHandles.insert(h);
    return toHandle(h);
}

std::string handleBytes(FilterHandle h) {
    HostHandle* hh = asHandle(h);
    return gHandles.count(hh) ? std::string(hh->bytes.begin(), hh->bytes.end()) : std::string();
}

// Least significant byte first: 258 is stored as 2, 1, 0, 0.
void put32(std::string& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xff);
}
// The casts through uint8_t matter where char is signed: a byte of 0xff would otherwise widen to
// all ones and spoil the higher bytes.
uint32_t get32(const char* p) {
    return uint32_t(uint8_t(p[0])) | uint32_t(uint8_t(p[1])) << 8 | uint32_t(uint8_t(p[2])) << 16 |
           uint32_t(uint8_t(p[3])) << 24;
}

// The right and bottom edges are exclusive, so they may equal the size. An empty rectangle passes
// when it lies within the document; an inverted one fails.
bool inside(const FilterRect32& r, int32_t w, int32_t h) {
    return r.left >= 0 && r.top >= 0 && r.right <= w && r.bottom <= h && r.left <= r.right && r.top <= r.bottom;
}
bool isEmpty(const FilterRect32& r) { return r.right <= r.left || r.bottom <= r.top; }

}  // namespace

// An entry costs 8 bytes plus its data: one entry of 3 bytes gives 4 + 4 + 8 + 3 = 19 bytes.
std::string serializeDescriptor(const SimulatedDescriptor& d) {
    std::string out = "OVDS";
    put32(out, uint32_t(d.size()));
    for (const auto& [key, bytes] : d) {
        put32(out, key);
        put32(out, uint32_t(bytes.size()));
        out += bytes;
    }
    return out;
}

// Accepts only input that its entries use up exactly. A header with count 0 and nothing after it
// is a valid empty descriptor, not a failure.
std::optional<SimulatedDescriptor> parseDescriptor(const std::string& bytes) {
    if (bytes.size() < 8 || bytes.compare(0, 4, "OVDS") != 0) return std::nullopt;
    const uint32_t count = get32(bytes.data() + 4);
    size_t pos = 8;
    SimulatedDescriptor d;
    for (uint32_t i = 0; i < count; ++i) {
        // pos never passes the end, so this unsigned difference cannot wrap.
        if (bytes.size() - pos < 8) return std::nullopt;
        const uint32_t key = get32(bytes.data() + pos), n = get32(bytes.data() + pos + 4);
        pos += 8;
        // Checked before substr, which would silently shorten the value instead of failing.
        if (bytes.size() - pos < n) return std::nullopt;
        d.emplace_back(key, bytes.substr(pos, n));
        pos += n;
    }
    if (pos != bytes.size()) return std::nullopt;
    return d;
}

// Planes start at 0 and a negative plane count gives none. Depth 16 selects the 48-bit mode and
// any other depth the plain RGB mode, whatever the plane count.
SimulatedDocument SimulatedDocument::make(int32_t width, int32_t height, int planes, int depth) {
    SimulatedDocument d;
    d.width = width;
    d.height = height;
    d.planes = planes;
    d.depth = depth;
    d.imageMode = depth == 16 ? filterModeRGB48 : filterModeRGBColor;
    d.data.assign(size_t(std::max(planes, 0)), PlaneBuffer(size_t(width) * size_t(height), 0));
    return d;
}

// The record's procedures, reaching the one running host.
struct HostProcs {
    // A size of 0 still gives a valid handle; null means a negative size, no running host or a
    // failure that was asked for.
    static FilterHandle newHandle(int32_t size) {
        if (!gHost || gHost->failAllocations || size < 0) return nullptr;
        auto* h = new HostHandle;
        h->bytes.assign(size_t(size), 0);
        gHandles.insert(h);
        return toHandle(h);
    }
    // erase tells whether the handle was live, so disposing of null or of the same handle twice
    // does nothing.
    static void disposeHandle(FilterHandle h) {
        HostHandle* hh = asHandle(h);
        if (gHandles.erase(hh)) delete hh;
    }
    static int32_t handleSize(FilterHandle h) {
        HostHandle* hh = asHandle(h);
        return gHandles.count(hh) ? int32_t(hh->bytes.size()) : 0;
    }
    // Growing can move the bytes, so a pointer from an earlier lockHandle must not be used
    // afterwards.
    static FilterError setHandleSize(FilterHandle h, int32_t size) {
        HostHandle* hh = asHandle(h);
        if (!gHandles.count(hh) || size < 0) return filterMemoryFullError;
        hh->bytes.resize(size_t(size));
        return filterNoError;
    }
    static char* lockHandle(FilterHandle h, uint8_t) {
        HostHandle* hh = asHandle(h);
        if (!gHandles.count(hh)) return nullptr;
        ++hh->locks;
        return hh->bytes.data();
    }
    static void unlockHandle(FilterHandle h) {
        HostHandle* hh = asHandle(h);
        if (gHandles.count(hh) && hh->locks > 0) --hh->locks;
    }
    // Each property answers only through its own output pointer: the playback flag needs `simple`,
    // the title needs `complex`. The title handle is new on each request and the caller must
    // dispose of it.
    static FilterError getProperty(uint32_t signature, uint32_t key, int32_t, intptr_t* simple, FilterHandle* complex) {
        if (!gHost || signature != kFilterPropertySignature) return -1;
        if (key == kFilterPropertyPlayInProgress && simple) {
            *simple = gHost->playback ? 1 : 0;
            return filterNoError;
        }
        if (key == kFilterPropertyTitle && complex) {
            if (!gHost->title) return -1;
            *complex = newHandleWithBytes(*gHost->title);
            return filterNoError;
        }
        return -1;
    }
    static FilterError advanceState() { return gHost ? gHost->advance() : -1; }
    // Compares the number of reports so far: 0 aborts before any report, 2 once two have arrived,
    // and a negative value never aborts.
    static uint8_t testAbort() {
        return gHost && gHost->abortAtProgress >= 0 && int(gHost->progress_.size()) >= gHost->abortAtProgress;
    }
    static void reportProgress(int32_t done, int32_t total) {
        if (gHost) gHost->progress_.emplace_back(done, total);
    }
    // The wanted keys are ignored and the token walks all entries. It holds a parsed copy, so the
    // descriptor may be disposed of while the token is open. Bytes that do not parse give a null
    // token.
    static FilterReadToken openRead(FilterHandle descriptor, const uint32_t*) {
        auto parsed = parseDescriptor(handleBytes(descriptor));
        if (!parsed) return nullptr;
        auto* t = new ReadToken;
        t->entries = std::move(*parsed);
        return reinterpret_cast<FilterReadToken>(t);
    }
    static FilterError closeRead(FilterReadToken token) {
        delete reinterpret_cast<ReadToken*>(token);
        return filterNoError;
    }
    static uint8_t getKey(FilterReadToken token, uint32_t* key, uint32_t* type, int32_t* flags) {
        auto* t = reinterpret_cast<ReadToken*>(token);
        if (t->next >= t->entries.size()) return 0;
        t->current = t->next++;
        *key = t->entries[t->current].first;
        *type = kFilterTypeAlias;
        *flags = 0;
        return 1;
    }
    // The caller owns the returned copy. It belongs to the key that getKey gave last, so the two
    // are called in turn.
    static FilterError getAlias(FilterReadToken token, FilterHandle* alias) {
        auto* t = reinterpret_cast<ReadToken*>(token);
        if (t->current >= t->entries.size()) return -1;
        *alias = newHandleWithBytes(t->entries[t->current].second);
        return filterNoError;
    }
    static FilterWriteToken openWrite() { return reinterpret_cast<FilterWriteToken>(new WriteToken); }
    // Consumes the token and yields a descriptor even when nothing was put into it.
    static FilterError closeWrite(FilterWriteToken token, FilterHandle* descriptor) {
        auto* t = reinterpret_cast<WriteToken*>(token);
        *descriptor = newHandleWithBytes(serializeDescriptor(t->entries));
        gWroteDescriptor = true;
        delete t;
        return filterNoError;
    }
    // Copies the bytes at once, so the caller may dispose of its alias right after.
    static FilterError putAlias(FilterWriteToken token, uint32_t key, FilterHandle alias) {
        reinterpret_cast<WriteToken*>(token)->entries.emplace_back(key, handleBytes(alias));
        return filterNoError;
    }
};

// Rectangles are in the order top, left, bottom, right: a document 100 wide and 50 high gives {0,
// 0, 50, 100}.
SimulatedHost::SimulatedHost(SimulatedDocument document) : document_(std::move(document)) {
    gHost = this;
    gWroteDescriptor = false;
    filterRect = {0, 0, document_.height, document_.width};
    handleProcs_ = {HostProcs::newHandle,     HostProcs::disposeHandle, HostProcs::handleSize,
                    HostProcs::setHandleSize, HostProcs::lockHandle,    HostProcs::unlockHandle};
    propertyProcs_ = {HostProcs::getProperty};
    readProcs_ = {HostProcs::openRead, HostProcs::closeRead, HostProcs::getKey, HostProcs::getAlias};
    writeProcs_ = {HostProcs::openWrite, HostProcs::closeWrite, HostProcs::putAlias};
}

SimulatedHost::~SimulatedHost() {
    // Frees what is still live, including the two blocks the plug-in keeps with the host and the
    // profile handle. The set is shared, so hosts must not overlap in time.
    for (HostHandle* h : gHandles) delete h;
    gHandles.clear();
    if (gHost == this) gHost = nullptr;
}

int SimulatedHost::liveHandles() const { return int(gHandles.size()); }

std::string SimulatedHost::parametersBlock() const { return handleBytes(record_.parameters); }
std::string SimulatedHost::dataBlock() const { return handleBytes(reinterpret_cast<FilterHandle>(dataSlot_)); }

// Runs before each phase, so changed public settings take effect at the next call and a maxSpace
// lowered by the plug-in is restored. Rectangles, plane ranges and the parameters handle are not
// set here and carry over between phases.
void SimulatedHost::prepareRecord() {
    FilterRecord& r = record_;
    r.abortProc = HostProcs::testAbort;
    r.progressProc = HostProcs::reportProgress;
    r.planes = int16_t(document_.planes);
    r.imageMode = document_.imageMode;
    r.depth = int16_t(document_.depth);
    // 16.16 fixed point: 72 dpi becomes 4718592.
    r.imageHRes = r.imageVRes = int32_t(document_.dpi * 65536.0);
    r.filterRect = {int16_t(filterRect.top), int16_t(filterRect.left), int16_t(filterRect.bottom),
                    int16_t(filterRect.right)};
    r.inTileHeight = tileHeight;
    r.inTileWidth = tileWidth;
    r.maxSpace = maxSpace;
    r.haveMask = document_.mask.empty() ? 0 : 1;
    r.canUseICCProfiles = document_.iccProfile.empty() ? 0 : 1;
    // The handle is made once and kept; without the second test each phase would add another.
    if (!document_.iccProfile.empty() && !r.iCCprofileData) {
        r.iCCprofileData = newHandleWithBytes(std::string(document_.iccProfile.begin(), document_.iccProfile.end()));
        r.iCCprofileSize = int32_t(document_.iccProfile.size());
    }
    r.advanceState = HostProcs::advanceState;
    r.handleProcs = &handleProcs_;
    r.propertyProcs = &propertyProcs_;
    descriptorParameters_.playInfo = playInfo;
    descriptorParameters_.readDescriptorProcs = &readProcs_;
    descriptorParameters_.writeDescriptorProcs = &writeProcs_;
    r.descriptorParameters = offerDescriptors ? &descriptorParameters_ : nullptr;
    if (bigDocument) {
        // PluginUsing32BitCoordinates is left alone, as it holds the plug-in's own choice.
        big_.imageSize32 = {document_.height, document_.width};
        big_.filterRect32 = filterRect;
        r.bigDocumentData = &big_;
    } else {
        r.bigDocumentData = nullptr;
    }
}

FilterError SimulatedHost::advance() {
    ++advanceCalls_;
    // Returns before the commit, so output already pending stays pending until call or endPhase
    // commits it.
    if (failAdvanceAt > 0 && advanceCalls_ == failAdvanceAt) return failAdvanceCode;
    // Must come before the fills below: they reuse outBuffer_, and the new input may overlap the
    // area just written.
    commitOutput();
    FilterRecord& r = record_;
    // The 32-bit rectangles count only when the host offers them and the plug-in has switched them
    // on; otherwise the 16-bit ones are widened.
    auto rect32 = [&](const FilterRect16& small, const FilterRect32& large) {
        return bigDocument && big_.PluginUsing32BitCoordinates
                   ? large
                   : FilterRect32{small.top, small.left, small.bottom, small.right};
    };
    const FilterRect32 in = rect32(r.inRect, big_.inRect32), out = rect32(r.outRect, big_.outRect32),
                       mask = rect32(r.maskRect, big_.maskRect32);
    const int32_t W = document_.width, H = document_.height;
    if (!inside(in, W, H) || !inside(out, W, H) || (r.haveMask && !inside(mask, W, H))) return -1;
    const size_t b = size_t(document_.depth / 8);
    // Only planes the document really holds are served (a record may announce others).
    auto planesOf = [&](int16_t lo, int16_t hi) { return hi < lo || lo < 0 || hi >= int(document_.data.size()); };
    // Fills a buffer with the working values of planes lo..hi over `rect`, interleaved.
    auto fill = [&](PixelBuffer& buffer, const FilterRect32& rect, int16_t lo, int16_t hi, int32_t* rowBytes) {
        const int n = hi - lo + 1;
        const int32_t w = rect.right - rect.left, h = rect.bottom - rect.top;
        *rowBytes = int32_t(size_t(w) * size_t(n) * b);
        buffer.resize(size_t(*rowBytes) * size_t(h));
        for (int32_t y = 0; y < h; ++y) {
            uint8_t* row = buffer.data() + size_t(y) * size_t(*rowBytes);
            for (int k = 0; k < n; ++k) {
                const uint16_t* src = &current(lo + k)[size_t(rect.top + y) * size_t(W) + size_t(rect.left)];
                if (n == 1 && b == 2) {
                    std::memcpy(row, src, size_t(w) * 2);
                } else if (b == 2) {
                    // Plane k of pixel x lies at byte (x * n + k) * 2: with three planes, x = 4
                    // and k = 1 give byte 26.
                    for (int32_t x = 0; x < w; ++x)
                        std::memcpy(row + (size_t(x) * size_t(n) + size_t(k)) * 2, src + x, 2);
                } else {
                    for (int32_t x = 0; x < w; ++x) row[size_t(x) * size_t(n) + size_t(k)] = uint8_t(src[x]);
                }
            }
        }
    };
    // Cleared first, so an empty rectangle leaves a null pointer rather than one from the previous
    // request.
    r.inData = nullptr;
    r.outData = nullptr;
    r.maskData = nullptr;
    if (!isEmpty(in)) {
        // planesOf is true when the range cannot be served: with three planes, 0 to 2 gives false
        // and 0 to 3 gives true.
        if (planesOf(r.inLoPlane, r.inHiPlane)) return -1;
        fill(inBuffer_, in, r.inLoPlane, r.inHiPlane, &r.inRowBytes);
        r.inData = inBuffer_.data();
    }
    if (!isEmpty(out)) {
        if (planesOf(r.outLoPlane, r.outHiPlane)) return -1;
        fill(outBuffer_, out, r.outLoPlane, r.outHiPlane, &r.outRowBytes);
        r.outData = outBuffer_.data();
        // The area is remembered because the plug-in may change the record's rectangle before the
        // commit. outPlane_ at 0 or above marks output as pending.
        outRect_ = out;
        outPlane_ = r.outLoPlane;
    }
    if (r.haveMask && !isEmpty(mask)) {
        const int32_t w = mask.right - mask.left, h = mask.bottom - mask.top;
        // The mask is packed without padding, one byte a pixel, so its row length is the
        // rectangle's width.
        maskBuffer_.assign(size_t(w) * size_t(h), 0);
        for (int32_t y = 0; y < h; ++y)
            std::memcpy(maskBuffer_.data() + size_t(y) * size_t(w),
                        document_.mask.data() + size_t(mask.top + y) * size_t(W) + size_t(mask.left), size_t(w));
        r.maskData = maskBuffer_.data();
        r.maskRowBytes = w;
    }
    return filterNoError;
}

// Moves the output buffer into the working planes, undoing the interleaving of advance. Without
// pending output it does nothing, so advance, call and endPhase can all call it freely.
void SimulatedHost::commitOutput() {
    if (outPlane_ < 0 || isEmpty(outRect_)) return;
    const FilterRecord& r = record_;
    const int n = r.outHiPlane - r.outLoPlane + 1;
    const size_t b = size_t(document_.depth / 8);
    const int32_t w = outRect_.right - outRect_.left, h = outRect_.bottom - outRect_.top, W = document_.width;
    for (int32_t y = 0; y < h; ++y) {
        const uint8_t* row = outBuffer_.data() + size_t(y) * size_t(r.outRowBytes);
        for (int k = 0; k < n; ++k) {
            // Asked for on each row, but only the first request for a plane prepares its buffer;
            // later ones return the same storage.
            uint16_t* dst =
                &working(outPlane_ + k, outRect_)[size_t(outRect_.top + y) * size_t(W) + size_t(outRect_.left)];
            if (n == 1 && b == 2) {
                std::memcpy(dst, row, size_t(w) * 2);
            } else if (b == 2) {
                for (int32_t x = 0; x < w; ++x) std::memcpy(dst + x, row + (size_t(x) * size_t(n) + size_t(k)) * 2, 2);
            } else {
                for (int32_t x = 0; x < w; ++x) dst[x] = row[size_t(x) * size_t(n) + size_t(k)];
            }
        }
    }
    // Without this a later commit would write the same buffer again.
    outPlane_ = -1;
}

// Leaves the working planes empty, so memory is spent only on planes that output reaches. current
// and working index these vectors, so this must have run before either is used.
void SimulatedHost::resetWorking() {
    working_.assign(document_.data.size(), PlaneBuffer());
    touched_.assign(document_.data.size(), false);
}

const PlaneBuffer& SimulatedHost::current(int plane) const {
    return touched_[size_t(plane)] ? working_[size_t(plane)] : document_.data[size_t(plane)];
}

PlaneBuffer& SimulatedHost::working(int plane, const FilterRect32& written) {
    const size_t p = size_t(plane);
    if (!touched_[p]) {
        // A plane is copied when output first reaches it; output over the whole plane needs no copy.
        const bool whole = written.top == 0 && written.left == 0 && written.bottom == document_.height &&
                           written.right == document_.width;
        // The values are not set here; the commit that asked for the plane overwrites them all.
        if (whole) working_[p].resize(document_.data[p].size());
        else working_[p] = document_.data[p];
        touched_[p] = true;
    }
    return working_[p];
}

// Moves only the planes that output reached, then resets so that the emptied buffers are not
// served.
void SimulatedHost::keepWorking() {
    for (size_t p = 0; p < working_.size(); ++p)
        if (touched_[p]) document_.data[p] = std::move(working_[p]);
    resetWorking();
}

FilterRecord* SimulatedHost::beginPhase() {
    gHost = this;
    resetWorking();
    outPlane_ = -1;
    progress_.clear();
    advanceCalls_ = 0;
    prepareRecord();
    return &record_;
}

void SimulatedHost::endPhase(bool keep) {
    commitOutput();
    if (keep) keepWorking();
}

int16_t SimulatedHost::call(FilterPluginMain main, int16_t selector) {
    gHost = this;
    prepareRecord();
    int16_t result = 0;
    if (selector == filterSelectorAbout) {
        FilterAboutRecord about{nullptr};
        main(selector, &about, &dataSlot_, &result);
        return result;
    }
    // A plug-in may dispose of the descriptor and null it, and then gets a fresh copy before the
    // next phase. Finish is left out, so it is not handed another just before it records.
    if (descriptor && !descriptorParameters_.descriptor && selector != filterSelectorFinish)
        descriptorParameters_.descriptor = newHandleWithBytes(serializeDescriptor(*descriptor));
    main(selector, &record_, &dataSlot_, &result);
    commitOutput();
    return result;
}

int16_t SimulatedHost::run(FilterPluginMain main, bool withParameters) {
    resetWorking();
    outPlane_ = -1;
    gWroteDescriptor = false;
    progress_.clear();
    advanceCalls_ = 0;
    int16_t result = 0;
    if (withParameters) result = call(main, filterSelectorParameters);
    if (result == 0) result = call(main, filterSelectorPrepare);
    if (result == 0) result = call(main, filterSelectorStart);
    if (result == 0) {
        // The limit ends the loop for a plug-in that never empties its rectangles; the run then
        // goes on to Finish.
        for (int i = 0; i < 1000 && result == 0; ++i) {
            result = call(main, filterSelectorContinue);
            const FilterRecord& r = record_;
            const bool done = bigDocument && big_.PluginUsing32BitCoordinates
                                  ? isEmpty(big_.inRect32) && isEmpty(big_.outRect32) && isEmpty(big_.maskRect32)
                                  : r.inRect.right <= r.inRect.left && r.outRect.right <= r.outRect.left &&
                                        r.maskRect.right <= r.maskRect.left;
            if (done) break;
        }
    }
    // A failing Finish also keeps the output out of the document. After an earlier failure the
    // result of Finish is dropped, so the caller sees the first error.
    if (result == 0) result = call(main, filterSelectorFinish);
    else if (finishAfterFailedStart) call(main, filterSelectorFinish);
    if (result == 0) keepWorking();  // the run's output becomes the document
    // The flag alone is not enough: a plug-in that gives up recording still closes its token,
    // which sets the flag, but may leave this handle null.
    if (gWroteDescriptor && descriptorParameters_.descriptor)
        if (auto d = parseDescriptor(handleBytes(descriptorParameters_.descriptor))) descriptor = std::move(*d);
    if (descriptorParameters_.descriptor) {
        HostProcs::disposeHandle(descriptorParameters_.descriptor);
        descriptorParameters_.descriptor = nullptr;
    }
    return result;
}

}  // namespace ov::bridges
