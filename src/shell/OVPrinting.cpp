// The print operation of the export image.
#include "shell/OVPrinting.h"

#include <QPainter>
#include <QPrintDialog>
#include <QPrinter>
#include <algorithm>

#include "foundation/OVLog.h"
#include "shell/OVAlerts.h"

namespace ov {

// Prints one image centred on a page with the same margin on its four sides. The margin step reads
// the printer's current layout, turns the largest unprintable edge into one margin in points and
// sets it on the printer. The print step then places the picture within those margins and draws
// it. The margins are set at construction and again just before a PDF or panel print, because the
// format, printer or paper may have changed by then.
double OVPrintMargin(QSizeF paper, QRectF printable) {
    const double pw = paper.width(), ph = paper.height();
    const double x = printable.x(), y = printable.y(), w = printable.width(), h = printable.height();
    return std::max({x, y, pw - w - x, ph - h - y, 0.0});
}

QRectF OVPrintPictureRect(QRectF page, QSizeF picture, double unitsPerPoint) {
    QSizeF size(picture.width() * unitsPerPoint, picture.height() * unitsPerPoint);
    // A 400 x 200 picture at 4 units to a point is 1600 x 800; on a 1000 x 1000 page it shrinks to
    // 1000 x 500 and starts at y 250. A picture that fits is not enlarged.
    if (size.width() > page.width() || size.height() > page.height()) size.scale(page.size(), Qt::KeepAspectRatio);
    return QRectF(page.x() + (page.width() - size.width()) / 2, page.y() + (page.height() - size.height()) / 2,
                  size.width(), size.height());
}

OVPrintOperation::OVPrintOperation(QImage image)
    : image_(std::move(image)), printer_(std::make_unique<QPrinter>(QPrinter::HighResolution)) {
    printer_->setDocName(QStringLiteral("Crestel DW"));
    applyMargins();
}

OVPrintOperation::~OVPrintOperation() = default;

void OVPrintOperation::applyMargins() {
    const QPageLayout layout = printer_->pageLayout();
    const QRectF full = layout.fullRect(QPageLayout::Point);
    const QMarginsF minimum = layout.minimumMargins();
    const double toPoints = QPageLayout::Point == layout.units() ? 1.0 : [&] {
        // Minimum margins come in the layout's units; convert through a rectangle of known size.
        const QRectF inUnits = layout.fullRect();
        // A4 in millimetres gives about 595 / 210 = 2.83 points to a unit; a page without width
        // keeps the factor 1 instead of dividing by zero.
        return inUnits.width() > 0 ? full.width() / inUnits.width() : 1.0;
    }();
    // The origin is the paper's lower-left corner, so y takes the bottom margin.
    const QRectF printable(minimum.left() * toPoints, minimum.bottom() * toPoints,
                           full.width() - (minimum.left() + minimum.right()) * toPoints,
                           full.height() - (minimum.top() + minimum.bottom()) * toPoints);
    margin_ = OVPrintMargin(full.size(), printable);
    printer_->setPageMargins(QMarginsF(margin_, margin_, margin_, margin_), QPageLayout::Point);
}

bool OVPrintOperation::print() {
    QPainter painter;
    if (!painter.begin(printer_.get())) return false;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF page = printer_->pageRect(QPrinter::DevicePixel);
    // One image pixel counts as one point, so at 1200 dots per inch it covers about 16.7 device
    // pixels each way.
    const double unitsPerPoint = printer_->resolution() / 72.0;
    // The painter's origin is the corner of the area within the margins.
    const QRectF target = OVPrintPictureRect(QRectF(QPointF(0, 0), page.size()), image_.size(), unitsPerPoint);
    painter.drawImage(target, image_);
    return painter.end();
}

bool OVPrintOperation::printToPDF(const QString& path, OVError* error) {
    printer_->setOutputFormat(QPrinter::PdfFormat);
    printer_->setOutputFileName(path);
    applyMargins();
    if (print()) return true;
    if (error) *error = OVError(kOVErrorDomainBexley, -1, OVLocalized("Print error").toStdString());
    return false;
}

void OVPrintOperation::runWithPanel(std::unique_ptr<OVPrintOperation> operation, QWidget* parent) {
    if (!operation) return;
    auto* dialog = new QPrintDialog(operation->printer_.get(), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QAbstractPrintDialog::PrintToFile, true);
    dialog->setOption(QAbstractPrintDialog::PrintShowPageSize, true);
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    // The operation lives as long as the panel; printing happens when the user confirms.
    std::shared_ptr<OVPrintOperation> keep(std::move(operation));
    // The handler shares ownership of the operation, so the printer the dialog points to lives
    // until the closed dialog is deleted and its connection goes with it.
    QObject::connect(dialog, &QDialog::finished, dialog, [keep, parent](int result) {
        if (result != QDialog::Accepted) return;
        keep->applyMargins();
        if (!keep->print()) OVShowAlert(parent, OVLocalized("Print error"), QString(), {OVLocalized("OK")});
    });
    dialog->open();
}

}  // namespace ov
