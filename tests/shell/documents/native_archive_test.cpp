// The native document's outer property list: what we write is what another reader finds (Python's plistlib as
// an independent reader), and what we read is checked: damaged files are errors and a hostile extension never
// names anything.
#include <gtest/gtest.h>

#include "foundation/OVPlist.h"
#include "shell/documents/OVNativeArchive.h"
#include "shell/shell_fixtures.h"

using namespace ov;
using namespace shelltest;

namespace {

// Prints the archive's keys in order with the type and size of each value, as Python sees them.
const char* kDescribe = R"(
import plistlib, sys
with open(sys.argv[1], 'rb') as f:
    data = f.read()
assert data.startswith(b'bplist00'), 'not a binary property list'
root = plistlib.loads(data)
for key, value in root.items():
    kind = type(value).__name__
    size = len(value) if isinstance(value, (bytes, str)) else 0
    print(key, kind, size, value if isinstance(value, str) else '')
)";

}  // namespace

// The archive is checked twice: Python describes the file on disk, then the project's own reader
// loads the same file. A writer and reader that shared one mistake would agree with each other, so
// the Python half has to come from outside.
TEST(NativeArchive, WrittenFileIsABinaryPlistWithTheTableKeysAsAnotherReaderSeesThem) {
    OVNativeArchiveContents c;
    c.controllerArchive = {1, 2, 3, 4};
    c.imageSize = OVSize{333, 500};
    // Parentheses matter here: (7, 9) means seven bytes of value 9, while braces would give two
    // bytes. The expected text below counts on lengths 7 and 11.
    c.thumbnailTIFF = std::vector<uint8_t>(7, 9);
    c.originalImage = std::vector<uint8_t>(11, 5);
    c.extension = "jpg";
    TempFolder folder;
    writeAll(folder.file("a.ovd"), OVNativeArchiveData(c));
    int status = -1;
    const std::string out = runPython(kDescribe, {folder.file("a.ovd")}, &status);
    ASSERT_EQ(status, 0) << out;
    // This pins the order of the keys as well as their types and sizes. The size is stored as
    // text, and "{333, 500}" is 10 characters long. Lines for bytes end in a space because print
    // still puts a separator before its empty last argument.
    EXPECT_EQ(out,
              "OVArchiveControllerKey bytes 4 \n"
              "imageSize str 10 {333, 500}\n"
              "thumbnail bytes 7 \n"
              "OVArchiveOriginalImageKey bytes 11 \n"
              "OVArchiveExtentionKey str 3 jpg\n");

    auto back = OVReadNativeArchive(readAll(folder.file("a.ovd")));
    ASSERT_TRUE(back.ok()) << back.error().localizedDescription;
    EXPECT_EQ(back->controllerArchive, c.controllerArchive);
    EXPECT_EQ(back->originalImage, c.originalImage);
    EXPECT_EQ(back->extension, std::optional<std::string>("jpg"));
}

TEST(NativeArchive, ReaderRefusesDamagedFilesAndDropsHostileExtensions) {
    auto withRoot = [](OVPlistDictionary root) {
        return OVPlistWriteBinary(OVPlistValue::dictionary(std::move(root)));
    };
    // The smallest archive the reader accepts: one byte of layer data and nothing else. Each call
    // builds a new dictionary, so a case can change its copy without affecting the others.
    auto good = [] {
        OVPlistDictionary d;
        d.set(OVArchiveControllerKey, OVPlistValue::data(std::vector<uint8_t>{1}));
        return d;
    };
    // The extension is compared only when ok is true; in failing cases it is just a filler.
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
        bool ok;
        std::optional<std::string> extension;
    };
    std::vector<Case> cases;
    cases.push_back({"not a property list", {'h', 'e', 'l', 'l', 'o'}, false, {}});
    cases.push_back({"truncated",
                     [&] {
                         auto b = withRoot(good());
                         // Half the file keeps the header but loses the trailer, which a binary
                         // property list has at its end and which a reader needs to find the root
                         // object.
                         b.resize(b.size() / 2);
                         return b;
                     }(),
                     false,
                     {}});
    cases.push_back({"an array at the top", OVPlistWriteBinary(OVPlistValue::array()), false, {}});
    cases.push_back({"no layer archive", withRoot({}), false, {}});
    cases.push_back({"layer archive as text",
                     [&] {
                         OVPlistDictionary d;
                         d.set(OVArchiveControllerKey, OVPlistValue::string("x"));
                         return withRoot(d);
                     }(),
                     false,
                     {}});
    cases.push_back({"original as a number",
                     [&] {
                         auto d = good();
                         // The original image may be missing, as good() shows, but if the key is
                         // there it must hold data.
                         d.set(OVArchiveOriginalImageKey, OVPlistValue::integer(3));
                         return withRoot(d);
                     }(),
                     false,
                     {}});
    cases.push_back({"extension as data",
                     [&] {
                         auto d = good();
                         // A value of the wrong type fails the whole read, unlike the unsuitable
                         // text below, which only costs the extension.
                         d.set(OVArchiveExtentionKey, OVPlistValue::data(std::vector<uint8_t>{1}));
                         return withRoot(d);
                     }(),
                     false,
                     {}});
    // The file still opens, and the extension comes back as an empty string, not as nullopt. The
    // samples cover path separators, a space, a line break and a text of eleven characters.
    for (const char* hostile : {"../../../../home/user/.bashrc", "jpg/../../x", "a b", "jp\ng", "12345678901"}) {
        auto d = good();
        d.set(OVArchiveExtentionKey, OVPlistValue::string(hostile));
        cases.push_back({hostile, withRoot(d), true, std::string()});
    }
    // Accepted text comes back unchanged, capitals included. An empty string is allowed and looks
    // the same as a dropped one.
    for (const char* fine : {"", "jpg", "CR2", "tiff"}) {
        auto d = good();
        d.set(OVArchiveExtentionKey, OVPlistValue::string(fine));
        cases.push_back({fine, withRoot(d), true, std::string(fine)});
    }
    // Only a missing key gives nullopt, so callers can tell it from an extension that was dropped.
    cases.push_back({"no extension at all", withRoot(good()), true, std::nullopt});
    for (const Case& c : cases) {
        auto r = OVReadNativeArchive(c.bytes);
        EXPECT_EQ(r.ok(), c.ok) << c.what;
        if (r.ok()) EXPECT_EQ(r->extension, c.extension) << c.what;
        else EXPECT_EQ(r.error().domain, kOVErrorDomainCrestel) << c.what;
    }
}

// Whole numbers are written without a decimal point and fractions keep theirs, width first.
TEST(NativeArchive, SizeStrings) {
    EXPECT_EQ(OVSizeString(OVSize{0, 0}), "{0, 0}");
    EXPECT_EQ(OVSizeString(OVSize{500, 333}), "{500, 333}");
    EXPECT_EQ(OVSizeString(OVSize{12.5, 3}), "{12.5, 3}");
}
