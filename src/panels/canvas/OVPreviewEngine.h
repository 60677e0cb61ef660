// What the preview and compare controller asks of a document's layer controller, as an interface: the real
// layer controller stands behind it in the program, a fake with the same request rule in tests.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>

#include "foundation/OVGeometry.h"

namespace ov {

class OVImage;
class OVObject;
class OVLayerController;
using OVImageRef = std::shared_ptr<OVImage>;

class OVPreviewEngine {
public:
    using RenderCallback = std::function<void(OVImageRef image, OVImageRef thumbnail)>;
    virtual ~OVPreviewEngine() = default;
    virtual OVImageRef image() const = 0;
    virtual int32_t orientation() const = 0;
    // Queues a render request; the answer comes on the main thread (one at a time, two waiting at most: the
    // oldest waiting request is dropped unanswered when a third arrives).
    virtual void getOutputImages(RenderCallback callback) = 0;
    virtual void setProcessRect(OVRect rect, OVSize fitToSize) = 0;
    // An unprocessed tile; called on tile-drawing threads and blocks the caller.
    virtual OVImageRef previewTileForRect(OVRect rect, OVSize fitToSize) = 0;
    virtual OVImageRef originalCutImage() = 0;
    // The object the engine's notifications come from.
    virtual const OVObject* notificationSender() const = 0;
    // The layer controller behind it, if any.
    virtual std::shared_ptr<OVLayerController> layerController() const { return nullptr; }
};

std::shared_ptr<OVPreviewEngine> OVPreviewEngineForLayerController(
    const std::shared_ptr<OVLayerController>& controller);

}  // namespace ov
