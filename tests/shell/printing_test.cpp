// Printing: the one margin from the printable area (the third term uses x), the picture's place on the page,
// and a real print to PDF without a panel.
#include <gtest/gtest.h>

#include <QPrinter>

#include "shell/OVPrinting.h"
#include "shell/documents/OVDocument.h"
#include "shell/shell_fixtures.h"

using namespace ov;
using namespace shelltest;
using namespace std::chrono_literals;

TEST(Printing, MarginIsTheLargestOfTheFourSides) {
    struct Case {
        QSizeF paper;
        QRectF printable;  // origin at the paper's lower-left corner
        double margin;
    };
    const Case cases[] = {
        {{612, 792}, {18, 18, 576, 756}, 18}, {{612, 792}, {0, 0, 612, 792}, 0},
        {{612, 792}, {10, 20, 572, 752}, 30},  // right side: 612 - 572 - 10 = 30 (with y the term would be 20)
        {{612, 792}, {30, 5, 570, 767}, 30},  {{595, 842}, {12, 12, 571, 790}, 40},  // top: 842 - 790 - 12
    };
    for (const Case& c : cases) EXPECT_DOUBLE_EQ(OVPrintMargin(c.paper, c.printable), c.margin);
}

TEST(Printing, PictureIsCentredAtItsOwnSizeOrScaledDownToFit) {
    EXPECT_EQ(OVPrintPictureRect(QRectF(0, 0, 500, 700), QSizeF(100, 50), 1), QRectF(200, 325, 100, 50));
    EXPECT_EQ(OVPrintPictureRect(QRectF(0, 0, 500, 700), QSizeF(100, 50), 2), QRectF(150, 300, 200, 100));
    EXPECT_EQ(OVPrintPictureRect(QRectF(10, 10, 500, 700), QSizeF(2000, 1000), 1), QRectF(10, 235, 500, 250));
}

TEST(Printing, DocumentPrintsItsExportImageToPDF) {
    TempFolder folder;
    ASSERT_TRUE(writePhoto(folder.file("photo.jpg"), 90, 60));
    OVDocument doc;
    OVError error;
    auto none = doc.printOperationWithSettings(&error);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(error.domain, kOVErrorDomainBexley);
    EXPECT_EQ(error.code, -1);
    EXPECT_EQ(error.localizedDescription, "Print error");

    ASSERT_TRUE(doc.setURL(folder.file("photo.jpg")));
    bool loaded = false;
    doc.load([&](OVImageRef image) { loaded = image != nullptr; });
    ASSERT_TRUE(ovtest::runUntil([&] { return loaded; }, 20s));
    ovtest::spin(100ms);  // the state change that follows a new picture
    bool rendered = false;
    doc.generateImageForExport([&](OVCGImageRef) { rendered = true; }, true);
    ASSERT_TRUE(ovtest::runUntil([&] { return rendered; }, 20s));
    auto operation = doc.printOperationWithSettings(&error);
    ASSERT_NE(operation, nullptr);
    EXPECT_EQ(operation->image().size(), QSize(90, 60));
    EXPECT_EQ(operation->jobStyleHint(), "photo");
    ASSERT_TRUE(operation->printToPDF(QString::fromStdString(folder.file("out.pdf")), &error));
    const auto pdf = readAll(folder.file("out.pdf"));
    ASSERT_GT(pdf.size(), 200u);
    EXPECT_EQ(std::string(pdf.begin(), pdf.begin() + 5), "%PDF-");
    doc.close();
}
