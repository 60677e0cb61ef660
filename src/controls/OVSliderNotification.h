// The object OVSliderDidChangeStateNotification carries: it stands for the slider and hands the slider's
// represented object (a parameter) to the engine's layer controller.
#pragma once
#include <QPointer>
#include <memory>

#include "foundation/OVNotificationCenter.h"

namespace ov {

class OVSlider;

class OVSliderNotificationObject : public OVObject, public OVRepresentedObjectHolder {
public:
    std::shared_ptr<OVObject> representedObject() const override { return represented; }
    QPointer<OVSlider> slider;
    std::shared_ptr<OVObject> represented;
};

}  // namespace ov
