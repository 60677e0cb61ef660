// Argument lists of every bridge and case (order exact), and the application's reading of them.
#include <gtest/gtest.h>

#include "protocol/PluginProtocol.h"

using namespace ov::protocol;
using Args = std::vector<std::string>;

// Checks the command line between a bridge and the application from both ends. The builder
// functions turn paths and choices into an argument list, and parsePluginArguments turns such a
// list back into named fields. A list that breaks a rule is refused as a whole, with a message, so
// no half-read result comes out. Since values are taken by position, the order that the builders
// produce is part of the contract, and a change on one side needs the same change on the other.
TEST(PluginArgumentListsTest, EveryBridgeAndCaseInExactOrder) {
    // These paths are only text here; nothing is opened, so they need not exist.
    const std::string img = "/tmp/d/OrvanePlugin-0x55d0-12.tiff";
    const std::string otp = "/tmp/d/6A2F0C1E-1111-4222-8333-444455556666.otp";
    struct Case {
        const char* what;
        // Filled by calling the builder while the table is being set up, so the loop below has
        // nothing left to do but compare.
        Args actual;
        // An empty title gives the same list as no title, so no option is left without a useful
        // value. In the row with the application's path, -OVAppBundlePath goes together with its
        // value, and the second one, last in the list with nothing after it, goes too: five words
        // shrink to two before the owner and mode are added.
        Args expected;
    } cases[] = {
        {"filter, dialog, no title",
         filterLaunchArguments(img, otp, false, std::nullopt),
         {img, "-OVPhotoshopPluginOwner", "-OVPluginMode", "-OVPresetPath", otp}},
        {"filter, dialog, empty title",
         filterLaunchArguments(img, otp, false, std::string()),
         {img, "-OVPhotoshopPluginOwner", "-OVPluginMode", "-OVPresetPath", otp}},
        {"filter, no dialog",
         filterLaunchArguments(img, otp, true, std::nullopt),
         {img, "-OVPhotoshopPluginOwner", "-OVPluginMode", "-OVPresetPath", otp, "-OVShouldProcessAutomatically"}},
        {"filter, dialog, title",
         filterLaunchArguments(img, otp, false, std::string("Beach 2.psd")),
         {img, "-OVPhotoshopPluginOwner", "-OVPluginMode", "-OVPresetPath", otp, "-OVPluginOriginalImageName",
          "Beach 2.psd"}},
        {"filter, no dialog, title",
         filterLaunchArguments(img, otp, true, std::string("-OVPluginMode\nx")),
         {img, "-OVPhotoshopPluginOwner", "-OVPluginMode", "-OVPresetPath", otp, "-OVShouldProcessAutomatically",
          "-OVPluginOriginalImageName", "-OVPluginMode\nx"}},
        {"bridge file mode",
         bridgeFileModeArguments("/home/u/My Photos/a b.tif"),
         {"/home/u/My Photos/a b.tif", "-OVLightroomPluginOwner", "-OVPluginMode"}},
        {"bridge launch mode",
         bridgeLaunchModeArguments({"-OVExportPresets", "/tmp/list.plist", "-OVWait"}),
         {"-OVExportPresets", "/tmp/list.plist", "-OVWait", "-OVLightroomPluginOwner", "-OVPluginMode"}},
        {"bridge launch mode, the application's path kept by the tool",
         bridgeLaunchModeArguments({"/p/a.jpg", "-OVAppBundlePath", "/opt/crestel", "-OVWait", "-OVAppBundlePath"}),
         {"/p/a.jpg", "-OVWait", "-OVLightroomPluginOwner", "-OVPluginMode"}},
        {"bridge launch mode, nothing given",
         bridgeLaunchModeArguments({}),
         {"-OVLightroomPluginOwner", "-OVPluginMode"}},
    };
    for (const Case& c : cases) EXPECT_EQ(c.actual, c.expected) << c.what;
}

TEST(PluginArgumentListsTest, ApplicationReadsWhatEachBridgeBuilds) {
    const std::string img = "/tmp/p q/OrvanePlugin-0x1-2.tiff";
    // The true asks for processing without a dialog and comes back as processAutomatically below.
    auto ps = parsePluginArguments(filterLaunchArguments(img, "/tmp/x.otp", true, std::string("Title")), nullptr);
    ASSERT_TRUE(ps);
    EXPECT_EQ(ps->imagePath, img);
    EXPECT_TRUE(ps->pluginMode);
    EXPECT_EQ(ps->owner, PluginOwner::Photoshop);
    // The number differs from the enum's meaning in words: Photoshop is reported as 1 here and
    // Lightroom as 0 further down, so 0 does not mean "no owner".
    EXPECT_EQ(ps->pluginOwnerNumber(), 1);
    EXPECT_TRUE(ps->processAutomatically);
    EXPECT_EQ(ps->presetPath, "/tmp/x.otp");
    EXPECT_EQ(ps->originalImageName, "Title");
    EXPECT_EQ(ps->savePath(), img);  // the exchange image is also the result

    auto lr = parsePluginArguments(bridgeFileModeArguments("/photos/a.jpg"), nullptr);
    ASSERT_TRUE(lr);
    EXPECT_EQ(lr->owner, PluginOwner::Lightroom);
    EXPECT_EQ(lr->pluginOwnerNumber(), 0);
    EXPECT_FALSE(lr->processAutomatically);
    // File mode passes no separate result path, so the photo itself is where the result is saved.
    EXPECT_EQ(lr->savePath(), "/photos/a.jpg");

    auto presets = parsePluginArguments(bridgeLaunchModeArguments({"-OVExportPresets", "/tmp/l.plist"}), nullptr);
    ASSERT_TRUE(presets);
    // The list begins with an option, so there is no image; the parser must accept that instead of
    // taking the option for a path.
    EXPECT_TRUE(presets->imagePath.empty());
    EXPECT_EQ(presets->exportPresetsPath, "/tmp/l.plist");

    auto named = parsePluginArguments({"/p/a.jpg", "-OVPresetName", "Warm & Soft", "-OVPresetID",
                                       "0123456789abcdef0123456789abcdef", "-OVHideWindow", "-OVLightroomExtrasResPath",
                                       "/p/a-edit.tif", "-OVAppBundlePath", "/opt/x", "-OVWait",
                                       "-OVLightroomPluginOwner", "-OVPluginMode"},
                                      nullptr);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->presetName, "Warm & Soft");
    EXPECT_EQ(named->presetID, "0123456789abcdef0123456789abcdef");
    EXPECT_TRUE(named->hideWindow);
    EXPECT_TRUE(named->wait);
    // The parser still understands this option, although bridgeLaunchModeArguments takes it out of
    // the lists it builds.
    EXPECT_EQ(named->appBundlePath, "/opt/x");
    EXPECT_EQ(named->savePath(), "/p/a-edit.tif");  // the extras path wins, and forces a TIFF

    auto ordinary = parsePluginArguments({"/p/a.jpg", "/p/b.jpg"}, nullptr);
    ASSERT_TRUE(ordinary);
    EXPECT_FALSE(ordinary->pluginMode);
    // Without -OVPluginMode further paths are collected. The same second path is refused in
    // plug-in mode, as the table of bad lists shows.
    EXPECT_EQ(ordinary->otherArguments, Args{"/p/b.jpg"});
    // Outside plug-in mode there is no result to hand back, so the save path is absent, not empty.
    EXPECT_EQ(ordinary->savePath(), std::nullopt);
}

TEST(PluginArgumentListsTest, BadListsAreRefusedWithAMessage) {
    struct Case {
        Args args;
        // A part of the expected message, looked for anywhere in the text, so the wording around
        // it may change.
        const char* message;
    } cases[] = {
        {{"/a.tif", "-OVPluginMode", "-OVPresetPath"}, "-OVPresetPath needs a value"},
        {{"/a.tif", "-OVPluginOriginalImageName"}, "needs a value"},
        {{"/a.tif", "-OVExportPresets", ""}, "empty path"},
        {{"/a.tif", "-OVPluginMode", "-OVFrobnicate"}, "unknown option -OVFrobnicate"},
        {{"-OVFrobnicate", "/a.tif"}, "unknown option -OVFrobnicate"},
        {{"/a.tif", "-OVPresetPath", "/x", "-OVPresetPath", "/y"}, "more than once"},
        {{"/a.tif", "-OVPhotoshopPluginOwner", "-OVLightroomPluginOwner"}, "both plug-in owners"},
        {{"/a.tif", "-OVPluginMode", "/b.tif"}, "unexpected argument in plug-in mode: /b.tif"},
        {{"/a.tif", "-OVPluginMode", "--foreign"}, "unexpected argument"},
        {{"", "-OVPluginMode"}, "image path is empty"},
        {{"/a.tif", std::string("-OVPluginMode\0x", 15)}, "NUL byte"},
    };
    // The row with the NUL gives its length as 15, for 13 letters, the NUL and the x. Without the
    // length the string would end at the NUL and read as a plain, valid -OVPluginMode.
    for (const Case& c : cases) {
        // Declared inside the loop so that a message from an earlier row cannot satisfy this one.
        std::string error;
        EXPECT_FALSE(parsePluginArguments(c.args, &error)) << c.message;
        EXPECT_NE(error.find(c.message), std::string::npos) << "got: " << error;
    }
}

TEST(PluginArgumentListsTest, ValuesAreTakenVerbatimWhateverTheyLookLike) {
    // The value is always the next argument: a title that looks like an option is a title, and paths keep their
    // spaces and newlines.
    auto o = parsePluginArguments({"/t/line\nbreak image.tif", "-OVPluginOriginalImageName", "-OVPluginMode",
                                   "-OVPresetPath", "/t/a b\nc.otp", "-OVPhotoshopPluginOwner"},
                                  nullptr);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->imagePath, "/t/line\nbreak image.tif");
    EXPECT_EQ(o->originalImageName, "-OVPluginMode");
    // The only -OVPluginMode in the list was used up as the title, so the mode stays off.
    EXPECT_FALSE(o->pluginMode);
    EXPECT_EQ(o->presetPath, "/t/a b\nc.otp");
}

TEST(PluginArgumentListsTest, ThousandsOfArgumentsAreRefusedQuickly) {
    Args many{"/a.tif", "-OVPluginMode"};
    for (int i = 0; i < 5000; ++i) many.push_back("-OVWait");
    std::string error;
    EXPECT_FALSE(parsePluginArguments(many, &error));
    // The image path and the mode option count as well: 2 + 5000 = 5002.
    EXPECT_NE(error.find("too many arguments (5002"), std::string::npos) << error;
    // The limit itself is still allowed, and the image path is one of the counted entries.
    // Repeating -OVWait is no error, unlike a repeated -OVPresetPath, so these lists test the
    // count and nothing else.
    Args limit(kMaxLaunchArguments, "-OVWait");
    limit[0] = "/a.tif";
    EXPECT_TRUE(parsePluginArguments(limit, nullptr));
}
