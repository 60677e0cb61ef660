// User defaults: typed values that persist, fallbacks, writes only on change, atomic replacement, and damaged
// files set aside.
#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "env_guard.h"
#include "foundation/OVLog.h"
#include "foundation/OVUserDefaults.h"
#include "plist_print.h"

using namespace ov;
namespace fs = std::filesystem;

namespace {

// Gives each test a folder named after the process id and the test, so tests running side by side
// do not share files. The store's own folder is left uncreated, so the first write has to make it.
class OVUserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = fs::temp_directory_path() / ("ov-defaults-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A folder left by an interrupted run that had the same process id would otherwise leak
        // its files into this test.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        file_ = dir_ / "Crestel DW" / "defaults.plist";  // the folder does not exist yet
        // Keeps the setting that was in force so TearDown can put it back; the tests still read
        // OVLogCount to see that a message was logged.
        quiet_ = OVLogSetQuiet(true);
    }
    void TearDown() override {
        OVLogSetQuiet(quiet_);
        fs::remove_all(dir_);
    }
    // Puts raw bytes on disk without going through OVUserDefaults, so a test can plant content the
    // class would not write itself. It creates the folder first because opening the stream would
    // not.
    void writeFile(const std::vector<uint8_t>& bytes) {
        fs::create_directories(file_.parent_path());
        std::ofstream(file_, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // The folder must exist, since the iterator throws otherwise. The order of the names is
    // unspecified, so callers compare at most one entry.
    std::vector<fs::path> filesInFolder() {
        std::vector<fs::path> out;
        for (auto& e : fs::directory_iterator(file_.parent_path())) out.push_back(e.path().filename());
        return out;
    }

    fs::path dir_, file_;
    bool quiet_ = false;
};

TEST_F(OVUserDefaultsTest, TypedValuesPersistAcrossInstances) {
    OVPlistDictionary favourites;
    favourites.set("42", OVPlistValue::boolean(true));
    // A stored false has to come back as an entry of its own, not be lost as if the key were
    // absent.
    favourites.set("7", OVPlistValue::boolean(false));
    {
        // The inner scope destroys this instance before the file is opened again, so the values
        // read below can only come from disk.
        OVUserDefaults d(file_);
        EXPECT_TRUE(d.setBool(true, "OVSingleViewMode"));
        EXPECT_TRUE(d.setInteger(-3, "OVCategoryIndexKey"));
        EXPECT_TRUE(d.setDouble(0.125, "ratio"));
        EXPECT_TRUE(d.setString("back_grey", "OVBackgroundNameKey"));
        EXPECT_TRUE(d.setData(std::vector<uint8_t>{0, 1, 2}, "blob"));
        EXPECT_TRUE(d.setObject(OVPlistValue::array({OVPlistValue::string("Tone")}), "OVCollapsedItemsNames"));
        EXPECT_TRUE(d.setObject(OVPlistValue::dictionary(favourites), "OVPresetFavoriteKey"));
    }
    OVUserDefaults d(file_);
    EXPECT_TRUE(d.boolForKey("OVSingleViewMode"));
    EXPECT_EQ(d.integerForKey("OVCategoryIndexKey"), -3);
    // 0.125 is a power of two and exact in binary, so comparing with plain equality is sound.
    EXPECT_EQ(d.doubleForKey("ratio"), 0.125);
    EXPECT_EQ(d.stringForKey("OVBackgroundNameKey"), "back_grey");
    EXPECT_EQ(d.dataForKey("blob"), (std::vector<uint8_t>{0, 1, 2}));
    EXPECT_EQ(d.arrayForKey("OVCollapsedItemsNames"), (OVPlistArray{OVPlistValue::string("Tone")}));
    auto back = d.dictionaryForKey("OVPresetFavoriteKey");
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(back->keys(), favourites.keys());
    EXPECT_FALSE(back->find("7")->boolValue());
    // Atomic replacement leaves no temporary files behind.
    EXPECT_EQ(filesInFolder(), (std::vector<fs::path>{"defaults.plist"}));
}

TEST_F(OVUserDefaultsTest, GettersAnswerTheFallbackOrConvertAsThePlatformDoes) {
    OVUserDefaults d(file_);
    d.setString("YES", "yesString");
    d.setString("12", "numberString");
    d.setString("abc", "text");
    d.setDouble(2.75, "real");
    d.setInteger(0, "zero");
    d.setData(std::vector<uint8_t>{1}, "data");
    d.setDouble(std::nan(""), "nan");
    // Finite, but far above the int64 limit of about 9.2e18: the double getter returns it while
    // the integer getter must answer its fallback.
    d.setDouble(1e300, "huge");
    // One row holds what the four typed getters answer for one key. The fallbacks differ from the
    // stored values where it matters: "zero" must give false although the fallback is true, and
    // 2.75 becomes the integer 2 by dropping its fraction.
    struct Case {
        const char* key;
        bool asBool;
        int64_t asInteger;
        double asDouble;
        std::string asString;
    } cases[] = {
        // key           bool   integer  double  string   (fallbacks: true, 99, -1.5, "fb")
        {"absent", true, 99, -1.5, "fb"},
        {"yesString", true, 99, -1.5, "YES"},
        {"numberString", true, 12, 12.0, "12"},
        {"text", true, 99, -1.5, "abc"},
        {"real", true, 2, 2.75, "fb"},
        {"zero", false, 0, 0.0, "fb"},
        {"data", true, 99, -1.5, "fb"},
        // A real that no integer holds (NaN from a damaged file, beyond the range) is the integer fallback.
        {"huge", true, 99, 1e300, "fb"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(d.boolForKey(c.key, true), c.asBool) << c.key;
        EXPECT_EQ(d.integerForKey(c.key, 99), c.asInteger) << c.key;
        EXPECT_EQ(d.doubleForKey(c.key, -1.5), c.asDouble) << c.key;
        EXPECT_EQ(d.stringForKey(c.key, "fb"), c.asString) << c.key;
    }
    // NaN is checked apart from the table because it compares unequal even to itself, so an
    // equality check on the double would fail.
    EXPECT_EQ(d.integerForKey("nan", 99), 99);
    EXPECT_TRUE(std::isnan(d.doubleForKey("nan", -1.5)));
    EXPECT_FALSE(d.dataForKey("text").has_value());
    EXPECT_FALSE(d.arrayForKey("real").has_value());
    EXPECT_FALSE(d.dictionaryForKey("absent").has_value());
}

TEST_F(OVUserDefaultsTest, WritesOnlyWhenSomethingChanges) {
    OVUserDefaults d(file_);
    d.setInteger(5, "n");
    // Deleting the file behind the instance's back turns it into a write detector: it exists again
    // only if a later call really wrote.
    fs::remove(file_);
    d.setInteger(5, "n");  // same value: no write
    EXPECT_FALSE(fs::exists(file_));
    d.removeObjectForKey("absent");  // nothing removed: no write
    EXPECT_FALSE(fs::exists(file_));
    d.setDouble(5, "n");  // same number, other type: a change
    EXPECT_TRUE(fs::exists(file_));
    EXPECT_TRUE(d.removeObjectForKey("n"));
    // The temporary instance loads from disk, so this shows that the removal was saved and not
    // only applied in memory.
    EXPECT_FALSE(OVUserDefaults(file_).objectForKey("n").has_value());
    // Null counts as no value: the key stays absent instead of holding a null object.
    d.setObject(OVPlistValue::null(), "n");
    EXPECT_FALSE(d.objectForKey("n").has_value());
}

TEST_F(OVUserDefaultsTest, DamagedFilesAreSetAsideAndLogged) {
    std::vector<uint8_t> truncated = OVPlistWriteBinary(OVPlistValue::dictionary());
    // A binary property list ends in a 32-byte trailer that locates its contents, so cutting 5
    // bytes leaves a valid start with a broken end.
    truncated.resize(truncated.size() - 5);
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"garbage", {'n', 'o', 't', ' ', 'a', ' ', 'p', 'l', 'i', 's', 't'}},
        {"truncated binary", truncated},
        {"array root", OVPlistWriteBinary(OVPlistValue::array({OVPlistValue::integer(1)}))},
        {"empty", {}},
    };
    for (const auto& c : cases) {
        // Clears the file set aside by the previous case, so that exactly one name is expected
        // below.
        fs::remove_all(file_.parent_path());
        writeFile(c.bytes);
        // Taken before construction because the constructor is what loads the file and logs the
        // damage.
        unsigned long logs = OVLogCount();
        OVUserDefaults d(file_);
        EXPECT_GT(OVLogCount(), logs) << c.name;
        EXPECT_FALSE(d.objectForKey("anything").has_value()) << c.name;
        EXPECT_FALSE(fs::exists(file_)) << c.name;
        auto names = filesInFolder();
        ASSERT_EQ(names.size(), 1u) << c.name;
        // rfind with position 0 can match only at the start, so this is a prefix test; whatever
        // follows the prefix is left open.
        EXPECT_EQ(names[0].string().rfind("defaults.plist.corrupt-", 0), 0u) << names[0];
        // An equal size shows that the damaged bytes were kept for inspection, not truncated or
        // replaced.
        EXPECT_EQ(fs::file_size(file_.parent_path() / names[0]), c.bytes.size()) << c.name;
        // The next change writes a sound file.
        EXPECT_TRUE(d.setBool(true, "fresh"));
        EXPECT_TRUE(OVUserDefaults(file_).boolForKey("fresh"));
    }
}

TEST_F(OVUserDefaultsTest, AnOversizedFileIsSetAsideWithoutBeingRead) {
    writeFile({});
    // 4 << 20 is 4194304, so the file is 4194305 bytes long, one byte more than 4 MiB.
    fs::resize_file(file_, (uintmax_t(4) << 20) + 1);  // sparse: costs no disk space
    OVUserDefaults d(file_);
    EXPECT_FALSE(fs::exists(file_));
    EXPECT_EQ(filesInFolder().size(), 1u);
}

TEST_F(OVUserDefaultsTest, AFailedWriteKeepsTheValueAndIsRetriedBySynchronize) {
    // A regular file stands where the folder should be, so nothing can be written.
    std::ofstream(dir_ / "blocker") << "x";
    // The path runs through a regular file, so creating its parent folder fails whatever
    // permissions the test runs with.
    fs::path blocked = dir_ / "blocker" / "defaults.plist";
    OVUserDefaults d(blocked);
    unsigned long logs = OVLogCount();
    EXPECT_FALSE(d.setInteger(1, "n"));
    EXPECT_GT(OVLogCount(), logs);
    // The setter reported failure, yet the new value is kept in memory and served to readers.
    EXPECT_EQ(d.integerForKey("n"), 1);
    // This attempt fails as well and must leave the change pending; otherwise the call after the
    // blocker is gone would have nothing to write.
    EXPECT_FALSE(d.synchronize());
    fs::remove(dir_ / "blocker");
    EXPECT_TRUE(d.synchronize());
    EXPECT_EQ(OVUserDefaults(blocked).integerForKey("n"), 1);
}

TEST_F(OVUserDefaultsTest, ConcurrentSettersLoseNothing) {
    // Four threads share one instance and set 40 different keys between them. Each change rewrites
    // the same file, so the last write has to contain the keys of all the threads.
    OVUserDefaults d(file_);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&d, t] {
            for (int i = 0; i < 10; ++i) d.setInteger(i, "k" + std::to_string(t) + "-" + std::to_string(i));
        });
    for (auto& th : threads) th.join();
    OVUserDefaults reread(file_);
    // The fallback of -1 lies outside the stored range 0 to 9, so a lost key cannot pass for a
    // stored value.
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 10; ++i)
            EXPECT_EQ(reread.integerForKey("k" + std::to_string(t) + "-" + std::to_string(i), -1), i);
}

TEST_F(OVUserDefaultsTest, TheStandardFileLivesUnderTheConfigFolder) {
    // Pointing the configuration base at the test's folder makes the expected path independent of
    // the account that runs the test.
    ScopedEnv config("XDG_CONFIG_HOME", dir_.c_str());
    EXPECT_EQ(OVUserDefaults::standardFilePath(), dir_ / "Crestel DW" / "com.orvane.crestelPro.plist");
}

}  // namespace
