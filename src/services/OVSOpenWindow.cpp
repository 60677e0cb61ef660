// The open screen and the about box.
#include "services/OVSOpenWindow.h"

#include <QApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include "foundation/OVLocalization.h"
#include "services/OVInterfaceStyle.h"
#include "services/OVServiceUtils.h"
#include "services/OVTrace.h"

namespace ov {

namespace {

// Runs a modal screen on which a photograph is picked by button, menu or drop, and shows a
// separate about box. Choosing a file stores its path and asking for the open panel sets a flag;
// both then accept the dialog, which ends exec and lets runWithReturnURL turn the stored state
// into its answer. This pointer names the one running screen, so that it can be queried or closed
// from elsewhere. The recent-documents provider and menu-bar filler are read while the window is
// constructed, so they have to be set before it is run.
QPointer<OVSOpenWindow> gShown;

// The function stays empty until a provider is set. Calling an empty std::function throws, so the
// constructor tests it first.
std::function<std::vector<std::string>()>& recentDocumentsProvider() {
    static std::function<std::vector<std::string>()> provider;
    return provider;
}

std::function<void(QMenuBar*)>& menuBarFiller() {
    static std::function<void(QMenuBar*)> filler;
    return filler;
}

QString tr(const char* text) { return QString::fromStdString(OVSLocalization::localizedStringForKey(text, "")); }

QString productName() {
    const std::string suffix = OVServiceUtils::proVersionSuffix();
    return suffix.empty() ? QStringLiteral("Crestel") : QStringLiteral("Crestel ") + QString::fromStdString(suffix);
}

// Leaves room for the titles above and the buttons below: bounds of 520 by 380 at the origin give
// an area at (28, 96), 464 wide and 206 high.
QRectF dropArea(const QRect& bounds) { return QRectF(bounds).adjusted(28, 96, -28, -78); }

}  // namespace

OVSOpenWindow::OVSOpenWindow(QWidget* parent) : QDialog(parent) {
    setWindowTitle(productName());
    setObjectName("OVSOpenWindow");
    setAcceptDrops(true);
    setFixedSize(520, 380);

    auto* title = new QLabel(productName(), this);
    title->setFont(OVInterfaceFont(24, QFont::DemiBold));
    title->setAlignment(Qt::AlignHCenter);
    auto* subtitle = new QLabel(tr("Open a photograph to start editing."), this);
    subtitle->setFont(OVInterfaceFont(13));
    subtitle->setAlignment(Qt::AlignHCenter);
    subtitle->setStyleSheet("color: rgb(150, 150, 155);");

    auto* open = new QPushButton(tr("Open Image…"), this);
    open->setObjectName("OVSOpenWindowOpenButton");
    open->setDefault(true);
    open->setMinimumWidth(150);
    connect(open, &QPushButton::clicked, this, &OVSOpenWindow::chooseOpenPanel);
    auto* cancel = new QPushButton(tr("Close"), this);
    cancel->setObjectName("OVSOpenWindowCloseButton");
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto* buttons = new QHBoxLayout();
    // The recent documents, as File > Open Recent lists them.
    const std::vector<std::string> recent =
        recentDocumentsProvider() ? recentDocumentsProvider()() : std::vector<std::string>();
    // Fills both the button's menu and the File submenu. It may hold recent by reference because
    // it runs only inside the constructor, while each item's handler copies its path, being called
    // long after that.
    auto fillRecent = [this, &recent](QMenu* menu) {
        for (const std::string& path : recent) {
            QAction* item = menu->addAction(QFileInfo(QString::fromStdString(path)).fileName());
            item->setToolTip(QString::fromStdString(path));
            connect(item, &QAction::triggered, this, [this, path] { chooseFile(path); });
        }
    };
    if (!recent.empty()) {
        auto* recentButton = new QPushButton(tr("Open Recent"), this);
        recentButton->setObjectName("OVSOpenWindowRecentButton");
        // The button is made the parent because setMenu does not take ownership of the menu.
        auto* menu = new QMenu(recentButton);
        fillRecent(menu);
        recentButton->setMenu(menu);
        buttons->addWidget(recentButton);
    }

    // The menu bar: what the buttons do, with the usual keys, and the application's menus after it.
    menuBar_ = new QMenuBar(this);
    // Keeps the bar inside the window on every platform; the window's height and the painting both
    // count on its height.
    menuBar_->setNativeMenuBar(false);
    QMenu* file = menuBar_->addMenu(tr("File"));
    file->setObjectName("OVSOpenWindowFileMenu");
    QAction* openItem = file->addAction(tr("Open…"), this, &OVSOpenWindow::chooseOpenPanel);
    openItem->setShortcut(QKeySequence::Open);
    QMenu* recentMenu = file->addMenu(tr("Open Recent"));
    recentMenu->setObjectName("OVSOpenWindowRecentMenu");
    fillRecent(recentMenu);
    // The submenu stays visible but disabled when there are no recent documents, whereas the
    // button is left out altogether.
    recentMenu->menuAction()->setEnabled(!recent.empty());
    file->addSeparator();
    QAction* closeItem = file->addAction(tr("Close"), this, &QDialog::reject);
    closeItem->setShortcut(QKeySequence::Close);
    // Has to run before the bar's size hint is read below, so that the added menus count in the
    // window's height. A bar 22 high makes the window 402 high.
    if (menuBarFiller()) menuBarFiller()(menuBar_);
    buttons->addStretch(1);
    buttons->addWidget(cancel);
    buttons->addWidget(open);

    auto* layout = new QVBoxLayout(this);
    layout->setMenuBar(menuBar_);
    // The screen keeps its size below the bar.
    setFixedSize(520, 380 + menuBar_->sizeHint().height());
    layout->setContentsMargins(28, 28, 28, 24);
    layout->addWidget(title);
    layout->addWidget(subtitle);
    layout->addStretch(1);
    layout->addLayout(buttons);
}

// Without a path, canceled tells two cases apart: false means the user asked for the open panel,
// true that the screen was dismissed or another was already up. The caller may pass null for
// canceled, but then cannot tell them apart.
std::optional<std::string> OVSOpenWindow::runWithReturnURL(bool* canceled) {
    if (canceled) *canceled = false;
    if (gShown) {
        // One screen at a time: a second run while one is up is a cancel of its own.
        if (canceled) *canceled = true;
        return std::nullopt;
    }
    OVSOpenWindow window(QApplication::activeWindow());
    window.setWindowModality(Qt::ApplicationModal);
    gShown = &window;
    // Queued, so the trace is written once exec is processing events. With the window as context,
    // the call is dropped if the window is destroyed first.
    QMetaObject::invokeMethod(
        &window, [] { OVTrace("open-window-shown"); }, Qt::QueuedConnection);
    const int code = window.exec();
    // The window lives on this stack frame, so the pointer is cleared as soon as exec returns and
    // the next run can start.
    gShown = nullptr;
    if (code == QDialog::Accepted && window.url_) return window.url_;
    if (code == QDialog::Accepted && window.wantsPanel_) return std::nullopt;
    if (canceled) *canceled = true;
    return std::nullopt;
}

bool OVSOpenWindow::isShown() { return gShown && gShown->isVisible(); }

OVSOpenWindow* OVSOpenWindow::shownWindow() { return gShown.data(); }

// Rejecting ends the running exec, so runWithReturnURL reports a cancel. Without a running screen
// nothing happens.
void OVSOpenWindow::close() {
    if (gShown) gShown->reject();
}

void OVSOpenWindow::setRecentDocumentsProvider(std::function<std::vector<std::string>()> provider) {
    recentDocumentsProvider() = std::move(provider);
}

// Takes effect for the next screen constructed; a bar already on show is not refilled.
void OVSOpenWindow::setMenuBarFiller(std::function<void(QMenuBar*)> filler) { menuBarFiller() = std::move(filler); }

void OVSOpenWindow::chooseOpenPanel() {
    wantsPanel_ = true;
    accept();
}

void OVSOpenWindow::chooseFile(const std::string& path) {
    // Stored before accept, because runWithReturnURL reads it as soon as the dialog has ended.
    url_ = path;
    accept();
}

void OVSOpenWindow::dragEnterEvent(QDragEnterEvent* event) {
    const QMimeData* mime = event->mimeData();
    // Only the first URL decides: a local file followed by a web address is accepted, the reverse
    // order is not. Qt delivers the drop only if the drag was accepted.
    if (mime && mime->hasUrls() && !mime->urls().isEmpty() && mime->urls().first().isLocalFile()) {
        dragOver_ = true;
        update();
        event->acceptProposedAction();
    }
}

void OVSOpenWindow::dragLeaveEvent(QDragLeaveEvent*) {
    dragOver_ = false;
    update();
}

void OVSOpenWindow::dropEvent(QDropEvent* event) {
    // A drop arrives without a leave event, so the highlight flag is cleared here too.
    dragOver_ = false;
    const QMimeData* mime = event->mimeData();
    if (!mime || !mime->hasUrls() || mime->urls().isEmpty() || !mime->urls().first().isLocalFile()) return;
    event->acceptProposedAction();
    // Further files in the same drop are ignored, since a run returns a single path.
    chooseFile(mime->urls().first().toLocalFile().toStdString());
}

void OVSOpenWindow::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.fillRect(rect(), OVInterfaceColor(OVColorRole::PanelBackground));
    // The drop area lies in what the menu bar leaves.
    const int bar = menuBar_ ? menuBar_->height() : 0;
    // With a bar 22 high in a window 402 high, the remaining 380 give an area starting at 118 and
    // still 206 high, so the frame keeps its place relative to the labels and buttons.
    const QRectF area = dropArea(rect().adjusted(0, bar, 0, 0));
    QPainterPath path;
    path.addRoundedRect(area, 10, 10);
    p.fillPath(path,
               dragOver_ ? OVInterfaceColor(OVColorRole::DropAreaTargeted) : OVInterfaceColor(OVColorRole::DropArea));
    QPen pen(dragOver_ ? OVInterfaceColor(OVColorRole::DropAreaBorderTargeted)
                       : OVInterfaceColor(OVColorRole::DropAreaBorder),
             1.5, Qt::DashLine);
    p.setPen(pen);
    p.drawPath(path);
    // Replaces the dashed border pen, whose colour the text would otherwise take.
    p.setPen(OVInterfaceColor(OVColorRole::HintText));
    p.setFont(OVInterfaceFont(13));
    p.drawText(area, Qt::AlignCenter, tr("Drop a photograph here"));
}

void OVSAboutWindow::showInWindow(QWidget* window) {
    // Allocated on the heap because open returns at once, while the box stays up. The
    // delete-on-close attribute frees it when it is dismissed, even if there is no parent window.
    auto* box = new QDialog(window);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setObjectName("OVSAboutWindow");
    box->setWindowTitle(tr("About Crestel DW"));
    box->setWindowModality(window ? Qt::WindowModal : Qt::ApplicationModal);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(32, 28, 32, 20);
    auto* name = new QLabel(productName(), box);
    name->setFont(OVInterfaceFont(22, QFont::DemiBold));
    name->setAlignment(Qt::AlignHCenter);
    const QString version = QCoreApplication::applicationVersion();
    // An unset version leaves out its whole line, so the text then begins with the description.
    // With 2.1 set, the version and its number stand on a line of their own above it.
    auto* detail = new QLabel((version.isEmpty() ? QString() : tr("Version") + " " + version + "\n") +
                                  tr("A photo-enhancement editor.") + "\n© Orvane Software",
                              box);
    detail->setAlignment(Qt::AlignHCenter);
    detail->setStyleSheet("color: rgb(150, 150, 155);");
    auto* ok = new QPushButton(tr("OK"), box);
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, box, &QDialog::accept);
    layout->addWidget(name);
    layout->addSpacing(6);
    layout->addWidget(detail);
    layout->addSpacing(12);
    layout->addWidget(ok, 0, Qt::AlignHCenter);
    box->open();
}

}  // namespace ov
