// The presets list's layout: group names alternating with lists of {name, id}.
#include <gtest/gtest.h>

#include "protocol/PresetsList.h"

using namespace ov::protocol;

namespace {

const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
const std::string kID1 = "0123456789abcdef0123456789abcdef";
const std::string kID2 = "fedcba9876543210fedcba9876543210";

std::string wrap(const std::string& body) { return kHead + body + "</plist>\n"; }

}  // namespace

TEST(PresetsListTest, ReadsTheLayoutAsTheApplicationWritesIt) {
    const std::string xml = wrap(
        "<array>\n"
        "\t<string>Landscape &amp; City</string>\n"
        "\t<array>\n"
        "\t\t<dict>\n\t\t\t<key>id</key>\n\t\t\t<string>" +
        kID1 +
        "</string>\n"
        "\t\t\t<key>name</key>\n\t\t\t<string>Dramatic &lt;HDR&gt; &#233;t&#xE9;</string>\n\t\t</dict>\n"
        "\t\t<dict>\n\t\t\t<key>id</key>\n\t\t\t<string>" +
        kID2 +
        "</string>\n\t\t</dict>\n"
        "\t</array>\n"
        "\t<!-- a comment -->\n"
        "\t<string>User Presets</string>\n"
        "\t<array/>\n"
        "</array>\n");
    std::string error;
    auto groups = parsePresetsList(xml, &error);
    ASSERT_TRUE(groups) << error;
    ASSERT_EQ(groups->size(), 2u);
    EXPECT_EQ((*groups)[0].name, "Landscape & City");
    ASSERT_EQ((*groups)[0].presets.size(), 2u);
    EXPECT_EQ((*groups)[0].presets[0].name, "Dramatic <HDR> \xC3\xA9t\xC3\xA9");
    EXPECT_EQ((*groups)[0].presets[0].id, kID1);
    EXPECT_EQ((*groups)[0].presets[1].name, std::nullopt);  // a preset without a name keeps only its id
    EXPECT_EQ((*groups)[1].name, "User Presets");
    EXPECT_TRUE((*groups)[1].presets.empty());

    auto empty = parsePresetsList(wrap("<array/>"), &error);
    ASSERT_TRUE(empty) << error;
    EXPECT_TRUE(empty->empty());
}

TEST(PresetsListTest, AnythingElseIsRefused) {
    const std::string preset = "<dict><key>id</key><string>" + kID1 + "</string></dict>";
    struct Case {
        const char* what;
        std::string xml;
        const char* message;
    } cases[] = {
        {"not XML", "hello", "an element was expected"},
        {"empty", "", "an element was expected"},
        {"root is a dict", wrap("<dict/>"), "one array"},
        {"odd element count", wrap("<array><string>G</string></array>"), "do not alternate"},
        {"group name not a string", wrap("<array><integer>1</integer><array/></array>"), "not a group name"},
        {"list not an array", wrap("<array><string>G</string><string>x</string></array>"), "not followed by a list"},
        {"preset not a dict", wrap("<array><string>G</string><array><string>x</string></array></array>"),
         "not a dictionary"},
        {"preset without id",
         wrap("<array><string>G</string><array><dict><key>name</key><string>N</string></dict>"
              "</array></array>"),
         "has no identifier"},
        {"upper-case id",
         wrap("<array><string>G</string><array><dict><key>id</key><string>0123456789ABCDEF"
              "0123456789abcdef</string></dict></array></array>"),
         "malformed preset identifier"},
        {"id not a string",
         wrap("<array><string>G</string><array><dict><key>id</key><integer>5</integer></dict>"
              "</array></array>"),
         "not a string"},
        {"mismatched tags", wrap("<array><string>G</array></string>"), "closes"},
        {"truncated", wrap("<array><string>G</string><array>" + preset).substr(0, kHead.size() + 30), "unterminated"},
        {"bad entity", wrap("<array><string>A &bogus; B</string><array/></array>"), "character reference"},
        {"NUL reference", wrap("<array><string>A &#0; B</string><array/></array>"), "character reference"},
        {"stray angle brackets", wrap(std::string(200, '<') + "a>"), "without a name"},
        {"trailing content", wrap("<array/>") + "<more/>", "after the document"},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(parsePresetsList(c.xml, &error)) << c.what;
        EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
    }
    // Deep nesting is refused, not recursed into.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "<array>";
    std::string error;
    EXPECT_FALSE(parsePresetsList(wrap(deep), &error));
    EXPECT_NE(error.find("nested deeper"), std::string::npos) << error;
}
