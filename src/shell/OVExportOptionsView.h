// OVExportOptionsView: the options beside the export dialog: the file format among those we can write, the
// JPEG quality, the TIFF compression and the bit depth, and the encoder properties they make. Also the writer
// of rendered pictures to files that export, the hand-over files and plug-in Apply share.
#pragma once
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "foundation/OVError.h"
#include "imageio/OVCGImage.h"
#include "imageio/OVImageProperties.h"

class QComboBox;
class QFileDialog;
class QSlider;
class QStackedWidget;

namespace ov {

// The user-defaults key of the last chosen format.
inline constexpr const char* PreviousExportImageTypeKey = "PreviousExportImageTypeKey";
// The encoder property of the lossy compression quality (0..1).
inline constexpr const char* kCGImageDestinationLossyCompressionQuality = "kCGImageDestinationLossyCompressionQuality";
inline constexpr double kOVDefaultExportQuality = 0.85;

// The TIFF compression choices: titles and TIFF compression codes; item 1 is the initial choice.
struct OVTiffCompressionItem {
    const char* title;
    int code;
};
const std::vector<OVTiffCompressionItem>& OVTiffCompressionItems();

// The formats offered, in the type table's order: those OpenImageIO can write here, minus the excluded ones.
std::vector<std::string> OVExportSaveTypes();
// The depth written: 16 for TIFF with the 16-bit item (1) chosen and for JPEG 2000; 8 otherwise.
int32_t OVExportDepthFor(const std::string& type, int depthItem);
// The tab of format options: 2 TIFF, 1 (quality) JPEG, JPEG 2000 and WebP, 0 the others.
int OVExportOptionsTabFor(const std::string& type);
// The offered type a file name's suffix names ("a.PNG": PNG), or none.
std::optional<std::string> OVExportTypeForFileName(const std::string& fileName);
// The name an export suggests in a folder: the base name with the type's suffix, or, where that would be the
// source file itself, the base name with "-edited" (an export never offers to write over its source).
QString OVExportSuggestedFileName(const QString& folder, const QString& baseName, const QString& suffix,
                                  const std::string& sourcePath);

// Writes the picture to the file as the type with the encoder properties (quality, TIFF compression, metadata):
// whole or not at all. False with an error a user can act on.
bool OVWriteExportImage(const OVCGImage& image, const std::string& path, const std::string& type,
                        const OVImageProperties& properties, OVError* error);

class OVExportOptionsView : public QWidget {
    Q_OBJECT
public:
    explicit OVExportOptionsView(QWidget* parent = nullptr);

    // A configured view for the source's metadata, a type (none: the remembered one) and the source's bits.
    static OVExportOptionsView* exportOptionsViewWithMetadata(const std::optional<OVImageProperties>& metadata,
                                                              const std::optional<std::string>& saveType, int64_t depth,
                                                              QWidget* parent = nullptr);
    void initializeWithMetadata(const std::optional<OVImageProperties>& metadata,
                                const std::optional<std::string>& type, int64_t depth);
    // Puts the view beside the dialog's own controls, in place of the dialog's own type list, and restricts the
    // dialog to the chosen type. A typed suffix that names an offered type chooses that type.
    void addViewToSavePanel(QFileDialog* panel);
    // The photograph exported: a change of type never makes the suggested name the source file's.
    void setSourcePath(const std::string& path) { sourcePath_ = path; }
    // The path written and the type chosen agree: a suffix naming an offered type selects that type; any other
    // name gets the chosen type's suffix added.
    std::string pathAgreeingWithType(const std::string& path);

    std::vector<std::string> saveTypes() const { return OVExportSaveTypes(); }
    std::vector<std::string> readableSaveTypes() const;

    const std::string& type() const { return type_; }
    int32_t depth() const;
    // The encoder properties: the metadata with the quality, the TIFF compression and the depth.
    OVImageProperties& imageProperties();

    QComboBox* popUpButton() const { return popUpButton_; }
    QStackedWidget* tabView() const { return tabView_; }
    QSlider* qualitySlider() const { return qualitySlider_; }
    QComboBox* compressionPopUpButton() const { return compressionPopUpButton_; }
    QComboBox* depthPopUpButton() const { return depthPopUpButton_; }
    double quality() const;

    void typeDidChange();
    void compressionDidChange();
    void qualityDidChange();

    // The name filter of the save dialog for a type ("TIFF image (*.tiff *.tif)").
    static QString nameFilterForType(const std::string& type);

private:
    void storeType();
    void restrictPanelToType();
    // Selects an offered type in the pop-up; false when the name's suffix names none.
    bool followTypeOfName(const QString& fileName);

    std::optional<OVImageProperties> metadata_;
    std::optional<OVImageProperties> imageProperties_;
    std::string type_;
    std::string sourcePath_;
    QComboBox* popUpButton_ = nullptr;
    QStackedWidget* tabView_ = nullptr;
    QSlider* qualitySlider_ = nullptr;
    QComboBox* compressionPopUpButton_ = nullptr;
    QComboBox* depthPopUpButton_ = nullptr;
    bool initializing_ = false;
    bool followingName_ = false;  // the type follows the typed name: the name is left as typed
};

}  // namespace ov
