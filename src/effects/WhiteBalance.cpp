// The white-balance effect and the "Color Temperature" group.
#include "effects/WhiteBalance.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "effects/EffectSupport.h"
#include "engine/OVEngineSupport.h"
#include "engine/OVImage.h"
#include "engine/OVPreprocessor.h"
#include "filters/colortemp.h"

namespace ov {

// Two straight pieces meet at 6500 K when the slider position is 0.5, and the upper piece is three
// times as steep. A position of 0.25 gives 2000 + 2250 = 4250 K, while 0.75 gives 6500 + 6750 =
// 13250 K. getRealTemperatureParameter repeats this mapping with its own constants, so the two
// must change together.
float OVKelvinForRelativeTemperature(float v) {
    const float t = fx::sliderPosition(v);
    return t <= 0.5f ? 2000.0f + 9000.0f * t : 6500.0f + 27000.0f * (t - 0.5f);
}

// Green falls as the slider rises: position 0.25 gives 1.75 and 0.75 gives 0.6. Both pieces give
// exactly 1 at the middle, which rowPass relies on to recognise a neutral tint.
float OVGreenForTint(float v) {
    const float t = fx::sliderPosition(v);
    return t <= 0.5f ? 2.5f - 3.0f * t : 1.0f - 1.6f * (t - 0.5f);
}

// Nothing is clamped here: a green of 1.5 gives about -33.3, but one of 3 gives about -133.3,
// beyond the slider's -100.
float OVTintForCameraGreen(float g) { return g <= 1.0f ? (g - 0.2f) * -125.0f + 100.0f : (g - 1.0f) * -66.666664f; }

namespace {

// (value - from) / (to - from) x span + offset, or `fallback` when the range is empty or the result not finite
// (a stored value sitting on a bound that equals its default).
float rescaled(float value, float from, float to, float span, float offset, float fallback) {
    const float range = to - from;
    if (range == 0.0f) return fallback;
    // With a range of 2000 to 6500, span 100 and offset -100, the value 4250 lies halfway and
    // gives -50.
    const float r = (value - from) / range * span + offset;
    return std::isfinite(r) ? r : fallback;
}

}  // namespace

OVWhiteBalanceEffect::OVWhiteBalanceEffect() {
    // The platform's blue, orange, green and magenta.
    OVParameter::setGradientColors({{0, 0, 1, 1}, {1, 0.5, 0, 1}},
                                   OVEngineLocalizedString("Temperature", "Temperature"));
    OVParameter::setGradientColors({{0, 1, 0, 1}, {1, 0, 1, 1}}, OVEngineLocalizedString("Tint", "Tint"));
    // The filter keeps its multipliers and tone curve between develops, so each effect has one of
    // its own rather than sharing it.
    wbFilter_ = std::make_unique<OVEVWBFilter>();
}

void OVWhiteBalanceEffect::prepareForCamData(const CamData& camData) {
    const auto& list = parameters();
    const OVParameterPtr& temperature = list[0];
    const OVParameterPtr& tint = list[1];
    if (OVCamDataIsRaw(camData)) {
        // Already describing this camera (a decoded document, a second call): keep what the user set.
        if (temperature->defaultValue() == camData.default_temperature) return;
        // The bounds move to the kelvin scale before a kelvin value is set, so that value never
        // meets the bounds -100 to 100. The tint keeps its own range on both scales.
        temperature->setMinValue(kKelvinMin);
        temperature->setMaxValue(kKelvinMax);
        const float cameraTint = OVTintForCameraGreen(camData.default_green);
        tint->setValue(cameraTint);
        tint->setDefaultValue(cameraTint);
        temperature->setValue(camData.default_temperature);
        // This default is also the mark that the record has been applied: the test at the top of
        // the branch compares against it on the next call.
        temperature->setDefaultValue(camData.default_temperature);
        return;
    }
    // The neutral record. Layers are copied and decoded with a zeroed record and then given the neutral one, so
    // this runs on every reopen and copy: the tint goes back to 0 only when the sliders leave the kelvin scale,
    // never on a layer that was on the relative scale already.
    const float d = temperature->defaultValue();
    // A default of 0 identifies the relative scale, since on the kelvin scale the default is the
    // camera's temperature.
    if (d != 0.0f || std::isnan(d)) {
        temperature->setMinValue(-100.0f);
        temperature->setMaxValue(100.0f);
        temperature->setValue(0.0f);
        temperature->setDefaultValue(0.0f);
        tint->setValue(0.0f);
        tint->setDefaultValue(0.0f);
    }
}

// The base limits are only ever widened, so a relative value such as -40 and a kelvin value such
// as 5200 both fit. Parameters other than the temperature keep the base limits.
void OVWhiteBalanceEffect::storedRangeLimits(const OVParameter& fresh, float* lo, float* hi) const {
    OVEffect::storedRangeLimits(fresh, lo, hi);
    if (fresh.identifier() == std::string(kClassName) + "_" + kParameters[0].key) {
        *lo = std::min(*lo, kKelvinMin);
        *hi = std::max(*hi, kKelvinMax);
    }
}

// At its defaults an ordinary image would come out unchanged, whereas a RAW source still has to be
// developed.
bool OVWhiteBalanceEffect::bypassOnDefaultParametersForCamData(const CamData& camData) {
    return !OVCamDataIsRaw(camData);
}

std::unique_ptr<OVRowPass> OVWhiteBalanceEffect::rowPass(const OVImageRef& input, const OVImageRef& outputImage,
                                                         const OVImageRef&, OVPreprocessor* preprocessor) {
    if (!fx::sameSizeWithPixels(input, outputImage)) return nullptr;
    // Without a preprocessor the neutral record stands in, and the source is handled as an
    // ordinary image.
    const CamData record = preprocessor ? preprocessor->camData() : OVNeutralCamData();
    if (OVCamDataIsRaw(record)) return nullptr;
    const auto& list = parameters();
    const auto g = group();
    // An effect without a group counts as switched on. A switched-off group uses the defaults,
    // which for an ordinary image lead to the plain copy below.
    const bool on = !g || g->enabled();
    const float temperature = on ? list[0]->value() : list[0]->defaultValue();
    const float green = OVGreenForTint(on ? list[1]->value() : list[1]->defaultValue());
    // The exact comparison that follows is sound because a slider at 0 gives 2000 + 4500 and 2.5 -
    // 1.5, both without rounding error.
    const float kelvin = OVKelvinForRelativeTemperature(temperature);
    // The shift changes nothing at the neutral point; a scratch output must still receive the input.
    if (kelvin == 6500.0f && green == 1.0f) return fx::copyRowsPass(input, outputImage);
    // The shift is built once and captured by value; each call then reads row y of the input and
    // writes only row y of the output.
    return OVMakeRowPass([shift = ColorTemperatureShift(kelvin, green), in = fx::PixelRows(*input),
                          out = fx::PixelRows(*outputImage)](size_t y) { shift(out.row(y), in.row(y), in.width); });
}

void OVWhiteBalanceEffect::processImage(const OVImageRef& input, const OVImageRef& outputImage,
                                        const OVImageRef& thumbnail, OVPreprocessor* preprocessor) {
    // On a size mismatch or missing pixels the output is left as it was.
    if (!fx::sameSizeWithPixels(input, outputImage)) return;
    if (renderByRows(input, outputImage, thumbnail, preprocessor)) return;
    // A RAW source: a switched-off group still develops it, at the camera's white balance (the defaults).
    const auto& list = parameters();
    const auto g = group();
    const bool on = !g || g->enabled();
    const float temperature = on ? list[0]->value() : list[0]->defaultValue();
    const float green = OVGreenForTint(on ? list[1]->value() : list[1]->defaultValue());
    // The level has to be in place before the develop, because filterRawImage builds its curve
    // from the level the filter holds at that moment.
    if (preprocessor) wbFilter_->setWhiteLevel(preprocessor->whiteLevel());
    // The temperature goes in unconverted, since prepareForCamData has put a RAW slider on the
    // kelvin scale. The tint stays on its slider scale and must pass through OVGreenForTint.
    wbFilter_->filterRawImage(input, outputImage, temperature, green, 1.0f);
    // The output now holds developed colour, so it must not carry a camera record that would ask
    // for another develop.
    outputImage->resetCamData();
}

OVParameterPtr OVWhiteBalanceEffect::getRealTemperatureParameter() {
    const OVParameterPtr& temperature = parameters()[kTemperature];
    // The lower bound tells the scales apart. On the kelvin scale the caller receives the live
    // parameter, so changing the result changes the slider.
    if (temperature->minValue() == kKelvinMin) return temperature;
    OVParameterPtr c = temperature->copy();
    const float v = temperature->value();
    c->setDefaultValue(6500.0f);
    c->setMinValue(kKelvinMin);
    c->setMaxValue(kKelvinMax);
    // A slider at -50 becomes 6500 - 2250 = 4250 K, and one at +50 becomes 6500 + 6750 = 13250 K.
    c->setValue(v < 0.0f ? 6500.0f + v / 100.0f * 4500.0f : 6500.0f + v / 100.0f * 13500.0f);
    return c;
}

void OVWhiteBalanceEffect::applyRealTemperatureParameter(const OVParameterPtr& parameter) {
    if (!parameter) return;
    const OVParameterPtr& temperature = parameters()[kTemperature];
    const float kelvin = parameter->value(), pivot = parameter->defaultValue();
    float value;
    // A target on the kelvin scale takes the stored temperature as it is; the pivot matters only
    // for a relative target.
    if (temperature->minValue() == kKelvinMin) {
        value = kelvin;
    } else if (pivot > kelvin) {
        // The stored default is the pivot; one at the scale's lower end leaves no range: fall back to 0.
        value = rescaled(kelvin, kKelvinMin, pivot, 100.0f, -100.0f, temperature->defaultValue());
    } else {
        // With a pivot of 5000 K, 12500 K gives 7500 / 15000 x 100 = 50, and 3500 K gives -50 in
        // the branch above. A value equal to the pivot gives 0.
        value = rescaled(kelvin, pivot, kKelvinMax, 100.0f, 0.0f, temperature->defaultValue());
    }
    temperature->setUndoableValue(value);
}

OVParameterPtr OVWhiteBalanceEffect::getRealTintParameter() { return parameters()[kTint]->copy(); }

void OVWhiteBalanceEffect::applyRealTintParameter(const OVParameterPtr& parameter) {
    if (!parameter) return;
    const OVParameterPtr& tint = parameters()[kTint];
    const float v = parameter->value(), lo = parameter->minValue(), hi = parameter->maxValue();
    const float d = parameter->defaultValue();
    const float ownLo = tint->minValue(), ownHi = tint->maxValue(), ownDefault = tint->defaultValue();
    float value;
    // The stored value becomes a fraction of its side of the default, then the same fraction of
    // this slider's side. With a stored minimum of -100 and default of 20, the value -40 gives
    // 0.5, which is -50 on a slider whose default is 0. NAN marks an unusable range.
    if (d > v) {
        const float f = rescaled(v, lo, d, 1.0f, 0.0f, NAN);
        value = std::isnan(f) ? ownDefault : ownLo + (ownDefault - ownLo) * f;
    } else {
        const float f = rescaled(v, d, hi, 1.0f, 0.0f, NAN);
        value = std::isnan(f) ? ownDefault : ownDefault + (ownHi - ownDefault) * f;
    }
    if (!std::isfinite(value)) value = ownDefault;
    tint->setUndoableValue(value);
}

// ---------------------------------------------------------------------------------------------------------------

std::vector<OVEffectPtr> OVWhiteBalanceGroup::defaultEffects() const { return OVMakeEffects<OVWhiteBalanceEffect>(); }

// Null when the group is empty or its first effect has another class; the callers then fall back
// to the base group's behaviour.
std::shared_ptr<OVWhiteBalanceEffect> OVWhiteBalanceGroup::effect() {
    const auto& list = effects();
    return list.empty() ? nullptr : std::dynamic_pointer_cast<OVWhiteBalanceEffect>(list[0]);
}

// Matching by equality rather than by pointer lets a copy of a parameter find its place; the first
// match wins.
int OVWhiteBalanceGroup::positionOf(const OVParameterPtr& parameter) {
    if (!parameter) return -1;
    const auto& list = parameters();
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i]->isEqual(*parameter)) return int(i);
    return -1;
}

OVParameterPtr OVWhiteBalanceGroup::presetParameterWithParameter(const OVParameterPtr& parameter) {
    auto e = effect();
    const int position = positionOf(parameter);
    if (e && position == 0) return e->getRealTemperatureParameter();
    if (e && position == 1) return e->getRealTintParameter();
    return OVGroup::presetParameterWithParameter(parameter);
}

// The target parameter chooses the conversion, and the stored one supplies only the value, the
// default and the bounds.
void OVWhiteBalanceGroup::applyPresetParameter(const OVParameterPtr& stored, const OVParameterPtr& toParameter) {
    auto e = effect();
    const int position = positionOf(toParameter);
    if (e && position == 1) return e->applyRealTintParameter(stored);
    if (e && position == 0) return e->applyRealTemperatureParameter(stored);
    OVGroup::applyPresetParameter(stored, toParameter);
}

bool OVWhiteBalanceGroup::bypassOnDefaultParametersForCamData(const CamData& camData) {
    auto e = effect();
    // With no white-balance effect there is nothing to develop, so skipping is allowed.
    return e ? e->bypassOnDefaultParametersForCamData(camData) : true;
}

}  // namespace ov
