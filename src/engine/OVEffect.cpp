// OVEffect: the parameter list and its checks, the value and modifying paths, parameter states, the default
// pass-through processing, copies and the class registry.
#include "engine/OVEffect.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "engine/OVEngineArchive.h"
#include "engine/OVEngineSupport.h"
#include "engine/OVGroup.h"
#include "engine/OVImage.h"
#include "foundation/OVLog.h"

namespace ov {

namespace {
OVClassRegistry<OVEffect>& effectRegistry() {
    // Never destroyed: the image-processing queue may still make effects while the process exits.
    static auto* registry = new OVClassRegistry<OVEffect>;
    return *registry;
}
}  // namespace

// The name given here is both the key effectWithClassName looks up and the class name the archive
// decodes, so it must equal the effect's className(); otherwise decodeEffect finds no factory for
// a stored effect.
void OVEffect::registerClass(const std::string& className, Factory factory) {
    effectRegistry().add(className, std::move(factory));
    OVRegisterArchivedEffectClass(className);
}

OVEffectPtr OVEffect::effectWithClassName(const std::string& className) { return effectRegistry().make(className); }

// The observers capture a bare `this`, and a parameter may be held elsewhere after the effect is
// gone, so each token is taken back here before the object dies.
OVEffect::~OVEffect() {
    for (auto& [parameter, token] : observations_) parameter->removeObserver(token);
}

// A slider's identifier is the row's own or class name, underscore and key, for instance
// "OVExposureEffect_Exposure". Archives match parameters by it, so renaming a class or key leaves
// stored values without a match. Only the label is localized, never the identifier.
std::vector<OVParameterPtr> OVEffect::defaultParameters() {
    std::vector<OVParameterPtr> list;
    const std::string prefix = className() + "_";
    for (const OVParameterSpec& row : parameterTable()) {
        const char* comment = row.comment ? row.comment : row.label;
        const std::string label =
            row.localized && row.label[0] ? OVEngineLocalizedString(row.label, comment) : std::string(row.label);
        switch (row.kind) {
            case OVParameterKind::Slider:
                list.push_back(
                    OVParameter::parameterWithName(label, row.minValue, row.maxValue, row.defaultValue,
                                                   row.identifier ? std::string(row.identifier) : prefix + row.key));
                break;
            case OVParameterKind::Separator:
                list.push_back(OVSepparatorParameter::parameterWithName(label, row.isTab));
                break;
            case OVParameterKind::CustomCell: {
                // The row keeps its cell values in a fixed-size list; only the first
                // cellValueCount of them belong to the cell.
                auto cell = OVCustomCellParameter::parameterWithCellClass(
                    row.cellClass,
                    std::vector<double>(row.cellValues.begin(), row.cellValues.begin() + row.cellValueCount));
                cell->setValueRange(row.cellMin, row.cellMax);
                list.push_back(cell);
                break;
            }
        }
    }
    return list;
}

// A slider may run from a larger to a smaller number, so the two ends are sorted: 100..-100 gives
// lo -100 and hi 100, as clamping needs.
void OVEffect::storedRangeLimits(const OVParameter& fresh, float* lo, float* hi) const {
    *lo = std::min(fresh.minValue(), fresh.maxValue());
    *hi = std::max(fresh.minValue(), fresh.maxValue());
}

void OVEffect::parameterChanged(OVParameter* parameter, bool* notifyParent) {
    if (notifyParent) *notifyParent = true;
}

bool OVEffect::renderByRows(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                            OVPreprocessor* preprocessor) {
    // A false return means nothing was rendered here, and the caller still has to use
    // processImage.
    std::unique_ptr<OVRowPass> pass = rowPass(input, outputImage, thumbnail, preprocessor);
    if (!pass) return false;
    OVRunRowPass(*pass, size_t(outputImage->imageHeight()));
    return true;
}

void OVEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                            OVPreprocessor* preprocessor) {
    // When both are the same image the pixels are already in place. The copy below uses the
    // input's row length for both images, so their rows must be laid out alike.
    if (!input || !outputImage || input == outputImage) return;
    OVParameterAssert(input->imageWidth() == outputImage->imageWidth() &&
                      input->imageHeight() == outputImage->imageHeight());
    if (!input->data() || !outputImage->data()) return;
    std::memcpy(outputImage->data(), input->data(), size_t(input->bytesPerRow() * input->imageHeight()));
}

const std::vector<OVParameterPtr>& OVEffect::parameters() {
    bool built = false;
    // The enabled flags are updated after call_once, not inside it: updateParameterState calls
    // parameters() again, and entering the same once flag from within its own call would deadlock.
    std::call_once(parametersOnce_, [&] {
        std::vector<OVParameterPtr> list = defaultParameters();
        std::unordered_set<std::string> seen;
        for (const OVParameterPtr& p : list) {
            OVParameterAssert(p != nullptr);
            // Separators carry no stored value to match, so they may share an identifier; any
            // other parameter must have one of its own.
            if (typeid(*p) == typeid(OVSepparatorParameter)) continue;
            OVParameterAssert(seen.insert(p->identifier()).second);
        }
        adoptParameters(std::move(list));
        built = true;
    });
    if (built) updateParameterState();
    return parameters_;
}

// The owner comes from weak_from_this, which is empty until a shared_ptr holds the effect, so this
// must not run from a constructor. The observers take a raw parameter pointer, which observations_
// keeps alive; capturing the shared pointer would make the parameter own itself.
void OVEffect::adoptParameters(std::vector<OVParameterPtr> list) {
    parameters_ = std::move(list);
    std::weak_ptr<OVEffect> self = std::dynamic_pointer_cast<OVEffect>(weak_from_this().lock());
    for (const OVParameterPtr& p : parameters_) {
        p->setOwner(self);
        OVParameter* raw = p.get();
        observations_.emplace_back(p, p->addObserver("value", [this, raw](const OVObservedChange&) {
            parameterValueDidChange(raw);
        }));
        observations_.emplace_back(p, p->addObserver("modifying", [this, raw](const OVObservedChange&) {
            parameterModifyingDidChange(raw);
        }));
    }
}

void OVEffect::parameterValueDidChange(OVParameter* parameter) {
    // The flag starts true, so an override that leaves it alone still notifies the parent. The
    // enabled flags of all parameters are refreshed in either case, since one value can decide
    // whether another matters.
    bool notify = true;
    parameterChanged(parameter, &notify);
    updateParameterState();
    if (notify) {
        if (auto p = parent()) p->childDidChangeState(this);
    }
}

void OVEffect::parameterModifyingDidChange(OVParameter* parameter) {
    isModifying_.store(parameter->modifying(), std::memory_order_relaxed);
    if (auto p = parent()) p->childDidToggleModifying(this);
}

float OVEffect::parameterValue(size_t index) {
    const auto& list = parameters();
    OVParameterAssert(index < list.size());
    return index < list.size() ? list[index]->value() : 0.0f;
}

// Here the flag starts false: a parameter whose override leaves it alone is disabled. Without a
// group everything is disabled, so this has to run again once the effect has joined one.
void OVEffect::updateParameterState() {
    auto g = group();
    const bool groupEnabled = g && g->enabled();
    for (const OVParameterPtr& p : parameters()) {
        bool flag = false;
        parameterChanged(p.get(), &flag);
        p->setEnabled(flag ? groupEnabled : false);
    }
}

bool OVEffect::hasChangedValues() {
    for (const OVParameterPtr& p : parameters()) {
        if (p->value() == p->defaultValue()) continue;  // NaN compares unequal and counts as changed
        bool flag = false;
        parameterChanged(p.get(), &flag);
        if (flag) return true;
    }
    return false;
}

void OVEffect::setCachedImage(const OVImageRef& image) {
    std::lock_guard<std::mutex> lock(imagesMutex_);
    cachedImage_ = image;
}

OVImageRef OVEffect::cachedImage() const {
    std::lock_guard<std::mutex> lock(imagesMutex_);
    return cachedImage_;
}

OVImageRef OVEffect::alternateImage() const {
    std::lock_guard<std::mutex> lock(imagesMutex_);
    return alternateImage_;
}

void OVEffect::setAlternateImage(const OVImageRef& image) {
    std::lock_guard<std::mutex> lock(imagesMutex_);
    alternateImage_ = image;
}

bool OVEffect::isModifying() const { return isModifying_.load(std::memory_order_relaxed); }

std::shared_ptr<OVGroup> OVEffect::group() const { return std::dynamic_pointer_cast<OVGroup>(parent()); }

std::shared_ptr<OVEffect> OVEffect::copy() const {
    // Using up the copy's once flag with the copied list keeps parameters() from building the
    // defaults over it later. That path does not refresh the enabled flags; they stay as the
    // parameter copies carry them.
    OVEffectPtr c = makeEmpty();
    std::vector<OVParameterPtr> list;
    for (const OVParameterPtr& p : const_cast<OVEffect*>(this)->parameters()) list.push_back(p->copy());
    std::call_once(c->parametersOnce_, [&] { c->adoptParameters(std::move(list)); });
    return c;
}

}  // namespace ov
