// Export options and the export writer: formats offered, depth table, remembered format, quality and TIFF
// compression in the encoder properties, 16-bit TIFF round trip, failures that leave nothing behind.
#include <OpenImageIO/imageio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QFileDialog>
#include <QLineEdit>
#include <QSlider>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <filesystem>
#include <fstream>

#include "foundation/OVUserDefaults.h"
#include "imageio/OVTypeIdentifiers.h"
#include "shell/OVExportOptionsView.h"

using namespace ov;

namespace {

// Builds an RGB image without alpha, 6 bytes per pixel and no padding between rows, so 64 pixels
// make a row of 384 bytes. The round trip test compares the pixels as one continuous run and needs
// that tight packing.
OVCGImageRef makeImage16(size_t w, size_t h) {
    const size_t rowBytes = w * 3 * 2;
    OVAlignedPtr<uint8_t> buf = OVAlignedAlloc<uint8_t>(rowBytes * h);
    auto* px = reinterpret_cast<uint16_t*>(buf.get());
    // 977 is odd, so the values repeat only after 65536 samples: sample 67 is 65459 and sample 68
    // wraps to 900. The 9216 samples of a 64 by 48 image are all different, so a shifted or
    // swapped sample shows up.
    for (size_t i = 0; i < w * h * 3; ++i) px[i] = uint16_t((i * 977) % 65536);
    return OVCGImageCreate(w, h, 16, 48, rowBytes, OVColorSpace::createSRGB(),
                           kCGImageAlphaNone | kCGBitmapByteOrder16Little, std::move(buf));
}

// The remembered type sits in the shared standard defaults. Tests that store one, directly or by
// changing the format, call this at their end so that the next test doesn't start from it.
void forgetRememberedType() { OVUserDefaults::standardUserDefaults().removeObjectForKey(PreviousExportImageTypeKey); }

}  // namespace

TEST(ExportTypes, OfferedFormatsExcludeTheListedOnes) {
    const auto types = OVExportSaveTypes();
    ASSERT_FALSE(types.empty());
    EXPECT_EQ(types.front(), kUTTypeJPEG);
    for (const char* wanted : {kUTTypeJPEG, kUTTypeTIFF, kUTTypePNG})
        EXPECT_NE(std::find(types.begin(), types.end(), wanted), types.end()) << wanted;
    for (const char* excluded : {kUTTypeBMP, "com.truevision.tga-image", "public.pbm", "com.microsoft.ico"})
        EXPECT_EQ(std::find(types.begin(), types.end(), excluded), types.end()) << excluded;
    for (const auto& t : types) EXPECT_FALSE(OVTypeIdentifierInfoFor(t)->cameraRaw) << t;
}

TEST(ExportTypes, DepthAndTabTables) {
    // item is the index in the depth pop-up, 0 for 8 bits and 1 for 16; depth is what the format
    // really gets for that choice.
    struct Row {
        const char* type;
        int item;
        int32_t depth;
        int tab;
    };
    // In these rows only TIFF follows the chosen item. JPEG 2000 stays at 16 bits for both, and
    // PNG, JPEG and WebP stay at 8 even with the 16-bit item. Tab 1 is shared by the formats with
    // a quality setting, tab 2 belongs to TIFF.
    const Row rows[] = {
        {kUTTypeTIFF, 1, 16, 2}, {kUTTypeTIFF, 0, 8, 2}, {kUTTypeJPEG2000, 0, 16, 1}, {kUTTypeJPEG2000, 1, 16, 1},
        {kUTTypePNG, 1, 8, 0},   {kUTTypeJPEG, 1, 8, 1}, {kUTTypeWebP, 1, 8, 1},
    };
    for (const Row& r : rows) {
        EXPECT_EQ(OVExportDepthFor(r.type, r.item), r.depth) << r.type << " item " << r.item;
        EXPECT_EQ(OVExportOptionsTabFor(r.type), r.tab) << r.type;
    }
}

TEST(ExportTypes, TypeNamedByTheFileNamesSuffix) {
    struct Row {
        const char* name;
        const char* type;  // none: the name names no offered type
    };
    // Only the last path component counts, so "/dir.png/plain" has no suffix, and neither has
    // ".png", where the dot starts the name. Case is ignored. "raw.dng" gives nothing because raw
    // formats are not offered for export.
    const Row rows[] = {{"/a/b/alpha-out.png", kUTTypePNG},
                        {"UPPER.PNG", kUTTypePNG},
                        {"x.tif", kUTTypeTIFF},
                        {"x.jpeg", kUTTypeJPEG},
                        {"x.webp", kUTTypeWebP},
                        {"photo.v2", nullptr},
                        {"noext", nullptr},
                        {".png", nullptr},
                        {"raw.dng", nullptr},
                        {"/dir.png/plain", nullptr},
                        {"trailing.", nullptr}};
    for (const Row& r : rows) {
        const auto type = OVExportTypeForFileName(r.name);
        // value_or turns a missing type into a readable mismatch instead of reading an empty
        // optional.
        if (r.type) EXPECT_EQ(type.value_or("none"), r.type) << r.name;
        else EXPECT_FALSE(type) << r.name << " -> " << *type;
    }
}

TEST(ExportOptionsView, StaleRememberedTypeFallsBackToJpegAndIsStored) {
    OVUserDefaults& defaults = OVUserDefaults::standardUserDefaults();
    for (const char* stale : {"com.microsoft.bmp", "public.made-up", ""}) {
        // The default has to be stored before the view is created, since with no type passed in
        // the view takes its starting format from there.
        defaults.setString(stale, PreviousExportImageTypeKey);
        std::unique_ptr<OVExportOptionsView> view(
            OVExportOptionsView::exportOptionsViewWithMetadata(std::nullopt, std::nullopt, 8));
        EXPECT_EQ(view->type(), kUTTypeJPEG) << stale;
        // The fallback is also written back, so the stale value is gone without the user touching
        // the pop-up.
        EXPECT_EQ(defaults.stringForKey(PreviousExportImageTypeKey), kUTTypeJPEG);
        EXPECT_EQ(view->tabView()->currentIndex(), 1);
    }
    defaults.setString(kUTTypeTIFF, PreviousExportImageTypeKey);
    std::unique_ptr<OVExportOptionsView> view(
        OVExportOptionsView::exportOptionsViewWithMetadata(std::nullopt, std::nullopt, 16));
    EXPECT_EQ(view->type(), kUTTypeTIFF);
    EXPECT_EQ(view->tabView()->currentIndex(), 2);
    EXPECT_EQ(view->depth(), 16);  // a 16-bit source preselects 16 bits
    forgetRememberedType();
}

TEST(ExportOptionsView, PropertiesCarryQualityCompressionAndDepth) {
    OVImageProperties metadata;
    metadata.set(kCGImageDestinationLossyCompressionQuality, 0.3);  // the source's own quality is not kept
    OVImageProperties tiff;
    tiff.set(kCGImagePropertyTIFFMake, "Maker");
    metadata.set(kCGImagePropertyTIFFDictionary, tiff);
    std::unique_ptr<OVExportOptionsView> view(
        OVExportOptionsView::exportOptionsViewWithMetadata(metadata, std::string(kUTTypeTIFF), 8));
    OVImageProperties& props = view->imageProperties();
    // The source's 0.3 gives way to the view's starting quality of 0.85, while the Make entry
    // below survives: the view adds its own settings to the metadata and keeps the rest.
    EXPECT_DOUBLE_EQ(props.number(kCGImageDestinationLossyCompressionQuality), 0.85);
    EXPECT_EQ(view->depthPopUpButton()->currentIndex(), 0);  // an 8-bit source preselects 8 bits
    EXPECT_EQ(props.number(kCGImagePropertyDepth), 8);
    ASSERT_NE(props.dictionary(kCGImagePropertyTIFFDictionary), nullptr);
    EXPECT_EQ(*props.dictionary(kCGImagePropertyTIFFDictionary)->get(kCGImagePropertyTIFFMake)->string(), "Maker");
    // Item 1 of the compression list is the initial choice, and every choice lands in the TIFF dictionary.
    for (int item : {1, 0, 2}) {
        // In the first round item 1 is already selected, so Qt signals no change and the check
        // sees the value the view set up by itself. The other two rounds go through a real change.
        view->compressionPopUpButton()->setCurrentIndex(item);
        EXPECT_EQ(
            view->imageProperties().dictionary(kCGImagePropertyTIFFDictionary)->number(kCGImagePropertyTIFFCompression),
            OVTiffCompressionItems()[size_t(item)].code);
    }
    view->depthPopUpButton()->setCurrentIndex(1);
    EXPECT_EQ(view->imageProperties().number(kCGImagePropertyDepth), 16);
    // Changing the format to PNG writes 8 bits even with the 16-bit item selected, and is remembered.
    const auto types = view->saveTypes();
    // The position in saveTypes() is used as the pop-up index, so both lists must keep the same
    // order.
    const int png = int(std::find(types.begin(), types.end(), kUTTypePNG) - types.begin());
    view->popUpButton()->setCurrentIndex(png);
    EXPECT_EQ(view->type(), kUTTypePNG);
    // The depth pop-up still stands on item 1; the format decides, as in the table test above.
    EXPECT_EQ(view->depth(), 8);
    EXPECT_EQ(OVUserDefaults::standardUserDefaults().stringForKey(PreviousExportImageTypeKey), kUTTypePNG);
    // The slider counts in percent, so 40 becomes 0.4.
    view->qualitySlider()->setValue(40);
    EXPECT_DOUBLE_EQ(view->imageProperties().number(kCGImageDestinationLossyCompressionQuality), 0.4);
    forgetRememberedType();
}

TEST(ExportOptionsView, FormatRestrictsTheDialogsFileType) {
    QFileDialog panel;
    auto* view = OVExportOptionsView::exportOptionsViewWithMetadata(std::nullopt, std::string(kUTTypeJPEG), 8);
    view->addViewToSavePanel(&panel);
    // The suffix is already set when the view joins the dialog, before any change of format.
    EXPECT_EQ(panel.defaultSuffix(), "jpg");
    const auto types = view->saveTypes();
    view->popUpButton()->setCurrentIndex(int(std::find(types.begin(), types.end(), kUTTypeTIFF) - types.begin()));
    EXPECT_EQ(panel.defaultSuffix(), "tiff");
    // The default suffix is the longer "tiff", but the filter must also let files ending in .tif
    // show up.
    EXPECT_TRUE(panel.nameFilters().join(' ').contains("*.tif"));
    forgetRememberedType();
}

TEST(ExportOptionsView, OneTypeChooserAndTheTypedNameChoosesTheType) {
    QFileDialog panel;
    // Starting from WebP means that PNG and TIFF further down can only have come from the typed
    // names.
    auto* view = OVExportOptionsView::exportOptionsViewWithMetadata(std::nullopt, std::string(kUTTypeWebP), 8);
    view->addViewToSavePanel(&panel);
    // The dialog's own "Files of type" list is gone: the Format pop-up alone chooses.
    for (const char* name : {"fileTypeCombo", "fileTypeLabel"}) {
        // These are the object names Qt gives to the widgets inside its own file dialog. isHidden
        // is asked rather than isVisible because the dialog is never shown, so every child would
        // count as not visible.
        auto* own = panel.findChild<QWidget*>(name);
        ASSERT_NE(own, nullptr) << name;
        EXPECT_TRUE(own->isHidden()) << name;
    }
    // WebP has the quality control JPEG has.
    EXPECT_EQ(view->tabView()->currentIndex(), 1);
    // Typing a name with another type's suffix selects that type and leaves the name as typed.
    auto* edit = panel.findChild<QLineEdit*>("fileNameEdit");
    ASSERT_NE(edit, nullptr);
    edit->clear();
    // keyClicks sends one key at a time, as a user would, so the view also meets half-typed names
    // such as "alpha-out.pn" and must end on the right type without rewriting the text.
    QTest::keyClicks(edit, "alpha-out.png");
    EXPECT_EQ(view->type(), kUTTypePNG);
    EXPECT_EQ(view->popUpButton()->currentText().toStdString(), OVDisplayNameForType(kUTTypePNG));
    EXPECT_EQ(edit->text(), "alpha-out.png");
    EXPECT_EQ(OVUserDefaults::standardUserDefaults().stringForKey(PreviousExportImageTypeKey), kUTTypePNG);
    // A suffix that is not the type's first one stays as typed while the type follows it.
    edit->clear();
    QTest::keyClicks(edit, "print.tif");
    EXPECT_EQ(view->type(), kUTTypeTIFF);
    EXPECT_EQ(edit->text(), "print.tif");
    // The field is not cleared, so this extends "print.tif" by one letter. Both spellings mean
    // TIFF, and nothing may be added or replaced in between.
    QTest::keyClicks(edit, "f");
    EXPECT_EQ(edit->text(), "print.tiff");
    // At the end the path and the type agree either way.
    EXPECT_EQ(view->pathAgreeingWithType("/p/b.TIFF"), "/p/b.TIFF");
    EXPECT_EQ(view->type(), kUTTypeTIFF);
    // "v2" names no type, so it is treated as part of the name: the suffix is appended, not
    // swapped in.
    EXPECT_EQ(view->pathAgreeingWithType("/p/b.v2"), "/p/b.v2.tiff");
    EXPECT_EQ(view->type(), kUTTypeTIFF);
    forgetRememberedType();
}

TEST(ExportWriter, WebpQualityReachesTheEncoder) {
    QTemporaryDir dir;
    const auto image = makeImage16(96, 64);
    // The quality is part of the file name, so the two exports don't overwrite each other. The
    // check inside is an EXPECT because ASSERT can't be used in a function that returns a value.
    auto sizeAt = [&](double quality) {
        OVImageProperties props;
        props.set(kCGImageDestinationLossyCompressionQuality, quality);
        const std::string path = dir.filePath(QString("q%1.webp").arg(quality)).toStdString();
        OVError error;
        EXPECT_TRUE(OVWriteExportImage(*image, path, kUTTypeWebP, props, &error)) << error.localizedDescription;
        return std::filesystem::file_size(path);
    };
    // Only the order of the sizes is compared, since the exact byte counts depend on the encoder.
    EXPECT_LT(sizeAt(0.1), sizeAt(0.95));
}

TEST(ExportWriter, SixteenBitTiffRoundTripWithCompression) {
    QTemporaryDir dir;
    const auto image = makeImage16(64, 48);
    OVImageProperties props;
    OVImageProperties tiff;
    // Code 5 is LZW in TIFF, which is why the reader must report "lzw" below.
    tiff.set(kCGImagePropertyTIFFCompression, int64_t(5));
    props.set(kCGImagePropertyTIFFDictionary, tiff);
    const std::string path = dir.filePath("out.tiff").toStdString();
    OVError error;
    ASSERT_TRUE(OVWriteExportImage(*image, path, kUTTypeTIFF, props, &error)) << error.localizedDescription;
    auto in = OIIO::ImageInput::open(path);
    ASSERT_TRUE(in);
    EXPECT_EQ(in->spec().format, OIIO::TypeDesc::UINT16);
    EXPECT_EQ(in->spec().width, 64);
    EXPECT_EQ(in->spec().get_string_attribute("Compression"), "lzw");
    std::vector<uint16_t> pixels(64 * 48 * 3);
    // Subimage 0, mip level 0, channels 0 up to but not including 3, read as 16-bit values so that
    // nothing is converted on the way.
    ASSERT_TRUE(in->read_image(0, 0, 0, 3, OIIO::TypeDesc::UINT16, pixels.data()));
    const auto* src = reinterpret_cast<const uint16_t*>(image->data.get());
    // An exact comparison is possible because LZW loses nothing and the source rows have no
    // padding.
    EXPECT_TRUE(std::equal(pixels.begin(), pixels.end(), src));
}

TEST(ExportWriter, FailuresReportAnErrorAndLeaveNoFile) {
    // A "folder" that is a regular file: no one, root included, can write through it.
    QTemporaryDir dir;
    const std::string blocker = dir.filePath("blocker").toStdString();
    // The temporary stream closes at the end of this statement, so the file is on disk before the
    // export tries to use it as a folder.
    std::ofstream(blocker) << "not a folder";
    const auto image = makeImage16(8, 8);
    OVError error;
    EXPECT_FALSE(OVWriteExportImage(*image, blocker + "/a.jpg", kUTTypeJPEG, {}, &error));
    // The message has to name the file that failed, so the user knows which export it was about.
    EXPECT_NE(error.localizedDescription.find("a.jpg"), std::string::npos) << error.localizedDescription;
    EXPECT_TRUE(std::filesystem::is_regular_file(blocker));
    // The one entry is the blocker itself. Hidden files are counted too, so a leftover temporary
    // file with a leading dot would also fail this.
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
}

TEST(ExportWriter, MissingFolderAndUnwritableTypeFail) {
    QTemporaryDir dir;
    const auto image = makeImage16(8, 8);
    OVError error;
    // The writer does not create missing folders; it reports an error instead.
    EXPECT_FALSE(OVWriteExportImage(*image, dir.filePath("no/such/a.jpg").toStdString(), kUTTypeJPEG, {}, &error));
    EXPECT_FALSE(error.localizedDescription.empty());
    // A RAW type cannot be written.
    error = {};
    // The folder exists this time, so the type alone is the reason for the failure. The error was
    // cleared first, otherwise the message from the missing folder could satisfy the next check.
    EXPECT_FALSE(OVWriteExportImage(*image, dir.filePath("a.dng").toStdString(), kUTTypeDNG, {}, &error));
    EXPECT_FALSE(error.localizedDescription.empty());
    EXPECT_TRUE(QDir(dir.path()).entryList(QDir::Files).isEmpty());
}
