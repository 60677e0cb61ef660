// Truncated-kernel bilateral filter: a gray plane smoothed through a coarse grid of (value sum, weight sum)
// pairs blurred with a five-cell binomial kernel, optionally guided by the edges of a second plane.
//
// Planes are raw float planes (pixel (x, y) at x + y * width). Each pixel adds its value and a unit weight to
// its nearest cell (column, row, edge value); the grid is blurred twice with 1 2 1 along x, y and z (zero
// outside, border cells never written); every output pixel is the ratio of the trilinearly interpolated sums at
// its position, clamped to [0, 1]. Values that are not finite are read as 0.
//
// Schedule: the grid is blurred and read tile by tile (a block of cells across, a block of cell rows down, every
// value cell), each tile in two small buffers with the two cells of kernel support around it on each side, so
// no second grid array is needed and the six passes stay in cache. When the whole grid is small next to the
// image it is built once (each task filling its own block of cells) and the tiles copy from it; otherwise each
// tile builds its own cells from the pixels that reach them, so no full grid is ever made. Either way every
// cell receives its pixels in image order and every pass uses the same expression, so the output is identical
// bit for bit whatever the mode, the tile size or the number of threads. Because each block of cells has one
// owner, the build needs no lock per grid slice. The output may be the image or the edge plane.
//
// Refusals: a sigma that is not above 0 (or not a number) or a grid too large to size or allocate leaves the
// output an unchanged copy of the image and writes one log line.
#pragma once
#include <cstdint>
#include <ostream>
#include <string>

#include "filters/edgescratch.h"

namespace ov {

// A pair added and scaled component by component: first the sum of values, second the sum of weights.
template <typename Value, typename Weight>
struct Mixed_vector {
    Value first{};
    Weight second{};

    Mixed_vector& operator+=(const Mixed_vector& o) {
        first += o.first;
        second += o.second;
        return *this;
    }
    friend Mixed_vector operator+(Mixed_vector a, const Mixed_vector& b) { return a += b; }
    template <typename S>
    friend Mixed_vector operator*(Mixed_vector a, S s) {
        a.first *= s;
        a.second *= s;
        return a;
    }
};

// x * y * z elements in one contiguous zeroed block; element (i, j, k) is at (i * y + j) * z + k. Empty (no
// storage) when the block cannot be allocated.
template <typename T>
class Array_3D {
public:
    Array_3D() = default;
    Array_3D(int x, int y, int z) : x_size(x), y_size(y), z_size(z), data_(size_t(x) * size_t(y) * size_t(z), true) {
        if (!data_) x_size = y_size = z_size = 0;
    }
    bool empty() const { return !data_; }
    size_t size() const { return data_.size(); }
    T* data() const { return data_.get(); }
    T& operator()(int i, int j, int k) const {
        return data_[(size_t(i) * size_t(y_size) + size_t(j)) * size_t(z_size) + size_t(k)];
    }

    int x_size = 0;
    int y_size = 0;
    int z_size = 0;

private:
    edgescratch::Array<T> data_;
};

namespace Message {
// The diagnostic stream type of the filter sources: a prefix and a target stream. The filter's own warning and
// error streams exist but nothing writes to them.
class Warning_stream {
public:
    Warning_stream(bool fatal, bool enabled, std::string prefix, std::ostream& out)
        : fatal_(fatal), enabled_(enabled), prefix_(std::move(prefix)), out_(out) {}
    virtual ~Warning_stream() = default;

    template <typename T>
    Warning_stream& operator<<(const T& value) {
        if (enabled_) out_ << prefix_ << value;
        return *this;
    }

private:
    bool fatal_;
    bool enabled_;
    std::string prefix_;
    std::ostream& out_;
};
}  // namespace Message

// The filter over planes of Image_value (averaged) and Edge_value (deciding which pixels go together), computed
// in Real. The system uses <float, float, float>.
template <typename Image_value, typename Edge_value, typename Real>
class Image_filter_truncated {
public:
    using Cell = Mixed_vector<Real, Real>;

    // Stores the planes and sigmas, finds the edge range and sizes the grid: floor((width - 1) / space sigma) + 5
    // cells across, floor((height - 1) / space sigma) + 5 down, floor(edge range / range sigma) + 5 deep.
    // edge_range, when given, is the least and the greatest edge value (values that are not finite read as 0),
    // known to the caller, so the edge plane is not read for them.
    Image_filter_truncated(const Image_value* image, const Edge_value* edge_image, uint64_t width, uint64_t height,
                           Real space_sigma, Real range_sigma, Image_value* output, const Real* edge_range = nullptr);

    // Runs the whole filter and writes the output plane; false when it refused (see above).
    bool fast_LBF();

    // Adds every pixel (value, 1) to its nearest cell of a zeroed grid of grid_size_x/y/z cells.
    void build_grid(Array_3D<Cell>& grid) const;

    uint64_t grid_size_x() const { return grid_size_x_; }
    uint64_t grid_size_y() const { return grid_size_y_; }
    uint64_t grid_size_z() const { return grid_size_z_; }
    Real edge_minimum() const { return edge_min_; }
    Real edge_maximum() const { return edge_max_; }

private:
    struct Tables;
    struct Tile;
    bool refuse(const char* why, const Image_value* image) const;
    void splat(Cell* cells, uint64_t rows, uint64_t ox, uint64_t oy, uint64_t cx0, uint64_t cx1, uint64_t cy0,
               uint64_t cy1, const Tables& t, const Image_value* image, const Edge_value* edge, uint32_t* lo,
               uint32_t* hi) const;
    void blur_dense(Tile& tile) const;
    void blur_tile(Tile& tile, bool sparse) const;
    void process_result(const Tile& tile, const Tables& t, const Edge_value* edge) const;

    const Image_value* image_;
    const Edge_value* edge_image_;
    Real space_sigma_;
    Real range_sigma_;
    Real inv_space_sigma_;
    Real inv_range_sigma_;
    Image_value* output_;
    uint64_t width_;
    uint64_t height_;
    Real edge_min_ = 0;
    Real edge_max_ = 0;
    Real edge_range_ = 0;
    uint64_t grid_size_x_ = 0;
    uint64_t grid_size_y_ = 0;
    uint64_t grid_size_z_ = 0;
    const char* refusal_ = nullptr;
};

extern template class Image_filter_truncated<float, float, float>;

}  // namespace ov

namespace ov {
// truncated_kernel_bf_gray that tells whether it filtered (false: refused, output a copy of the input).
bool truncatedKernelBilateralGray(const float* input, float* output, uint64_t width, uint64_t height, float space_sigma,
                                  float range_sigma);
// The same for an input whose least and greatest values (values that are not finite read as 0) the caller found
// while writing it: the filter then skips its own pass over the plane. Other bounds give another grid.
bool truncatedKernelBilateralGrayInRange(const float* input, float* output, uint64_t width, uint64_t height,
                                         float space_sigma, float range_sigma, float lowest, float highest);
}  // namespace ov

// Smooths input into output with the input as its own edge image. output may be input.
void truncated_kernel_bf_gray(const float* input, float* output, uint64_t width, uint64_t height, float space_sigma,
                              float range_sigma);
