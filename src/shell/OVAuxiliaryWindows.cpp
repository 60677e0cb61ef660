// The extension's window class, the rating prompt, the acknowledgements and the application's name.
#include "shell/OVAuxiliaryWindows.h"

#include <QDesktopServices>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QUrl>
#include <QVBoxLayout>

#include "controls/OVViewLoading.h"
#include "foundation/OVPaths.h"
#include "foundation/OVUserDefaults.h"
#include "services/OVExtensionBuild.h"
#include "services/OVImages.h"
#include "services/OVInterfaceStyle.h"
#include "services/OVViewFactory.h"
#include "shell/OVAlerts.h"

namespace ov {

namespace {

// Supplies the shell's small windows and the application's name. The two registrations below let
// the view factory create the rating prompt and the acknowledgements by name, and runWindow asks
// for the prompt in that way. Each button of the prompt ends the modal run with a code, which
// runWindow turns into its answer. The acknowledgements read their text once, while the overlay is
// being built.
OVViewRegistration rateWindowView("OVRateWindow",
                                  [](QObject*, QWidget* parent) -> QWidget* { return new OVRateWindow(parent); });
OVViewRegistration acknowledgementWindowView("OVAcknowledgementWindow", [](QObject*, QWidget* parent) -> QWidget* {
    return new OVAcknowledgementWindow(parent);
});

}  // namespace

OVExtentionMainWindow::OVExtentionMainWindow(QWidget* parent) : OVAbstractDimmWindow(parent) {
    setObjectName("OVExtentionMainWindow");
}

void OVExtentionMainWindow::orderFront() {
    // Inside a host's window the editor's own window is never shown: its content lives in the host's view.
    if (!OVIsExtensionBuild()) {
        show();
        raise();
    }
    // Set in both builds: the extension's window gets its pattern although it is not shown.
    setPatternImage(OVImageNamed("top_bar"));
}

OVRateWindow::OVRateWindow(QWidget* parent) : OVTopBarLessWindow(parent) {
    setObjectName("OVRateWindow");
    setAttribute(Qt::WA_TranslucentBackground);  // the rounded face is drawn by paintEvent
    setModal(true);
    setFixedSize(420, 200);
    auto* title = new QLabel(OVLocalized("Enjoying Crestel DW?"), this);
    title->setFont(OVInterfaceFont(17, QFont::DemiBold));
    title->setAlignment(Qt::AlignHCenter);
    auto* text = new QLabel(OVLocalized("A short review helps other photographers find it. Thank you!"), this);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignHCenter);
    text->setStyleSheet("color: rgb(150, 150, 155);");
    auto* contact = new QPushButton(OVLocalized("Contact Us"), this);
    contact->setObjectName("OVRateContactButton");
    auto* later = new QPushButton(OVLocalized("Not Now"), this);
    later->setObjectName("OVRateCancelButton");
    auto* review = new QPushButton(OVLocalized("Write a Review"), this);
    review->setObjectName("OVRateReviewButton");
    review->setDefault(true);
    // Each button leads to a method that ends the modal run, so any of the three returns control
    // to runWindow.
    connect(contact, &QPushButton::clicked, this, &OVRateWindow::onContact);
    connect(later, &QPushButton::clicked, this, &OVRateWindow::cancel);
    connect(review, &QPushButton::clicked, this, &OVRateWindow::review);
    auto* buttons = new QHBoxLayout();
    buttons->addWidget(contact);
    buttons->addStretch(1);
    buttons->addWidget(later);
    buttons->addWidget(review);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 22, 24, 18);
    layout->addWidget(title);
    layout->addWidget(text);
    layout->addStretch(1);
    layout->addLayout(buttons);
}

// Loads the registered view, runs the first OVRateWindow found in it and frees what was loaded. A
// view that fails to load, or holds no such window, gives false, the same answer as a user who
// declines.
bool OVRateWindow::runWindow() {
    QList<QObject*> top;
    if (!customLoadNibNamed("OVRateWindow", nullptr, &top)) return false;
    OVRateWindow* window = nullptr;
    // The first match wins. Other objects stay in the list, so the deletion below covers them too.
    for (QObject* o : top)
        if (!window) window = qobject_cast<OVRateWindow*>(o);
    if (!window) {
        qDeleteAll(top);
        return false;
    }
    const int code = window->runModal();
    // The window is itself in this list, so its result has to be taken before the deletion.
    qDeleteAll(top);
    return code == 1;
}

void OVRateWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    // The half-pixel inset centres the 1-pixel border on whole pixels: at a width of 420 the path
    // runs from 0.5 to 419.5 and its stroke covers 0 to 420. Without it the outer half of the
    // border would be clipped.
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    p.fillPath(path, OVInterfaceColor(OVColorRole::HudBackground));
    p.setPen(QPen(OVInterfaceColor(OVColorRole::SheetBorder), 1));
    p.drawPath(path);
}

void OVRateWindow::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        dragging_ = true;
        // The grip point relative to the frame, in screen coordinates. A press at (500, 300) on a
        // frame at (400, 250) stores (100, 50); moving the pointer to (520, 310) then puts the
        // frame at (420, 260).
        dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
        event->accept();
        return;
    }
    OVTopBarLessWindow::mousePressEvent(event);
}

void OVRateWindow::mouseMoveEvent(QMouseEvent* event) {
    // The button state is checked as well as the flag, so a release that never arrived here does
    // not leave the window following the pointer.
    if (dragging_ && (event->buttons() & Qt::LeftButton)) {
        move(event->globalPosition().toPoint() - dragOffset_);
        event->accept();
        return;
    }
    OVTopBarLessWindow::mouseMoveEvent(event);
}

void OVRateWindow::mouseReleaseEvent(QMouseEvent* event) {
    // The release of any button ends the drag; the next left press starts a new one with a fresh
    // offset.
    dragging_ = false;
    OVTopBarLessWindow::mouseReleaseEvent(event);
}

void OVRateWindow::cancel() { stopModalWithCode(0); }

void OVRateWindow::onContact() {
    // The user defaults can replace the contact page; the address given here is the fallback.
    const std::string address =
        OVUserDefaults::standardUserDefaults().stringForKey("OVContactURL", "https://www.orvane.com/contact");
    QDesktopServices::openUrl(QUrl(QString::fromStdString(address)));
    // Ends with the same code as cancel, so runWindow does not report a review.
    stopModalWithCode(0);
}

void OVRateWindow::review() { stopModalWithCode(1); }

QString OVCommon::applicationName() { return QStringLiteral("Crestel DW"); }

QString OVCommon::stringWithCorrectAppNameFromString(const QString& string) {
    QString out = string;
    // Static, so the pattern is compiled once. The replacement contains the searched word itself,
    // but inserted text is not searched again: "About CRESTEL" becomes "About Crestel DW".
    static const QRegularExpression crestel(QStringLiteral("crestel"), QRegularExpression::CaseInsensitiveOption);
    return out.replace(crestel, applicationName());
}

// ---- Acknowledgements -----------------------------------------------------------------------------------------

QString OVAcknowledgementWindow::acknowledgementsText() {
    QFile file(QString::fromStdString((OVPaths::resourcesDirectory() / "Acknowledgements.txt").string()));
    // A missing or unreadable file still gives the overlay something to show.
    if (!file.open(QIODevice::ReadOnly)) return OVLocalized("The list of libraries is missing.", "");
    return QString::fromUtf8(file.readAll());
}

OVAcknowledgementWindow::OVAcknowledgementWindow(QWidget* parent) : OVOverlayWindow(parent) {
    setObjectName("OVAcknowledgementWindow");
    resize(560, 420);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 16, 20, 16);
    auto* title = new QLabel(OVLocalized("Acknowledgements", ""), this);
    title->setObjectName("acknowledgementsTitle");
    QFont bold = title->font();
    bold.setBold(true);
    // A fifth larger than the label's own font: 10 points become 12.
    bold.setPointSizeF(bold.pointSizeF() * 1.2);
    title->setFont(bold);
    layout->addWidget(title);
    auto* text = new QPlainTextEdit(acknowledgementsText(), this);
    text->setObjectName("acknowledgementsText");
    text->setReadOnly(true);
    text->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    // The stretch factor gives the text the height left over by the title and the button row.
    layout->addWidget(text, 1);
    auto* row = new QHBoxLayout;
    row->addStretch(1);
    auto* close = new QPushButton(OVLocalized("Close", ""), this);
    close->setObjectName("acknowledgementsClose");
    close->setDefault(true);
    // The class name is needed because the local variable "close", the button, hides the method of
    // that name.
    connect(close, &QPushButton::clicked, this, [this] { OVOverlayWindow::close(); });
    row->addWidget(close);
    layout->addLayout(row);
}

}  // namespace ov
