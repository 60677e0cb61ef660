// The batch path: images rendered with a preset on private layer controllers and written as TIFFs, a broken
// file reported while the others are written, nothing registered on the open document's undo stack, the
// thumbnail and unprocessed requests, and the settings view's pop-up rules.
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTimer>
#include <atomic>
#include <filesystem>

#include "controls/OVSlider.h"
#include "engine/OVLayer.h"
#include "engine/OVLayerController.h"
#include "engine/OVLayerCoordinator.h"
#include "engine/OVPresetManager.h"
#include "foundation/OVPaths.h"
#include "foundation/OVUndoManager.h"
#include "imageio/OVImageSource.h"
#include "panels/OVPresetsAdjustController.h"
#include "panels/adjust/OVAdjustController.h"
#include "panels/adjust/OVParameterCells.h"
#include "panels/layers/OVLayersViewController.h"
#include "services/OVAbstractMenu.h"
#include "services/OVBatchProcessing.h"
#include "services/OVSPluginModeManager.h"
#include "shell/OVBatchSettingsController.h"
#include "shell/OVMainWindowController.h"
#include "shell/OVMenuTags.h"
#include "shell/documents/OVDocument.h"
#include "shell/documents/OVDocumentController.h"
#include "shell/shell_fixtures.h"

using namespace ov;
using namespace shelltest;
using namespace std::chrono_literals;

namespace {

OVPresetPtr firstPreset() { return OVPresetManager::sharedManager()->defaultPresetGroups().front()->presets().front(); }

OVBatchSettings settingsFor(const OVPresetPtr& preset) {
    return {{kOVBatchSettingsPresetGroup, OVPresetManager::sharedManager()->defaultPresetGroups().front()->name()},
            {kOVBatchSettingsPresetName, preset ? preset->name() : ""},
            {kOVBatchSettingsPresetID, preset ? preset->presetID() : ""}};
}

OVBatchImageProcessBlock renderer(double scale = 1) {
    return [scale](const OVBatchImageRequest& r, std::optional<OVImageProperties>* p) {
        return OVRenderBatchImage(r, p, scale);
    };
}

}  // namespace

class BatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        resetDefaults();
        OVSPluginModeManager::sharedManager().reset();
        for (const char* name : {"one.jpg", "two.jpg"}) ASSERT_TRUE(writePhoto(folder.file(name), 72, 48));
        writeAll(folder.file("broken.jpg"), std::vector<uint8_t>(3000, 0x41));
        std::filesystem::create_directory(folder.file("out"));
    }
    void TearDown() override {
        dismissAlerts();
        if (QDialog* w = OVBatchProcessing::sharedBatchProcessing().window()) w->close();
        OVBatchProcessing::sharedBatchProcessing().setImages({});
        ovtest::spin(20ms);
    }
    std::vector<std::string> images() const {
        return {folder.file("one.jpg"), folder.file("broken.jpg"), folder.file("two.jpg")};
    }

    TempFolder folder;
};

TEST_F(BatchTest, WindowRunWritesTheReadableImagesReportsTheBrokenOneAndLeavesTheDocumentsUndo) {
    // An open document in the editing window, whose undo stack the run must not touch.
    OVDocumentController controller;
    controller.setTerminationHandler([](int) {});
    controller.setOpenWindowRunner([](bool* canceled) {
        *canceled = true;
        return std::optional<std::string>();
    });
    ASSERT_TRUE(writePhoto(folder.file("open.jpg"), 64, 40));
    controller.openDocumentWithContentsOfURL(folder.file("open.jpg"), true, {});
    ASSERT_TRUE(ovtest::runUntil(
        [&] { return controller.hasMainWindowController() && controller.mainWindowController()->isImageLoaded(); },
        20s));
    OVDocument* document = controller.currentDocument();
    ASSERT_TRUE(document);
    document->undoManager()->removeAllActions();
    const bool editedBefore = document->isDocumentEdited();

    // The window is opened from its File menu item.
    OVMainWindowController* window = controller.mainWindowController();
    QAction* item = window->fileMenu()->findChild<QAction*>("batchProcessingMenuItem");
    ASSERT_TRUE(item);
    EXPECT_TRUE(window->fileMenu()->actions().contains(item));
    EXPECT_EQ(item->shortcut(), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_B));
    EXPECT_TRUE(item->isVisible());
    // Beside it, the item that installs the host plug-ins, offered outside a host's run.
    QAction* install = window->fileMenu()->findChild<QAction*>("installPluginsMenuItem");
    ASSERT_TRUE(install);
    EXPECT_TRUE(install->isVisible());
    EXPECT_EQ(OVMenuItemTag(install), OVMainMenuTagInstallPlugins);
    // Enabled once the loading sheet is gone.
    ASSERT_TRUE(ovtest::runUntil(
        [&] {
            window->validateMenus();
            return item->isEnabled();
        },
        10s));
    // Chosen, it writes the desktop entry the bridges find this program by and says so in an alert.
    std::string said;
    QTimer::singleShot(0, [&said] {
        auto alert = [] { return qobject_cast<QMessageBox*>(QApplication::activeModalWidget()); };
        ovtest::runUntil([&] { return alert() != nullptr; }, 10s);
        if (QMessageBox* box = alert()) {
            EXPECT_EQ(box->objectName(), "pluginsInstallAlert");
            said = box->text().toStdString();
            box->done(0);
        }
    });
    ASSERT_TRUE(install->isEnabled());
    install->trigger();
    const std::filesystem::path entry = OVPaths::dataHomeDirectory() / "applications" / "com.orvane.crestelPro.desktop";
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_NE(said.find(entry.string()), std::string::npos) << said;
    item->trigger();
    OVBatchProcessing& batch = OVBatchProcessing::sharedBatchProcessing();
    ASSERT_TRUE(batch.window() && batch.window()->isVisible());
    // The window is modeless: the editing window keeps hearing of its layers while it is open.
    EXPECT_TRUE(OVLayerCoordinator::sharedCoordinator()->shouldPostNotifications());
    auto* settings = qobject_cast<OVBatchSettingsController*>(batch.batchSettingsController());
    ASSERT_TRUE(settings);
    const OVBatchSettings chosen = settingsFor(firstPreset());
    settings->setBatchSettings(&chosen);
    batch.setImages(images());
    batch.setOutputFolder(folder.file("out"));
    bool finished = false;
    QObject::connect(&batch, &OVBatchProcessing::finished, window, [&] { finished = true; });
    ASSERT_TRUE(batch.start());
    ASSERT_TRUE(ovtest::runUntil([&] { return finished; }, 60s));

    const auto& results = batch.lastResults();
    ASSERT_EQ(results.size(), 3u);
    for (size_t i : {0u, 2u}) {
        SCOPED_TRACE(results[i].source);
        EXPECT_EQ(results[i].error, "");
        auto written = OVImage::imageWithURL(results[i].output);
        ASSERT_TRUE(written);
        EXPECT_EQ(written->type(), kUTTypeTIFF);
        EXPECT_EQ(written->imageWidth(), 72u);
        EXPECT_EQ(written->originalBitsPerComponent(), 16);
    }
    EXPECT_EQ(results[0].output, folder.file("out/one.tif"));
    EXPECT_EQ(results[1].output, "");
    EXPECT_NE(results[1].error, "");
    EXPECT_FALSE(std::filesystem::exists(folder.file("out/broken.tif")));
    const QString status = batch.window()->findChild<QLabel*>("batchStatus")->text();
    EXPECT_TRUE(status.contains("2 of 3")) << status.toStdString();
    EXPECT_TRUE(status.contains("broken.jpg")) << status.toStdString();

    EXPECT_FALSE(document->undoManager()->canUndo());
    EXPECT_EQ(document->isDocumentEdited(), editedBefore);
    batch.window()->close();
    EXPECT_TRUE(OVLayerCoordinator::sharedCoordinator()->shouldPostNotifications());
}

TEST_F(BatchTest, RenderFollowsTheRequest) {
    const std::string source = folder.file("one.jpg");
    const std::string out = folder.file("out");
    // The preset changes the picture; a preset that is not found renders the defaults, as no preset does.
    auto run = [&](const OVBatchSettings& s, const char* name) {
        const auto results = OVBatchProcessing::runBatch({source}, out, s, renderer(), nullptr);
        EXPECT_EQ(results.at(0).error, "");
        const std::string path = folder.file(std::string("out/") + name + ".tif");
        std::filesystem::rename(results.at(0).output, path);
        return path;
    };
    OVBatchSettings unknown = settingsFor(firstPreset());
    unknown[kOVBatchSettingsPresetName] = "No Such Preset";
    const std::string plain = run(settingsFor(nullptr), "plain");
    const std::string missing = run(unknown, "missing");
    const std::string preset = run(settingsFor(firstPreset()), "preset");
    EXPECT_LT(meanImageDifference(plain, missing), 1e-4);
    EXPECT_GT(meanImageDifference(plain, preset), 0.01);
    // A second run into the same folder never overwrites.
    EXPECT_EQ(OVBatchProcessing::outputPathForImage(source, out), folder.file("out/one.tif"));
    writeAll(folder.file("out/one.tif"), {1});
    EXPECT_EQ(OVBatchProcessing::outputPathForImage(source, out), folder.file("out/one-2.tif"));

    struct Case {
        const char* what;
        bool thumbnail, process;
        OVSize size;
        double scale;
        size_t maxWidth, maxHeight;
    };
    const Case cases[] = {
        {"thumbnail on a 2x screen", true, true, {20, 20}, 2, 40, 40},
        {"thumbnail larger than the picture", true, false, {500, 500}, 1, 72, 48},
        {"unprocessed output scaled down", false, false, {36, 24}, 1, 36, 24},
        {"full-size output", false, true, {}, 1, 72, 48},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OVBatchImageRequest request{c.thumbnail, c.process, c.size, source, settingsFor(firstPreset())};
        std::optional<OVImageProperties> properties;
        OVCGImageRef image = OVRenderBatchImage(request, &properties, c.scale);
        ASSERT_TRUE(image);
        EXPECT_LE(image->width, c.maxWidth);
        EXPECT_LE(image->height, c.maxHeight);
        EXPECT_GE(image->width, c.maxWidth - 1);
        EXPECT_EQ(image->bitsPerComponent, c.thumbnail ? 8u : 16u);
        EXPECT_TRUE(properties.has_value());
    }
    OVBatchImageRequest broken{false, true, {}, folder.file("broken.jpg"), {}};
    EXPECT_FALSE(OVRenderBatchImage(broken, nullptr, 1));
}

// The run writes one image while the next renders: names taken by a write still running are numbered on, each
// image is reported in order and only once its file is there, a failed image in between keeps its place, and a
// stop drops what comes after the image it was asked at.
TEST_F(BatchTest, RunReportsInOrderNumbersSharedNamesAndStops) {
    // Three photographs of one name in three folders, and a broken file between them; the block makes a small
    // 16-bit picture of a colour of its own for each, without the engine.
    std::vector<std::string> sources;
    for (const char* sub : {"a", "b", "c"}) {
        std::filesystem::create_directory(folder.file(sub));
        sources.push_back(folder.file(std::string(sub) + "/photo.jpg"));
        writeAll(sources.back(), {0});
    }
    sources.insert(sources.begin() + 1, folder.file("broken.jpg"));
    sources.push_back(folder.file("missing.jpg"));
    std::atomic<int> rendered{0};
    OVBatchImageProcessBlock block = [&](const OVBatchImageRequest& r, std::optional<OVImageProperties>*) {
        if (r.imageUrl.find("broken") != std::string::npos) return OVCGImageRef();
        const size_t w = 40, h = 30;
        OVAlignedPtr<uint8_t> pixels = OVAlignedAlloc<uint8_t>(w * h * 6);
        auto* samples = reinterpret_cast<uint16_t*>(pixels.get());
        for (size_t i = 0; i < w * h * 3; ++i) samples[i] = uint16_t(1000 * (rendered.load() + 1) + i % 3);
        ++rendered;
        return OVCGImageCreate(w, h, 16, 48, w * 6, OVColorSpace::createSRGB(), kCGBitmapByteOrder16Little,
                               std::move(pixels));
    };
    const std::string out = folder.file("out");
    const std::vector<std::string> expected{out + "/photo.tif", "", out + "/photo-2.tif", out + "/photo-3.tif", ""};

    std::vector<size_t> reports;
    auto results = OVBatchProcessing::runBatch(sources, out, {}, block, [&](size_t done, size_t total) {
        EXPECT_EQ(total, sources.size());
        // What is reported is final: a written image's file is there whole.
        if (!expected[done - 1].empty()) {
            EXPECT_TRUE(std::filesystem::exists(expected[done - 1])) << done;
        }
        reports.push_back(done);
        return true;
    });
    EXPECT_EQ(reports, (std::vector<size_t>{1, 2, 3, 4, 5}));
    ASSERT_EQ(results.size(), sources.size());
    for (size_t i = 0; i < sources.size(); ++i) {
        SCOPED_TRACE(sources[i]);
        EXPECT_EQ(results[i].source, sources[i]);
        EXPECT_EQ(results[i].output, expected[i]);
        EXPECT_EQ(results[i].error.empty(), !expected[i].empty());
    }
    // Each file holds its own image: the first, second and third colours.
    for (int k = 0; k < 3; ++k) {
        auto source = OVImageSource::createWithURL(expected[k == 0 ? 0 : k + 1]);
        auto cg = source ? source->createImageAtIndex(0) : nullptr;
        ASSERT_TRUE(cg && cg->bitsPerComponent == 16);
        EXPECT_NEAR(reinterpret_cast<const uint16_t*>(cg->data.get())[0], 1000 * (k + 1), 2) << k;
    }

    // Asked to stop at the second report: two results, nothing of the rest written.
    std::filesystem::remove_all(out);
    std::filesystem::create_directory(out);
    results = OVBatchProcessing::runBatch(sources, out, {}, block, [](size_t done, size_t) { return done < 2; });
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].output, expected[0]);
    EXPECT_NE(results[1].error, "");
    size_t files = 0;
    for (const auto& e : std::filesystem::directory_iterator(out)) files += e.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
}

TEST_F(BatchTest, SettingsViewFollowsTheGroupAndPresetPopUps) {
    auto store = OVPresetManager::sharedManager();
    OVPresetGroupPtr group = store->defaultPresetGroups().front();
    OVPresetGroupPtr empty = OVPresetGroup::initWithPath(folder.file("Empty Group"));
    ASSERT_TRUE(empty);
    OVBatchSettingsController controller;
    QWidget* view = controller.view();
    std::vector<OVPresetGroupPtr> groups = controller.presetsGroups();
    ASSERT_FALSE(groups.empty());
    groups.push_back(empty);
    controller.setPresetsGroups(groups);
    controller.adjustUI();
    int changes = 0;
    QObject::connect(&controller, &OVAbstractBatchSettingsController::settingsChanged, [&] { ++changes; });
    QComboBox* groupsPopUp = controller.presetsGroupPopupButton();
    QComboBox* presetsPopUp = controller.presetsPopupButton();
    EXPECT_EQ(groupsPopUp->itemText(0), "None");
    EXPECT_EQ(groupsPopUp->count(), int(groups.size()) + 1);
    EXPECT_TRUE(presetsPopUp->isHidden());

    // The first group: its first preset becomes the choice.
    groupsPopUp->setCurrentIndex(1);
    controller.presetGroupChanged();
    auto s = controller.batchSettings();
    EXPECT_EQ(s[kOVBatchSettingsPresetGroup], group->name());
    EXPECT_EQ(s[kOVBatchSettingsPresetID], group->presets().front()->presetID());
    EXPECT_FALSE(presetsPopUp->isHidden());
    EXPECT_EQ(presetsPopUp->count(), int(group->presets().size()));
    // Another preset of it.
    if (group->presets().size() > 1) {
        presetsPopUp->setCurrentIndex(1);
        controller.presetChanged();
        EXPECT_EQ(controller.batchSettings()[kOVBatchSettingsPresetName], group->presets()[1]->name());
        // Settings handed in select that preset again.
        OVBatchSettings again = controller.batchSettings();
        controller.setBatchSettings(&again);
        EXPECT_EQ(presetsPopUp->currentIndex(), 1);
    }
    // A group without presets: one disabled empty item, and no preset chosen.
    groupsPopUp->setCurrentIndex(int(groups.size()));
    controller.presetGroupChanged();
    EXPECT_EQ(presetsPopUp->count(), 1);
    EXPECT_FALSE(presetsPopUp->isEnabled());
    EXPECT_EQ(controller.batchSettings()[kOVBatchSettingsPresetName], "");
    // "None": all three empty and the preset pop-up hidden.
    groupsPopUp->setCurrentIndex(0);
    controller.presetGroupChanged();
    for (const char* key : {kOVBatchSettingsPresetGroup, kOVBatchSettingsPresetName, kOVBatchSettingsPresetID})
        EXPECT_EQ(controller.batchSettings()[key], "") << key;
    EXPECT_TRUE(presetsPopUp->isHidden());
    EXPECT_GE(changes, 3);
    EXPECT_TRUE(view);
}

// With the batch window open, a layer added in the editing window is the one the Adjust panel edits.
TEST_F(BatchTest, EditsWhileTheWindowIsOpenGoToTheSelectedLayer) {
    const std::string kParameter = "OVExposureEffect_Exposure";
    OVDocumentController controller;
    controller.setTerminationHandler([](int) {});
    ASSERT_TRUE(writePhoto(folder.file("open.jpg"), 64, 40));
    controller.openDocumentWithContentsOfURL(folder.file("open.jpg"), true, {});
    ASSERT_TRUE(ovtest::runUntil(
        [&] { return controller.hasMainWindowController() && controller.mainWindowController()->isImageLoaded(); },
        20s));
    OVMainWindowController* window = controller.mainWindowController();
    window->openBatchProcessingWindow();
    ASSERT_TRUE(OVBatchProcessing::sharedBatchProcessing().window());

    auto* layersPanel = qobject_cast<OVLayersViewController*>(window->layersPanel());
    ASSERT_TRUE(layersPanel);
    auto layers = window->currentLayerController();
    const size_t before = layers->layers().size();
    layersPanel->addLayerButton()->click();
    ovtest::spin(20ms);
    ASSERT_EQ(layers->layers().size(), before + 1);
    const OVLayerPtr active = OVLayerCoordinator::sharedCoordinator()->activeLayer();
    ASSERT_EQ(active, layers->layers().back());

    OVAdjustController* adjust = window->presetsAdjustController()->adjustController();
    window->presetsAdjustController()->switchChanged(false);
    ovtest::spin(20ms);
    OVSliderCellView* row = nullptr;
    for (size_t i = 0; i < adjust->rows().size() && !row; ++i)
        if (adjust->rows()[i].parameter && adjust->rows()[i].parameter->identifier() == kParameter)
            row = qobject_cast<OVSliderCellView*>(adjust->outlineView()->viewAtRow(int64_t(i), true));
    ASSERT_TRUE(row);
    OVParameterPtr shown = row->parameter();
    OVParameterPtr wanted;
    for (const auto& g : active->groups())
        for (const auto& p : g->parameters())
            if (p->identifier() == kParameter) wanted = p;
    ASSERT_TRUE(wanted);
    EXPECT_EQ(shown, wanted) << "the panel shows the selected layer's parameter";
    OVSlider* slider = row->slider();
    slider->setValue(25);
    row->sliderChanged(slider);
    EXPECT_NEAR(wanted->value(), 25, 0.5);
    for (const auto& g : layers->layers().front()->groups())
        for (const auto& p : g->parameters())
            if (p->identifier() == kParameter) {
                EXPECT_NEAR(p->value(), p->defaultValue(), 0.01) << "the first layer";
            }
}
