// The rows of the layers panel: OVLayerTableCellView shows one layer (enable checkbox, name with in-place
// renaming, opacity slider, a thumbnail of its mask that follows the mask at most once a frame) inside an
// OVLayerTableRowView, which paints the row's background, selection and separator.
#pragma once
#include <QPointer>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>

#include "controls/OVEventMonitor.h"
#include "foundation/OVNotificationCenter.h"
#include "foundation/OVObservable.h"
#include "foundation/OVObservationSet.h"

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace ov {

class OVFrameCoalescer;
class OVLayer;
class OVLayerController;
class OVMask;
class OVSlider;

// The mask thumbnail: the picture centred in a thin dark frame.
class OVMaskThumbnailView : public QWidget {
    Q_OBJECT
public:
    explicit OVMaskThumbnailView(QWidget* parent = nullptr);
    void setImage(const QImage& image);
    const QImage& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage image_;
};

class OVLayerTableCellView : public QWidget {
    Q_OBJECT
public:
    explicit OVLayerTableCellView(QWidget* parent = nullptr);
    ~OVLayerTableCellView() override;

    std::shared_ptr<OVLayer> cellLayer() const { return layer_; }
    // Shows the layer (opacity, name, enabled) and follows its mask; nothing when it is already shown.
    void setCellLayer(const std::shared_ptr<OVLayer>& layer);
    // The bottom layer cannot be switched off.
    bool canDisableLayer() const { return canDisableLayer_; }
    void setCanDisableLayer(bool can);
    // The panel's controls switch (the gradient tool turns it off).
    bool cellEnabled() const { return enabled_; }
    void setCellEnabled(bool enabled);

    // The layer controller whose orientation turns the thumbnail (the open document's by default).
    void setLayerController(const std::shared_ptr<OVLayerController>& controller);
    // Renames go through the panel, which records them for undo; without a handler the layer is renamed here.
    using RenameHandler = std::function<void(const std::shared_ptr<OVLayer>& layer, const std::string& name)>;
    void setRenameHandler(RenameHandler handler) { renameHandler_ = std::move(handler); }

    OVSlider* slider() const { return slider_; }
    QAbstractButton* checkBox() const { return checkBox_; }
    QLabel* textField() const { return textField_; }
    QLineEdit* editTextField() const { return editTextField_; }
    OVMaskThumbnailView* imageView() const { return imageView_; }

    void checkboxPushed();
    void sliderChanged(OVSlider* slider);
    void validateSliderValue(const OVNotification& notification);
    // Asks for a new thumbnail: made on the image-processing queue at most once a frame, shown when it arrives.
    void maskUpdate();
    // The thumbnail as it is made (on the calling thread): tests and the benchmark.
    QImage makeThumbnail() const;
    int thumbnailUpdates() const { return thumbnailUpdates_; }

    // Renaming: a double click on the name opens the field with the whole name selected; Return or a click
    // outside the name applies a non-empty name once; an empty name keeps the field open (Return) or is dropped
    // (a click outside).
    void setEditingEnabled(bool enabled);
    bool isEditing() const;
    // Shows the name (after an undo of a rename).
    void refreshName();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void layoutParts();
    void observeMask(const std::shared_ptr<OVMask>& mask);
    void unsubscribeMask();
    void endTextEditing(bool fromReturn);
    void applyThumbnail(const QImage& image, uint64_t generation);

    std::shared_ptr<OVLayer> layer_;
    std::weak_ptr<OVLayerController> controller_;
    bool canDisableLayer_ = true;
    bool enabled_ = true;
    RenameHandler renameHandler_;

    OVSlider* slider_ = nullptr;
    QAbstractButton* checkBox_ = nullptr;
    QLabel* textField_ = nullptr;
    QLineEdit* editTextField_ = nullptr;
    OVMaskThumbnailView* imageView_ = nullptr;
    OVEventMonitor monitor_;

    OVFrameCoalescer* thumbnails_ = nullptr;
    uint64_t thumbnailGeneration_ = 0;
    int thumbnailUpdates_ = 0;
    bool ending_ = false;
    // Last: they end before the members their handlers use.
    OVObservationSet layerObservations_;  // the layer's "mask"
    OVObservationSet maskObservations_;  // the layer's mask's changes
    OVObservationSet observations_;
};

// The row around a layer cell: background grey 66, selection grey 96 framed in the warm accent, and a separator
// under every row but the last when it is not selected.
class OVLayerTableRowView : public QWidget {
    Q_OBJECT
public:
    explicit OVLayerTableRowView(QWidget* parent = nullptr);
    OVLayerTableCellView* cell() const { return cell_; }
    bool drawsSeparator() const { return drawsSeparator_; }
    void setDrawsSeparator(bool draws);
    bool isSelected() const { return selected_; }
    void setSelected(bool selected);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    OVLayerTableCellView* cell_ = nullptr;
    bool drawsSeparator_ = true;
    bool selected_ = false;
};

}  // namespace ov
