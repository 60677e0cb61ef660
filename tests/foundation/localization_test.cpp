// Localisation lookup: keys as their own English text, tables per language, and damaged tables left unused.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "env_guard.h"
#include "foundation/OVLocalization.h"
#include "foundation/OVLog.h"
#include "foundation/OVPlist.h"

using namespace ov;
namespace fs = std::filesystem;

namespace {

// Checks how interface text is looked up: a key without a translation comes back unchanged, a
// table is parsed from property-list bytes, and a list of languages decides which table is loaded.
// The inline German list serves both as parsed bytes and as a file written into a temporary
// folder. The test of the locale variables sets them through scoped guards, and the file test puts
// the log's quiet setting back before it ends.
std::vector<uint8_t> bytesOf(std::string_view s) { return std::vector<uint8_t>(s.begin(), s.end()); }

const char* kGermanXML =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
    "<key>Layer</key><string>Ebene</string>"
    "<key>Preset name conflict</key><string>Namenskonflikt</string>"
    "</dict></plist>";

}  // namespace

TEST(OVLocalizationTest, KeysWithoutTranslationAreTheirOwnText) {
    OVLocalizationTable empty;
    EXPECT_EQ(empty.lookup("Basic Tune"), "Basic Tune");
    EXPECT_EQ(empty.lookup(""), "");
    auto german = OVLocalizationTable::fromPropertyList(bytesOf(kGermanXML));
    // Reading through -> needs a successful result, so a failure has to end the test here.
    ASSERT_TRUE(german.ok());
    EXPECT_EQ(german->lookup("Layer"), "Ebene");
    EXPECT_EQ(german->lookup("Structure"), "Structure");
}

// The three inputs fail at different depths: bytes that are no property list, a well-formed list
// whose root is an array, and a dictionary whose value is an integer.
TEST(OVLocalizationTest, TablesThatAreNotDictionariesOfStringsAreRefused) {
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"garbage", bytesOf("not a table")},
        {"array", OVPlistWriteBinary(OVPlistValue::array({OVPlistValue::string("x")}))},
        {"number value", bytesOf("<plist><dict><key>Layer</key><integer>3</integer></dict></plist>")},
    };
    for (const auto& c : cases) EXPECT_FALSE(OVLocalizationTable::fromPropertyList(c.bytes).ok()) << c.name;
}

// The cases show the order of precedence: LC_ALL outranks LANG, and the colon-separated LANGUAGE
// entries go in front of the locale. An entry with a region is followed by its bare language, so
// de_DE.UTF-8 loses its encoding and gives de_DE, de. C and POSIX give an empty list.
TEST(OVLocalizationTest, PreferredLanguagesComeFromTheLocaleVariables) {
    struct Case {
        const char* language;
        const char* lcAll;
        const char* lang;
        std::vector<std::string> expected;
    } cases[] = {
        {nullptr, nullptr, "de_DE.UTF-8", {"de_DE", "de"}},
        {nullptr, "fr_CA@euro", "de_DE", {"fr_CA", "fr"}},
        {"pt_BR:es", nullptr, "de_DE", {"pt_BR", "pt", "es", "de_DE", "de"}},
        {nullptr, nullptr, "C", {}},
        {nullptr, "POSIX", "de_DE", {}},
        {nullptr, nullptr, nullptr, {}},
    };
    // Cleared for the whole test, since the cases do not set it and a value from the caller's
    // environment could change the answers.
    ScopedEnv messages("LC_MESSAGES", nullptr);
    for (const auto& c : cases) {
        ScopedEnv language("LANGUAGE", c.language);
        ScopedEnv all("LC_ALL", c.lcAll);
        ScopedEnv lang("LANG", c.lang);
        EXPECT_EQ(OVSLocalization::preferredLanguages(), c.expected) << (c.lang ? c.lang : "-");
    }
}

TEST(OVLocalizationTest, TheFirstLanguageWithAUsableTableWins) {
    fs::path resources = fs::temp_directory_path() / ("ov-l10n-" + std::to_string(getpid()));
    fs::create_directories(resources / "Localization");
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // loadTable reads it.
    std::ofstream(resources / "Localization" / "fr.plist") << "damaged";
    std::ofstream(resources / "Localization" / "de.plist") << kGermanXML;
    bool quiet = OVLogSetQuiet(true);
    unsigned long logs = OVLogCount();
    // fr_FR has no file and fr.plist cannot be parsed, so the search goes on to de.
    EXPECT_EQ(OVSLocalization::loadTable(resources, {"fr_FR", "fr", "de"}).lookup("Layer"), "Ebene");
    EXPECT_GT(OVLogCount(), logs);  // the damaged French table was reported
    // With no file for either language the result is an empty table, not an error.
    EXPECT_EQ(OVSLocalization::loadTable(resources, {"it", "en"}).size(), 0u);
    OVLogSetQuiet(quiet);
    fs::remove_all(resources);
}

// The translation depends on the language of the machine, so two answers are compared with each
// other. The second argument differs between the calls and must not affect the text.
TEST(OVLocalizationTest, TheProcessWideLookupAlwaysAnswersTheSameString) {
    const std::string first = OVSLocalization::localizedStringForKey("Basic Tune", "BasicTune");
    EXPECT_FALSE(first.empty());
    EXPECT_EQ(OVSLocalization::localizedStringForKey("Basic Tune", "another comment"), first);
}
