// What the engine asks of the foundation's lookups: localised display strings and the cell-class check.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ov {

class OVImage;

// The display string for a key (the key itself when no translation exists); the same key gives the same string
// throughout a run.
std::string OVEngineLocalizedString(const char* key, const char* comment);

// True when the named class is registered as a subclass of "OVCellView" (the panel's cell views).
bool OVEngineIsCellViewClass(const std::string& className);

// An image with the description of `image` (as OVImage::copyNoData) and pixel memory of its size whose contents are
// undefined, for a caller that writes every pixel. `into` lends its buffer as in OVEngineCopyImage. Null when
// `image` has no pixels or no memory could be had.
std::shared_ptr<OVImage> OVEngineImageLike(const std::shared_ptr<OVImage>& image,
                                           const std::shared_ptr<OVImage>& into = nullptr);

// A copy of an image with its pixels (as OVImage::copy), the pixels copied by all cores: the render path copies
// full-size images and is bound by that copy. `into`, when given, is an image of the same size that nothing else
// holds any more: its pixel buffer is taken over instead of a fresh one, which spares the page faults of new memory.
std::shared_ptr<OVImage> OVEngineCopyImage(const std::shared_ptr<OVImage>& image,
                                           const std::shared_ptr<OVImage>& into = nullptr);

// Factories by class name (groups and effects are made by the names stored documents carry).
template <class T>
class OVClassRegistry {
public:
    using Factory = std::function<std::shared_ptr<T>()>;
    void add(const std::string& name, Factory factory) {
        std::lock_guard<std::mutex> lock(mutex_);
        factories_[name] = std::move(factory);
    }
    std::shared_ptr<T> make(const std::string& name) const {
        Factory f;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            auto it = factories_.find(name);
            if (it == factories_.end()) return nullptr;
            f = it->second;
        }
        return f();
    }

private:
    mutable std::mutex mutex_;
    std::map<std::string, Factory> factories_;
};

}  // namespace ov
