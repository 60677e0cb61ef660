// Small images, a recording canvas delegate and a fake engine with the layer controller's request rule, for the
// panel tests.
#pragma once
// The engine's headers come before Qt's (Qt's "emit" keyword breaks the thread library's headers).
#include "engine/OVImage.h"
#include "engine/OVLayerController.h"
#include "engine/engine_fixtures.h"

#include <gtest/gtest.h>

#include <QCursor>
#include <deque>
#include <functional>
#include <memory>
#include <vector>

#include "panels/canvas/OVImageView.h"
#include "panels/canvas/OVPreviewEngine.h"

namespace paneltest {

using namespace ov;

using enginetest::makeImage;

inline void expectRect(const OVRect& r, double x, double y, double w, double h, const char* what) {
    EXPECT_DOUBLE_EQ(r.minX(), x) << what;
    EXPECT_DOUBLE_EQ(r.minY(), y) << what;
    EXPECT_DOUBLE_EQ(r.width(), w) << what;
    EXPECT_DOUBLE_EQ(r.height(), h) << what;
}

// Every pixel a different colour: red follows x, green follows the row from the top, blue a mix.
inline OVImageRef makeRamp(int width, int height) {
    return makeImage(width, height, [=](int x, int y, int c) {
        switch (c) {
            case 1:
                return float(x % 256) / 255.0f;
            case 2:
                return float(y % 256) / 255.0f;
            case 3:
                return float((x * 3 + y * 5) % 256) / 255.0f;
            default:
                return 1.0f;
        }
    });
}

inline OVImageRef makeFlat(int width, int height, float r, float g, float b) {
    return makeImage(width, height, [=](int, int, int c) { return c == 0 ? 1.0f : c == 1 ? r : c == 2 ? g : b; });
}

// A canvas delegate that records what the canvas asks and tells.
struct RecordingDelegate : OVImageViewDelegate {
    OVImageRef source;  // tiles and first previews come from it
    std::atomic<int> tileRequests{0};
    std::vector<OVPreviewCompletion> previewRequests;
    std::vector<std::pair<OVRect, double>> regionUpdates;
    int rightClicks = 0;
    bool lastRightClickInside = false;
    std::vector<std::string> drawing;  // "begin", "point x y p", "end"
    std::vector<OVPoint> actionClicks;
    OVImageRef original;
    double radius = 0;

    OVImageRef imageViewTileForRect(OVImageView*, OVRect rect, OVSize size) override {
        ++tileRequests;
        return source ? source->OVImageFromRect(rect, size, true) : nullptr;
    }
    void imageViewGenerateNewPreview(OVImageView*, OVPreviewCompletion completion) override {
        previewRequests.push_back(std::move(completion));
    }
    void imageViewDidUpdateRegion(OVImageView*, OVRect region, double scale) override {
        regionUpdates.emplace_back(region, scale);
    }
    OVImageRef originalPreviewImageForImageView(OVImageView*) override { return original; }
    void imageViewDidReceiveRightClick(OVImageView*, const OVCanvasEvent&, bool inside) override {
        ++rightClicks;
        lastRightClickInside = inside;
    }
    void imageViewDidBeginDrawing(OVImageView*) override { drawing.push_back("begin"); }
    void imageViewDidDrawAtRelatedPoint(OVImageView*, OVPoint p, double pressure) override {
        drawing.push_back("point");
    }
    void imageViewDidEndDrawing(OVImageView*) override { drawing.push_back("end"); }
    void imageViewDidActionClickAtPoint(OVImageView*, OVPoint p, const OVContextInfo&) override {
        actionClicks.push_back(p);
    }
    QCursor cursorForDrawingInImageView(OVImageView*) override { return QCursor(Qt::CrossCursor); }
    double brushRadiusForDrawingInImageView(OVImageView*) override { return radius; }
};

// An engine with the layer controller's request rule: one request renders at a time, at most two wait, and a
// third pushes the oldest waiting one out unanswered. Renders finish only when the test says so.
struct FakeEngine : OVPreviewEngine {
    OVImageRef source;
    int32_t orient = 1;
    std::shared_ptr<OVObject> sender = std::make_shared<OVObject>();
    OVRect processRect;
    OVSize processSize;
    std::optional<RenderCallback> executing;
    OVRect executingRect;  // the crop the executing render uses
    std::deque<RenderCallback> waiting;
    int dropped = 0;
    int requests = 0;

    OVImageRef image() const override { return source; }
    int32_t orientation() const override { return orient; }
    void getOutputImages(RenderCallback callback) override {
        ++requests;
        if (waiting.size() >= 2) {
            waiting.pop_front();
            ++dropped;
        }
        waiting.push_back(std::move(callback));
        startNext();
    }
    void setProcessRect(OVRect rect, OVSize size) override {
        processRect = rect;
        processSize = size;
    }
    OVImageRef previewTileForRect(OVRect rect, OVSize size) override {
        return source ? source->OVImageFromRect(rect, size, true) : nullptr;
    }
    OVImageRef originalCutImage() override { return nullptr; }
    const OVObject* notificationSender() const override { return sender.get(); }

    void startNext() {
        if (executing || waiting.empty()) return;
        executing = std::move(waiting.front());
        waiting.pop_front();
        executingRect = processRect;
    }
    // Finishes the executing render: an image of the crop it was given (none for a zero crop).
    bool finishOne() {
        if (!executing) return false;
        RenderCallback cb = std::move(*executing);
        executing.reset();
        OVImageRef result;
        if (source && !executingRect.isEmpty()) result = makeFlat(8, 8, 0.9f, 0.1f, 0.1f);
        cb(result, nullptr);
        startNext();
        return true;
    }
    void post(const char* name) { OVNotificationCenter::defaultCenter().post(name, sender); }
};

}  // namespace paneltest
