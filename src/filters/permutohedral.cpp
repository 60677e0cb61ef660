// Permutohedral lattice filter: splat onto the enclosing simplex's vertices, blur along the lattice axes, slice.
#include "filters/permutohedral.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "foundation/OVLogTrace.h"

namespace permutohedral_bf {

// Strides count floats, not bytes, and rows follow each other without padding, so code that walks
// the pixels linearly visits them in the same order as operator().
Image::Image(int frames_, int width_, int height_, int channels_, const float* source)
    : width(width_), height(height_), frames(frames_), channels(channels_) {
    xstride = channels;
    ystride = width * channels;
    tstride = ystride * height;
    const size_t count = static_cast<size_t>(frames) * static_cast<size_t>(height) * static_cast<size_t>(width) *
                         static_cast<size_t>(channels);
    data_ = std::make_shared<float[]>(count);  // zeroed
    if (source && count) std::memcpy(data_.get(), source, count * sizeof(float));
}

}  // namespace permutohedral_bf

// ---------------------------------------------------------------------------------------------------------------
// Hash table

static constexpr size_t kInitialCapacity = 1 << 15;

// Room for keys and values is half the slot count, matching the growth test in lookupOffset: 32768
// slots give room for 16384 vertices.
HashTablePermutohedral::HashTablePermutohedral(int keySize, int valueSize)
    : capacity_(kInitialCapacity), keySize_(keySize), valueSize_(valueSize) {
    keys_.assign(capacity_ / 2 * keySize_, 0);
    values_.assign(capacity_ / 2 * valueSize_, 0.0f);
    entries_.assign(capacity_, Entry{});
}

// Multiplicative hash over the sign-extended coordinates, wrapping modulo 2^64. It must depend on
// nothing but the key, because grow computes it again from the stored keys to place the slots
// anew.
uint64_t HashTablePermutohedral::hash(const short* key, int keySize) {
    uint64_t h = 0;
    for (int i = 0; i < keySize; ++i) {
        h += static_cast<uint64_t>(static_cast<int64_t>(key[i]));
        h *= 2531011u;
    }
    return h;
}

// The pointer lasts only until the next growth or swapValues, either of which can put the values
// elsewhere; keep the offset from lookupOffset to refer to a vertex for longer.
float* HashTablePermutohedral::lookup(const short* key, bool create) {
    const int offset = lookupOffset(key, hash(key, keySize_), create);
    return offset < 0 ? nullptr : values_.data() + offset;
}

// Linear probing from h modulo the capacity. The result counts floats, not vertices: with two
// values per vertex, the fourth vertex has offset 6. h must equal hash(key, keySize_), or grow
// would move the vertex to a slot where later probes don't look.
int HashTablePermutohedral::lookupOffset(const short* key, uint64_t h, bool create) {
    // Only an insertion can need more room. Growing on a read-only lookup would move the value array under
    // a blur pass that is reading it.
    if (create && filled_ >= capacity_ / 2 - 1) grow();
    // The start slot follows the capacity in force after growth, so the vertex lands where later lookups
    // start probing.
    size_t slot = static_cast<size_t>(h % capacity_);
    // Ends because at least half the slots stay empty. Vertices are never removed, so the first
    // empty slot proves that the key is absent.
    while (true) {
        Entry& e = entries_[slot];
        if (e.keyIdx == -1) {
            if (!create) return -1;
            // Vertex number i has its key at i * keySize_ and its values at i * valueSize_. The
            // blur walks both arrays by that number without consulting the slots.
            e.keyIdx = static_cast<int>(filled_ * keySize_);
            e.valueIdx = static_cast<int>(filled_ * valueSize_);
            std::memcpy(&keys_[e.keyIdx], key, sizeof(short) * keySize_);
            ++filled_;
            return e.valueIdx;
        }
        if (std::memcmp(&keys_[e.keyIdx], key, sizeof(short) * keySize_) == 0) return e.valueIdx;
        slot = (slot + 1) % capacity_;
    }
}

// Key and value indices survive growth, since the arrays are only extended and the slots alone are
// redistributed. Offsets already recorded for slicing therefore stay valid, while raw pointers
// into the arrays may not.
void HashTablePermutohedral::grow() {
    ov::OVLogTrace("Resizing hash table");
    const size_t newCapacity = capacity_ * 2;
    keys_.resize(newCapacity / 2 * keySize_, 0);
    values_.resize(newCapacity / 2 * valueSize_, 0.0f);
    std::vector<Entry> newEntries(newCapacity);
    // The stored keys are all distinct, so placing an entry takes a search for a free slot and no
    // key comparison.
    for (const Entry& e : entries_) {
        if (e.keyIdx == -1) continue;
        size_t slot = static_cast<size_t>(hash(&keys_[e.keyIdx], keySize_) % newCapacity);
        while (newEntries[slot].keyIdx != -1) slot = (slot + 1) % newCapacity;
        newEntries[slot] = e;
    }
    entries_.swap(newEntries);
    capacity_ = newCapacity;
}

// ---------------------------------------------------------------------------------------------------------------
// Lattice

PermutohedralLattice::PermutohedralLattice(int d, int vd, int nData)
    : d_(d), vd_(vd), nData_(nData), hashTable_(d, vd) {
    elevated_.assign(d + 1, 0.0f);
    scaleFactor_.assign(d, 0.0f);
    // One entry more than the d + 1 weights: splat's differences spill into the last one before it
    // is folded into the first.
    barycentric_.assign(d + 2, 0.0f);
    canonical_.assign(static_cast<size_t>(d + 1) * (d + 1), 0);
    key_.assign(d + 1, 0);
    rank_.assign(d + 1, 0);
    greedy_.assign(d + 1, 0);
    // Each data point takes d + 1 consecutive entries, one per simplex vertex, so splat may be
    // called at most nData times.
    replay_.assign(static_cast<size_t>(nData) * (d + 1), ReplayEntry{0, 0.0f});

    // Row k: k in the first d + 1 - k entries, k - (d + 1) in the remaining k.
    for (int k = 0; k <= d; ++k) {
        // For d = 2 the rows are (0, 0, 0), (1, 1, -2) and (2, -1, -1). Each sums to zero, so
        // adding one to a lattice point stays on the hyperplane.
        for (int i = 0; i <= d - k; ++i) canonical_[k * (d + 1) + i] = static_cast<short>(k);
        for (int i = d - k + 1; i <= d; ++i) canonical_[k * (d + 1) + i] = static_cast<short>(k - (d + 1));
    }
    // Expected standard deviation of the lattice's blur, sqrt(2/3) in single precision per unit of d + 1.
    const float invStdDev = static_cast<float>(d + 1) * 0.816496611f;
    for (int i = 0; i < d; ++i) scaleFactor_[i] = 1.0f / std::sqrt(static_cast<float>((i + 1) * (i + 2))) * invStdDev;
}

void PermutohedralLattice::splat(const float* position, const float* value) {
    const int d = d_;
    float* elevated = elevated_.data();
    short* greedy = greedy_.data();
    signed char* rank = rank_.data();
    float* barycentric = barycentric_.data();

    // Elevate onto the hyperplane of coordinates summing to zero.
    elevated[d] = -d * position[d - 1] * scaleFactor_[d - 1];
    // Running from the last coordinate down reuses the previous result, which keeps the work
    // linear in d. For d = 2 and scaled positions (1, 1) the result is (2, 0, -2).
    for (int i = d - 1; i > 0; --i)
        elevated[i] =
            elevated[i + 1] - i * position[i - 1] * scaleFactor_[i - 1] + (i + 2) * position[i] * scaleFactor_[i];
    elevated[0] = elevated[1] + 2 * position[0] * scaleFactor_[0];

    // Nearest remainder-0 point, rounding each coordinate to a multiple of d + 1.
    const float down_factor = 1.0f / static_cast<float>(d + 1);
    // After the division below, sum tells how many steps of d + 1 the rounded point lies off the
    // zero-sum hyperplane. The elevated point (2, 0, -2) rounds to (3, 0, -3), which gives 0 and
    // needs no correction.
    int sum = 0;
    for (int i = 0; i <= d; ++i) {
        const float q = elevated[i] * down_factor;
        const float up = std::ceil(q) * static_cast<float>(d + 1);
        const float down = std::floor(q) * static_cast<float>(d + 1);
        // Through int: a coordinate beyond the short range wraps instead of being an undefined conversion.
        greedy[i] = static_cast<short>(static_cast<int>(up - elevated[i] < elevated[i] - down ? up : down));
        sum += greedy[i];
    }
    sum /= d + 1;

    // Rank the differences to find the enclosing simplex.
    for (int i = 0; i <= d; ++i) rank[i] = 0;
    // Rank 0 goes to the largest difference. A tie raises the later coordinate's rank, so the
    // ranks remain a permutation of 0..d, as the indexing below requires. Differences (-1, 0, 1)
    // get ranks (2, 1, 0).
    for (int i = 0; i < d; ++i) {
        for (int j = i + 1; j <= d; ++j) {
            if (elevated[i] - greedy[i] < elevated[j] - greedy[j]) ++rank[i];
            else ++rank[j];
        }
    }
    // Rounded too high: the coordinates with the smallest differences step down by d + 1, which
    // makes their differences the largest, so the ranks rotate. With d = 2 and sum = 1, rank 2
    // becomes 0, while 0 and 1 become 1 and 2.
    if (sum > 0) {
        for (int i = 0; i <= d; ++i) {
            if (rank[i] >= d + 1 - sum) {
                greedy[i] = static_cast<short>(greedy[i] - (d + 1));
                rank[i] = static_cast<signed char>(rank[i] + sum - (d + 1));
            } else {
                rank[i] = static_cast<signed char>(rank[i] + sum);
            }
        }
    } else if (sum < 0) {
        // The mirror case: the largest differences step up and become the smallest. With d = 2 and
        // sum = -1, rank 0 becomes 2, while 1 and 2 become 0 and 1.
        for (int i = 0; i <= d; ++i) {
            if (rank[i] < -sum) {
                greedy[i] = static_cast<short>(greedy[i] + (d + 1));
                rank[i] = static_cast<signed char>(rank[i] + sum + (d + 1));
            } else {
                rank[i] = static_cast<signed char>(rank[i] + sum);
            }
        }
    }

    // Barycentric weights of the point in its simplex.
    for (int i = 0; i <= d + 1; ++i) barycentric[i] = 0.0f;
    // Each weight is the gap between two neighbouring differences in rank order, so no sort is
    // needed. Differences (-1, 0, 1) with d = 2 leave (-1/3, 1/3, 1/3, -1/3); folding the last
    // entry into the first and adding 1 gives three weights of 1/3.
    for (int i = 0; i <= d; ++i) {
        const float delta = (elevated[i] - greedy[i]) * down_factor;
        barycentric[d - rank[i]] += delta;
        barycentric[d + 1 - rank[i]] -= delta;
    }
    barycentric[0] += 1.0f + barycentric[d + 1];

    // Add the value to each vertex and remember where it went.
    short* key = key_.data();
    // Only d coordinates are stored, as the last follows from the zero sum. For the point (2, 0,
    // -2) the keys are (3, 0), (1, 1) and (2, -1).
    for (int remainder = 0; remainder <= d; ++remainder) {
        for (int i = 0; i < d; ++i) key[i] = static_cast<short>(greedy[i] + canonical_[remainder * (d + 1) + rank[i]]);
        const int offset = hashTable_.lookupOffset(key, HashTablePermutohedral::hash(key, d), true);
        // Fetch the array after the lookup, because an insertion may have grown the table and
        // moved it.
        float* val = hashTable_.values() + offset;
        for (int i = 0; i < vd_; ++i) val[i] += barycentric[remainder] * value[i];
        replay_[nReplay_].offset = offset;
        replay_[nReplay_].weight = barycentric[remainder];
        ++nReplay_;
    }
}

// Each pass reads the result of the previous axis and writes a separate array, so no vertex sees a
// neighbour already blurred along the same axis. No vertices are created here, hence n holds for
// all passes.
void PermutohedralLattice::blur() {
    const int d = d_;
    const int vd = vd_;
    const size_t n = hashTable_.size();
    std::vector<short> n1(d + 1), n2(d + 1);
    std::vector<float> newValues(n * vd, 0.0f);  // swapValues widens it to the table's room
    const std::vector<float> zero(vd, 0.0f);

    for (int j = 0; j <= d; ++j) {
        const float* oldValues = hashTable_.values();
        for (size_t i = 0; i < n; ++i) {
            const short* key = hashTable_.keys() + i * d;
            for (int k = 0; k < d; ++k) {
                n1[k] = static_cast<short>(key[k] + 1);
                n2[k] = static_cast<short>(key[k] - 1);
            }
            // A lattice step adds 1 to every coordinate except the axis's own, which changes by d
            // the other way. For d = 2 the neighbours of (0, 0) on axis 0 are (-2, 1) and (2, -1).
            // On the last axis that coordinate isn't stored, so the plain steps stand.
            if (j < d) {
                n1[j] = static_cast<short>(key[j] - d);
                n2[j] = static_cast<short>(key[j] + d);
            }
            const int o1 = hashTable_.lookupOffset(n1.data(), HashTablePermutohedral::hash(n1.data(), d), false);
            const int o2 = hashTable_.lookupOffset(n2.data(), HashTablePermutohedral::hash(n2.data(), d), false);
            // An absent neighbour counts as zero, which also lowers the weight channel; the
            // division in filter makes up for the loss.
            const float* v1 = o1 >= 0 ? oldValues + o1 : zero.data();
            const float* v2 = o2 >= 0 ? oldValues + o2 : zero.data();
            const float* own = oldValues + i * vd;
            float* out = newValues.data() + i * vd;
            for (int k = 0; k < vd; ++k) out[k] = 0.25f * v2[k] + (0.5f * own[k] + 0.25f * v1[k]);
        }
        // The array handed back holds the older values, and the next pass overwrites all n
        // vertices of it.
        hashTable_.swapValues(newValues);
    }
}

// Points come back in the order they were splatted. The cursor is the one splat advances, so
// resetReplay must be called between the last splat and the first slice.
void PermutohedralLattice::slice(float* result) {
    for (int i = 0; i < vd_; ++i) result[i] = 0.0f;
    const float* values = hashTable_.values();
    for (int r = 0; r <= d_; ++r) {
        const ReplayEntry& e = replay_[nReplay_++];
        for (int i = 0; i < vd_; ++i) result[i] += values[e.offset + i] * e.weight;
    }
}

// The lattice is built per call. Values are splatted with a constant 1 appended, so after the blur
// that channel holds the total weight each point gathered.
permutohedral_bf::Image PermutohedralLattice::filter(permutohedral_bf::Image im, permutohedral_bf::Image ref) {
    using Clock = std::chrono::steady_clock;
    const auto t0 = Clock::now();
    const int count = im.width * im.height * im.frames;
    PermutohedralLattice lattice(ref.channels, im.channels + 1, count);
    const auto t1 = Clock::now();

    std::vector<float> col(im.channels + 1);
    col[im.channels] = 1.0f;  // the homogeneous weight
    const float* imPtr = im.data();
    const float* refPtr = ref.data();
    for (int i = 0; i < count; ++i) {
        for (int c = 0; c < im.channels; ++c) col[c] = imPtr[static_cast<size_t>(i) * im.channels + c];
        lattice.splat(refPtr + static_cast<size_t>(i) * ref.channels, col.data());
    }

    const auto t2 = Clock::now();
    lattice.blur();
    const auto t3 = Clock::now();

    permutohedral_bf::Image out(im.frames, im.width, im.height, im.channels, nullptr);
    lattice.resetReplay();
    float* outPtr = out.data();
    for (int i = 0; i < count; ++i) {
        lattice.slice(col.data());
        // Dividing by the gathered weight turns the sum into an average: a value of 0.6 with
        // weight 0.75 gives 0.8.
        const float scale = 1.0f / col[im.channels];
        for (int c = 0; c < im.channels; ++c) outPtr[static_cast<size_t>(i) * im.channels + c] = col[c] * scale;
    }
    const auto t4 = Clock::now();

    auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    ov::OVLogTrace("permutohedral lattice: init %.3f ms, splat %.3f ms, blur %.3f ms, slice %.3f ms", ms(t0, t1),
                   ms(t1, t2), ms(t2, t3), ms(t3, t4));
    return out;
}

// ---------------------------------------------------------------------------------------------------------------

void permutohedral_bf_gray(const float* input, float* output, uint64_t width64, uint64_t height64, float spatialSigma,
                           float rangeSigma) {
    // An empty plane returns with output untouched. Otherwise output is written only after the
    // last read of input, so both may be the same plane.
    const int width = static_cast<int>(width64);
    const int height = static_cast<int>(height64);
    if (width <= 0 || height <= 0) return;
    permutohedral_bf::Image im(1, width, height, 1, input);
    permutohedral_bf::Image positions(1, width, height, 5, nullptr);

    const float invS = 1.0f / spatialSigma;
    const float invR = 1.0f / rangeSigma;
    auto clamp01 = [](float v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); };
    for (int y = 0; y < height; ++y) {
        const float* row = input + static_cast<size_t>(y) * width;
        // A neighbour outside the image is the pixel itself, so the border differences are one-sided.
        const float* up = y > 0 ? row - width : row;
        const float* down = y + 1 < height ? row + width : row;
        for (int x = 0; x < width; ++x) {
            const float v = row[x];
            const float left = x > 0 ? row[x - 1] : v;
            const float right = x + 1 < width ? row[x + 1] : v;
            // A flat area gives 0.5, a rise of 0.2 gives 0.7, and differences beyond 0.5 either
            // way saturate.
            const float gx = clamp01(right - left + 0.5f);
            const float gy = clamp01(down[x] - up[x] + 0.5f);
            // Dividing by the sigmas puts all features in one unit: with spatialSigma 4 and
            // rangeSigma 0.1, x = 8 becomes 2 and an intensity of 0.5 becomes 5.
            float* p = positions(x, y);
            p[0] = static_cast<float>(x) * invS;
            p[1] = static_cast<float>(y) * invS;
            p[2] = v * invR;
            p[3] = gx * invR;
            p[4] = gy * invR;
        }
    }

    permutohedral_bf::Image out = PermutohedralLattice::filter(im, positions);
    for (int y = 0; y < height; ++y)
        std::memcpy(output + static_cast<size_t>(y) * width, out(0, y), sizeof(float) * width);
}
