// OVEffect: one image operation of a group, with its parameters (declared once in a parameter table), its
// per-layer render cache, and the value and modifying paths from a parameter up to its group.
//
// Declaring an effect:
//
//     class OVExposureEffect : public OVEffectClass<OVExposureEffect> {
//     public:
//         static constexpr const char* kClassName = "OVExposureEffect";
//         static constexpr OVParameterSpec kParameters[] = {
//             OVParameterSpec::slider("Exposure", "Exposure", -100, 100, 0),
//         };
//         void processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
//                           OVPreprocessor* preprocessor) override;
//     };
//
// and registering it once at start-up with OVRegisterEffectClass<OVExposureEffect>().
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "engine/OVChild.h"
#include "engine/OVParameter.h"
#include "engine/OVRowPass.h"
#include "foundation/OVObservable.h"

namespace ov {

class OVImage;
class OVPreprocessor;
struct CamData;
using OVImageRef = std::shared_ptr<OVImage>;
class OVEffect;
using OVEffectPtr = std::shared_ptr<OVEffect>;

// Kinds of alternate view an effect offers while one of its sliders is dragged.
enum : int32_t {
    OVAlternateEffectNone = 0,
    OVAlternateEffectShadowClipping = 1,
    OVAlternateEffectHighlightClipping = 2,
    OVAlternateEffectAlternateImage = 3,
};

class OVEffect : public OVChild {
public:
    ~OVEffect() override;  // stops observing its parameters

    // The class name under which the effect is stored and registered.
    virtual std::string className() const = 0;

    // --- Hooks a concrete effect overrides -------------------------------------------------------------------
    virtual int32_t alternateEffect() const { return OVAlternateEffectNone; }
    // A parameter tells the effect it is being dragged (keep the alternate image for it); none: drop the image.
    virtual void keepAlternateImageForParameter(const OVParameterPtr& parameter) {}
    // Called by the layer whenever its camera record changes.
    virtual void prepareForCamData(const CamData& camData) {}
    // The parameter table; the base builds defaultParameters() from it.
    virtual std::span<const OVParameterSpec> parameterTable() const { return {}; }
    // A new list of fresh parameters (base: one per row of parameterTable()).
    virtual std::vector<OVParameterPtr> defaultParameters();
    // The widest range a stored copy of the fresh parameter may carry: documents and presets keep a parameter's
    // range, and a range (with the value in it) beyond these limits is cut to them when read. Base: the fresh
    // parameter's own range; effects whose code moves a range (white balance on RAW sources) widen it.
    virtual void storedRangeLimits(const OVParameter& fresh, float* lo, float* hi) const;
    // Whether a change of the parameter alters the output: write the answer into *notifyParent when given.
    // Overrides may leave the flag as it was, so callers set it first.
    virtual void parameterChanged(OVParameter* parameter, bool* notifyParent);
    // Renders input into outputImage (ARGBFFFF, same size; output may be the input itself). thumbnail is the
    // thumbnail chain's current input for the full-chain effect, its own input for the thumbnail effect, and
    // none in the full-size export. Never writes into the input when output is another image.
    // The base copies the pixels when output and input differ.
    virtual void processImage(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                              OVPreprocessor* preprocessor);
    // True when rendering in place costs the effect no more than rendering into another image (each output pixel
    // comes from the input pixel at its place and planes made before the first row): the layer's preview chain
    // then hands it its own scratch input as output, so one image less streams through memory.
    virtual bool prefersInPlace() const { return false; }
    // The same render as processImage split into rows, for effects whose output row y comes from input row y
    // alone: everything else the rows read (planes, tables) is made here, before the first row. None (the base)
    // when the effect has no such form for these images; processImage then renders. The pass lives no longer
    // than the images it was made for.
    virtual std::unique_ptr<OVRowPass> rowPass(const OVImageRef& input, const OVImageRef& outputImage,
                                               const OVImageRef& thumbnail, OVPreprocessor* preprocessor) {
        return nullptr;
    }
    // True when making the pass reads pixels of the input or the thumbnail (a plane of the whole picture): the
    // pass must then be made once those images are complete. Otherwise it may be made before the effects ahead
    // of it have written their rows.
    virtual bool rowPassReadsPixelsWhenMade() const { return false; }
    // False for an effect that keeps working state outside its own object (a process-wide cache), which its
    // thumbnail twin would overwrite: the layer then runs the two one after the other, never at the same time.
    virtual bool runsBesideTwin() const { return true; }
    // Renders through rowPass over every row when the effect has a pass for these images; false otherwise.
    bool renderByRows(const OVImageRef& input, const OVImageRef& outputImage, const OVImageRef& thumbnail,
                      OVPreprocessor* preprocessor);
    // True when a parameter whose change matters is off its default (NaN counts as off).
    virtual bool hasChangedValues();
    // True when the effect may be skipped while all its parameters are at their defaults.
    virtual bool bypassOnDefaultParametersForCamData(const CamData& camData) { return true; }
    // The layer's per-effect render cache (image-processing queue only).
    virtual void setCachedImage(const OVImageRef& image);

    // --- Inherited ----------------------------------------------------------------------------------------------
    // The parameter list, built on first use from defaultParameters(); fixed afterwards.
    const std::vector<OVParameterPtr>& parameters();
    // Value of the i-th parameter (effects read their sliders with it).
    float parameterValue(size_t index);
    // Makes each parameter's enabled flag say whether moving it would change the output.
    void updateParameterState();
    OVImageRef cachedImage() const;
    OVImageRef alternateImage() const;
    bool isModifying() const;
    // The parent group, or none.
    std::shared_ptr<OVGroup> group() const;

    // A new effect of the same class with copies of the parameters; no caches, no parent.
    std::shared_ptr<OVEffect> copy() const;

    // Class registry: effects are made by class name (stored documents, copies).
    using Factory = std::function<OVEffectPtr()>;
    static void registerClass(const std::string& className, Factory factory);
    static OVEffectPtr effectWithClassName(const std::string& className);  // none when unknown

protected:
    OVEffect() = default;
    void setAlternateImage(const OVImageRef& image);
    // A new, empty object of the concrete class (its parameter list not yet built).
    virtual OVEffectPtr makeEmpty() const = 0;

private:
    void adoptParameters(std::vector<OVParameterPtr> list);
    void parameterValueDidChange(OVParameter* parameter);
    void parameterModifyingDidChange(OVParameter* parameter);

    std::once_flag parametersOnce_;
    std::vector<OVParameterPtr> parameters_;
    std::vector<std::pair<OVParameterPtr, OVObservationToken>> observations_;
    mutable std::mutex imagesMutex_;
    OVImageRef cachedImage_;
    OVImageRef alternateImage_;
    std::atomic<bool> isModifying_{false};
};

// The base of concrete effects: class name, parameter table and copying from T's declarations
// (static constexpr const char* kClassName; static constexpr OVParameterSpec kParameters[]).
template <class T>
class OVEffectClass : public OVEffect {
public:
    std::string className() const override { return T::kClassName; }
    std::span<const OVParameterSpec> parameterTable() const override {
        return std::span<const OVParameterSpec>(T::kParameters);
    }

protected:
    OVEffectPtr makeEmpty() const override { return std::make_shared<T>(); }
};

template <class T>
void OVRegisterEffectClass() {
    OVEffect::registerClass(T::kClassName, [] { return std::make_shared<T>(); });
}

// A new list of freshly made effects, in the order given: the body of a group's defaultEffects().
template <class... Effects>
std::vector<OVEffectPtr> OVMakeEffects() {
    return std::vector<OVEffectPtr>{std::make_shared<Effects>()...};
}

}  // namespace ov
