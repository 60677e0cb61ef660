// The engine under load: previews, region previews, tiles and full-size exports of the default layer's real effects
// requested at once and over and over, each preview beside its thumbnail twin; in this process, and in copies of it
// pinned to one core and to two that end while renders are still queued (as a program that quits mid-render does);
// and a batch's exports that reuse the buffers of the export before.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "effects/OVEffectsCatalogue.h"
#include "engine/OVImage.h"
#include "engine/OVLayerController.h"
#include "foundation/OVAlignedBuffer.h"
#include "foundation/OVAllocatorPolicy.h"
#include "foundation/OVLog.h"
#include "foundation/OVQueue.h"

extern char** environ;

using namespace ov;

namespace {

// Set in the pinned copies: after the load they queue more renders and end the process at once.
constexpr const char* kEndBusyVariable = "CRESTEL_RENDER_LOAD_END_BUSY";
constexpr const char* kEndBusySetting = "CRESTEL_RENDER_LOAD_END_BUSY=1";

// A picture with smooth areas, edges and fine texture, so that every effect has work to do.
OVImageRef testPicture(int width, int height) {
    auto image = std::make_shared<OVImage>();
    image->setGeometry(uint64_t(width), uint64_t(height), uint64_t(width) * 16);
    auto data = OVAlignedAlloc<float>(size_t(width) * size_t(height) * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            float* p = data.get() + (size_t(y) * size_t(width) + size_t(x)) * 4;
            const float u = float(x) / float(width), v = float(y) / float(height);
            const float edge = (x / 64 + y / 48) % 2 ? 0.15f : 0.0f;
            const float texture = 0.05f * std::sin(float(x) * 0.9f) * std::cos(float(y) * 0.7f);
            p[0] = 1.0f;
            p[1] = std::clamp(0.2f + 0.6f * u + edge + texture, 0.0f, 1.0f);
            p[2] = std::clamp(0.3f + 0.4f * v - edge + texture, 0.0f, 1.0f);
            p[3] = std::clamp(0.5f + 0.3f * std::sin(6.0f * u * v) + texture, 0.0f, 1.0f);
        }
    image->adoptData(std::move(data));
    image->setCamData(OVNeutralCamData());
    return image;
}

bool samePixels(const OVImageRef& a, const OVImageRef& b) {
    if (!a || !b || !a->data() || !b->data() || a->imageWidth() != b->imageWidth() ||
        a->imageHeight() != b->imageHeight() || a->bytesPerRow() != b->bytesPerRow())
        return false;
    return std::memcmp(a->data(), b->data(), size_t(a->bytesPerRow() * a->imageHeight())) == 0;
}

// The default layer with the groups a photographer typically switches on, sharpening and details included.
OVLayerControllerPtr loadedController(const OVImageRef& picture) {
    OVRegisterEffectsCatalogue();
    OVLayerControllerPtr controller = OVLayerController::create();
    EXPECT_TRUE(controller->setImage(picture));
    const OVLayerPtr layer = controller->layers().front();
    const std::pair<const char*, float> settings[] = {
        {"OVWhiteBalanceEffect_Temperature", 10},
        {"OVExposureEffect_Exposure", 15},
        {"OVContrastEffect_contrast", 20},
        {"OVHighlightsEffect_highlights", -30},
        {"OVShadowsEffect_shadows", 30},
        {"OVSmartContrastEffect_Midtones", 40},
        {"OVDetailsEffect_Overall_Small_Detail", 40},
        {"OVVibranceEffectS_Vibrance", 25},
        {"OVSharpenEffect_Amount", 40},
        {"OVVignetteEffect_Amount", -30},
    };
    for (const auto& [identifier, value] : settings) {
        bool found = false;
        for (const OVGroupPtr& g : layer->groups())
            for (const OVEffectPtr& e : g->effects())
                for (const OVParameterPtr& p : e->parameters())
                    if (p->identifier() == identifier) {
                        p->setValue(value);
                        found = true;
                    }
        EXPECT_TRUE(found) << identifier;
    }
    imageProcessingQueue().drain();
    return controller;
}

// One preview through the main-thread request road, waited for.
OVImageRef preview(const OVLayerControllerPtr& controller) {
    OVImageRef result;
    bool done = false;
    controller->getOutputImages([&](OVImageRef image, OVImageRef) {
        result = image;
        done = true;
    });
    EXPECT_TRUE(OVMainQueue::runUntil([&] { return done; }, std::chrono::seconds(300)));
    return result;
}

struct Region {
    OVRect rect;
    OVSize size;
};

// Exports on one thread, tiles on two more, and previews of changing regions on this one (the main thread), all
// at once; every export must equal the one made before the load, and the whole-picture preview afterwards the one
// made before it.
void renderUnderLoad(int rounds) {
    constexpr int kWidth = 600, kHeight = 400;
    OVLogSetQuiet(true);
    const OVImageRef picture = testPicture(kWidth, kHeight);
    const OVLayerControllerPtr controller = loadedController(picture);
    const Region whole{OVRect(0, 0, kWidth, kHeight), OVSize{360, 240}};
    const Region regions[] = {
        whole,
        {OVRect(100, 80, 300, 200), OVSize{300, 200}},
        {OVRect(300, 200, 300, 200), OVSize{450, 300}},
        {OVRect(0, 0, kWidth, kHeight), OVSize{180, 120}},
    };

    OVImageRef exportReference;
    OVError error;
    ASSERT_TRUE(controller->getFullsizeOutputImage(&exportReference, &error));
    controller->setProcessRect(whole.rect, whole.size);
    const OVImageRef previewReference = preview(controller);
    ASSERT_TRUE(previewReference);

    std::atomic<bool> stop{false};
    std::atomic<int> exportsDone{0}, exportsDiffering{0}, tilesMissing{0};
    std::thread exporter([&] {
        for (int i = 0; i < rounds && !stop; ++i) {
            OVImageRef out;
            OVError e;
            if (!controller->getFullsizeOutputImage(&out, &e) || !samePixels(out, exportReference)) ++exportsDiffering;
            ++exportsDone;
        }
    });
    std::vector<std::thread> tiles;
    for (int t = 0; t < 2; ++t)
        tiles.emplace_back([&, t] {
            for (int i = 0; !stop; ++i) {
                const OVRect rect(double((i * 37 + t * 211) % 340), double((i * 53) % 140), 256, 256);
                if (!controller->previewTileForRect(rect, OVSize{128, 128})) ++tilesMissing;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));  // a canvas's pace, not a spin
            }
        });
    int previews = 0;
    while (exportsDone < rounds || previews < 2 * rounds) {
        const Region& r = regions[size_t(previews) % std::size(regions)];
        controller->setProcessRect(r.rect, r.size);
        controller->setNeedsDisplay();
        const OVImageRef shown = preview(controller);
        EXPECT_TRUE(shown);
        ++previews;
    }
    stop = true;
    exporter.join();
    for (std::thread& t : tiles) t.join();
    EXPECT_EQ(exportsDiffering.load(), 0) << "of " << exportsDone.load() << " exports";
    EXPECT_EQ(tilesMissing.load(), 0);
    controller->setProcessRect(whole.rect, whole.size);
    EXPECT_TRUE(samePixels(preview(controller), previewReference));

    if (std::getenv(kEndBusyVariable)) {
        // A program that quits mid-render: previews and an export still queued when the process ends.
        for (int i = 0; i < 3; ++i)
            imageProcessingQueue().async([controller] {
                OVImageRef image, thumbnail;
                controller->getOutputImage(&image, &thumbnail);
            });
        std::thread([controller] {
            OVImageRef out;
            OVError e;
            controller->getFullsizeOutputImage(&out, &e);
        }).detach();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        std::fflush(stdout);
        std::exit(0);
    }
    OVLogSetQuiet(false);
}

// Two rounds here; one in the pinned copies, whose point is the end.
TEST(RenderLoad, PreviewsRegionsTilesAndExportsAtOnce) { renderUnderLoad(std::getenv(kEndBusyVariable) ? 1 : 2); }

// A batch's exports take the full-size buffers the export before freed from the block pool, handed out again
// filled with NaN here: each equals the export made with nothing pooled, so no step reads a buffer it has not
// written. The picture is large enough for its images and planes to be pooled.
TEST(RenderLoad, ExportsThatReuseStaleBuffersEqualFreshOnes) {
    OVLogSetQuiet(true);
    const OVLayerControllerPtr controller = loadedController(testPicture(1024, 768));
    OVError error;
    OVImageRef fresh;
    OVBlockPoolSetLimitsForTesting(1, 0);  // nothing is kept: every block is new
    ASSERT_TRUE(controller->getFullsizeOutputImage(&fresh, &error)) << error.localizedDescription;
    OVBlockPoolSetLimitsForTesting(0, 0);
    OVBlockPoolSetPoisonForTesting(true);
    {
        OVBlockPoolScope batch;
        for (int i = 0; i < 2; ++i) {
            OVImageRef out;
            ASSERT_TRUE(controller->getFullsizeOutputImage(&out, &error)) << error.localizedDescription;
            EXPECT_TRUE(samePixels(out, fresh)) << "export " << i;
            if (i == 0) {
                EXPECT_GT(OVBlockPoolIdleBytes(), 0u) << "the export's freed buffers wait for the next";
            }
        }
    }
    OVBlockPoolSetPoisonForTesting(false);
    OVLogSetQuiet(false);
}

// This program again, on the cores given, running the case above and ending while renders are queued; its exit
// status (a crash, or a ThreadSanitizer report in the sanitizer build) is the verdict.
int runPinnedCopy(const std::vector<int>& cores) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.emplace_back(kEndBusySetting);
    std::vector<char*> envp;
    for (std::string& s : env) envp.push_back(s.data());
    envp.push_back(nullptr);
    std::string program = "/proc/self/exe", filter = "--gtest_filter=RenderLoad.PreviewsRegionsTilesAndExportsAtOnce";
    char* argv[] = {program.data(), filter.data(), nullptr};
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cores) CPU_SET(c, &set);
    const pid_t pid = fork();
    if (pid == 0) {
        sched_setaffinity(0, sizeof set, &set);
        execve(argv[0], argv, envp.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
    return status;
}

TEST(RenderLoad, PinnedToOneCoreAndToTwoEndingMidRender) {
    const std::vector<std::vector<int>> coreSets = {{0}, {0, 1}};
    for (const auto& cores : coreSets) {
        const int status = runPinnedCopy(cores);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << cores.size() << " core(s): " << (WIFSIGNALED(status) ? "killed by signal " : "exit status ")
            << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    }
}

}  // namespace
