// The document: native archive round trips (orientations, no extension, missing original, damaged and hostile
// archives), the temporary copy's life, the export cache, and saves that fail without losing the earlier file.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "engine/OVEngineArchive.h"
#include "engine/OVLayerController.h"
#include "foundation/OVKeyedArchive.h"
#include "foundation/OVPaths.h"
#include "foundation/OVPlist.h"
#include "foundation/OVUndoManager.h"
#include "services/OVSPluginModeManager.h"
#include "shell/OVCGImageConversion.h"
#include "shell/documents/OVDocument.h"
#include "shell/documents/OVNativeArchive.h"
#include "shell/shell_fixtures.h"

using namespace ov;
using namespace shelltest;
using namespace std::chrono_literals;

namespace {

fs::path cacheFolder() { return OVPaths::cachesDirectory() / "com.orvane.crestelPro"; }

// A caches folder that does not exist counts as 0 files, and the error code keeps the check and
// the opening of the folder from throwing. Tests compare the number before and after, so files
// left by other runs do not matter.
size_t cacheFileCount() {
    std::error_code ec;
    size_t n = 0;
    if (fs::is_directory(cacheFolder(), ec))
        for (const auto& e : fs::directory_iterator(cacheFolder(), ec)) n += e.is_regular_file() ? 1 : 0;
    return n;
}

// done is kept apart from the result because null is a proper answer, given when the picture
// cannot be decoded. A timeout also returns null but marks the test as failed, so the two can be
// told apart in the output.
OVImageRef loadAndWait(OVDocument& doc) {
    bool done = false;
    OVImageRef result;
    doc.load([&](OVImageRef image) {
        result = image;
        done = true;
    });
    EXPECT_TRUE(ovtest::runUntil([&] { return done; }, 20s));
    return result;
}

// One preview render, so that the document receives a thumbnail.
void renderOnce(OVDocument& doc) {
    auto c = doc.layerController();
    OVImageRef source = c->image();
    ASSERT_TRUE(source);
    // Tells the controller what to render, the whole picture into 64 x 64, and so has to come
    // before the images are asked for.
    c->setProcessRect(OVRect(0, 0, double(source->imageWidth()), double(source->imageHeight())), OVSize{64, 64});
    bool done = false;
    c->getOutputImages([&](OVImageRef, OVImageRef) { done = true; });
    ASSERT_TRUE(ovtest::runUntil([&] { return done; }, 20s));
    ASSERT_TRUE(doc.thumbnail());
}

// The document is returned even if the file was refused; the failure is recorded here and the
// caller goes on with it.
std::unique_ptr<OVDocument> openPhoto(const std::string& path) {
    auto doc = std::make_unique<OVDocument>();
    EXPECT_TRUE(doc->setURL(path));
    return doc;
}

// The archive with every layer's size and original size set to size ("{w, h}"), written as a binary plist.
std::vector<uint8_t> withLayerSize(OVPlistValue objects, const char* size) {
    // A keyed archive keeps its objects in one flat table, so every layer is reached by walking
    // that table without following references. The archive was passed by value, which leaves the
    // caller's copy unchanged for the next size.
    for (auto& v : objects.dictionaryValue().find("$objects")->arrayValue())
        if (v.isDictionary())
            for (const char* key : {"_size", "_originalSize"})
                if (auto* value = v.dictionaryValue().find(key)) *value = OVPlistValue::string(size);
    return OVPlistWriteBinary(objects);
}

// Checks with Python's plistlib and PIL: the keys, "imageSize" equal to the stored thumbnail's size, and the
// extension. Prints "WxH ext".
const char* kCheckDocument = R"(
import io, plistlib, sys
from PIL import Image
root = plistlib.load(open(sys.argv[1], 'rb'))
assert isinstance(root['OVArchiveControllerKey'], bytes)
archive = plistlib.loads(root['OVArchiveControllerKey'])
assert archive['$archiver'] == 'NSKeyedArchiver' and archive['$version'] == 100000
top = archive['$objects'][archive['$top']['root'].data]
assert archive['$objects'][top['$class'].data]['$classname'] == 'OVLayerController'
thumb = Image.open(io.BytesIO(root['thumbnail']))
size = '{%d, %d}' % thumb.size
assert root['imageSize'] == size, (root['imageSize'], size)
assert isinstance(root['OVArchiveOriginalImageKey'], bytes)
print('%dx%d %s' % (thumb.size[0], thumb.size[1], root.get('OVArchiveExtentionKey', '<none>')))
)";

}  // namespace

// Drives documents directly, with neither a controller nor a window. Only the folder and fresh
// defaults are provided; the plug-in manager and the save panel's runner are shared by the
// process, so a test that sets one has to put it back itself.
class DocumentTest : public ::testing::Test {
protected:
    void SetUp() override { resetDefaults(); }
    void TearDown() override { dismissAlerts(); }

    // The layer controller's archive of a freshly opened 64 x 48 photograph, written to folder/photo.jpg.
    OVResult<OVPlistValue> photoLayersArchive() {
        // The checks here are EXPECTs because an ASSERT cannot be used in a function that returns
        // a value.
        EXPECT_TRUE(writePhoto(folder.file("photo.jpg"), 64, 48));
        auto doc = openPhoto(folder.file("photo.jpg"));
        // Loaded before archiving, so that the archive comes from a controller that has its
        // picture.
        EXPECT_TRUE(loadAndWait(*doc));
        auto archive = OVPlistRead(OVArchivedEngineData(doc->layerController()));
        // The archive is already a separate value. The photograph stays in the folder, where the
        // callers read it again as the original.
        doc->close();
        return archive;
    }

    TempFolder folder;
};

TEST_F(DocumentTest, NativeRoundTripKeepsLayersOrientationAndStoresTheThumbnailUpright) {
    ASSERT_TRUE(writePhoto(folder.file("photo.jpg"), 120, 80));
    // Covers no turn (1), a half turn (3) and three orientations that exchange width and height
    // (5, 6, 8).
    for (int orientation : {1, 3, 5, 6, 8}) {
        SCOPED_TRACE(orientation);
        auto doc = openPhoto(folder.file("photo.jpg"));
        ASSERT_TRUE(loadAndWait(*doc));
        // The file stores the thumbnail that a render leaves with the document, so a render has to
        // come before the save.
        renderOnce(*doc);
        auto c = doc->layerController();
        // A second layer, so that the count of 2 after reading back proves the layers came from
        // the file and not from a newly made document.
        c->addLayerAboveLayer(c->layers().back());
        c->setOrientation(orientation);
        const std::string path = folder.file("o" + std::to_string(orientation) + ".ovd");
        OVError error;
        ASSERT_TRUE(doc->writeToURL(path, kOVNativeDocumentType, &error)) << error.localizedDescription;

        // Starts at -1, so a script that never ran does not pass for one that ended well.
        int status = -1;
        const std::string out = runPython(kCheckDocument, {path}, &status);
        ASSERT_EQ(status, 0) << out;
        const QImage thumb = OVQImageFromCachedCGImage(doc->thumbnail());
        // The document holds its thumbnail unturned, while the file holds it upright. From
        // orientation 5 on the sides change places: a 60 x 40 thumbnail would be stored as 40 x
        // 60.
        const bool quarter = orientation >= 5;
        const int w = quarter ? thumb.height() : thumb.width(), h = quarter ? thumb.width() : thumb.height();
        EXPECT_EQ(out, std::to_string(w) + "x" + std::to_string(h) + " jpg\n");

        // The stored pixels are the thumbnail shown upright.
        auto root = OVPlistRead(readAll(path));
        ASSERT_TRUE(root.ok());
        const OVPlistValue* tiff = root->dictionaryValue().find(kOVArchiveThumbnailKey);
        ASSERT_TRUE(tiff && tiff->isData());
        auto stored = OVImage::imageWithData(tiff->dataValue());
        ASSERT_TRUE(stored);
        const QImage expected = OVUprightImageForOrientation(thumb, orientation);
        const QImage got = OVQImageFromCachedCGImage(stored);
        ASSERT_EQ(got.size(), expected.size());
        // The sizes were just found equal, so these points lie inside both pictures. A difference
        // of up to 3 in a channel is let through as rounding on the way into the file and back.
        for (QPoint p : {QPoint(0, 0), QPoint(got.width() - 1, 0), QPoint(0, got.height() - 1)}) {
            const QRgb a = got.pixel(p), b = expected.pixel(p);
            EXPECT_NEAR(qRed(a), qRed(b), 3) << p.x() << "," << p.y();
            EXPECT_NEAR(qGreen(a), qGreen(b), 3) << p.x() << "," << p.y();
            EXPECT_NEAR(qBlue(a), qBlue(b), 3) << p.x() << "," << p.y();
        }

        OVDocument back;
        ASSERT_TRUE(back.readFromURL(path, kOVNativeDocumentType, &error)) << error.localizedDescription;
        EXPECT_EQ(back.layerController()->orientation(), orientation);
        EXPECT_EQ(back.layerController()->layers().size(), 2u);
        EXPECT_EQ(back.displayName(), QString::fromStdString("o" + std::to_string(orientation) + ".ovd"));
        OVImageRef image = loadAndWait(back);
        ASSERT_TRUE(image);
        // The width is 120 for the quarter turns as well: the original comes back unturned, and
        // the orientation is kept beside it in the layer controller.
        EXPECT_EQ(image->imageWidth(), 120u);
        back.close();
        doc->close();
    }
}

// Where the stored picture's top-left pixel and the one right of it land in the upright picture, for every EXIF
// orientation.
TEST(UprightImage, EachOrientationPutsTheStoredCornerWhereItIsShown) {
    struct Case {
        int64_t orientation;
        QSize size;
        QPoint corner, next;
    };
    // With 6 the stored top-left pixel moves to the top right, (1, 0) of the 2 x 3 result, and its
    // right neighbour to (1, 1) below it. The neighbour is needed because 1 and 5 both leave the
    // corner at (0, 0) and differ only in whether it lies to the right or below. Values outside 1
    // to 8, here 0 and 9, leave the picture as stored.
    const Case cases[] = {
        {1, {3, 2}, {0, 0}, {1, 0}}, {2, {3, 2}, {2, 0}, {1, 0}}, {3, {3, 2}, {2, 1}, {1, 1}},
        {4, {3, 2}, {0, 1}, {1, 1}}, {5, {2, 3}, {0, 0}, {0, 1}}, {6, {2, 3}, {1, 0}, {1, 1}},
        {7, {2, 3}, {1, 2}, {1, 1}}, {8, {2, 3}, {0, 2}, {0, 1}}, {0, {3, 2}, {0, 0}, {1, 0}},
        {9, {3, 2}, {0, 0}, {1, 0}},
    };
    // The unequal sides make a missing exchange of width and height show up in the size alone.
    QImage stored(3, 2, QImage::Format_RGB32);
    stored.fill(Qt::black);
    stored.setPixel(0, 0, qRgb(255, 0, 0));
    stored.setPixel(1, 0, qRgb(0, 255, 0));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.orientation);
        const QImage upright = OVUprightImageForOrientation(stored, c.orientation);
        ASSERT_EQ(upright.size(), c.size);
        // Compared exactly, since turning only moves pixels and must not blend them.
        EXPECT_EQ(upright.pixel(c.corner), qRgb(255, 0, 0));
        EXPECT_EQ(upright.pixel(c.next), qRgb(0, 255, 0));
    }
}

TEST_F(DocumentTest, FileWithoutExtensionKeepsAnEmptyOne) {
    ASSERT_TRUE(writePhoto(folder.file("photo.jpg"), 64, 48));
    fs::rename(folder.file("photo.jpg"), folder.file("photo"));
    auto doc = openPhoto(folder.file("photo"));
    ASSERT_TRUE(doc->originalImageURL());
    // The temporary name keeps its dot even with no extension to put after it.
    EXPECT_TRUE(doc->originalImageURL()->ends_with("_tmp.")) << *doc->originalImageURL();
    ASSERT_TRUE(loadAndWait(*doc));
    renderOnce(*doc);
    OVError error;
    ASSERT_TRUE(doc->writeToURL(folder.file("x.ovd"), kOVNativeDocumentType, &error));
    int status = -1;
    EXPECT_EQ(runPython(kCheckDocument, {folder.file("x.ovd")}, &status).substr(6), "\n");
    EXPECT_EQ(status, 0);
    OVDocument back;
    ASSERT_TRUE(back.readFromURL(folder.file("x.ovd"), kOVNativeDocumentType, &error));
    EXPECT_TRUE(back.originalImageURL()->ends_with("_tmp."));
    EXPECT_TRUE(loadAndWait(back));
}

TEST_F(DocumentTest, ArchivesThatCannotBeUsedFailCleanly) {
    ASSERT_TRUE(writePhoto(folder.file("photo.jpg"), 64, 48));
    auto doc = openPhoto(folder.file("photo.jpg"));
    ASSERT_TRUE(loadAndWait(*doc));
    // Both byte arrays are taken from a working document, so the cases below differ from a
    // readable file only in what is spoiled on purpose.
    const std::vector<uint8_t> controller = OVArchivedEngineData(doc->layerController());
    const std::vector<uint8_t> original = readAll(folder.file("photo.jpg"));
    doc->close();

    // Builds a native document from parts. Passing nullopt leaves a part out, which is how the
    // missing original is made further down.
    auto file = [&](std::vector<uint8_t> archive, std::optional<std::vector<uint8_t>> originalBytes,
                    std::optional<std::string> ext) {
        OVNativeArchiveContents c;
        c.controllerArchive = std::move(archive);
        c.originalImage = std::move(originalBytes);
        c.extension = std::move(ext);
        return OVNativeArchiveData(c);
    };
    // A dictionary where the layer controller should be, an unknown class, and damaged bytes.
    const auto notAController = OVKeyedArchiver::archivedDataWithRootItem(
        OVArchiveItem::dictionary({{"a", OVArchiveItem(OVPlistValue::string("b"))}}));
    // This archive stays well formed. Only the class name in the table is exchanged, so the
    // refusal has to come from the reader not knowing the class.
    auto unknownClass = OVPlistRead(controller);
    ASSERT_TRUE(unknownClass.ok());
    for (auto& v : unknownClass->dictionaryValue().find("$objects")->arrayValue())
        if (v.isDictionary())
            if (auto* name = v.dictionaryValue().find("$classname"); name && name->stringValue() == "OVLayer")
                *name = OVPlistValue::string("OVSomethingElse");
    std::vector<uint8_t> truncated = controller;
    // A third of the bytes remains, which keeps the beginning of the archive but loses its end.
    truncated.resize(truncated.size() / 3);

    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // The first three are proper documents around an unusable layer archive, the last is no
    // document at all. Both levels of reading have to refuse with an explanation.
    const Case cases[] = {
        {"root not a controller", file(notAController, original, "jpg")},
        {"unknown class", file(OVPlistWriteBinary(*unknownClass), original, "jpg")},
        {"truncated layer archive", file(truncated, original, "jpg")},
        {"garbage", std::vector<uint8_t>(300, 0x41)},
    };
    // Taken before the first refused document, so a temporary copy written and then forgotten by
    // any of them raises the later count.
    const size_t before = cacheFileCount();
    for (const Case& c : cases) {
        OVDocument d;
        OVError error;
        EXPECT_FALSE(d.readFromData(c.bytes, kOVNativeDocumentType, &error)) << c.what;
        EXPECT_FALSE(error.localizedDescription.empty()) << c.what;
        d.close();
    }
    // Nothing is left behind in the caches folder by refused documents.
    EXPECT_EQ(cacheFileCount(), before);

    // Without the original the document reads, but its picture cannot be decoded.
    {
        OVDocument d;
        OVError error;
        ASSERT_TRUE(d.readFromData(file(controller, std::nullopt, "jpg"), kOVNativeDocumentType, &error));
        // The two steps answer separately: reading succeeds on the layers alone, and the missing
        // original shows only as a null picture from load.
        EXPECT_FALSE(loadAndWait(d));
        d.close();
    }
    // A hostile extension names nothing outside the caches folder; the picture still opens.
    {
        OVDocument d;
        OVError error;
        const std::string outside = (fs::path(folder.path()) / "escaped").string();
        ASSERT_TRUE(
            d.readFromData(file(controller, original, "../../../../" + outside), kOVNativeDocumentType, &error));
        ASSERT_TRUE(d.originalImageURL());
        // The extension is dropped altogether and not shortened to its last part: the name ends in
        // "_tmp." exactly as for a file that has none.
        EXPECT_EQ(fs::path(*d.originalImageURL()).parent_path(), cacheFolder());
        EXPECT_TRUE(d.originalImageURL()->ends_with("_tmp."));
        EXPECT_TRUE(loadAndWait(d));
        EXPECT_FALSE(fs::exists(outside));
        d.close();
    }
}

TEST_F(DocumentTest, LayersMadeForAnotherPictureSizeAreNotOpened) {
    ASSERT_TRUE(writePhoto(folder.file("big.jpg"), 96, 64));
    ASSERT_TRUE(writePhoto(folder.file("small.jpg"), 40, 30));
    auto doc = openPhoto(folder.file("big.jpg"));
    ASSERT_TRUE(loadAndWait(*doc));
    doc->layerController()->layers().front()->mask();  // a mask of the big picture's size
    // Joins the layers of the 96 x 64 picture to the bytes of the 40 x 30 one, a pair that no save
    // of a single document produces.
    OVNativeArchiveContents c;
    c.controllerArchive = OVArchivedEngineData(doc->layerController());
    c.originalImage = readAll(folder.file("small.jpg"));
    c.extension = "jpg";
    doc->close();
    OVDocument d;
    OVError error;
    // Reading lets this mismatch through, and it is load that answers with null. A size as far off
    // as the 2000 x 2000 of the next test is already refused while reading.
    ASSERT_TRUE(d.readFromData(OVNativeArchiveData(c), kOVNativeDocumentType, &error));
    EXPECT_FALSE(loadAndWait(d));
    d.close();
}

TEST_F(DocumentTest, AbsurdLayerSizesAreRefusedBeforeAnythingIsAllocated) {
    auto archive = photoLayersArchive();
    ASSERT_TRUE(archive.ok());
    // A first-layer mask needs no pixel data in the file, so only its size says how much it takes: beyond what the
    // computer may edit at all, or merely beyond the document's own 64 x 48 picture (known only with the original).
    struct Case {
        const char* size;
        const char* message;
        bool refusedWithoutOriginal;
    };
    // 120000 x 120000 is 14.4 billion pixels, too many whatever the picture, so it is refused even
    // without the original. 2000 x 2000 is wrong only in comparison with a 64 x 48 picture and
    // cannot be judged without one.
    const Case cases[] = {
        {"{120000, 120000}", "this computer can edit", true},
        {"{2000, 2000}", "larger than the document's picture", false},
    };
    for (const Case& k : cases) {
        OVNativeArchiveContents c;
        c.controllerArchive = withLayerSize(*archive, k.size);
        c.originalImage = readAll(folder.file("photo.jpg"));
        c.extension = "jpg";
        // The pass with the original has to come first, because the other one removes it from the
        // contents, which are made anew only for the next size.
        for (bool withOriginal : {true, false}) {
            if (!withOriginal) c.originalImage.reset();
            if (!withOriginal && !k.refusedWithoutOriginal) continue;
            OVDocument d;
            OVError error;
            EXPECT_FALSE(d.readFromData(OVNativeArchiveData(c), kOVNativeDocumentType, &error))
                << k.size << " " << withOriginal;
            // The text is checked as well as the refusal, so that a file turned away for some
            // other reason does not pass.
            EXPECT_NE(error.localizedDescription.find(k.message), std::string::npos)
                << k.size << ": " << error.localizedDescription;
            d.close();
        }
    }
}

// The original's size that bounds the layers is read from a JPEG's frame header directly: wherever that header
// stands after other segments and fill bytes, a layer larger than the picture is still refused.
TEST_F(DocumentTest, LayerSizeLimitReadsTheJpegFrameHeaderBehindOtherSegments) {
    auto archive = photoLayersArchive();
    ASSERT_TRUE(archive.ok());
    const auto jpeg = readAll(folder.file("photo.jpg"));
    // Makes sure the copy further down, which begins at the third byte, starts inside the data.
    ASSERT_GT(jpeg.size(), 4u);
    // An application segment of 60 000 bytes and two fill bytes between the start marker and the rest.
    std::vector<uint8_t> padded = {0xFF, 0xD8, 0xFF, 0xEF, 0xEA, 0x62};
    padded.resize(padded.size() + 60000 - 2, 0x5A);
    padded.insert(padded.end(), {0xFF, 0xFF});
    // Leaves out the photograph's own first two bytes, since they are the start marker and padded
    // already begins with one.
    padded.insert(padded.end(), jpeg.begin() + 2, jpeg.end());
    struct Case {
        const char* what;
        std::vector<uint8_t> original;
        const char* size;
        bool opens;
    };
    // Each form of the original is tried with a fitting size and an oversized one. The fitting
    // ones have to open, which shows that the refusals come from the size and not from the
    // padding.
    const Case cases[] = {
        {"as written, picture's size", jpeg, "{64, 48}", true},
        {"as written, larger", jpeg, "{2000, 2000}", false},
        {"padded, picture's size", padded, "{64, 48}", true},
        {"padded, larger", padded, "{2000, 2000}", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        OVNativeArchiveContents c;
        c.controllerArchive = withLayerSize(*archive, k.size);
        c.originalImage = k.original;
        c.extension = "jpg";
        OVDocument d;
        OVError error;
        EXPECT_EQ(d.readFromData(OVNativeArchiveData(c), kOVNativeDocumentType, &error), k.opens)
            << error.localizedDescription;
        if (k.opens) {
            // Goes on to decode the picture, because a document that was merely read has not yet
            // proved that its original is usable.
            EXPECT_TRUE(loadAndWait(d));
        }
        d.close();
    }
}

TEST_F(DocumentTest, TemporaryCopiesAreDistinctAndGoAtClose) {
    ASSERT_TRUE(writePhoto(folder.file("photo.jpg"), 64, 48));
    auto doc = openPhoto(folder.file("photo.jpg"));
    ASSERT_TRUE(loadAndWait(*doc));
    OVError error;
    ASSERT_TRUE(doc->writeToURL(folder.file("a.ovd"), kOVNativeDocumentType, &error));
    // The path is copied out as a value, to be checked at the end after the document has closed.
    const std::string adopted = *doc->originalImageURL();
    EXPECT_TRUE(fs::exists(adopted));
    // From here on the bytes exist only in the temporary file, not in memory, so that file must
    // stay until the document closes.
    EXPECT_FALSE(doc->holdsOriginalImageData());

    OVDocument one, two;
    ASSERT_TRUE(one.readFromURL(folder.file("a.ovd"), kOVNativeDocumentType, &error));
    ASSERT_TRUE(two.readFromURL(folder.file("a.ovd"), kOVNativeDocumentType, &error));
    // Two documents read from one file need different names; with a shared one, closing the first
    // would take the picture away from the second.
    ASSERT_NE(*one.originalImageURL(), *two.originalImageURL());
    EXPECT_EQ(readAll(*one.originalImageURL()), readAll(folder.file("photo.jpg")));
    // The copy may hold a private picture, so other users of the computer get no right to read it.
    EXPECT_EQ(fs::status(*one.originalImageURL()).permissions() & fs::perms::others_read, fs::perms::none);
    const std::string first = *one.originalImageURL();
    one.close();
    EXPECT_FALSE(fs::exists(first));
    EXPECT_TRUE(fs::exists(*two.originalImageURL()));
    two.close();
    doc->close();
    EXPECT_FALSE(fs::exists(adopted));
}

// A host's exchange file in its private folder becomes the temporary copy by a second name (nothing read into
// memory or written); any other file, or one in a folder others can enter, is copied as before.
TEST_F(DocumentTest, PluginSourceInAPrivateFolderIsLinkedNotCopied) {
    fs::create_directory(folder.file("shared"));
    // 0755 lets other users list and enter this folder, which is the single thing that separates
    // the last case from the first.
    fs::permissions(folder.file("shared"), fs::perms(0755));
    for (const char* name : {"host.jpg", "other.jpg", "shared/host.jpg"})
        ASSERT_TRUE(writePhoto(folder.file(name), 64, 48));
    struct Case {
        const char* what;
        bool pluginMode;
        const char* hostImage;  // the image the host handed over
        const char* opened;
        bool linked;
    };
    // The first case meets every condition for a link: plug-in mode, the host's own file and a
    // private folder. Each of the others breaks one of them and has to end in a copy.
    const Case cases[] = {
        {"the host's image in its private folder", true, "host.jpg", "host.jpg", true},
        {"outside plug-in mode", false, "host.jpg", "host.jpg", false},
        {"another file than the host's", true, "host.jpg", "other.jpg", false},
        {"the host's image in a folder others can enter", true, "shared/host.jpg", "shared/host.jpg", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The manager is shared by the whole process, so without this the case outside plug-in
        // mode would run with the previous case's arguments.
        OVSPluginModeManager::sharedManager().reset();
        if (c.pluginMode)
            OVSPluginModeManager::sharedManager().configureWithArguments(
                {folder.file(c.hostImage), "-OVPhotoshopPluginOwner", "-OVPluginMode"});
        const std::string source = folder.file(c.opened);
        auto doc = openPhoto(source);
        // Checked before loading: a linked file needs no bytes in memory, whereas a copied one
        // still holds what was read from the source.
        EXPECT_EQ(doc->holdsOriginalImageData(), !c.linked);
        ASSERT_TRUE(loadAndWait(*doc));
        ASSERT_TRUE(doc->originalImageURL());
        const std::string copy = *doc->originalImageURL();
        EXPECT_EQ(fs::path(copy).parent_path(), cacheFolder());
        EXPECT_EQ(readAll(copy), readAll(source));
        struct stat a {};
        struct stat b {};
        ASSERT_EQ(::stat(source.c_str(), &a), 0);
        ASSERT_EQ(::stat(copy.c_str(), &b), 0);
        // One file system here (the test's folders and caches): a link shares the file, a copy does not.
        if (a.st_dev == b.st_dev) {
            // Equal inode numbers mean the same file only within one file system, hence the
            // comparison of devices before it.
            EXPECT_EQ(a.st_ino == b.st_ino, c.linked);
        }
        doc->close();
        // Closing removes the second name only. The host's file has to survive it, even where both
        // names stand for the same data.
        EXPECT_FALSE(fs::exists(copy));
        EXPECT_TRUE(fs::exists(source));
    }
    // The fixture does not touch the manager, so the last case's plug-in mode would carry over
    // into later tests.
    OVSPluginModeManager::sharedManager().reset();
}

TEST_F(DocumentTest, ExportImageIsCachedUntilAnEditOrAnotherDepth) {
    ASSERT_TRUE(writePhoto(folder.file("photo.jpg"), 80, 60));
    auto doc = openPhoto(folder.file("photo.jpg"));
    ASSERT_TRUE(loadAndWait(*doc));
    ovtest::spin(100ms);  // the state change that follows a new picture, which drops any export image
    auto exportOnce = [&] {
        OVCGImageRef got;
        doc->generateImageForExport([&](OVCGImageRef image) { got = image; }, true);
        EXPECT_TRUE(ovtest::runUntil([&] { return got != nullptr; }, 20s));
        return got;
    };
    const OVCGImageRef first = exportOnce();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->width, 80u);
    // Compares pointers, not pixels: the same object has to come back, and the render count of 1
    // confirms that no second render took place.
    EXPECT_EQ(exportOnce(), first);
    EXPECT_EQ(doc->renderCount(), 1);

    // The depth is set on the picture and no layer is edited, so it is the other depth alone that
    // makes the kept image unfit. The repeated export below shows that the 16-bit one is kept in
    // its turn.
    doc->layerController()->image()->setExportDepth(16);
    const OVCGImageRef deeper = exportOnce();
    EXPECT_EQ(doc->renderCount(), 2);
    EXPECT_EQ(deeper->bitsPerComponent, 16u);
    EXPECT_EQ(exportOnce(), deeper);

    auto parameter = doc->layerController()->layers().front()->groups().front()->parameters().front();
    // Goes half of the way to the maximum and a little further, from 0 to 0.501 where the maximum
    // is 1, so that the value really changes and counts as an edit.
    parameter->setValue(parameter->value() + 0.5f * (parameter->maxValue() - parameter->value()) + 1e-3f);
    // The edit drops the kept image through the event loop. Exporting without this wait could
    // still return the old one and leave the count at 2.
    ASSERT_TRUE(ovtest::runUntil([&] { return doc->exportImage() == nullptr; }, 5s));
    exportOnce();
    EXPECT_EQ(doc->renderCount(), 3);
    doc->close();
}

TEST_F(DocumentTest, FailedSavesReportWhyAndKeepTheEarlierFile) {
    ASSERT_TRUE(writePhoto(folder.file("photo.jpg"), 200, 150));
    auto doc = openPhoto(folder.file("photo.jpg"));
    ASSERT_TRUE(loadAndWait(*doc));
    const std::string path = folder.file("kept.ovd");
    OVError error;
    ASSERT_TRUE(doc->writeToURL(path, kOVNativeDocumentType, &error));
    const std::vector<uint8_t> earlier = readAll(path);
    // Changes the document, so that a save which did reach the file would leave other bytes than
    // the earlier ones.
    doc->layerController()->setOrientation(6);

    // A disk that takes no more than 4 KB of a new file (the file-size limit stands in for a full disk).
    {
        struct sigaction ignore {
        }, old{};
        // Going over the limit raises SIGXFSZ, which by default ends the process. With the signal
        // ignored the write fails with an error instead, and that is the case to be tested.
        ignore.sa_handler = SIG_IGN;
        sigaction(SIGXFSZ, &ignore, &old);
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        rlimit small = saved;
        // Only the soft limit is lowered. A process may raise that again up to its hard limit, so
        // the old value can be put back afterwards.
        small.rlim_cur = 4096;
        setrlimit(RLIMIT_FSIZE, &small);
        // The result is only kept here. Limit and signal go back before any check runs, because
        // the limit holds for the whole process and could also cut off a log that the test writes.
        const bool ok = doc->writeToURL(path, kOVNativeDocumentType, &error);
        setrlimit(RLIMIT_FSIZE, &saved);
        sigaction(SIGXFSZ, &old, nullptr);
        EXPECT_FALSE(ok);
        EXPECT_NE(error.localizedDescription.find("could not be saved"), std::string::npos)
            << error.localizedDescription;
    }
    EXPECT_EQ(readAll(path), earlier);
    // Counts names that begin with a dot, as a half-written file would have if it were left beside
    // the target. A failed save has to remove it.
    size_t leftovers = 0;
    for (const auto& e : fs::directory_iterator(folder.path()))
        leftovers += e.path().filename().string().starts_with(".");
    EXPECT_EQ(leftovers, 0u);

    // The original's copy is gone: the save fails instead of writing a document without its picture.
    fs::remove(*doc->originalImageURL());
    // The limit is lifted by now, so the missing original is the only reason left for this
    // failure, and the text has to say so.
    EXPECT_FALSE(doc->writeToURL(path, kOVNativeDocumentType, &error));
    EXPECT_NE(error.localizedDescription.find("original picture"), std::string::npos) << error.localizedDescription;
    EXPECT_EQ(readAll(path), earlier);
    doc->close();
}

TEST_F(DocumentTest, UndoableEditsMarkTheDocumentAndSavingClearsTheMark) {
    ASSERT_TRUE(writePhoto(folder.file("photo.jpg"), 64, 48));
    auto doc = openPhoto(folder.file("photo.jpg"));
    ASSERT_TRUE(loadAndWait(*doc));
    EXPECT_FALSE(doc->isDocumentEdited());
    doc->layerController()->setOrientation(3);
    ASSERT_TRUE(ovtest::runUntil([&] { return doc->isDocumentEdited(); }));
    doc->undoManager()->undo();
    // Undoing the only edit brings the document back to its unedited state without a save, and
    // redoing it sets the mark again. Both arrive through the event loop.
    ASSERT_TRUE(ovtest::runUntil([&] { return !doc->isDocumentEdited(); }));
    doc->undoManager()->redo();
    ASSERT_TRUE(ovtest::runUntil([&] { return doc->isDocumentEdited(); }));
    // The document proposes its own name with the native extension. The answer leaves the
    // extension out on purpose, and the checks below expect it to be added, giving saved.ovd.
    OVDocument::setSavePanelRunner([&](QWidget*, const QString& proposed) {
        EXPECT_EQ(proposed, "photo.ovd");
        return std::optional<std::string>(folder.file("saved"));
    });
    bool saved = false;
    doc->saveDocumentWithDelegate([&](bool ok) { saved = ok; });
    // Cleared at once, since the lambda refers to this test's folder and the fixture's TearDown
    // does not remove it. The save has already finished within the call, so saved can be read
    // without waiting.
    OVDocument::setSavePanelRunner(nullptr);
    EXPECT_TRUE(saved);
    EXPECT_FALSE(doc->isDocumentEdited());
    EXPECT_EQ(doc->fileURL(), std::optional<std::string>(folder.file("saved.ovd")));
    EXPECT_EQ(doc->displayName(), "saved.ovd");
    doc->close();
}
