// The layers panel's rows.
#include "panels/layers/OVLayerTableCellView.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QToolButton>

#include "controls/OVControlSupport.h"
#include "controls/OVFrameCoalescer.h"
#include "controls/OVSlider.h"
#include "engine/OVLayer.h"
#include "engine/OVLayerController.h"
#include "engine/OVMask.h"
#include "foundation/OVQueue.h"
#include "panels/OVOrientation.h"
#include "panels/OVPanelSupport.h"
#include "services/OVExtensionBuild.h"
#include "services/OVImages.h"
#include "services/OVInterfaceStyle.h"

namespace ov {

namespace {

constexpr int kCheckSize = 18;
constexpr QSize kThumbnailSize(44, 32);

// The mask's picture for a thumbnail of `size` points at `ratio`, shown as the orientation shows the photograph.
QImage thumbnailOf(const std::shared_ptr<OVMask>& mask, QSizeF size, qreal ratio, int64_t orientation) {
    // Without a mask the result is a null image, which OVMaskThumbnailView paints as its bare
    // background and frame.
    if (!mask) return {};
    const OVOrientationTransform t = OVOrientationTransformForEXIF(orientation);
    // The snapshot is taken before the picture is turned, so a quarter turn needs the fitting box
    // with its sides swapped. For a 44 x 32 point thumbnail at ratio 2 the box is 88 x 64 pixels
    // upright, but 64 x 88 at 90 or 270 degrees; once turned, the picture fits 88 x 64 again.
    const bool quarter = t.clockwiseDegrees == 90 || t.clockwiseDegrees == 270;
    const OVSize fit{(quarter ? size.height() : size.width()) * ratio,
                     (quarter ? size.width() : size.height()) * ratio};
    const OVMaskSnapshot snap = mask->snapshotScaledToSize(fit, 0);
    if (snap.width <= 0 || snap.height <= 0) return {};
    const OVGreyPicture shown = OVOrientGreyPicture({snap.width, snap.height, snap.pixels}, orientation);
    QImage image(int(shown.width), int(shown.height), QImage::Format_Grayscale8);
    // Copied row by row because QImage pads each scan line to a multiple of four bytes while the
    // source rows are packed: a picture 43 pixels wide takes 43 bytes a row in the source and 44
    // in the image. One block copy would skew it.
    for (int64_t y = 0; y < shown.height; ++y)
        std::memcpy(image.scanLine(int(y)), shown.pixels.data() + y * shown.width, size_t(shown.width));
    // With the ratio set, deviceIndependentSize() gives points, which paintEvent centres by: 88
    // pixels at ratio 2 are 44 points.
    image.setDevicePixelRatio(ratio);
    return image;
}

}  // namespace

// ---------------------------------------------------------------------------------------------------------------

OVMaskThumbnailView::OVMaskThumbnailView(QWidget* parent) : QWidget(parent) {
    // Presses on the thumbnail go through to the widgets beneath it, so it never takes a click
    // meant for the row.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void OVMaskThumbnailView::setImage(const QImage& image) {
    image_ = image;
    update();
}

void OVMaskThumbnailView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), OVInterfaceColor(OVColorRole::ThumbnailBackground));
    if (!image_.isNull()) {
        const QSizeF s = image_.deviceIndependentSize();
        const QPointF at((width() - s.width()) / 2, (height() - s.height()) / 2);
        p.drawImage(QRectF(at, s), image_);
    }
    p.setPen(OVInterfaceColor(OVColorRole::HairlineDark));
    p.setBrush(Qt::NoBrush);
    // The half-point inset puts the one-point pen on pixel centres. Without it the right and
    // bottom lines would fall outside the widget and be clipped.
    p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// ---------------------------------------------------------------------------------------------------------------

OVLayerTableCellView::OVLayerTableCellView(QWidget* parent) : QWidget(parent) {
    auto* check = new QToolButton(this);
    check->setAutoRaise(true);
    checkBox_ = check;
    checkBox_->setCheckable(true);
    checkBox_->setObjectName("ovLayerCheckBox");
    QIcon checkIcon;
    checkIcon.addPixmap(OVImageNamed("panel_check"), QIcon::Normal, QIcon::Off);
    checkIcon.addPixmap(OVImageNamed("panel_check_on"), QIcon::Normal, QIcon::On);
    checkBox_->setIcon(checkIcon);
    checkBox_->setIconSize(QSize(16, 16));
    checkBox_->setFocusPolicy(Qt::NoFocus);
    // clicked comes only from the user, not from setChecked(), so setCellLayer can show a layer's
    // state without writing it back to the layer.
    connect(checkBox_, &QAbstractButton::clicked, this, [this] { checkboxPushed(); });

    imageView_ = new OVMaskThumbnailView(this);

    textField_ = new QLabel(this);
    textField_->setObjectName("ovLayerName");
    textField_->setFont(OVInterfaceFont(12));
    QPalette pal = textField_->palette();
    pal.setColor(QPalette::WindowText, OVInterfaceColor(OVColorRole::LayerNameText));
    textField_->setPalette(pal);
    textField_->installEventFilter(this);

    slider_ = new OVSlider(this);
    slider_->setTarget(this, &OVLayerTableCellView::sliderChanged);
    slider_->setMinValue(0);
    slider_->setMaxValue(100);
    slider_->setDefaultValue(100);
    slider_->setValue(100);
    slider_->setShowsPlusSign(false);
    slider_->setShowGrade(false);
    slider_->setLabel(OVLocalized("Opacity"));
    slider_->maximizeSliderRange();

    // The rename field lies over the name, a little higher, and shows only while renaming.
    editTextField_ = new QLineEdit(this);
    editTextField_->setObjectName("ovLayerRenameField");
    editTextField_->setFont(OVInterfaceFont(12));
    editTextField_->setStyleSheet("QLineEdit { background: white; color: black; border: 1px solid #202022; }");
    editTextField_->hide();
    connect(editTextField_, &QLineEdit::returnPressed, this, [this] { endTextEditing(true); });

    // Both observations are registered without a particular sender. An orientation change simply
    // asks for a new thumbnail, whereas validateSliderValue has to compare the sender with its own
    // layer.
    observations_.observe(OVLayerControllerDidChangeOrientationNotification, nullptr, this,
                          &OVLayerTableCellView::maskUpdate);
    observations_.observe(OVLayerDidChangeOpacityNotification, nullptr, this,
                          &OVLayerTableCellView::validateSliderValue);

    thumbnails_ = new OVFrameCoalescer(
        [this] {
            // One picture on the image-processing queue at a time; the newest request wins.
            const uint64_t generation = ++thumbnailGeneration_;
            // Everything the worker needs is read here and captured by value, so the background
            // task never touches the widget. The shared pointer keeps the mask alive until the
            // picture is made, even if the layer gets another mask meanwhile.
            auto mask = layer_ ? layer_->mask() : nullptr;
            // The empty picture is applied at once. As the generation has just been raised, a
            // picture still being made for an earlier mask is dropped when it arrives.
            if (!mask) return applyThumbnail({}, generation);
            const QSizeF size = imageView_->size();
            const qreal ratio = devicePixelRatioF();
            auto controller = controller_.lock();
            if (!controller) controller = OVPanelLayerController();
            const int64_t orientation = controller ? controller->orientation() : 1;
            QPointer<OVLayerTableCellView> self(this);
            imageProcessingQueue().async([self, mask, size, ratio, orientation, generation] {
                QImage image = thumbnailOf(mask, size, ratio, orientation);
                OVMainQueue::async([self, image, generation] {
                    // The cell may have been destroyed while the picture was made; the pointer is
                    // tested only here, back on the main queue.
                    if (self) self->applyThumbnail(image, generation);
                });
            });
        },
        16, this);

    resize(260, 52);
    // Called directly because Qt holds back the resize event of a widget that is not shown yet,
    // and the parts need their places before then.
    layoutParts();
}

// Ends the mouse monitor if the cell goes away in the middle of a rename.
OVLayerTableCellView::~OVLayerTableCellView() { monitor_.remove(); }

// At the initial 260 x 52 the checkbox is at x 6, the thumbnail at x 30 and the name at x 82 with
// a width of 260 - 82 - 8 = 170. The width never drops below 20, so in a very narrow cell the text
// runs past the edge instead of getting a negative size.
void OVLayerTableCellView::layoutParts() {
    const int w = width(), h = height();
    checkBox_->setGeometry(6, (h - kCheckSize) / 2, kCheckSize, kCheckSize);
    const int thumbX = 6 + kCheckSize + 6;
    imageView_->setGeometry(thumbX, (h - kThumbnailSize.height()) / 2, kThumbnailSize.width(), kThumbnailSize.height());
    const int textX = thumbX + kThumbnailSize.width() + 8;
    const int textW = std::max(20, w - textX - 8);
    textField_->setGeometry(textX, 5, textW, 18);
    editTextField_->setGeometry(textX - 2, 1, textW + 2, 22);
    slider_->setGeometry(textX - 4, h - 6 - int(OVSliderLayout::kHeight), textW + 6, int(OVSliderLayout::kHeight));
}

void OVLayerTableCellView::resizeEvent(QResizeEvent*) {
    const QSize before = imageView_->size();
    layoutParts();
    // layoutParts gives the thumbnail the same size at every cell width, so an ordinary resize
    // only moves it and starts no new picture.
    if (imageView_->size() != before) maskUpdate();
}

bool OVLayerTableCellView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == textField_ && event->type() == QEvent::MouseButtonDblClick &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton && enabled_) {
        setEditingEnabled(true);
        // The double click is consumed here and does not reach the label.
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

void OVLayerTableCellView::setLayerController(const std::shared_ptr<OVLayerController>& controller) {
    // Held weakly, so the cell does not prolong the controller's life. Once it is gone, or if none
    // was set, thumbnails take the orientation from OVPanelLayerController().
    controller_ = controller;
}

void OVLayerTableCellView::setCellLayer(const std::shared_ptr<OVLayer>& layer) {
    if (layer == layer_) return;
    unsubscribeMask();
    // Must come before layer_ changes: ending the edit applies a changed, non-empty name to
    // layer_, which still has to be the layer the user was renaming.
    if (isEditing()) setEditingEnabled(false);
    layer_ = layer;
    if (!layer_) {
        imageView_->setImage({});
        return;
    }
    slider_->setValue(double(layer_->opacity()));
    textField_->setText(OVQString(layer_->name()));
    checkBox_->setChecked(layer_->enabled());
    // A new mask (pasted, or the undo of a paste): follow it.
    layerObservations_.observeOnMain(layer_, "mask", [this](const OVObservedChange&) {
        if (!layer_) return;
        // Follow the new mask before asking for its picture; observeMask also drops the
        // observation of the old one.
        observeMask(layer_->mask());
        maskUpdate();
    });
    observeMask(layer_->mask());
    maskUpdate();
}

void OVLayerTableCellView::observeMask(const std::shared_ptr<OVMask>& mask) {
    // Cleared first so that at most one mask is followed; a null mask leaves none.
    maskObservations_.clear();
    if (mask)
        maskObservations_.observe(OVMaskDidChangeNotification, mask.get(), this, &OVLayerTableCellView::maskUpdate);
}

void OVLayerTableCellView::unsubscribeMask() {
    layerObservations_.clear();
    maskObservations_.clear();
}

void OVLayerTableCellView::setCanDisableLayer(bool can) {
    canDisableLayer_ = can;
    // The checkbox needs both conditions, so a layer that cannot be switched off keeps a disabled
    // checkbox even in an enabled cell.
    checkBox_->setEnabled(canDisableLayer_ && enabled_);
}

void OVLayerTableCellView::setCellEnabled(bool enabled) {
    if (enabled == enabled_) return;
    enabled_ = enabled;
    slider_->setEnabled(enabled);
    textField_->setEnabled(enabled);
    editTextField_->setEnabled(enabled);
    // Passing the stored value back recomputes the checkbox from both flags without changing
    // canDisableLayer_.
    setCanDisableLayer(canDisableLayer_);
}

void OVLayerTableCellView::checkboxPushed() {
    if (layer_) layer_->setEnabled(checkBox_->isChecked());
}

void OVLayerTableCellView::sliderChanged(OVSlider* slider) {
    if (!layer_) return;
    // The second argument is true only for the first change of a slider movement and false for the
    // ones that follow.
    layer_->setOpacity(float(slider->value()), slider->state() == OVSliderStateFirstChange);
}

void OVLayerTableCellView::validateSliderValue(const OVNotification& notification) {
    if (!layer_ || notification.object.get() != layer_.get()) return;
    // While the slider is in use its own value stands; opacity changes are taken over only when it
    // is idle.
    if (slider_->state() == OVSliderStateIdle) slider_->setValue(double(layer_->opacity()));
}

void OVLayerTableCellView::maskUpdate() { thumbnails_->request(); }

QImage OVLayerTableCellView::makeThumbnail() const {
    auto controller = controller_.lock();
    if (!controller) controller = OVPanelLayerController();
    return thumbnailOf(layer_ ? layer_->mask() : nullptr, imageView_->size(), devicePixelRatioF(),
                       controller ? controller->orientation() : 1);
}

void OVLayerTableCellView::applyThumbnail(const QImage& image, uint64_t generation) {
    // If request 6 starts while picture 5 is still being made, 5 arrives with an old number and is
    // ignored.
    if (generation != thumbnailGeneration_) return;  // a newer picture is on its way
    ++thumbnailUpdates_;
    imageView_->setImage(image);
}

// The hidden label is itself the editing flag. isHidden() is used since isVisible() would also be
// false whenever the cell or a parent is not on screen.
bool OVLayerTableCellView::isEditing() const { return textField_->isHidden(); }

void OVLayerTableCellView::setEditingEnabled(bool enabled) {
    if (enabled) {
        // A second start during a rename would overwrite what has been typed with the old name.
        if (isEditing() || !layer_) return;
        textField_->hide();
        editTextField_->setText(textField_->text());
        editTextField_->show();
        editTextField_->setFocus(Qt::MouseFocusReason);
        editTextField_->selectAll();
        QPointer<OVLayerTableCellView> self(this);
        monitor_.install(OVEventMonitor::LeftMouseDown, [self](const OVEventMonitor::Event& e) {
            if (!self) return false;
            const QPoint at = self->mapFromGlobal(e.globalPosition.toPoint());
            // The press is converted to cell coordinates. At the initial size the field spans x 80
            // to 252 and y 1 to 23, so a press at (100, 12) keeps the edit open and one on the
            // checkbox at (15, 26) ends it.
            if (!self->editTextField_->geometry().contains(at) && !self->textField_->geometry().contains(at))
                self->endTextEditing(false);
            return false;
        });
        return;
    }
    endTextEditing(false);
}

void OVLayerTableCellView::endTextEditing(bool fromReturn) {
    // ending_ blocks re-entry: the label stays hidden until the end, so isEditing() is still true
    // while the rename runs, and a handler that led back here would otherwise apply the name
    // twice.
    if (!isEditing() || ending_) return;
    const QString text = editTextField_->text();
    if (text.isEmpty() && fromReturn) return;  // an empty name is never applied: keep editing
    ending_ = true;
    // Unchanged text causes no rename, so the handler is not called for it.
    if (!text.isEmpty() && text != textField_->text() && layer_) {
        if (renameHandler_) renameHandler_(layer_, OVStdString(text));
        else layer_->setName(OVStdString(text));
    }
    // The label is read back from the layer instead of taking the typed text, so it shows the name
    // the layer really has; after an empty field that is the old one.
    refreshName();
    monitor_.remove();
    editTextField_->hide();
    editTextField_->clearFocus();
    textField_->show();
    ending_ = false;
}

void OVLayerTableCellView::refreshName() {
    if (layer_) textField_->setText(OVQString(layer_->name()));
}

// ---------------------------------------------------------------------------------------------------------------

OVLayerTableRowView::OVLayerTableRowView(QWidget* parent) : QWidget(parent) {
    cell_ = new OVLayerTableCellView(this);
    // Qt no longer clears the background, so paintEvent has to cover the whole rectangle, which
    // its first fill does.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void OVLayerTableRowView::setDrawsSeparator(bool draws) {
    if (draws == drawsSeparator_) return;
    drawsSeparator_ = draws;
    update();
}

void OVLayerTableRowView::setSelected(bool selected) {
    if (selected == selected_) return;
    selected_ = selected;
    update();
}

// The cell fills the row, and its own resizeEvent then lays out the parts.
void OVLayerTableRowView::resizeEvent(QResizeEvent*) { cell_->setGeometry(rect()); }

void OVLayerTableRowView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), OVInterfaceColor(OVColorRole::LayerRow));
    if (selected_) {
        p.fillRect(rect(), OVInterfaceColor(OVColorRole::LayerRowSelected));
        p.setPen(QPen(OVInterfaceColor(OVColorRole::SelectionFrame), 1));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
    } else if (drawsSeparator_) {
        if (OVIsExtensionBuild()) {
            // A 2-point black stroke round a rectangle that starts at the bottom edge: its upper half shows.
            p.setPen(QPen(Qt::black, 2));
            p.setBrush(Qt::NoBrush);
            // In a row 52 high the top stroke covers y 51 to 53, and the widget's edge clips it at
            // 52.
            p.drawRect(QRectF(0, height(), width(), 2));
        } else {
            p.fillRect(QRect(0, height() - 1, width(), 1), OVInterfaceColor(OVColorRole::LayerRowSeparator));
        }
    }
}

}  // namespace ov
