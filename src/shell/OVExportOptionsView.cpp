// The export options beside the save dialog, and the writer of exported pictures.
#include "shell/OVExportOptionsView.h"

#include <OpenImageIO/imageio.h>

#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>

#include "foundation/OVLocalization.h"
#include "foundation/OVUserDefaults.h"
#include "imageio/OVImageDestination.h"
#include "imageio/OVTypeIdentifiers.h"
#include "services/OVInterfaceStyle.h"

namespace ov {

namespace {

// Decides which picture formats can be exported, shows their options beside a save dialog, and
// turns the choices into encoder settings. The list of offered types drives it: the pop-up's rows,
// the readable names and the type lookup share its order. A change of format, by pop-up or by
// typed suffix, ends in typeDidChange, which switches the option page, remembers the type and
// renames the file in the dialog. Quality and compression changes go into one property set, built
// on first use from the source's metadata. The view must be initialized before it is added to a
// dialog.
QString localized(const char* key) { return QString::fromStdString(OVSLocalization::localizedStringForKey(key, key)); }

// Formats the dialog does not offer although they can be written.
const std::set<std::string>& excludedTypes() {
    static const std::set<std::string> excluded = {kUTTypeBMP,          "com.truevision.tga-image", "com.apple.icns",
                                                   "com.sgi.sgi-image", "com.microsoft.ico",        "public.pbm",
                                                   "public.pvr",        "com.apple.rjpeg",          "org.khronos.astc",
                                                   "org.khronos.ktx"};
    return excluded;
}

// The OpenImageIO writers of this build ("jpeg", "tiff", ...).
const std::set<std::string>& availableWriters() {
    // Built once, at the first call, and kept for the life of the process. OpenImageIO gives its
    // writers as one comma-separated string, so "jpeg,tiff" becomes two entries.
    static const std::set<std::string> writers = [] {
        std::set<std::string> out;
        std::stringstream list(OIIO::get_string_attribute("output_format_list"));
        std::string name;
        while (std::getline(list, name, ',')) out.insert(name);
        return out;
    }();
    return writers;
}

// The slider holds whole numbers only, so a quality of 0..1 is stored as 0..100 and divided again
// when read.
constexpr int kQualitySteps = 100;

}  // namespace

// The position in this list is the pop-up's index, and initializeWithMetadata selects index 1, so
// a new entry put before LZW would change the initial choice.
const std::vector<OVTiffCompressionItem>& OVTiffCompressionItems() {
    static const std::vector<OVTiffCompressionItem> items = {{"None", 1}, {"LZW", 5}, {"ZIP", 8}};
    return items;
}

// A type must pass three tests: it is not a camera raw format and our writer takes it, it is not
// excluded, and OpenImageIO has a writer under its format name. The pop-up and the type lookups
// use positions in this list, so its order must be the same at each call.
std::vector<std::string> OVExportSaveTypes() {
    std::vector<std::string> types;
    for (const OVTypeIdentifierInfo& info : OVTypeIdentifierTable()) {
        if (info.cameraRaw || !OVTypeCanBeWritten(info.identifier)) continue;
        if (excludedTypes().count(info.identifier)) continue;
        if (!availableWriters().count(info.oiioFormat)) continue;
        types.emplace_back(info.identifier);
    }
    return types;
}

// The depth item counts for TIFF alone: with item 1 chosen a TIFF gives 16, while a JPEG still
// gives 8. An index of -1, no item selected, also gives 8 for TIFF.
int32_t OVExportDepthFor(const std::string& type, int depthItem) {
    if (type == kUTTypeTIFF && depthItem == 1) return 16;
    if (type == kUTTypeJPEG2000) return 16;
    return 8;
}

// The numbers are page positions in tabView_, so they must match the order in which the
// constructor adds the pages.
int OVExportOptionsTabFor(const std::string& type) {
    if (type == kUTTypeTIFF) return 2;
    if (type == kUTTypeJPEG || type == kUTTypeJPEG2000 || type == kUTTypeWebP) return 1;
    return 0;
}

std::optional<std::string> OVExportTypeForFileName(const std::string& fileName) {
    // Only the last path component is searched, so a dot in a folder name does not count:
    // "/my.png/photo" has no suffix.
    const std::string name = std::filesystem::path(fileName).filename().string();
    const size_t dot = name.rfind('.');
    // Three names have no usable suffix: one without a dot, one whose only dot comes first (".png"
    // is a hidden file's name), and one that ends in a dot.
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size()) return std::nullopt;
    // The typed suffix alone is lowered, so the table's extensions have to be lower case to match.
    // Of "a.tar.PNG" only "png" is compared.
    const QString suffix = QString::fromStdString(name.substr(dot + 1)).toLower();
    for (const std::string& type : OVExportSaveTypes())
        if (const OVTypeIdentifierInfo* info = OVTypeIdentifierInfoFor(type))
            for (const char* ext : info->extensions)
                if (suffix == QLatin1String(ext)) return type;
    return std::nullopt;
}

QString OVExportSuggestedFileName(const QString& folder, const QString& baseName, const QString& suffix,
                                  const std::string& sourcePath) {
    const QString name = baseName + QLatin1Char('.') + suffix;
    const QFileInfo candidate(QDir(folder).filePath(name));
    const QFileInfo source(QString::fromStdString(sourcePath));
    // Canonical paths resolve links, so a source reached by another path is still recognized. Qt
    // returns an empty canonical path for a file that does not exist; without the exists() tests
    // two missing files would compare equal.
    const bool isSource = !sourcePath.empty() && candidate.exists() && source.exists() &&
                          candidate.canonicalFilePath() == source.canonicalFilePath();
    // With "IMG.jpg" as the source, base "IMG" and suffix "jpg" give "IMG-edited.jpg" in the same
    // folder, while suffix "png" gives "IMG.png".
    return isSource ? baseName + QStringLiteral("-edited.") + suffix : name;
}

bool OVWriteExportImage(const OVCGImage& image, const std::string& path, const std::string& type,
                        const OVImageProperties& properties, OVError* error) {
    OVImageDestinationOptions options;
    bool present = false;
    const double quality = properties.number(kCGImageDestinationLossyCompressionQuality, &present);
    // A missing, infinite or NaN quality becomes 0.85. The finite test comes first because
    // std::clamp would let NaN through; a finite 1.7 is cut to 1.0.
    options.compressionQuality = present && std::isfinite(quality) ? std::clamp(quality, 0.0, 1.0) : 0.85;
    if (const OVImageProperties* tiff = properties.dictionary(kCGImagePropertyTIFFDictionary))
        options.tiffCompression = int(tiff->number(kCGImagePropertyTIFFCompression));
    return OVImageDestinationWrite(image, path, type, &properties, options, error);
}

// ---- View ---------------------------------------------------------------------------------------------------

OVExportOptionsView::OVExportOptionsView(QWidget* parent) : QWidget(parent) {
    setObjectName("OVExportOptionsView");
    auto* layout = new QFormLayout(this);
    layout->setContentsMargins(12, 8, 12, 8);
    layout->setHorizontalSpacing(10);
    popUpButton_ = new QComboBox(this);
    popUpButton_->setObjectName("popUpButton");
    layout->addRow(localized("Format:"), popUpButton_);

    tabView_ = new QStackedWidget(this);
    tabView_->setObjectName("tabView");
    // The blank page keeps index 0 for the formats without options. The pages are never removed on
    // a change of type, only switched.
    tabView_->addWidget(new QWidget(tabView_));  // 0: nothing

    auto* qualityTab = new QWidget(tabView_);  // 1: quality
    auto* qualityRow = new QHBoxLayout(qualityTab);
    qualityRow->setContentsMargins(0, 0, 0, 0);
    qualityRow->addWidget(new QLabel(localized("Quality:"), qualityTab));
    qualitySlider_ = new QSlider(Qt::Horizontal, qualityTab);
    qualitySlider_->setObjectName("qualitySlider");
    qualitySlider_->setRange(0, kQualitySteps);
    qualityRow->addWidget(qualitySlider_, 1);
    // The label is a child of the quality page, so it lives as long as the slider whose signal
    // handler below captures it.
    auto* qualityValue = new QLabel(qualityTab);
    qualityValue->setMinimumWidth(36);
    qualityRow->addWidget(qualityValue);
    tabView_->addWidget(qualityTab);

    auto* tiffTab = new QWidget(tabView_);  // 2: TIFF options
    auto* tiffForm = new QFormLayout(tiffTab);
    tiffForm->setContentsMargins(0, 0, 0, 0);
    compressionPopUpButton_ = new QComboBox(tiffTab);
    compressionPopUpButton_->setObjectName("compressionPopUpButton");
    // The compression code travels as the item's data, so compressionDidChange reads 5 for LZW and
    // not the item's index 1.
    for (const auto& item : OVTiffCompressionItems())
        compressionPopUpButton_->addItem(localized(item.title), item.code);
    tiffForm->addRow(localized("Compression:"), compressionPopUpButton_);
    depthPopUpButton_ = new QComboBox(tiffTab);
    depthPopUpButton_->setObjectName("depthPopUpButton");
    depthPopUpButton_->addItem(localized("8 bits/channel"));
    depthPopUpButton_->addItem(localized("16 bits/channel"));
    tiffForm->addRow(localized("Depth:"), depthPopUpButton_);
    tabView_->addWidget(tiffTab);
    layout->addRow(tabView_);

    // Filling the pop-up from code also changes its index. The flag keeps those changes from being
    // taken for a choice by the user.
    connect(popUpButton_, &QComboBox::currentIndexChanged, this, [this] {
        if (!initializing_) typeDidChange();
    });
    // The percentage is updated even while initializing, since this handler is the only place that
    // sets the label's text; just the write to the properties is held back.
    connect(qualitySlider_, &QSlider::valueChanged, this, [this, qualityValue] {
        qualityValue->setText(QString::number(qualitySlider_->value()) + QLatin1Char('%'));
        if (!initializing_) qualityDidChange();
    });
    // Connected after the items were added, so the index change caused by the first item does not
    // reach compressionDidChange. The depth pop-up needs no handler: depth() reads it each time it
    // is asked.
    connect(compressionPopUpButton_, &QComboBox::currentIndexChanged, this, [this] {
        if (!initializing_) compressionDidChange();
    });
}

OVExportOptionsView* OVExportOptionsView::exportOptionsViewWithMetadata(
    const std::optional<OVImageProperties>& metadata, const std::optional<std::string>& saveType, int64_t depth,
    QWidget* parent) {
    auto* view = new OVExportOptionsView(parent);
    view->initializeWithMetadata(metadata, saveType, depth);
    return view;
}

// Can be called again to start over with another picture. Controls are set with initializing_
// raised, and the matching change methods are then called by hand, because a control that already
// holds the value sends no signal.
void OVExportOptionsView::initializeWithMetadata(const std::optional<OVImageProperties>& metadata,
                                                 const std::optional<std::string>& type, int64_t depth) {
    metadata_ = metadata;
    // Dropping the old properties makes the next imageProperties() call rebuild them from the new
    // metadata.
    imageProperties_.reset();
    OVUserDefaults& defaults = OVUserDefaults::standardUserDefaults();
    const std::string candidate = type ? *type : defaults.stringForKey(PreviousExportImageTypeKey);
    const auto types = saveTypes();
    // A type that is not offered, such as a remembered one this build cannot write, falls back to
    // JPEG.
    type_ = std::find(types.begin(), types.end(), candidate) != types.end() ? candidate : std::string(kUTTypeJPEG);
    // A type passed in by the caller is therefore remembered too, not only one picked in the
    // pop-up.
    storeType();

    initializing_ = true;
    popUpButton_->clear();
    for (const QString& name : [&] {
             QStringList names;
             for (const std::string& t : readableSaveTypes()) names << QString::fromStdString(t);
             return names;
         }())
        popUpButton_->addItem(name);
    const auto it = std::find(types.begin(), types.end(), type_);
    // Types and rows have the same order, so the position in one is the index in the other. If
    // even JPEG is not offered, row 0 is selected and typeDidChange below takes its type.
    popUpButton_->setCurrentIndex(it == types.end() ? 0 : int(it - types.begin()));
    initializing_ = false;
    typeDidChange();

    bool present = false;
    const double quality = imageProperties().number(kCGImageDestinationLossyCompressionQuality, &present);
    initializing_ = true;
    // Rounding matters because a product such as 0.29 * 100 can fall just under 29, and plain
    // truncation would then give 28.
    qualitySlider_->setValue(int(std::lround((present ? quality : kOVDefaultExportQuality) * kQualitySteps)));
    initializing_ = false;
    if (!present) qualityDidChange();

    initializing_ = true;
    compressionPopUpButton_->setCurrentIndex(1);
    // Any source depth other than 8 selects the 16-bit item, so a 12-bit or a 32-bit source starts
    // with 16.
    depthPopUpButton_->setCurrentIndex(depth == 8 ? 0 : 1);
    initializing_ = false;
    // Puts the initial LZW code 5 into the TIFF dictionary, which would otherwise keep whatever
    // compression the source's metadata held.
    compressionDidChange();
}

std::vector<std::string> OVExportOptionsView::readableSaveTypes() const {
    std::vector<std::string> names;
    for (const std::string& type : saveTypes()) {
        std::string name = OVDisplayNameForType(type);
        // A type without a display name shows its identifier instead of being skipped, so this
        // list stays as long as saveTypes() and positions agree.
        names.push_back(name.empty() ? type : name);
    }
    return names;
}

int32_t OVExportOptionsView::depth() const { return OVExportDepthFor(type_, depthPopUpButton_->currentIndex()); }

double OVExportOptionsView::quality() const { return double(qualitySlider_->value()) / kQualitySteps; }

// The set is built on the first call and then edited in place, so later choices add up in it. The
// returned reference is to the view's own copy; metadata_ stays as it was given.
OVImageProperties& OVExportOptionsView::imageProperties() {
    if (!imageProperties_) {
        imageProperties_ = metadata_ ? *metadata_ : OVImageProperties();
        // compressionDidChange edits this dictionary in place and does nothing if there is none,
        // so an empty one is added where the source had none.
        if (!imageProperties_->dictionary(kCGImagePropertyTIFFDictionary))
            imageProperties_->set(kCGImagePropertyTIFFDictionary, OVImageProperties());
        // A fresh export starts at the default quality whatever the source file carried.
        imageProperties_->set(kCGImageDestinationLossyCompressionQuality, kOVDefaultExportQuality);
    }
    // Refreshed at every call, because depth depends on both the type and the depth pop-up, and
    // neither writes it here when it changes.
    imageProperties_->set(kCGImagePropertyDepth, int64_t(depth()));
    return *imageProperties_;
}

// Finds the type through the text shown in the pop-up: its position among the readable names is
// its position among the types. If the text is not found, as with an empty pop-up, type_ stays
// unchanged.
void OVExportOptionsView::typeDidChange() {
    const auto types = saveTypes();
    const auto names = readableSaveTypes();
    const std::string selected = popUpButton_->currentText().toStdString();
    const auto it = std::find(names.begin(), names.end(), selected);
    if (it != names.end()) type_ = types[size_t(it - names.begin())];
    tabView_->setCurrentIndex(OVExportOptionsTabFor(type_));
    storeType();
    // Must come after type_ is set, since the dialog's filter, suffix and file name are made from
    // it.
    restrictPanelToType();
}

void OVExportOptionsView::compressionDidChange() {
    OVImageProperties& properties = imageProperties();
    if (OVImageProperties* tiff = properties.mutableDictionary(kCGImagePropertyTIFFDictionary))
        tiff->set(kCGImagePropertyTIFFCompression, int64_t(compressionPopUpButton_->currentData().toInt()));
}

void OVExportOptionsView::qualityDidChange() {
    imageProperties().set(kCGImageDestinationLossyCompressionQuality, quality());
}

// Synchronized at once, without waiting for the dialog to be accepted, so a cancelled export also
// changes the remembered format.
void OVExportOptionsView::storeType() {
    OVUserDefaults& defaults = OVUserDefaults::standardUserDefaults();
    defaults.setString(type_, PreviousExportImageTypeKey);
    defaults.synchronize();
}

QString OVExportOptionsView::nameFilterForType(const std::string& type) {
    QStringList patterns;
    if (const OVTypeIdentifierInfo* info = OVTypeIdentifierInfoFor(type))
        for (const char* ext : info->extensions) patterns << QStringLiteral("*.") + QString::fromLatin1(ext);
    const std::string name = OVDisplayNameForType(type);
    return QString::fromStdString(name.empty() ? type : name) + QStringLiteral(" (") + patterns.join(' ') +
           QLatin1Char(')');
}

void OVExportOptionsView::addViewToSavePanel(QFileDialog* panel) {
    // A native dialog has no Qt layout or child widgets to work with. The option has to be set
    // before the layout and the children are looked up.
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    if (auto* layout = qobject_cast<QGridLayout*>(panel->layout())) {
        // Takes a new row below the existing ones, across all columns. Adding the view also makes
        // the dialog its window, which restrictPanelToType relies on to find it.
        layout->addWidget(this, layout->rowCount(), 0, 1, layout->columnCount());
    } else if (panel->layout()) {
        panel->layout()->addWidget(this);
    }
    // One type chooser: the Format pop-up; the dialog's own list of types would only disagree with it.
    for (const char* name : {"fileTypeCombo", "fileTypeLabel"})
        if (auto* w = panel->findChild<QWidget*>(QLatin1String(name))) w->hide();
    // textEdited is sent for typing only, not for setText, so names set by code do not come back
    // here as a choice of type.
    if (auto* edit = panel->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        connect(edit, &QLineEdit::textEdited, this, [this](const QString& text) { followTypeOfName(text); });
    restrictPanelToType();
}

bool OVExportOptionsView::followTypeOfName(const QString& fileName) {
    const auto named = OVExportTypeForFileName(fileName.toStdString());
    if (!named) return false;
    // Nothing to change, but still true: the suffix names an offered type, so pathAgreeingWithType
    // must not add another.
    if (*named == type_) return true;
    const auto types = saveTypes();
    const auto it = std::find(types.begin(), types.end(), *named);
    if (it == types.end()) return false;
    // The dialog rewrites a typed suffix to its filter's first one ("a.tif" to "a.tiff") when the filter changes:
    // the name stays as typed.
    auto* edit = window() ? window()->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")) : nullptr;
    const QString typed = edit ? edit->text() : QString();
    const int cursor = edit ? edit->cursorPosition() : 0;
    // Setting the index runs typeDidChange before it returns, so the flag is up for exactly that
    // call and keeps restrictPanelToType from renaming the file.
    followingName_ = true;
    popUpButton_->setCurrentIndex(int(it - types.begin()));  // typeDidChange stores and restricts
    followingName_ = false;
    if (edit && edit->text() != typed) {
        // setText moves the cursor to the end, so the cursor is put back where the user was
        // typing.
        edit->setText(typed);
        edit->setCursorPosition(cursor);
    }
    return true;
}

// Can change type_, so read type() after this call and not before. With JPEG chosen, "a.png"
// switches to PNG where that is offered and keeps its path, while "photo.v2" has no known suffix
// and gets JPEG's added after it.
std::string OVExportOptionsView::pathAgreeingWithType(const std::string& path) {
    if (followTypeOfName(QString::fromStdString(path))) return path;
    return path + "." + OVPreferredExtensionForType(type_);
}

void OVExportOptionsView::restrictPanelToType() {
    auto* panel = qobject_cast<QFileDialog*>(window());
    // During initialization the view is usually not in a dialog yet; addViewToSavePanel calls this
    // again once it is.
    if (!panel) return;
    panel->setNameFilter(nameFilterForType(type_));
    panel->setDefaultSuffix(QString::fromStdString(OVPreferredExtensionForType(type_)));
    // The typed name's extension follows the format, unless the format was just taken from the typed name.
    if (followingName_) return;
    const QStringList chosen = panel->selectedFiles();
    if (!chosen.isEmpty()) {
        QFileInfo info(chosen.first());
        // With no name typed the selection can be the folder itself, which must not be taken for a
        // file name. completeBaseName drops the last suffix only, so "a.b.png" keeps "a.b".
        if (!info.fileName().isEmpty() && !info.isDir())
            panel->selectFile(OVExportSuggestedFileName(info.absolutePath(), info.completeBaseName(),
                                                        panel->defaultSuffix(), sourcePath_));
    }
}

}  // namespace ov
