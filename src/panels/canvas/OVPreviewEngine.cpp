// The layer controller behind the preview engine interface.
#include "panels/canvas/OVPreviewEngine.h"

#include "engine/OVLayerController.h"

namespace ov {

namespace {

// Puts an OVLayerController behind the OVPreviewEngine interface by forwarding each call unchanged
// to the controller it holds. The factory at the end is the way in: it turns a controller into an
// engine and refuses null, so the forwarding methods use the pointer without checking it.
class OVLayerControllerPreviewEngine : public OVPreviewEngine {
public:
    explicit OVLayerControllerPreviewEngine(std::shared_ptr<OVLayerController> c) : c_(std::move(c)) {}
    OVImageRef image() const override { return c_->image(); }
    int32_t orientation() const override { return c_->orientation(); }
    void getOutputImages(RenderCallback callback) override { c_->getOutputImages(std::move(callback)); }
    void setProcessRect(OVRect rect, OVSize size) override { c_->setProcessRect(rect, size); }
    OVImageRef previewTileForRect(OVRect rect, OVSize size) override { return c_->previewTileForRect(rect, size); }
    OVImageRef originalCutImage() override { return c_->originalCutImage(); }
    const OVObject* notificationSender() const override { return c_.get(); }
    std::shared_ptr<OVLayerController> layerController() const override { return c_; }

private:
    // Shared ownership keeps the controller, and with it the raw notificationSender pointer, alive
    // as long as this adapter.
    std::shared_ptr<OVLayerController> c_;
};

}  // namespace

// A null controller gives a null engine. Each call makes a new adapter, so compare
// layerController() results, not engine pointers.
std::shared_ptr<OVPreviewEngine> OVPreviewEngineForLayerController(const std::shared_ptr<OVLayerController>& c) {
    return c ? std::make_shared<OVLayerControllerPreviewEngine>(c) : nullptr;
}

}  // namespace ov
