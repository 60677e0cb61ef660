// OVRowPass: an effect's render split into rows, for effects whose output row y comes from input row y alone (and
// from planes and tables made before the first row). The preview chain runs several such effects band by band,
// each band passing through all of them while it is still in cache.
#pragma once

#include <cstddef>
#include <memory>
#include <utility>

// Qt (in the interface's files) defines "emit" as a macro, and TBB names a member function so.
#pragma push_macro("emit")
#undef emit
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#pragma pop_macro("emit")

namespace ov {

class OVRowPass {
public:
    virtual ~OVRowPass() = default;
    // Renders rows [y0, y1). Calls for disjoint ranges may run at the same time.
    virtual void rows(size_t y0, size_t y1) = 0;
};

template <class Fn>
class OVRowPassOf final : public OVRowPass {
public:
    explicit OVRowPassOf(Fn fn) : fn_(std::move(fn)) {}
    void rows(size_t y0, size_t y1) override {
        for (size_t y = y0; y < y1; ++y) fn_(y);
    }

private:
    Fn fn_;
};

// A pass from a function of one row; the function owns whatever its rows read.
template <class Fn>
std::unique_ptr<OVRowPass> OVMakeRowPass(Fn fn) {
    return std::make_unique<OVRowPassOf<Fn>>(std::move(fn));
}

// Every row of a pass, rows spread over the threads.
inline void OVRunRowPass(OVRowPass& pass, size_t height) {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, height),
                      [&](const tbb::blocked_range<size_t>& r) { pass.rows(r.begin(), r.end()); });
}

}  // namespace ov
