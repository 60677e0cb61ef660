// The bridge tool's launcher and alert.
#include "bridges/OVLauncher.h"

#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <climits>
#include <cstdio>

#include "bridges/OVFilterController.h"

namespace ov::bridges {

// Starts an application as a child process, and shows a modal message window laid out by hand at
// fixed coordinates. The launcher keeps the started child in application_, so the caller can still
// reach the process after the call returns. An alert logs its text before testing for a display,
// so the words are on standard error even when no window follows. Its labels and button are
// children of a dialog on the stack and go away with it.
void bridgeLog(const std::string& text) { std::fprintf(stderr, "CrestelBridge: %s\n", text.c_str()); }

bool OVLauncher::launchApplicationAtURL(const protocol::ApplicationEntry& application,
                                        const std::vector<std::string>& arguments, bool waitUntilFinish, bool silent) {
    application_.reset();
    protocol::LaunchOptions options;
    options.newSession = !silent;
    // The tool prints nothing but its version on standard output; what the application prints goes to
    // standard error, where the tool's own messages go.
    options.standardOutput = STDERR_FILENO;
    std::string error;
    application_ = protocol::launchProcess(application.commandWithArguments(arguments), options, &error);
    if (!application_) {
        bridgeLog("Error: Could not launch application: " + error);
        return false;
    }
    // The way the process ended is not looked at: true means that it started, not that it
    // succeeded.
    if (waitUntilFinish) application_->wait();
    return true;
}

std::string OVAlert::appPath() {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/%d/exe", int(::getppid()));
    char path[PATH_MAX];
    // readlink writes no terminating zero, so the string is built from the returned length; -1 (no
    // access, no such process) and 0 both give an empty path.
    const ssize_t n = ::readlink(link, path, sizeof path - 1);
    if (n <= 0) return {};
    std::string result(path, size_t(n));
    bridgeLog("Path: " + result);
    return result;
}

void OVAlert::run() {
    bridgeLog(title + ": " + message);
    // This may create the widget application, so it has to come before the first widget.
    if (!bridgeCanShowWindows("CrestelBridge")) return;
    QDialog window;
    window.setWindowTitle(QString());
    applyBridgePalette(&window);
    window.setFixedSize(450, 140);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect frame = screen->geometry();
        // Half the window's 450 x 140 is taken off the screen's centre: a 1920 x 1080 screen at
        // the origin gives (735, 470).
        window.move(frame.x() + frame.width() / 2 - 225, frame.y() + frame.height() / 2 - 70);
    }
    auto* ok = new QPushButton("OK", &window);
    QFont okFont = ok->font();
    okFont.setPointSize(13);
    ok->setFont(okFont);
    ok->adjustSize();
    ok->resize(80, ok->height());
    ok->move(450 - 20 - 80, 140 - 20 - ok->height());
    ok->setDefault(true);
    QObject::connect(ok, &QPushButton::clicked, &window, &QDialog::accept);

    // The icon of the program that started the tool, or an empty 50 x 50 place.
    auto* icon = new QLabel(&window);
    QSize iconSize(50, 50);
    const std::string starter = appPath();
    if (!starter.empty()) {
        const QIcon found = QFileIconProvider().icon(QFileInfo(QString::fromStdString(starter)));
        if (!found.isNull()) {
            const QPixmap pixmap = found.pixmap(QSize(50, 50));
            icon->setPixmap(pixmap);
            // The pixmap can come out smaller than asked for, and the text moves left with it: 32
            // points wide puts textLeft at 60 instead of 78.
            iconSize = pixmap.deviceIndependentSize().toSize();
        }
    }
    icon->setGeometry(20, 20, iconSize.width(), iconSize.height());

    const int textLeft = 20 + iconSize.width() + 8;
    auto* titleLabel = new QLabel(QString::fromStdString(title), &window);
    QFont titleFont = titleLabel->font();
    titleFont.setPointSize(13);
    titleFont.setBold(true);
    titleLabel->setFont(titleFont);
    titleLabel->adjustSize();
    titleLabel->move(textLeft, 20);
    auto* messageLabel = new QLabel(QString::fromStdString(message), &window);
    QFont messageFont = messageLabel->font();
    messageFont.setPointSize(11);
    messageLabel->setFont(messageFont);
    // A message longer than the room beside the icon wraps instead of running out of the window.
    const int room = 450 - textLeft - 20;
    // Beside a 50 point icon the room is 450 - 78 - 20 = 352. The width is fixed before adjustSize
    // below, which then takes the height from the wrapped lines.
    if (QFontMetrics(messageFont).horizontalAdvance(messageLabel->text()) > room) {
        messageLabel->setWordWrap(true);
        messageLabel->setFixedWidth(room);
    }
    messageLabel->adjustSize();
    // bottom() is the last row inside the title, hence the 1 before the gap of 8: a title at 20
    // with height 16 ends at row 35, and the message starts at 44.
    messageLabel->move(textLeft, titleLabel->geometry().bottom() + 1 + 8);
    window.exec();
}

}  // namespace ov::bridges
