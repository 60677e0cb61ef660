// Plug-in mode's Apply and Cancel in the editing window: the result is the window's full-size render written to
// the save path in the format the launch asked for, the outcome reaches the host once, and every path on which
// nothing was written (no save path, a failed write, Cancel, the window closed) is a cancel that leaves the
// host's file as it was.
#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>

#include <lcms2.h>

#include <OpenImageIO/imageio.h>
#include <random>

#include "engine/OVLayerController.h"
#include "engine/OVPresetManager.h"
#include "services/OVSPluginModeManager.h"
#include "shell/OVDistributedNotifications.h"
#include "shell/OVMainWindowController.h"
#include "shell/OVPluginResult.h"
#include "shell/OVRecordedPreset.h"
#include "shell/documents/OVDocument.h"
#include "shell/documents/OVDocumentController.h"
#include "shell/shell_fixtures.h"

using namespace ov;
using namespace shelltest;
using namespace std::chrono_literals;

namespace {

using Notices = std::vector<std::string>;
// Compared as a whole vector with what was posted, so a repeated, extra or reordered notice fails
// the test just as a missing one does.
const Notices kApplied = {"app_termination_ok"};
// A cancel posts two notices, the cancel first and then the same closing notice that an applied
// run posts by itself.
const Notices kCanceled = {"app_termination_cancel", "app_termination_ok"};

// ICC profiles the round trip is tried with: RGB with a 1.8 gamma, grey with a 1.8 gamma.
std::vector<uint8_t> gammaProfile(bool grey) {
    // White point and primaries are those of sRGB, so the RGB profile departs from sRGB in its
    // tone curve alone. The grey profile takes just the white point and the curve.
    const cmsCIExyY d65 = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.640, 0.330, 1.0}, {0.300, 0.600, 1.0}, {0.150, 0.060, 1.0}};
    cmsToneCurve* curve = cmsBuildGamma(nullptr, 1.8);
    // One curve serves the three channels. The profile stores its own copy, which is why the
    // single handle can be freed once, right after the profile is built.
    cmsToneCurve* curves[3] = {curve, curve, curve};
    cmsHPROFILE h = grey ? cmsCreateGrayProfile(&d65, curve) : cmsCreateRGBProfile(&d65, &primaries, curves);
    cmsFreeToneCurve(curve);
    cmsUInt32Number n = 0;
    // With no buffer the call only reports the size needed. The second call fills a vector of that
    // size.
    cmsSaveProfileToMem(h, nullptr, &n);
    std::vector<uint8_t> bytes(n);
    cmsSaveProfileToMem(h, bytes.data(), &n);
    cmsCloseProfile(h);
    return bytes;
}

// A picture that holds every level of its depth (for 16 bits one in seven), in grey or in random colours, as
// stored samples; written with the profile when one is given.
struct StoredPicture {
    int width = 256, height = 0, channels = 3, bits = 8;
    // Interleaved by pixel, row after row. 8-bit levels are kept as 0 to 255 here and are widened
    // only when written.
    std::vector<uint16_t> samples;  // width x height x channels, values of the depth
};

// Builds the ramp of levels first and fills the remaining pixels with random samples, so both
// ordered tones and arbitrary colour mixes go through the round trip.
StoredPicture makePicture(int bits, int channels) {
    StoredPicture p;
    p.bits = bits;
    p.channels = channels;
    // For 16 bits this is 65536 / 7 = 9362 levels. The last ramp pixel holds 9361 * 7 = 65527,
    // still within range.
    const int levels = bits == 8 ? 256 : 65536 / 7;
    // Rows for the ramp, rounded up, plus eight for random colours: 8 bits give 1 + 8 = 9 rows, 16
    // bits give 37 + 8 = 45.
    p.height = (levels + p.width - 1) / p.width + 8;
    // The fixed seed gives the same picture on each run, so a failing difference can be
    // reproduced.
    std::mt19937 random(7);
    const int maxValue = bits == 8 ? 255 : 65535;
    for (int i = 0; i < p.width * p.height; ++i)
        for (int c = 0; c < channels; ++c) {
            // Past the ramp the sample is random and the computed level goes unused, so an 8-bit
            // value of i above 255 never reaches the picture.
            const bool ramp = i < levels;
            const int level = bits == 8 ? i : std::min(65535, i * 7);
            // In RGB the full level goes to channel i % 3 and half of it to the other two, which
            // makes the ramp coloured rather than neutral. Pixel 100 at 8 bits has 100 % 3 = 1 and
            // becomes 50, 100, 50. A grey picture stores the level itself.
            p.samples.push_back(uint16_t(ramp && (channels == 1 || c == i % 3) ? level
                                         : ramp                                ? level / 2
                                                                               : int(random() % (maxValue + 1))));
        }
    return p;
}

// Returns false as soon as a step fails, so callers can assert that the source file exists before
// they launch with it.
bool writeStored(const std::string& path, const StoredPicture& p, const std::vector<uint8_t>& icc) {
    auto out = OIIO::ImageOutput::create(path);
    if (!out) return false;
    OIIO::ImageSpec spec(p.width, p.height, p.channels, p.bits == 8 ? OIIO::TypeDesc::UINT8 : OIIO::TypeDesc::UINT16);
    // The profile is attached as one byte array whose length is part of the attribute's type. With
    // an empty icc the file carries no ICCProfile attribute from here.
    if (!icc.empty()) spec.attribute("ICCProfile", OIIO::TypeDesc(OIIO::TypeDesc::UINT8, int(icc.size())), icc.data());
    // OpenImageIO scales between depths: 8-bit levels go in as their 16-bit equals.
    std::vector<uint16_t> samples = p.samples;
    // 255 * 257 = 65535, so full scale maps to full scale. Without the widening, level 200 would
    // count as 200 of 65535 and be stored as about 1.
    if (p.bits == 8)
        for (uint16_t& v : samples) v = uint16_t(v * 257);
    // The && chain stops at the first failure. Closing counts too, since a write error may surface
    // only when the file is finished.
    return out->open(path, spec) && out->write_image(OIIO::TypeDesc::UINT16, samples.data()) && out->close();
}

// The largest difference, in steps of the source's depth, between the source's stored samples and the result's
// (a grey source against each of the result's red, green and blue), or -1 when the result cannot be read.
int largestStepDifference(const StoredPicture& source, const std::string& resultPath) {
    auto in = OIIO::ImageInput::open(resultPath);
    if (!in) return -1;
    const OIIO::ImageSpec spec = in->spec();
    // Size and bit depth must match the source. A 16-bit result for an 8-bit source counts as
    // unreadable instead of being scaled until it fits.
    if (spec.width != source.width || spec.height != source.height || spec.format.size() * 8 != size_t(source.bits))
        return -1;
    std::vector<uint16_t> got(size_t(spec.width) * spec.height * spec.nchannels);
    if (!in->read_image(0, 0, 0, spec.nchannels, OIIO::TypeDesc::UINT16, got.data())) return -1;
    // An 8-bit level of 200 is read as 51400, and 51400 / 257 gives back exactly 200, so the
    // division adds no rounding of its own.
    const int scale = source.bits == 8 ? 257 : 1;  // OpenImageIO widens 8-bit samples by 257
    int worst = 0;
    for (size_t i = 0; i < size_t(source.width) * source.height; ++i)
        for (int c = 0; c < std::min(3, spec.nchannels); ++c) {
            // A grey source has one sample per pixel, compared with each colour channel of the
            // result. The loop's limit of three leaves a fourth channel, such as alpha, out of the
            // comparison.
            const int want = source.samples[i * source.channels + (source.channels == 1 ? 0 : c)];
            worst = std::max(worst, std::abs(got[i * spec.nchannels + c] / scale - want));
        }
    return worst;
}

}  // namespace

// Runs a plug-in launch inside the test process. State lives partly in the fixture and partly in
// the shared plug-in manager and the list of posted notices, so both are cleared between runs.
// Tests with several launches call TearDown and then SetUp at the top of their loop: this discards
// the previous run, and the framework's own TearDown covers the last one.
class PluginModeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The fixture object outlives a single case, so the status of the previous run must be
        // wiped or waitEnded would return at once.
        endedWith = -100;
        resetDefaults();
        OVSPluginModeManager::sharedManager().reset();
        // Notices accumulate in a list outside the fixture. Clearing it lets the exact comparison
        // see this run's notices alone.
        OVClearPostedDistributedNotifications();
        controller = std::make_unique<OVDocumentController>();
        // The handler just records the exit status, which is how the tests see that the program
        // would have ended.
        controller->setTerminationHandler([this](int status) { endedWith = status; });
        // Answers a request for the open dialog with a cancel and no path, so a launch cannot
        // stall waiting for someone to choose a file.
        controller->setOpenWindowRunner([](bool* canceled) {
            *canceled = true;
            return std::optional<std::string>();
        });
    }
    void TearDown() override {
        // Alerts left over from a failed case go first, while the controller still exists, and the
        // final spin gives leftover events time to run before the next launch.
        dismissAlerts();
        controller.reset();
        OVSPluginModeManager::sharedManager().reset();
        ovtest::spin(20ms);
    }
    // Starts the program as a host would with these arguments and waits until the picture is in the window.
    OVMainWindowController* launch(const std::vector<std::string>& args) {
        // The arguments reach the program through the shared manager; the controller itself gets
        // an empty list. They must therefore be set before launching finishes.
        OVSPluginModeManager::sharedManager().configureWithArguments(args);
        EXPECT_TRUE(OVSPluginModeManager::sharedManager().isPluginMode());
        controller->applicationDidFinishLaunching({});
        EXPECT_TRUE(ovtest::runUntil(
            [&] {
                // Either event ends the wait: an automatic run may finish without a loaded window
                // and would otherwise use up the 20 seconds. The window controller is asked for
                // only once it is known to exist.
                return endedWith != -100 ||
                       (controller->hasMainWindowController() && controller->mainWindowController()->isImageLoaded());
            },
            20s));
        return controller->mainWindowController();
    }
    // False means that no status arrived within 30 seconds.
    bool waitEnded() {
        return ovtest::runUntil([&] { return endedWith != -100; }, 30s);
    }
    std::string outcome() const { return OVSPluginModeManager::sharedManager().reportedOutcome(); }

    // Created once per test and kept across SetUp and TearDown, so files from an earlier case are
    // still there when the next one starts.
    TempFolder folder;
    std::unique_ptr<OVDocumentController> controller;
    // -100 stands for "still running". The tests expect 0 after an apply and 1 after a cancel, so
    // it cannot be mistaken for either.
    int endedWith = -100;
};

TEST_F(PluginModeTest, ApplyWritesTheWindowsResultInTheAskedFormatOrReportsCancel) {
    OVPresetPtr preset = OVPresetManager::sharedManager()->defaultPresetGroups().front()->presets().front();
    struct Case {
        const char* what;
        const char* sourceName;
        const char* sourceType;
        std::vector<std::string> options;
        const char* extras;  // under the folder; "" for none
        bool automatic;  // the launch applies by itself
        bool written;
        const char* writtenType;
        bool changed;  // the result differs visibly from the source
    };
    // Name and ID are passed together and come from the same preset, the first one of the first
    // default group.
    const std::vector<std::string> withPreset = {"-OVLightroomPluginOwner", "-OVPresetName", preset->name(),
                                                 "-OVPresetID", preset->presetID()};
    const Case cases[] = {
        {"filter exchange file, untouched",
         "x.tiff",
         kUTTypeTIFF,
         {"-OVPhotoshopPluginOwner"},
         "",
         false,
         true,
         kUTTypeTIFF,
         false},
        {"automatic processing",
         "x.tiff",
         kUTTypeTIFF,
         {"-OVPhotoshopPluginOwner", "-OVShouldProcessAutomatically"},
         "",
         true,
         true,
         kUTTypeTIFF,
         false},
        {"preset activated at load", "x.tiff", kUTTypeTIFF, withPreset, "", false, true, kUTTypeTIFF, true},
        {"JPEG source, own type",
         "x.jpg",
         kUTTypeJPEG,
         {"-OVLightroomPluginOwner"},
         "",
         false,
         true,
         kUTTypeJPEG,
         false},
        {"JPEG source, extras path forces TIFF",
         "x.jpg",
         kUTTypeJPEG,
         {"-OVLightroomPluginOwner"},
         "extras.tif",
         false,
         true,
         kUTTypeTIFF,
         false},
        {"save path that cannot be written",
         "x.jpg",
         kUTTypeJPEG,
         {"-OVLightroomPluginOwner"},
         "x.jpg/out.tif",
         false,
         false,
         "",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        const std::string source = folder.file(c.sourceName);
        ASSERT_TRUE(writePhoto(source, 64, 48, c.sourceType));
        const std::string original = folder.file(std::string("original-") + c.sourceName);
        // Apply overwrites the source when there is no extras path, so the comparison needs a copy
        // taken before the launch. Overwriting is allowed because cases reuse the same file names
        // in one folder.
        std::filesystem::copy_file(source, original, std::filesystem::copy_options::overwrite_existing);
        std::vector<std::string> args = {source, "-OVPluginMode"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // In the failing case the path is x.jpg/out.tif. As x.jpg is a regular file and not a
        // directory, nothing can be created beneath it.
        const std::string extras = *c.extras ? folder.file(c.extras) : std::string();
        if (!extras.empty()) args.insert(args.end(), {"-OVLightroomExtrasResPath", extras});
        OVMainWindowController* window = launch(args);
        // An automatic launch may already have ended here, so the check for a running program
        // applies only to launches that wait for Apply.
        if (!c.automatic) {
            ASSERT_EQ(endedWith, -100) << "the run ended before Apply";
            window->applyPlugin();
        }
        if (!c.written) {
            // The window and the edit stay with the reason shown: Try Again fails again, then Cancel ends it.
            for (int answer : {0, 1}) {
                // Answer 0 retries and must bring up a second alert; answer 1 gives up. The short
                // spin after an answer lets the old alert go, so the next round does not pick it
                // up again.
                ASSERT_TRUE(ovtest::runUntil([] { return !visibleAlerts().empty(); }, 20s));
                EXPECT_EQ(visibleAlerts().back()->text().toStdString(), "Image cannot be saved");
                EXPECT_FALSE(visibleAlerts().back()->informativeText().isEmpty());
                EXPECT_EQ(endedWith, -100);
                EXPECT_TRUE(window->editingWindow()->isVisible());
                answerAlert(visibleAlerts().back(), answer);
                ovtest::spin(50ms);
            }
        }
        ASSERT_TRUE(waitEnded());
        EXPECT_EQ(endedWith, c.written ? 0 : 1);
        EXPECT_EQ(outcome(), c.written ? "apply" : "cancel");
        EXPECT_EQ(OVPostedDistributedNotifications(), c.written ? kApplied : kCanceled);
        // With an extras path the result goes there and the source must keep its bytes; without
        // one the result replaces the source.
        const std::string target = extras.empty() ? source : extras;
        if (!c.written) {
            EXPECT_EQ(readAll(source), readAll(original));
            continue;
        }
        auto result = OVImage::imageWithURL(target);
        ASSERT_TRUE(result);
        EXPECT_EQ(result->type(), c.writtenType);
        EXPECT_EQ(result->imageWidth(), 64u);
        EXPECT_EQ(result->imageHeight(), 48u);
        if (!extras.empty()) {
            EXPECT_EQ(readAll(source), readAll(original));
        }
        const double difference = meanImageDifference(original, target);
        // A negative value would slip through the upper limit used for unchanged pictures, so it
        // has to be ruled out first. The gap between 0.01 and 0.02 keeps the two expectations
        // apart.
        ASSERT_GE(difference, 0);
        // A lossy format's own noise stays well below what a preset does.
        if (c.changed) EXPECT_GT(difference, 0.02);
        else EXPECT_LT(difference, 0.01);
    }
}

// Both buttons are also pressed back to back, with no event processing between the calls. The
// first press decides the outcome, and the second must neither change it nor add a notice.
TEST_F(PluginModeTest, CancelAndClosingTellTheHostCancelOnceAndLeaveItsFile) {
    enum class End { Cancel, CloseWindow, ApplyThenCancel, CancelThenApply };
    struct Case {
        const char* what;
        End how;
        const char* outcome;
    };
    const Case cases[] = {{"Cancel", End::Cancel, "cancel"},
                          {"the window closed", End::CloseWindow, "cancel"},
                          {"Cancel pressed while Apply runs", End::ApplyThenCancel, "apply"},
                          {"Apply pressed after Cancel", End::CancelThenApply, "cancel"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        const std::string source = folder.file("x.tiff");
        ASSERT_TRUE(writePhoto(source, 40, 30, kUTTypeTIFF));
        // The exact bytes are kept, not just the picture, so even a rewrite with equal pixels
        // would be noticed after a cancel.
        const std::vector<uint8_t> before = readAll(source);
        OVMainWindowController* window = launch({source, "-OVPluginMode", "-OVPhotoshopPluginOwner"});
        ASSERT_EQ(endedWith, -100);
        // A host's window offers no batch processing.
        QAction* batchItem = window->fileMenu()->findChild<QAction*>("batchProcessingMenuItem");
        ASSERT_TRUE(batchItem);
        EXPECT_FALSE(batchItem->isVisible());
        QAction* installItem = window->fileMenu()->findChild<QAction*>("installPluginsMenuItem");
        ASSERT_TRUE(installItem);
        EXPECT_FALSE(installItem->isVisible());
        switch (c.how) {
            case End::Cancel:
                window->cancelPlugin();
                break;
            case End::CloseWindow:
                window->windowShouldClose();
                break;
            case End::ApplyThenCancel:
                window->applyPlugin();
                window->cancelPlugin();
                break;
            case End::CancelThenApply:
                window->cancelPlugin();
                window->applyPlugin();
                break;
        }
        ASSERT_TRUE(waitEnded());
        // Waits on after the end so that a late second report would still reach the list of
        // notices before it is compared.
        ovtest::spin(100ms);
        EXPECT_EQ(outcome(), c.outcome);
        const bool applied = std::string(c.outcome) == "apply";
        EXPECT_EQ(endedWith, applied ? 0 : 1);
        EXPECT_EQ(OVPostedDistributedNotifications(), applied ? kApplied : kCanceled);
        if (!applied) {
            EXPECT_EQ(readAll(source), before);
        }
        EXPECT_FALSE(window->editingWindow()->isVisible());
    }
}

// Calls the result writer directly, without a window or a launch, to check the reason it hands
// back for each refusal and that the file stays as it was.
TEST_F(PluginModeTest, ResultWriterRefusesWhatTheHostCouldNotTakeBack) {
    const std::string source = folder.file("x.jpg");
    ASSERT_TRUE(writePhoto(source, 32, 24));
    auto image = OVImage::imageWithURL(source);
    ASSERT_TRUE(image);
    const std::vector<uint8_t> before = readAll(source);
    struct Case {
        const char* what;
        std::vector<std::string> args;  // none: no plug-in launch, so no save path
        bool withResult;
        const char* reason;
    };
    const Case cases[] = {
        {"no save path", {}, true, "Image path in plugin mode should be not nil"},
        {"nothing rendered", {source, "-OVPluginMode", "-OVLightroomPluginOwner"}, false, "nothing was rendered"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Drops any save path set by an earlier case. The case without arguments depends on the
        // manager holding none.
        OVSPluginModeManager::sharedManager().reset();
        if (!c.args.empty()) OVSPluginModeManager::sharedManager().configureWithArguments(c.args);
        std::string reason;
        EXPECT_FALSE(OVWritePluginResult(c.withResult ? image->CGImage() : nullptr, image, &reason));
        EXPECT_EQ(reason, c.reason);
        EXPECT_EQ(readAll(source), before);
    }
}

TEST_F(PluginModeTest, AnUneditedApplyGivesTheHostItsOwnValuesBack) {
    struct Case {
        const char* what;
        int bits, channels;
        std::vector<uint8_t> icc;
        // One step is a single stored level: 1 of 255 at 8 bits, 1 of 65535 at 16 bits. The same
        // number is thus a far tighter limit for the 16-bit rows.
        int steps;  // the largest difference allowed, in steps of the depth
    };
    const Case cases[] = {
        {"8-bit RGB, no profile", 8, 3, {}, 1},
        {"16-bit RGB, no profile", 16, 3, {}, 1},
        {"8-bit RGB, gamma 1.8 profile", 8, 3, gammaProfile(false), 1},
        {"16-bit RGB, gamma 1.8 profile", 16, 3, gammaProfile(false), 1},
        {"8-bit grey, no profile", 8, 1, {}, 1},
        {"16-bit grey, no profile", 16, 1, {}, 1},
        {"8-bit grey, gamma 1.8 profile", 8, 1, gammaProfile(true), 1},
        {"16-bit grey, gamma 1.8 profile", 16, 1, gammaProfile(true), 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        const std::string source = folder.file("x.tif");
        const StoredPicture picture = makePicture(c.bits, c.channels);
        ASSERT_TRUE(writeStored(source, picture, c.icc));
        OVMainWindowController* window = launch({source, "-OVPluginMode", "-OVLightroomPluginOwner"});
        ASSERT_EQ(endedWith, -100);
        window->applyPlugin();
        ASSERT_TRUE(waitEnded());
        // Must be asserted before comparing: a canceled run leaves the source in place, and
        // comparing that file with itself would give a perfect 0.
        ASSERT_EQ(outcome(), "apply");
        const int steps = largestStepDifference(picture, source);
        // Catches the -1 for an unreadable or mismatched result, which would otherwise pass the
        // upper limit below.
        EXPECT_GE(steps, 0);
        EXPECT_LE(steps, c.steps);
        // The source's own profile goes with the result: a host that honours profiles sees the same picture.
        if (!c.icc.empty() && c.channels == 3) {
            auto in = OIIO::ImageInput::open(source);
            ASSERT_TRUE(in);
            const OIIO::ParamValue* icc = in->spec().find_attribute("ICCProfile");
            ASSERT_TRUE(icc);
            const auto* bytes = static_cast<const uint8_t*>(icc->data());
            // The byte count is the number of values times the elements per value, so it comes out
            // right whether the profile is held as one array or as single bytes.
            EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + icc->nvalues() * icc->type().numelements()), c.icc);
        }
    }
}

// The filter's recorded settings: read from the preset exchange file at start (in the window, or rendered and
// applied without one in a dialog-less replay), written back on Apply, left alone on Cancel, and a damaged file
// refused with its reason.
TEST_F(PluginModeTest, RecordedSettingsTravelWithTheFiltersRun) {
    OVPresetPtr preset = OVPresetManager::sharedManager()->defaultPresetGroups().front()->presets().front();
    // The rows that expect an edited picture mean something only if the preset carries parameters.
    ASSERT_TRUE(preset && preset->parameters() && !preset->parameters()->empty());
    const std::vector<uint8_t> recording = preset->archivedData();
    // Starts with the signature of a binary property list, but only three bytes follow, so the
    // file looks like the right kind and still cannot be parsed.
    const std::vector<uint8_t> damaged = {'b', 'p', 'l', 'i', 's', 't', '0', '0', 1, 2, 3};
    enum class Do { Apply, Cancel, Automatic };
    struct Case {
        const char* what;
        std::vector<uint8_t> file;  // empty: no file at the preset path
        Do how;
        const char* outcome;
        bool changed;  // the picture comes back edited
        bool alert;  // the damaged file is shown in an alert
    };
    const Case cases[] = {
        {"window, recorded settings, Apply", recording, Do::Apply, "apply", true, false},
        {"window, recorded settings, Cancel", recording, Do::Cancel, "cancel", false, false},
        {"window, damaged recording, Apply", damaged, Do::Apply, "apply", false, true},
        {"dialog-less replay", recording, Do::Automatic, "apply", true, false},
        {"dialog-less run without a recording", {}, Do::Automatic, "apply", false, false},
        {"dialog-less replay of a damaged recording", damaged, Do::Automatic, "cancel", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        const std::string source = folder.file("x.tiff"), original = folder.file("original.tiff");
        const std::string presetPath = folder.file("recorded.otp");
        // An earlier Apply in the same folder has written this file. Without the removal, the run
        // without a recording would find one.
        std::filesystem::remove(presetPath);
        ASSERT_TRUE(writePhoto(source, 64, 48, kUTTypeTIFF));
        std::filesystem::copy_file(source, original, std::filesystem::copy_options::overwrite_existing);
        if (!c.file.empty()) writeAll(presetPath, c.file);
        std::vector<std::string> args = {source, "-OVPhotoshopPluginOwner", "-OVPluginMode", "-OVPresetPath",
                                         presetPath};
        if (c.how == Do::Automatic) args.push_back("-OVShouldProcessAutomatically");
        args.insert(args.end(), {"-OVPluginOriginalImageName", "Harbour at dusk"});
        OVMainWindowController* window = launch(args);
        // A dialog-less run is left to end by itself, and no alert is expected from it: with a
        // damaged recording it ends as a cancel.
        if (c.how == Do::Automatic) {
            ASSERT_TRUE(waitEnded());
            EXPECT_FALSE(controller->hasMainWindowController() &&
                         controller->mainWindowController()->editingWindow()->isVisible())
                << "a dialog-less run showed a window";
        } else {
            ASSERT_EQ(endedWith, -100);
            ASSERT_TRUE(window);
            // The host's title for its document, not the exchange file's name.
            EXPECT_TRUE(window->editingWindow()->windowTitle().startsWith("Harbour at dusk"))
                << window->editingWindow()->windowTitle().toStdString();
            if (c.alert) {
                ASSERT_TRUE(ovtest::runUntil([] { return !visibleAlerts().empty(); }, 5s));
                EXPECT_EQ(visibleAlerts().back()->text().toStdString(), "The recorded settings cannot be used");
                answerAlert(visibleAlerts().back(), 0);
            } else {
                EXPECT_TRUE(visibleAlerts().empty());
            }
            if (c.how == Do::Apply) window->applyPlugin();
            else window->cancelPlugin();
            ASSERT_TRUE(waitEnded());
        }
        EXPECT_EQ(outcome(), c.outcome);
        const bool applied = std::string(c.outcome) == "apply";
        if (!applied) {
            EXPECT_EQ(readAll(source), readAll(original));
            // Nothing is recorded for a run that did not apply.
            EXPECT_EQ(std::filesystem::exists(presetPath) ? readAll(presetPath) : std::vector<uint8_t>(), c.file);
            continue;
        }
        const double difference = meanImageDifference(original, source);
        ASSERT_GE(difference, 0);
        if (c.changed) EXPECT_GT(difference, 0.02);
        else EXPECT_LT(difference, 0.01);
        // Apply records the applied settings; what it records is read again as a recording.
        const OVRecordedPresetRead again = OVReadRecordedPreset(presetPath);
        ASSERT_TRUE(again.preset) << again.error;
        EXPECT_EQ(again.preset->parameters()->empty(), !c.changed);
    }
}
