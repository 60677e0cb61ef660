// The filter plug-in as a host loads it (dlopen of CrestelFilter.so): its blocks, Prepare's memory, the replay
// table of recorded presets, the outcome of each kind of application answer, and the result codes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "bridges/FilterHostSimulator.h"
#include "bridges_test_support.h"
#include "protocol/PluginProtocol.h"

using namespace ov::bridges;
using bridges_test::Lines;

namespace {

FilterPluginMain pluginMain() {
    static FilterPluginMain main = [] {
        void* library = ::dlopen(CRESTEL_FILTER_PLUGIN, RTLD_NOW | RTLD_LOCAL);
        EXPECT_TRUE(library) << ::dlerror();
        return library ? reinterpret_cast<FilterPluginMain>(::dlsym(library, "PluginMain")) : nullptr;
    }();
    return main;
}

SimulatedDocument noisyDocument(int32_t w, int32_t h, int planes, int depth) {
    SimulatedDocument d = SimulatedDocument::make(w, h, planes, depth);
    std::mt19937 rng(11);
    for (auto& plane : d.data)
        for (uint16_t& v : plane) v = uint16_t(rng() % (depth == 16 ? 32769u : 256u));
    return d;
}

int16_t get16(const std::string& bytes, size_t at) {
    int16_t v;
    std::memcpy(&v, bytes.data() + at, 2);
    return v;
}

using FilterPluginTest = bridges_test::StubWorldTest;

// The arguments the stub application was started with, from its first record after the APP and ARGS lines.
Lines launchArguments(const Lines& record) {
    Lines out;
    for (size_t i = 2; i < record.size() && record[i].rfind("PRESET ", 0) != 0; ++i) out.push_back(record[i]);
    return out;
}

}  // namespace

TEST(FilterPluginBlocksTest, ParametersAndPrepareSetUpTheBlocksAndMemory) {
    ASSERT_TRUE(pluginMain());
    SimulatedDocument doc = noisyDocument(1000, 800, 3, 8);
    doc.mask.assign(1000 * 800, 255);
    SimulatedHost host(doc);
    ASSERT_EQ(host.call(pluginMain(), filterSelectorParameters), 0);
    const std::string params = host.parametersBlock(), data = host.dataBlock();
    ASSERT_EQ(params.size(), 6u);
    EXPECT_EQ(get16(params, 0), 50);
    EXPECT_EQ(get16(params, 2), 1);
    EXPECT_EQ(params[4], 0);  // ignore-selection: off, so the mask is honoured
    ASSERT_EQ(data.size(), 328u);
    double scale = 0;
    std::memcpy(&scale, data.data() + 64, 8);
    EXPECT_EQ(scale, 1.0);
    EXPECT_EQ(data.substr(72), std::string(256, '\0'));  // no preset path yet

    struct Case {
        int32_t w, h;
        int planes;
        bool mask;
        int32_t hostMax;
        int32_t expected;
    } cases[] = {
        {1000, 800, 3, true, 64 << 20, 524288},  // 2 x 256 x 256 x (3 planes + mask)
        {1000, 800, 4, false, 64 << 20, 524288},
        {100, 50, 3, false, 64 << 20, 30000},
        {1000, 800, 3, true, 1000, 1000},  // a host offering less keeps its figure
    };
    for (const Case& c : cases) {
        SimulatedDocument d = noisyDocument(c.w, c.h, c.planes, 8);
        if (c.mask) d.mask.assign(size_t(c.w) * size_t(c.h), 255);
        SimulatedHost h(d);
        h.maxSpace = c.hostMax;
        h.record()->bufferSpace = 12345;
        ASSERT_EQ(h.call(pluginMain(), filterSelectorPrepare), 0);
        EXPECT_EQ(h.record()->maxSpace, c.expected) << c.w << "x" << c.h;
        EXPECT_EQ(h.record()->bufferSpace, 0);
        EXPECT_EQ(h.dataBlock().size(), 328u);  // Prepare makes the blocks when Parameters did not run
    }
}

TEST(FilterPluginBlocksTest, ResultCodesOfBadRecordsAndFailingHosts) {
    ASSERT_TRUE(pluginMain());
    struct Case {
        const char* what;
        int planes;
        int16_t mode;
        bool failAllocations;
        int16_t selector;
        int16_t expected;
    } cases[] = {
        {"allocation fails", 3, filterModeRGBColor, true, filterSelectorParameters, filterMemoryFullError},
        {"allocation fails in Prepare", 3, filterModeRGBColor, true, filterSelectorPrepare, filterMemoryFullError},
        {"zero planes", 0, filterModeRGBColor, false, filterSelectorPrepare, filterHostInsufficientError},
        {"greyscale", 3, 1, false, filterSelectorPrepare, filterBadModeError},
        {"Start without blocks", 3, filterModeRGBColor, false, filterSelectorStart, filterHostInsufficientError},
    };
    for (const Case& c : cases) {
        SimulatedDocument d = noisyDocument(20, 20, 3, 8);
        d.planes = c.planes;
        d.imageMode = c.mode;
        SimulatedHost h(d);
        h.failAllocations = c.failAllocations;
        EXPECT_EQ(h.call(pluginMain(), c.selector), c.expected) << c.what;
    }
    // Continue empties the rectangles; About needs no blocks.
    SimulatedHost h(noisyDocument(20, 20, 3, 8));
    h.record()->bigDocumentData = nullptr;
    EXPECT_EQ(h.call(pluginMain(), filterSelectorContinue), 0);
    EXPECT_EQ(h.record()->inRect.right, 0);
    EXPECT_EQ(h.record()->outRect.bottom, 0);
    // Without any screen (none of the variables a window could reach one through) the About box is not shown.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) ::unsetenv(name);
    EXPECT_EQ(h.call(pluginMain(), filterSelectorAbout), 0);
    EXPECT_EQ(h.call(pluginMain(), 99), 0);  // other selectors do nothing
}

TEST_F(FilterPluginTest, ReplayTableOfRecordedPresets) {
    ASSERT_TRUE(pluginMain());
    SimulatedHost host(noisyDocument(64, 48, 3, 16));
    host.title = "Beach \xff.psd";
    struct Step {
        const char* what;
        bool playback;
        int16_t playInfo;
        const char* presetWritten;  // by the application before it quits
        bool expectAutomatic;
        const char* expectPresetSeen;
    } steps[] = {
        {"first run: dialog, no preset written", false, filterPlayDialogRequired, "settings-1", false, "none"},
        {"dialog-less replay: preset written, automatic", true, filterPlayDialogNone, "settings-2", true, "settings-1"},
        {"repeat with dialog: no preset written", false, filterPlayDialogRequired, "settings-3", false, "none"},
        {"repeat without dialog: preset written", false, filterPlayDialogNone, "settings-4", true, "settings-3"},
        {"replay asking for the dialog", true, filterPlayDialogRequired, "settings-5", false, "settings-4"},
    };
    size_t seen = 0;
    for (const Step& s : steps) {
        SCOPED_TRACE(s.what);
        host.playback = s.playback;
        host.playInfo = s.playInfo;
        env_.set("STUB_PRESET_WRITE", s.presetWritten);
        setMode("apply");
        ASSERT_EQ(host.run(pluginMain(), false), 0);
        const auto records = this->records();
        ASSERT_EQ(records.size(), ++seen);
        const Lines args = launchArguments(records.back());
        ASSERT_GE(args.size(), 5u);
        EXPECT_EQ(Lines(args.begin() + 1, args.begin() + 4),
                  (Lines{"-OVPhotoshopPluginOwner", "-OVPluginMode", "-OVPresetPath"}));
        EXPECT_TRUE(args[0].find("/OrvanePlugin-") != std::string::npos && args[0].size() > 5 &&
                    args[0].substr(args[0].size() - 5) == ".tiff")
            << args[0];
        EXPECT_EQ(args[4].substr(args[4].size() - 4), ".otp");
        Lines tail(args.begin() + 5, args.end());
        Lines expectedTail;
        if (s.expectAutomatic) expectedTail.push_back("-OVShouldProcessAutomatically");
        expectedTail.push_back("-OVPluginOriginalImageName");
        expectedTail.push_back("Beach \xEF\xBF\xBD.psd");  // a byte that is not UTF-8 becomes U+FFFD
        EXPECT_EQ(tail, expectedTail);
        EXPECT_EQ(records.back().back(), std::string("PRESET ") + s.expectPresetSeen);
        // Whatever the application left at the preset path is the action's new recording.
        ASSERT_TRUE(host.descriptor);
        EXPECT_EQ(*host.descriptor, (SimulatedDescriptor{{ov::protocol::kPresetDescriptorKey, s.presetWritten}}));
        EXPECT_EQ(host.recordInfo(), filterPlayDialogOptional);
        EXPECT_EQ(leftovers(), Lines{});  // exchange files and preset folder removed after use
    }
    // A document without a title: no title pair.
    host.title.reset();
    env_.unset("STUB_PRESET_WRITE");
    ASSERT_EQ(host.run(pluginMain(), false), 0);
    const Lines args = launchArguments(records().back());
    EXPECT_EQ(args.size(), 5u);
}

TEST_F(FilterPluginTest, OutcomeOfEveryKindOfAnswer) {
    ASSERT_TRUE(pluginMain());
    struct Case {
        const char* mode;
        int16_t result;
        bool changed;
    } cases[] = {
        {"apply", 0, true},
        {"identity", 0, false},  // a real apply of unchanged pixels: every 16-bit level comes back exactly
        {"float", 0, false},  // the same pixels as 32-bit floats
        {"eight", 0, true},  // an 8-bit answer for a 16-bit document: levels between 8-bit steps move
        {"same", filterUserCanceledError, false},  // byte-identical file: the outcome rule reads a cancel
        {"cancel", filterUserCanceledError, false},
        {"crash", filterUserCanceledError, false},  // died while writing: the exchange file is untouched
        {"truncate", filterUserCanceledError, false},  // a broken file is refused, never half applied
        {"resize", filterUserCanceledError, false},  // another size is refused
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        SimulatedDocument doc = noisyDocument(57, 33, 4, 16);
        SimulatedHost host(doc);
        host.tileWidth = 20;
        host.tileHeight = 16;
        setMode(c.mode);
        EXPECT_EQ(host.run(pluginMain(), true), c.result);
        EXPECT_EQ(!(host.document() == doc), c.changed);
        EXPECT_EQ(host.document().data[3], doc.data[3]);  // the fourth plane, always as it was
        EXPECT_EQ(leftovers(), Lines{});
    }
}

TEST_F(FilterPluginTest, MissingOrUnstartableApplicationIsACancelWithoutAHang) {
    ASSERT_TRUE(pluginMain());
    for (const std::string& exec : {std::string(), std::string("/nonexistent/crestel %F")}) {
        SCOPED_TRACE(exec.empty() ? "no desktop entry" : exec);
        installApplication(exec);
        SimulatedDocument doc = noisyDocument(16, 16, 3, 8);
        SimulatedHost host(doc);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(host.run(pluginMain(), false), filterUserCanceledError);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), 10);
        EXPECT_TRUE(host.document() == doc);
        EXPECT_EQ(leftovers(), Lines{});
    }
    EXPECT_TRUE(records().empty());
}

TEST_F(FilterPluginTest, FinishAfterACancelStillRecordsThePresetFile) {
    ASSERT_TRUE(pluginMain());
    SimulatedHost host(noisyDocument(16, 16, 3, 8));
    host.finishAfterFailedStart = true;
    setMode("cancel");
    env_.set("STUB_PRESET_WRITE", "kept after cancel");
    EXPECT_EQ(host.run(pluginMain(), false), filterUserCanceledError);
    ASSERT_TRUE(host.descriptor);
    EXPECT_EQ(host.descriptor->front().second, "kept after cancel");
    EXPECT_EQ(leftovers(), Lines{});
}

TEST_F(FilterPluginTest, AbortAndHostFailuresLeaveTheDocumentAlone) {
    ASSERT_TRUE(pluginMain());
    struct Case {
        const char* what;
        int abortAt, failAdvanceAt;
        int16_t expected;
    } cases[] = {
        {"abort while copying", 2, -1, filterUserCanceledError},
        {"advanceState fails while copying", -1, 2, -5},
        {"advanceState fails during the write-back", -1, 14, -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedDocument doc = noisyDocument(32, 32, 3, 8);
        SimulatedHost host(doc);
        host.tileWidth = host.tileHeight = 16;  // 4 tiles x 3 planes: requests 1-12 copy, 13-15 write back
        host.abortAtProgress = c.abortAt;
        host.failAdvanceAt = c.failAdvanceAt;
        host.failAdvanceCode = -5;
        setMode("apply");
        EXPECT_EQ(host.run(pluginMain(), false), c.expected);
        EXPECT_TRUE(host.document() == doc);
        EXPECT_EQ(leftovers(), Lines{});
    }
}
