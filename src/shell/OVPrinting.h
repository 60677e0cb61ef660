// Printing the export image: one margin on all four sides taken from the printer's printable area, the picture
// at its own size in points (72 per inch), scaled down only when it does not fit, and centred on the page.
#pragma once
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <memory>

#include "foundation/OVError.h"

class QPrinter;
class QWidget;

namespace ov {

// The margin for all four sides: the largest of x, y, pw - w - x and ph - h - y, with (pw, ph) the paper size
// and (x, y, w, h) the printable area, origin at the paper's lower-left corner (all in points).
double OVPrintMargin(QSizeF paper, QRectF printable);

// Where the picture goes on a page whose area within the margins is `page` (any unit), for a picture of
// `picture` points, with `unitsPerPoint` page units to a point: its own size, scaled down to fit, centred.
QRectF OVPrintPictureRect(QRectF page, QSizeF picture, double unitsPerPoint);

class OVPrintOperation {
public:
    explicit OVPrintOperation(QImage image);
    ~OVPrintOperation();

    QPrinter& printer() { return *printer_; }
    const QImage& image() const { return image_; }
    double margin() const { return margin_; }
    // The print panel's style hint and its orientation control, as the photo path asks for them.
    QString jobStyleHint() const { return QStringLiteral("photo"); }
    bool showsOrientation() const { return true; }

    // Shows the print panel over the window (window-modal) and prints when the user confirms; the printer's
    // margins are computed anew for the printer and paper chosen. The panel keeps the operation alive.
    static void runWithPanel(std::unique_ptr<OVPrintOperation> operation, QWidget* parent);
    // Prints straight to a PDF file (no panel).
    bool printToPDF(const QString& path, OVError* error);
    // Prints on the configured printer; false when painting could not start.
    bool print();

private:
    void applyMargins();

    QImage image_;
    std::unique_ptr<QPrinter> printer_;
    double margin_ = 0;
};

}  // namespace ov
