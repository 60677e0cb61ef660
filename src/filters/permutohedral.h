// Permutohedral lattice filter: an edge-preserving gray filter in a five-dimensional feature space, and the
// general lattice, its vertex hash table and the shared float image it works on.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace permutohedral_bf {

// A float image of frames x height x width x channels (frame-major, then rows, pixels, channels). Copies share
// the floats; the last copy to go frees them.
class Image {
public:
    Image() = default;
    // Allocates the floats and copies them from source when given, else zeroes them.
    Image(int frames, int width, int height, int channels, const float* source = nullptr);

    int width = 0;
    int height = 0;
    int frames = 0;
    int channels = 0;
    int xstride = 0;  // = channels
    int ystride = 0;  // = width x channels
    int tstride = 0;  // = ystride x height

    float* data() const { return data_.get(); }
    float* operator()(int x, int y, int t = 0) const { return data_.get() + t * tstride + y * ystride + x * xstride; }
    // Number of images sharing these floats.
    long useCount() const { return data_.use_count(); }

private:
    std::shared_ptr<float[]> data_;
};

}  // namespace permutohedral_bf

// Hash table of lattice vertices: keys and values are stored densely in insertion order; the slot array is kept
// at most half full by doubling.
class HashTablePermutohedral {
public:
    HashTablePermutohedral(int keySize, int valueSize);

    // The vertex's values, or null when it is missing and create is false.
    float* lookup(const short* key, bool create = true);
    // The vertex's value index, or -1. hash is the key's full hash; the start slot is taken from it after any
    // growth, so a vertex created in this lookup is found again by later lookups.
    int lookupOffset(const short* key, uint64_t hash, bool create = true);
    // Doubles the capacity and rehashes every vertex.
    void grow();

    static uint64_t hash(const short* key, int keySize);

    size_t size() const { return filled_; }
    size_t capacity() const { return capacity_; }
    int keySize() const { return keySize_; }
    int valueSize() const { return valueSize_; }
    float* values() { return values_.data(); }
    const short* keys() const { return keys_.data(); }
    // Swaps the value array with other (the blur's ping-pong); other is first widened to the table's room so
    // later insertions still fit.
    void swapValues(std::vector<float>& other) {
        if (other.size() < values_.size()) other.resize(values_.size(), 0.0f);
        values_.swap(other);
    }

private:
    struct Entry {
        int keyIdx = -1;
        int valueIdx = -1;
    };
    std::vector<short> keys_;
    std::vector<float> values_;
    std::vector<Entry> entries_;
    size_t capacity_;
    size_t filled_ = 0;
    int keySize_;
    int valueSize_;
};

// The permutohedral lattice for d position channels and vd value channels (the last one the weight).
class PermutohedralLattice {
public:
    // Filters im with positions ref (same width, height and frames): a new image of im's size and channels.
    // Prints progress and timing lines on the standard output.
    static permutohedral_bf::Image filter(permutohedral_bf::Image im, permutohedral_bf::Image ref);

    PermutohedralLattice(int d, int vd, int nData);

    // Adds value (vd floats) to the d + 1 vertices of the simplex enclosing position (d floats).
    void splat(const float* position, const float* value);
    // Blurs along each of the d + 1 lattice axes with the kernel (1/4, 1/2, 1/4).
    void blur();
    // Reads the next data point's value back (vd floats), replaying where splat put it.
    void slice(float* result);
    // Restarts slicing at the first data point.
    void resetReplay() { nReplay_ = 0; }

    const HashTablePermutohedral& hashTable() const { return hashTable_; }

private:
    struct ReplayEntry {
        int offset;
        float weight;
    };
    int d_;
    int vd_;
    int nData_;
    std::vector<float> elevated_;
    std::vector<float> scaleFactor_;
    std::vector<float> barycentric_;
    std::vector<short> canonical_;
    std::vector<short> key_;
    std::vector<ReplayEntry> replay_;
    size_t nReplay_ = 0;
    std::vector<signed char> rank_;
    std::vector<short> greedy_;
    HashTablePermutohedral hashTable_;
};

// Edge-preserving filter of a gray plane: features (x / spatialSigma, y / spatialSigma, I / rangeSigma,
// gx / rangeSigma, gy / rangeSigma) with gx, gy the central differences plus 0.5, clamped to 0..1.
void permutohedral_bf_gray(const float* input, float* output, uint64_t width, uint64_t height, float spatialSigma,
                           float rangeSigma);
