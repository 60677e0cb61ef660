// The shared classes in the extension build against the application: the preset context menu, the EXIF bar, the
// progress form, the editor window that is never shown, the current document, the layer row's separator and the
// gradient handle's pointer watch over the host window.
#include <gtest/gtest.h>

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include "panels/bars/OVExifInfoBarController.h"
#include "panels/canvas/OVGradientControlView.h"
#include "panels/layers/OVLayerTableCellView.h"
#include "panels/panels_fixtures.h"
#include "panels/presets/OVPresetCellView.h"
#include "panels/presets/OVPresetsController.h"
#include "panels/right_panel_fixtures.h"
#include "services/OVExtensionBuild.h"
#include "shell/OVAuxiliaryWindows.h"
#include "shell/OVProgress.h"
#include "shell/documents/OVDocument.h"
#include "shell/documents/OVDocumentController.h"
#include "support/OVQtTestSupport.h"

namespace {

using namespace ov;
using namespace rightpaneltest;

// Switches the build for one test and always back to the application.
struct BuildFlag {
    explicit BuildFlag(bool extension) { OVSetExtensionBuild(extension); }
    // Runs on an early return from a failed ASSERT too, so later tests start as the application.
    // It sets false rather than the earlier value, so two of these must not be nested.
    ~BuildFlag() { OVSetExtensionBuild(false); }
};

// A null menu gives an empty list, so a menu that was not made shows up as a mismatch of titles
// instead of a crash.
std::vector<std::string> titlesOf(QMenu* menu) {
    std::vector<std::string> out;
    if (menu)
        for (QAction* a : menu->actions()) out.push_back(a->text().toStdString());
    return out;
}

class ExtensionPresetMenu : public PresetStoreFixture {
protected:
    void SetUp() override {
        // The base class goes first, because it prepares mine_, which the next line uses.
        PresetStoreFixture::SetUp();
        mine_->setExpanded(true);
    }
};

TEST_F(ExtensionPresetMenu, UserPresetsOfferNoExportInTheExtension) {
    using Titles = std::vector<std::string>;
    // The two rows differ by "Export..." alone: five titles become four for a preset, and four
    // become three for a group. Order matters, since the preset's titles are compared as a whole
    // list.
    const struct Case {
        bool extension;
        Titles preset, group;
    } cases[] = {
        {false,
         {"Show in Finder", "Delete", "Rename", "Export...", "Update with Current Settings"},
         {"Show in Finder", "Delete", "Rename", "Export..."}},
        {true,
         {"Show in Finder", "Delete", "Rename", "Update with Current Settings"},
         {"Show in Finder", "Delete", "Rename"}},
    };
    for (const Case& c : cases) {
        // Declared before the panel, so the panel is built, used and destroyed while the flag
        // still holds.
        BuildFlag flag(c.extension);
        OVPresetsController panel(nullptr, store_);
        panel.resize(290, 600);
        panel.show();
        panel.setCategory(OVPresetCategoryCustom);
        OVPresetCellView* cell = panel.cellForPreset(b_);
        ASSERT_TRUE(cell);
        // The menu is handed over to the caller, which has to delete it.
        std::unique_ptr<QMenu> menu(panel.contextMenuForCell(cell));
        EXPECT_EQ(titlesOf(menu.get()), c.preset) << "extension " << c.extension;
        // For the group only the number of entries is compared, not their titles.
        EXPECT_EQ(OVPresetMenuTags(*store_, mine_, nullptr).size(), c.group.size()) << "extension " << c.extension;
    }
}

TEST(ExtensionBuild, ExifBarShowsNothingInTheExtension) {
    OVImageRef image = paneltest::makeFlat(60, 40, 0.5f, 0.5f, 0.5f);
    // Filled in so that empty labels in the extension come from the build and not from an image
    // without data.
    image->setExifData(ExifData{100.0f, 0.004f, 2.8f, 50.0f});
    image->setOriginalBitsPerComponent(16);
    for (bool extension : {false, true}) {
        BuildFlag flag(extension);
        OVExifInfoBarController bar;
        bar.view()->resize(800, 24);
        bar.presentImageData(image);
        const std::vector<QLabel*> labels = {bar.isoLabel(), bar.FLLabel(),         bar.AVLabel(),
                                             bar.TVLabel(),  bar.resolutionLabel(), bar.bitLabel()};
        int shown = 0;
        // Adds one for a label that exists and has text; a null label counts as not shown.
        for (QLabel* label : labels) shown += label && !label->text().isEmpty();
        EXPECT_EQ(shown, extension ? 0 : 6) << "extension " << extension;
        EXPECT_EQ(bar.separators().size(), extension ? 0u : 4u);
    }
}

TEST(ExtensionBuild, EditorWindowNeverShownAndProgressLaidOverTheWindow) {
    BuildFlag flag(true);
    OVExtentionMainWindow window;
    window.orderFront();
    // Gives a show that was put off to the event loop time to happen, so the check below does not
    // pass too early.
    ovtest::spin(std::chrono::milliseconds(20));
    EXPECT_FALSE(window.isVisible());

    // The extension's progress is the overlay form, whatever form the application had chosen.
    OVProgress::setForm(OVProgress::Form::Application);
    // Asked right after the application's form was set: in the extension the stored choice does
    // not decide the answer.
    EXPECT_EQ(OVProgress::form(), OVProgress::Form::Extension);
    QWidget host;
    host.resize(400, 300);
    host.show();
    OVProgress::beginProgressForWindow(&host);
    EXPECT_TRUE(host.findChild<QWidget*>("OVProgressOverlay"));
    OVProgress::endProgressForWindow(&host);
    // Checked without running the event loop, so ending the progress has to take effect at once.
    EXPECT_FALSE(OVProgress::isProgressActive(&host));
}

TEST(ExtensionBuild, CurrentDocumentIsTheFirstAddedWithoutAKeyWindow) {
    OVDocumentController controller;
    auto* first = new OVDocument(&controller);
    auto* second = new OVDocument(&controller);
    controller.addDocument(first);
    controller.addDocument(second);
    {
        // The braces end the flag before the last check, which is then answered as the application
        // while the second document is still in the controller.
        BuildFlag flag(true);
        EXPECT_EQ(controller.currentDocument(), first);
        controller.removeDocument(first);
        // Removing the current document moves the answer on to the next one in order of adding,
        // with no call to choose it.
        EXPECT_EQ(controller.currentDocument(), second);
    }
    // The application follows its editing window, which shows none here.
    EXPECT_EQ(controller.currentDocument(), nullptr);
}

TEST(ExtensionBuild, LayerRowSeparatorIsATwoPointBlackLine) {
    for (bool extension : {false, true}) {
        BuildFlag flag(extension);
        OVLayerTableRowView row;
        row.resize(120, 40);
        row.setDrawsSeparator(true);
        const QImage shot = ovtest::grabWidget(row);
        const QColor bottom = shot.pixelColor(60, 39), above = shot.pixelColor(60, 37);
        if (extension) {
            EXPECT_EQ(bottom, QColor(Qt::black));
            EXPECT_EQ(above, QColor(66, 66, 66));  // the stroke's lower half falls outside the row
        } else {
            EXPECT_EQ(bottom, QColor(40, 40, 41));
        }
    }
}

// The handle's hover state follows moves over other widgets of its own window in the extension only.
TEST(ExtensionBuild, GradientHandleWatchesThePointerOverItsWindowOnly) {
    for (bool extension : {false, true}) {
        BuildFlag flag(extension);
        QWidget host, other;
        host.resize(400, 300);
        other.resize(100, 100);
        auto* gradient = new OVGradientControlView(&host);
        // Ends at x 300, where the sibling begins, so the two widgets never overlap.
        gradient->setGeometry(0, 0, 300, 300);
        auto* sibling = new QWidget(&host);
        sibling->setGeometry(300, 0, 100, 300);
        host.show();
        other.show();
        // Positions are mapped to the screen below, so the windows have to be up first.
        ASSERT_TRUE(ovtest::runUntil([&] { return host.isVisible() && gradient->isVisible(); }));
        // Hover the middle of the handle, then move over the sibling far from it.
        const QPointF middle(150, 150);
        // No button is held, which makes this a hover and not a drag.
        QMouseEvent over(QEvent::MouseMove, middle, gradient->mapToGlobal(middle), Qt::NoButton, Qt::NoButton,
                         Qt::NoModifier);
        QApplication::sendEvent(gradient, &over);
        // The state reached is kept as it is, since the later checks only ask whether it stayed
        // the same. Were it already none, they would prove nothing.
        const int hovering = gradient->model().state();
        ASSERT_NE(hovering, OVGradientNone) << "extension " << extension;
        // In the sibling's coordinates. With the sibling at x 300 this is (350, 290) in the
        // gradient view, 200 to the right of the handle's middle and 140 below it.
        const QPointF far(50, 290);
        QMouseEvent elsewhere(QEvent::MouseMove, QPointF(0, 0), other.mapToGlobal(QPointF(0, 0)), Qt::NoButton,
                              Qt::NoButton, Qt::NoModifier);
        // Sent before the move over the sibling, while the handle is still hovered; afterwards
        // there would be no hover left to lose in the extension.
        QApplication::sendEvent(&other, &elsewhere);  // another window: never watched
        EXPECT_EQ(gradient->model().state(), hovering);
        QMouseEvent away(QEvent::MouseMove, far, sibling->mapToGlobal(far), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(sibling, &away);
        EXPECT_EQ(gradient->model().state(), extension ? OVGradientNone : hovering) << "extension " << extension;
    }
}

}  // namespace
