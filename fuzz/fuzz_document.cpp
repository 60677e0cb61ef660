// Fuzz target: a document, either a native document (whose original picture is sized from its JPEG segments) or
// the engine archive (a layer controller) alone, then what opening does with the archive: the picture is given to
// the controller, the layers' masks are made, and the controller is archived again.
#include "engine/OVEngineArchive.h"
#include "engine/OVImage.h"
#include "engine/OVLayerController.h"
#include "engine/OVMask.h"
#include "fuzz_support.h"
#include "imageio/OVJPEGSegments.h"
#include "shell/documents/OVNativeArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool ready = (ovfuzz::setUp(), true);
    (void)ready;
    std::span<const uint8_t> archive(data, size);
    const auto document = ov::OVReadNativeArchive(archive);
    if (document.ok()) {
        if (document->originalImage) (void)ov::OVJPEGPixelSize(*document->originalImage);
        archive = document->controllerArchive;
    }
    auto root = ov::OVUnarchivedEngineRootItem(archive);
    if (!root) return 0;
    auto controller = root->objectAs<ov::OVLayerController>();
    if (!controller) return 0;
    controller->setShouldPostNotifications(false);
    // The layers' own size when they have one, so that the masks are made.
    uint64_t w = 8, h = 6;
    for (const auto& layer : controller->layers()) {
        const ov::OVSize s = layer->originalSize();
        if (s.width >= 1 && s.height >= 1 && s.width * s.height <= 4096) w = uint64_t(s.width), h = uint64_t(s.height);
    }
    auto picture = std::make_shared<ov::OVImage>();
    picture->setGeometry(w, h, w * 16);
    picture->adoptData(ov::OVAlignedAlloc<float>(w * h * 4));
    if (controller->setImage(picture))
        for (const auto& layer : controller->layers()) (void)layer->mask();
    (void)ov::OVArchivedEngineData(controller);
    return 0;
}
