// The tools end to end as hosts run them, against the stub application: the bridge's modes and argument lists,
// the messenger's output lines and peers, and the host simulator on a real photograph.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "bridges_test_support.h"
#include "protocol/PresetsList.h"

namespace fs = std::filesystem;
using bridges_test::Lines;
using bridges_test::runTool;
using ov::protocol::parsePresetsList;

namespace {

class ToolsTest : public bridges_test::StubWorldTest {
protected:
    std::string file(const std::string& name) {
        const fs::path p = root_ / name;
        protocol_test::writeText(p, "image bytes");
        return p.string();
    }
    // The launch arguments of each launch the stub recorded, after its APP and ARGS lines.
    std::vector<Lines> launches() const {
        std::vector<Lines> out;
        for (const Lines& r : records()) out.emplace_back(r.begin() + 2, r.end());
        return out;
    }
};

Lines withOwner(Lines args) {
    args.push_back("-OVLightroomPluginOwner");
    args.push_back("-OVPluginMode");
    return args;
}

}  // namespace

TEST_F(ToolsTest, BridgeVersionWinsAndLaunchesNothing) {
    auto run = runTool({CRESTEL_BRIDGE, file("a.tif"), "-OVVersion", "-OVWait"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "1.0.2");
    EXPECT_TRUE(records().empty());
}

TEST_F(ToolsTest, BridgeFileModeEditsEachFileInTurn) {
    const std::string a = file("a.tif"), b = file("with space\nand newline.tif");
    env_.set("STUB_SLEEP_MS", "300");
    auto run = runTool({CRESTEL_BRIDGE, a, b});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "");  // the application's own output stays out
    EXPECT_GE(run.seconds, 0.6);  // each instance waited for before the next
    const auto l = launches();
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0], (Lines{a, "-OVLightroomPluginOwner", "-OVPluginMode"}));
    EXPECT_EQ(l[1],
              (Lines{(root_ / "with space\\nand newline.tif").string(), "-OVLightroomPluginOwner", "-OVPluginMode"}));
}

TEST_F(ToolsTest, BridgeLaunchModeForwardsItsArgumentsInOrder) {
    const std::string a = file("a.tif");
    fs::create_directories(root_ / "folder");
    const std::string list = (root_ / "presets.plist").string();
    struct Case {
        const char* what;
        Lines args;
    } cases[] = {
        {"presets list, waiting", {"-OVExportPresets", list, "-OVWait"}},
        {"a folder switches to launch mode", {a, (root_ / "folder").string(), "-OVWait"}},
        {"a missing file switches to launch mode", {(root_ / "missing.tif").string(), "-OVWait"}},
        {"an option switches to launch mode", {a, "-OVWait"}},
        {"nothing at all", {"-OVWait"}},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        Lines argv{CRESTEL_BRIDGE};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        auto run = runTool(argv);
        EXPECT_EQ(run.status, 0) << c.what;
        EXPECT_EQ(run.out, "") << c.what;
        ASSERT_EQ(launches().size(), ++n) << c.what << run.err;
        Lines got = launches().back();
        if (!got.empty() && got.back().rfind("REFUSED", 0) == 0) got.pop_back();  // the stub's verdict
        EXPECT_EQ(got, withOwner(c.args)) << c.what;
        EXPECT_NE(run.err.find("Lightroom launch"), std::string::npos) << run.err;
    }
    // The list the application wrote has the layout a host reads.
    auto text = ov::protocol::readFile(list, nullptr);
    ASSERT_TRUE(text);
    std::string error;
    auto groups = parsePresetsList(*text, &error);
    ASSERT_TRUE(groups) << error;
    ASSERT_EQ(groups->size(), 1u);
    EXPECT_EQ((*groups)[0].presets[0].name, "Stub & Preset");
}

TEST_F(ToolsTest, BridgeWithoutWaitReturnsAtOnce) {
    // The application holds back until the gate opens, so a tool that waited for it would still be running.
    const fs::path gate = root_ / "gate";
    env_.set("STUB_GATE", gate.string());
    const std::string list = (root_ / "late.plist").string();
    auto run = runTool({CRESTEL_BRIDGE, "-OVExportPresets", list}, {}, 30000);
    EXPECT_EQ(run.status, 0);
    EXPECT_FALSE(fs::exists(list));
    std::ofstream(gate.string()).put('1');
    for (int i = 0; i < 600 && !fs::exists(list); ++i) ::usleep(50000);
    EXPECT_TRUE(fs::exists(list));
}

TEST_F(ToolsTest, BridgeExplicitApplicationPath) {
    const fs::path other = root_ / "other-app";
    fs::create_symlink(CRESTEL_STUB_APP, other);
    auto run = runTool({CRESTEL_BRIDGE, "-OVAppBundlePath", other.string(), "-OVWait"});
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0][0], "APP other-app");
    // The option and its path are the tool's own: the application is not handed its own path as a picture.
    EXPECT_EQ(launches()[0], withOwner({"-OVWait"}));
    const std::string a = file("a.tif");
    run = runTool({CRESTEL_BRIDGE, a, "-OVAppBundlePath", other.string(), "-OVWait"});
    ASSERT_EQ(records().size(), 2u);
    EXPECT_EQ(records()[1][0], "APP other-app");
    EXPECT_EQ(launches()[1], withOwner({a, "-OVWait"}));

    // As the last argument it ends the scan: the application is found by its identifier, and the dangling
    // option is not passed on.
    run = runTool({CRESTEL_BRIDGE, "-OVWait", "-OVAppBundlePath"});
    ASSERT_EQ(records().size(), 3u);
    EXPECT_EQ(records()[2][0], "APP " + fs::path(CRESTEL_STUB_APP).filename().string());
    EXPECT_EQ(launches()[2], withOwner({"-OVWait"}));

    run = runTool({CRESTEL_BRIDGE, "-OVAppBundlePath", (root_ / "nothing-here").string()});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("Could not find Crestel DW on your computer."), std::string::npos) << run.err;
    EXPECT_EQ(records().size(), 3u);
}

TEST_F(ToolsTest, BridgeFailuresAreWrittenAndStatusStaysZero) {
    const std::string a = file("a.tif"), b = file("b.tif");
    installApplication("");
    auto run = runTool({CRESTEL_BRIDGE, "-OVWait"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("Could not find Crestel DW on your computer."), std::string::npos) << run.err;
    run = runTool({CRESTEL_BRIDGE, a, b});  // file mode logs each file and goes on
    EXPECT_EQ(run.status, 0);
    size_t count = 0;
    for (size_t p = run.err.find("Error: Could not launch application:"); p != std::string::npos;
         p = run.err.find("Error: Could not launch application:", p + 1))
        ++count;
    EXPECT_EQ(count, 2u) << run.err;

    installApplication("/nonexistent/crestel %F");
    run = runTool({CRESTEL_BRIDGE, "-OVWait"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.err.find("Error: Could not launch application:"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("Wasn't able to run app"), std::string::npos) << run.err;

    // Thousands of arguments: forwarded, and refused with a message by the application's parser.
    installApplication(std::string("\"") + CRESTEL_STUB_APP + "\" %F");
    Lines many{CRESTEL_BRIDGE, "-OVWait"};
    for (int i = 0; i < 3000; ++i) many.push_back("-OVWait");
    run = runTool(many);
    EXPECT_EQ(run.status, 0);
    ASSERT_EQ(records().size(), 1u);
    EXPECT_NE(records()[0].back().find("REFUSED too many arguments"), std::string::npos);
}

TEST_F(ToolsTest, MessengerOutputSequences) {
    const std::string img = file("photo 1.tif");
    struct Case {
        const char* mode;
        Lines options;
        const char* output;
    } cases[] = {
        {"messenger-apply", {"-OVPluginMode", "-OVLightroomPluginOwner"}, "Apply\nCancel\n"},
        {"messenger-cancel", {"-OVPluginMode", "-OVLightroomPluginOwner"}, "Cancel\nCancel\n"},
        {"messenger-silent", {"-OVPluginMode", "-OVLightroomPluginOwner"}, "Cancel\n"},
        {"messenger-apply", {"-OVPluginMode", "-OVLightroomPluginOwner", "-OVPresetName", "Warm"}, "Apply\nCancel\n"},
    };
    size_t n = 0;
    for (const Case& c : cases) {
        setMode(c.mode);
        Lines argv{CRESTEL_MESSENGER, img};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(CRESTEL_STUB_APP);
        auto run = runTool(argv);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, c.output) << c.mode << "\n" << run.err;  // the application's own output stays out
        ASSERT_EQ(records().size(), ++n);
        const Lines r = records().back();
        ASSERT_GE(r.size(), 3u);
        EXPECT_EQ(r[1], "ARGUMENTS " + std::to_string(c.options.size() + 1));
        Lines expected{img};
        expected.insert(expected.end(), c.options.begin(), c.options.end());
        EXPECT_EQ(Lines(r.begin() + 2, r.begin() + 2 + std::ptrdiff_t(expected.size())), expected);
        EXPECT_EQ(r[2 + expected.size()], "IMAGE " + img);
    }
}

TEST_F(ToolsTest, MessengerAnswersOnlyTheProcessItLaunched) {
    setMode("messenger-foreign");
    auto run =
        runTool({CRESTEL_MESSENGER, file("a.tif"), "-OVPluginMode", "-OVLightroomPluginOwner", CRESTEL_STUB_APP});
    EXPECT_EQ(run.out, "Apply\nCancel\n");  // the second process's apply printed nothing
    ASSERT_EQ(records().size(), 1u);
    EXPECT_EQ(records()[0].back(), "FOREIGN refused");
    EXPECT_NE(run.err.find("not the application this tool launched"), std::string::npos) << run.err;
}

TEST_F(ToolsTest, MessengerRefusesWrongCountsAndFailedLaunchesSilently) {
    const std::string a = file("a.tif");
    for (const Lines& argv :
         {Lines{CRESTEL_MESSENGER, a, "-OVPluginMode", CRESTEL_STUB_APP},
          Lines{CRESTEL_MESSENGER, a, "1", "2", "3", "4", "5", "6"},
          Lines{CRESTEL_MESSENGER, a, "-OVPluginMode", "-OVLightroomPluginOwner", (root_ / "no-app").string()}}) {
        auto run = runTool(argv);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(run.err.empty());
    }
    EXPECT_TRUE(records().empty());
}

TEST_F(ToolsTest, HostScriptReadsTheFirstLine) {
    // A host script reads the first line and stops reading; the tool carries on until the application ends.
    setMode("messenger-apply");
    env_.set("STUB_SLEEP_MS", "200");
    const std::string script =
        std::string("first=$(\"$0\" \"$1\" -OVPluginMode -OVLightroomPluginOwner \"$2\" | head -n 1)") +
        "; [ \"$first\" = Apply ] && echo applied || echo \"got: $first\"";
    auto run = runTool({"/bin/sh", "-c", script, CRESTEL_MESSENGER, file("a b.tif"), CRESTEL_STUB_APP});
    EXPECT_EQ(run.out, "applied\n") << run.err;
}

TEST_F(ToolsTest, HostSimulatorOnARealPhotograph) {
    const std::string jpeg = CRESTEL_TESTDATA_DIR "/ripple-em1.jpg", small = CRESTEL_TESTDATA_DIR "/astronaut.png";
    const std::string tiff = (root_ / "ripple.tif").string(), out = (root_ / "out.tif").string();
    const std::string action = (root_ / "recorded.action").string();
    // First run from the menu on the photograph: dialog, the application records its settings. The document
    // written afterwards is the real 16-bit TIFF the next runs work on.
    setMode("apply");
    env_.set("STUB_PRESET_WRITE", "preset: Vivid");
    auto run = runTool({CRESTEL_FILTER_HOST, "--depth", "16", "--parameters", "--action", action, jpeg, tiff});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out, "result 0 (applied); document changed\n");
    EXPECT_TRUE(fs::exists(action));
    // Replay of the recorded action with dialogs off: automatic, the preset handed over.
    run = runTool(
        {CRESTEL_FILTER_HOST, "--action", action, "--playback", "--dialog", "none", "--title", "ripple", tiff, out});
    EXPECT_EQ(run.status, 0) << run.err;
    const Lines args = launches().back();
    ASSERT_GE(args.size(), 5u);
    EXPECT_EQ(Lines(args.begin() + 5, args.end()),
              (Lines{"-OVShouldProcessAutomatically", "-OVPluginOriginalImageName", "ripple", "PRESET preset: Vivid"}));
    // An application that changes nothing: every 16-bit level comes back as it was, through a selection, an
    // elliptical mask, ragged tiles and a fourth plane.
    setMode("identity");
    run = runTool({CRESTEL_FILTER_HOST, "--fourth-plane", "--selection", "100,200,1500,900", "--mask", "ellipse",
                   "--tile", "300x170", tiff, out});
    EXPECT_EQ(run.out, "result 0 (applied); document unchanged\n") << run.err;
    setMode("cancel");
    run = runTool({CRESTEL_FILTER_HOST, small, out});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "result -128 (cancelled); document unchanged\n");
    // Errors of the host's record and of the host itself.
    setMode("apply");
    struct Case {
        Lines options;
        const char* output;
    } cases[] = {
        {{"--tile", "0x0"}, "result -30100 (the host's record is insufficient); document unchanged\n"},
        {{"--planes", "0"}, "result -30100 (the host's record is insufficient); document unchanged\n"},
        {{"--planes", "2"}, "result -30101 (mode or depth not handled); document unchanged\n"},
        {{"--fail-advance", "2"}, "result -1 (error from the host); document unchanged\n"},
        {{"--abort-after", "3", "--tile", "64x64"}, "result -128 (cancelled); document unchanged\n"},
    };
    for (const Case& c : cases) {
        Lines argv{CRESTEL_FILTER_HOST};
        argv.insert(argv.end(), c.options.begin(), c.options.end());
        argv.push_back(small);
        argv.push_back(out);
        run = runTool(argv);
        EXPECT_EQ(run.status, 2 - (std::string(c.output).find("-128") != std::string::npos)) << c.output;
        EXPECT_EQ(run.out, c.output) << run.err;
    }
    EXPECT_EQ(leftovers(), Lines{});
    run = runTool({CRESTEL_FILTER_HOST, "--plugin", (root_ / "none.so").string(), small, out});
    EXPECT_EQ(run.status, 3);
    EXPECT_NE(run.err.find("cannot load the plug-in"), std::string::npos);
}
