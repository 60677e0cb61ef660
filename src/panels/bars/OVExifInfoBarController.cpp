// The EXIF information bar.
#include "panels/bars/OVExifInfoBarController.h"

#include <QEvent>
#include <QLabel>
#include <QWidget>
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "controls/OVBackgroundView.h"
#include "controls/OVSliderControlView.h"
#include "engine/OVImage.h"
#include "foundation/OVLocalization.h"
#include "panels/OVPanelViews.h"
#include "services/OVExtensionBuild.h"
#include "services/OVInterfaceStyle.h"

namespace ov {

namespace {

// Turns an image's shooting data into label texts and lays them out on a bar with separators and a
// zoom control. The bar is built on first use through view(). presentImageData then fills the left
// fields one after another, the right fields from the right edge inwards, and makes new
// separators. A resize repositions only the zoom control and the right-hand group. Both paths end
// in fitToWidth, which decides from the final positions what stays visible.
constexpr int kBarWidth = 1202, kBarHeight = 36;

// A value read from a file that an integer conversion can take; anything else counts as missing.
bool usable(double v) { return std::isfinite(v) && v >= 0 && v < 2147483647.0; }

// snprintf cuts a longer text at 63 characters and still terminates it.
std::string format(const char* fmt, auto... args) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, fmt, args...);
    return buffer;
}

}  // namespace

std::string OVExifStrings::iso(double v) {
    if (!usable(v)) return "";
    // The fraction is dropped before the zero test, so 0.8 counts as missing.
    const int i = int(v);
    return i != 0 ? format("  ISO %d  ", i) : "";
}

std::string OVExifStrings::focalLength(double v) {
    if (!usable(v)) return "";
    const int m = int(v);
    return m != 0 ? format("  %dmm  ", m) : "";
}

std::string OVExifStrings::aperture(double f) {
    // Fast lenses below f/1 are shown too; a value that would read f/0.0 is not.
    if (!usable(f) || f < 0.05) return "";
    // Whole f-numbers lose the decimal: 8.0 reads f/8 and 2.8 reads f/2.8.
    return std::floor(f) == f ? format("  f/%.0f  ", f) : format("  f/%.1f  ", f);
}

std::string OVExifStrings::exposure(double t) {
    if (!usable(t) || t == 0) return "";
    if (t < 1) {
        // Times under a second read as a rounded reciprocal: 0.004 gives 1/250. A tiny time can
        // make the reciprocal too large for an int, so it is checked again before the conversion.
        const double n = std::round(1.0 / t);
        if (!usable(n) || n == 0) return "";
        return format("  1/%d sec  ", int(n));
    }
    if (std::floor(t) == t) return format("  %d  sec ", int(std::round(t)));
    return format("  %.1f  sec ", t);
}

std::string OVExifStrings::bitDepth(int64_t bits) { return format("  %d-bit ", int(bits)); }

std::string OVExifStrings::size(uint64_t w, uint64_t h) { return format("%d x %d  ", int(w), int(h)); }

OVExifInfoBarController::OVExifInfoBarController(QObject* parent) : QObject(parent) {}

OVExifInfoBarController::~OVExifInfoBarController() {
    // A bar with a parent is deleted by that parent. The QPointer is null if the bar is already
    // gone, so only a living bar without a parent is deleted here.
    if (view_ && !view_->parent()) delete view_.data();
}

QWidget* OVExifInfoBarController::view() {
    if (!view_) loadView();
    return view_;
}

void OVExifInfoBarController::loadView() {
    if (view_) return;
    auto* bar = new OVResizeReportingView();
    bar->resize(kBarWidth, kBarHeight);
    view_ = bar;
    // bitLabel_ comes last in this list; once it is set, the other labels exist too, which
    // layoutRight and fitToWidth rely on.
    for (QPointer<QLabel>* field : {&isoLabel_, &FLLabel_, &AVLabel_, &TVLabel_, &resolutionLabel_, &bitLabel_}) {
        auto* label = new QLabel(bar);
        label->setFont(OVInterfaceFont(12));
        QPalette pal = label->palette();
        pal.setColor(QPalette::WindowText, OVInterfaceColor(OVColorRole::BarText));
        label->setPalette(pal);
        label->setGeometry(0, 0, 1, kBarHeight);
        *field = label;
    }
    zoomView_ = OVCellView::cell<OVInfoBarZoomControlView>(bar);
    if (!zoomView_) zoomView_ = new OVInfoBarZoomControlView(bar);
    zoomView_->setTitle(QString::fromStdString(OVSLocalization::localizedStringForKey("Zoom:", "Zoom:")));
    zoomView_->setSpecialSymbol("%");
    zoomView_->setMinValue(25, 300, 100);
    zoomView_->setValue(100);
    zoomView_->sizeToFit();
    zoomView_->setTarget(this);
    // The action receives a plain QObject and the base cell type. The target is this controller,
    // so the checked cast succeeds; the sender must be the zoom control for the static cast to
    // hold.
    zoomView_->setLeftItemAction([](QObject* target, OVCellView* sender) {
        if (auto* self = qobject_cast<OVExifInfoBarController*>(target))
            self->zoomChanged(static_cast<OVInfoBarZoomControlView*>(sender)->value());
    });
    const auto centreZoom = [this, bar] {
        zoomView_->move(int(std::floor((bar->width() - zoomView_->width()) / 2.0)),
                        int(std::floor((bar->height() - zoomView_->height()) / 2.0)) + 1);
    };
    centreZoom();
    zoomView_->hide();
    // The zoom control is centred first, because layoutRight ends in fitToWidth, which reads its
    // position to decide which fields have room.
    bar->onResize = [this, centreZoom] {
        centreZoom();
        layoutRight();
    };
}

namespace {

// Sets a field's text, sizes it to fit and places it at x (or right-aligned `offset` from the bar's right edge),
// centred vertically.
void SetTextAndAdjust(QLabel* field, const std::string& text, double offset, bool rightAligned) {
    field->setText(QString::fromStdString(text));
    field->adjustSize();
    const QWidget* bar = field->parentWidget();
    // For a right-aligned field the offset is the space kept free to its right: a bar of 1202, a
    // field 60 wide and an offset of 50 give x 1092.
    const int x = rightAligned ? int(bar->width() - field->width() - offset) : int(offset);
    field->move(x, int(std::floor((bar->height() - field->height()) / 2.0)));
}

}  // namespace

void OVExifInfoBarController::putSeparator(double x, bool followsRightEdge) {
    auto* separator = new OVBackgroundView(view_);
    separator->setBackgroundColor(OVInterfaceColor(OVColorRole::BarSeparator));
    // In the 36-point bar the line is 22 points tall and starts at y 7.
    const int h = view_->height() - 14;
    // y-up placement 7 points above the bar's bottom: the same in Qt's downward y.
    separator->setGeometry(int(x), view_->height() - 7 - h, 1, h);
    // layoutRight and fitToWidth read this property to tell the separator of the right-hand group
    // from those between the shooting fields.
    separator->setProperty("followsRightEdge", followsRightEdge);
    // The extension makes the separator but leaves it out of the bar.
    if (OVIsExtensionBuild()) {
        separator->setParent(nullptr);
        separator->deleteLater();
        return;
    }
    separator->show();
    separators_.push_back(separator);
}

void OVExifInfoBarController::layoutRight() {
    if (!bitLabel_) return;
    // Setting the same text again only resizes and places the label. The bit depth must come
    // first, since its new x gives the offset of the size field: on a bar of 1000 with a bit depth
    // 50 wide, the size ends at 950.
    SetTextAndAdjust(bitLabel_, bitLabel_->text().toStdString(), 0, true);
    SetTextAndAdjust(resolutionLabel_, resolutionLabel_->text().toStdString(), view_->width() - bitLabel_->x(), true);
    for (const QPointer<QWidget>& s : separators_)
        if (s && s->property("followsRightEdge").toBool())
            s->move(resolutionLabel_->x() + resolutionLabel_->width(), s->y());
    fitToWidth();
}

// Fields are only hidden here and keep their text, so a later call on a wider bar can show them
// again without new image data.
void OVExifInfoBarController::fitToWidth() {
    if (!bitLabel_) return;
    constexpr int kGap = 4;
    // The bit depth always shows whole at the right end, even on a bar narrower than it.
    bitLabel_->move(std::max(0, view_->width() - bitLabel_->width()), bitLabel_->y());
    // isHidden asks about the control's own flag, so it counts as shown even while the bar itself
    // is not yet on screen. Without it, the two limits below become the bar's own edges and hold
    // nothing back.
    const bool zoomShown = zoomView_ && !zoomView_->isHidden();
    const int zoomLeft = zoomShown ? zoomView_->x() - kGap : view_->width();
    const int zoomRight = zoomShown ? zoomView_->x() + zoomView_->width() + kGap : 0;
    // The size gives way before it runs into the zoom control or past the bar's left end.
    const bool sizeShown =
        !resolutionLabel_->text().isEmpty() && resolutionLabel_->x() >= zoomRight && resolutionLabel_->x() >= 0;
    resolutionLabel_->setVisible(sizeShown);
    // The shooting data keeps the fields that end before the zoom control and the right-hand fields, from the
    // first one on; the later fields are the first to go.
    const int limit = std::min(zoomLeft, (sizeShown ? resolutionLabel_->x() : bitLabel_->x()) - kGap);
    // The right edge of the last shown field that has text. Separators sit exactly on such an
    // edge, so the strict comparison below hides the one after the last field: with edges at 60
    // and 130 and nothing shown beyond, only the line at 60 remains.
    int shootingEnd = 0;
    bool fits = true;
    for (QLabel* field : {isoLabel_.data(), FLLabel_.data(), AVLabel_.data(), TVLabel_.data()}) {
        // Once one field fails, the flag stays false, so a short later field cannot reappear after
        // a gap.
        fits = fits && field->x() + field->width() <= limit;
        field->setVisible(fits);
        if (fits && !field->text().isEmpty()) shootingEnd = field->x() + field->width();
    }
    // A separator stands between two shown fields.
    for (const QPointer<QWidget>& s : separators_)
        if (s) s->setVisible(s->property("followsRightEdge").toBool() ? sizeShown : s->x() < shootingEnd);
}

void OVExifInfoBarController::presentImageData(const std::shared_ptr<OVImage>& image, int32_t orientation) {
    if (OVIsExtensionBuild()) return;  // the extension's bar shows no EXIF values
    view();
    // The old separators stand at the previous image's text widths, so they are remade. Deleting
    // the null pointer of one that is already gone does nothing.
    for (const QPointer<QWidget>& s : separators_) delete s.data();
    separators_.clear();
    ExifData exif{};
    if (image) exif = image->exifData();
    // Each field starts at the right edge of the one before it, so these calls must keep their
    // left-to-right order. An empty field gets no separator.
    SetTextAndAdjust(isoLabel_, OVExifStrings::iso(exif.iso_speed), 0, false);
    if (!isoLabel_->text().isEmpty()) putSeparator(isoLabel_->x() + isoLabel_->width(), false);
    SetTextAndAdjust(FLLabel_, OVExifStrings::focalLength(exif.focal_len), isoLabel_->x() + isoLabel_->width(), false);
    if (!FLLabel_->text().isEmpty()) putSeparator(FLLabel_->x() + FLLabel_->width(), false);
    SetTextAndAdjust(AVLabel_, OVExifStrings::aperture(exif.FNumber), FLLabel_->x() + FLLabel_->width(), false);
    if (!AVLabel_->text().isEmpty()) putSeparator(AVLabel_->x() + AVLabel_->width(), false);
    SetTextAndAdjust(TVLabel_, OVExifStrings::exposure(exif.shutter), AVLabel_->x() + AVLabel_->width(), false);
    // The bit depth is placed before the size, whose offset is measured from it.
    SetTextAndAdjust(bitLabel_, image ? OVExifStrings::bitDepth(image->originalBitsPerComponent()) : "", 0, true);
    // With orientation 6, a stored 6000 x 4000 image reads 4000 x 6000.
    const bool quarterTurned = orientation >= 5 && orientation <= 8;
    std::string size;
    if (image)
        size = quarterTurned ? OVExifStrings::size(image->imageHeight(), image->imageWidth())
                             : OVExifStrings::size(image->imageWidth(), image->imageHeight());
    SetTextAndAdjust(resolutionLabel_, size, view_->width() - bitLabel_->x(), true);
    if (!resolutionLabel_->text().isEmpty()) putSeparator(resolutionLabel_->x() + resolutionLabel_->width(), true);
    fitToWidth();
}

void OVExifInfoBarController::setMinZoom(double minZoom, double maxZoom) {
    view();
    zoomView_->setMinValue(minZoom, maxZoom, 100);
}

void OVExifInfoBarController::setZoom(double zoom) {
    view();
    // The control holds whole percents: 66.6 is set as 67.
    zoomView_->setValue(std::round(zoom));
}

// Answers 0 until the bar has been built; unlike the setters, it does not build it.
double OVExifInfoBarController::zoom() const { return zoomView_ ? std::round(zoomView_->value()) : 0; }

void OVExifInfoBarController::setShowZoom(bool show) {
    view();
    zoomView_->setVisible(show);
    // The zoom control takes room from the fields beside it, so showing or hiding it changes which
    // of them fit.
    fitToWidth();
}

bool OVExifInfoBarController::showZoom() const { return zoomView_ && !zoomView_->isHidden(); }

void OVExifInfoBarController::zoomChanged(double value) {
    // Calling an empty std::function would throw, so a missing callback is skipped.
    if (zoomSwitchCallback_) zoomSwitchCallback_(int64_t(std::llround(value)));
}

}  // namespace ov
