// The filter window and the application's launch and wait.
#include "bridges/OVFilterController.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QSocketNotifier>
#include <QTimer>
#include <QVBoxLayout>
#include <atomic>
#include <clocale>
#include <cstdio>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "bridges/TiffExchange.h"
#include "protocol/ApplicationLocator.h"
#include "protocol/ExchangeFiles.h"
#include "protocol/PluginProtocol.h"
#include "protocol/ProcessLauncher.h"

namespace ov::bridges {

namespace {

using FilterController = OVFilterController_6D7B0FF82982447889FC73BFA496AB7A;

// Sends an image through the application as a round trip of files: the image is written as an
// exchange TIFF with a copy beside it, the application is started on the exchange file, and after
// its end the two files are compared to tell a cancel from a result to read back. If windows are
// allowed and a display answers, a modal window runs the event loop during the wait; otherwise the
// call blocks until the child ends. The state of the wait lives on the stack of
// newFilteredImageFromImage, and applicationDidTerminate reaches it through session_.
constexpr int kLaunchDelayMs = 500;

// Whether a window system answers, checked before Qt is asked to connect (Qt ends the process when it cannot,
// which would take the host down with it).
bool displayReachable() {
    // A platform named in the environment counts as reachable without a test, since it may need
    // neither a socket nor an X server, as with "offscreen".
    if (const char* platform = std::getenv("QT_QPA_PLATFORM"); platform && platform[0]) return true;
    if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && wayland[0]) {
        std::string socket = wayland;
        // A relative name belongs to the runtime directory: "wayland-0" under "/run/user/1000"
        // becomes "/run/user/1000/wayland-0". Only the presence of a socket is checked, and a miss
        // falls through to DISPLAY.
        if (socket[0] != '/') {
            const char* runtime = std::getenv("XDG_RUNTIME_DIR");
            socket = std::string(runtime ? runtime : "") + "/" + socket;
        }
        struct stat st;
        if (::stat(socket.c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return true;
    }
    if (const char* display = std::getenv("DISPLAY"); display && display[0]) {
        xcb_connection_t* c = xcb_connect(display, nullptr);
        // On failure xcb_connect returns a connection in an error state rather than null, so the
        // error query decides, and even a failed connection has to be released.
        const bool ok = c && !xcb_connection_has_error(c);
        if (c) xcb_disconnect(c);
        return ok;
    }
    return false;
}

// The progress window: closing it by hand does not end the wait, only the application's end does.
class FilterWindow : public QDialog {
public:
    // Set just before done(), once the child has ended or failed to start. Until then reject (the
    // Escape key) and closeEvent swallow every request, so the modal loop outlasts the user's
    // attempts to close it.
    bool closable = false;
    void reject() override {
        if (closable) QDialog::reject();
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        if (closable) QDialog::closeEvent(event);
        else event->ignore();
    }
};

// The window's layout, in place of an interface file: the status text (tag 1) over a busy bar, on the dark
// grey of the editor's own windows.
std::unique_ptr<QDialog> buildFilterWindow() {
    auto window = std::make_unique<FilterWindow>();
    // CustomizeWindowHint drops the default title bar buttons, so the hints ask for a title but no
    // close button.
    window->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    window->setObjectName("OVFilterController");
    applyBridgePalette(window.get());
    auto* layout = new QVBoxLayout(window.get());
    layout->setContentsMargins(24, 20, 24, 22);
    layout->setSpacing(14);
    auto* info = new QLabel(window.get());
    // windowDidLoad finds the label through this property, so the number has to match the one it
    // passes to controlWithTag.
    info->setProperty("tag", 1);
    QFont font = info->font();
    font.setPixelSize(13);
    info->setFont(font);
    layout->addWidget(info);
    auto* busy = new QProgressBar(window.get());
    // An empty range makes the bar show movement instead of a share done.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedHeight(8);
    layout->addWidget(busy);
    window->setFixedSize(380, 100);
    return window;
}

void report(const std::string& text) { std::fprintf(stderr, "CrestelFilter: %s\n", text.c_str()); }

}  // namespace

// The bridge window's colours by role: it runs inside a host program, apart from the application's style.
constexpr QColor kBridgeWindow{38, 38, 38}, kBridgeText{226, 226, 226}, kBridgeField{28, 28, 28},
    kBridgeButton{58, 58, 58}, kBridgeSelection{110, 140, 170};

void applyBridgePalette(QWidget* window) {
    QPalette palette = window->palette();
    palette.setColor(QPalette::Window, kBridgeWindow);
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) palette.setColor(role, kBridgeText);
    palette.setColor(QPalette::Base, kBridgeField);
    palette.setColor(QPalette::Button, kBridgeButton);
    palette.setColor(QPalette::Highlight, kBridgeSelection);
    window->setPalette(palette);
    window->setAutoFillBackground(true);
}

namespace {
std::atomic<bool> gWindowsAllowed{true};
}

void setBridgeWindowsAllowed(bool allowed) { gWindowsAllowed = allowed; }

// May create the process's QApplication as a side effect, so it has to be called before any widget
// is built. An application object that exists already is used as it is, and the display is probed
// only when there is none.
bool bridgeCanShowWindows(const char* programName) {
    if (!gWindowsAllowed) return false;
    if (qobject_cast<QApplication*>(QCoreApplication::instance())) return true;
    if (QCoreApplication::instance()) return false;  // a Qt host without widgets: no windows of ours
    if (!displayReachable()) return false;
    // The host's locale stays as it was (Qt sets the process locale from the environment).
    const std::string locale = std::setlocale(LC_ALL, nullptr);
    // QApplication keeps using argc and argv for its whole life, so these are static; the name
    // given by the first call that gets here stays in use.
    static int argc = 1;
    static std::string name = programName;
    static char* argv[] = {name.data(), nullptr};
    new QApplication(argc, argv);  // lives as long as the host process: Qt cannot be set up twice
    // The old value was copied into a string because the buffer returned by setlocale may be
    // overwritten by a later call.
    std::setlocale(LC_ALL, locale.c_str());
    return true;
}

void showFilterAlert(const std::string& title, const std::string& message) {
    // Written before the window check, so the message reaches standard error even when no box can
    // be shown.
    report(title + ": " + message);
    if (!bridgeCanShowWindows()) return;
    QMessageBox box(QMessageBox::Information, QString::fromStdString(title), QString::fromStdString(message),
                    QMessageBox::Ok);
    applyBridgePalette(&box);
    box.exec();
}

// The state of one launch. Either the notifier or the poller watches the child, not both, and
// without a window neither is made. A launchError that is not empty carries a failed start out of
// the launch lambda to the code after the wait.
struct FilterController::Session {
    std::optional<protocol::ChildProcess> child;
    std::unique_ptr<QSocketNotifier> notifier;
    std::unique_ptr<QTimer> poller;
    std::string launchError;
};

FilterController::OVFilterController_6D7B0FF82982447889FC73BFA496AB7A() = default;
FilterController::~OVFilterController_6D7B0FF82982447889FC73BFA496AB7A() = default;

std::unique_ptr<FilterController> FilterController::controller() {
    return std::unique_ptr<FilterController>(new FilterController);
}

std::string FilterController::appName() { return protocol::kApplicationName; }

QWidget* FilterController::controlWithTag(int tag) const {
    if (!window_) return nullptr;
    // Depth-first, pre-order, in child order.
    std::vector<QObject*> stack;
    // Children are pushed in reverse so that the first one is popped first: for A (with child A1)
    // and B the visits go A, A1, B, and the first match wins. A widget without the property reads
    // as 0, so 0 is no usable tag.
    const QObjectList& top = window_->children();
    for (auto it = top.rbegin(); it != top.rend(); ++it) stack.push_back(*it);
    while (!stack.empty()) {
        QObject* o = stack.back();
        stack.pop_back();
        if (auto* w = qobject_cast<QWidget*>(o); w && w->property("tag").toInt() == tag) return w;
        const QObjectList& children = o->children();
        for (auto it = children.rbegin(); it != children.rend(); ++it) stack.push_back(*it);
    }
    return nullptr;
}

void FilterController::windowDidLoad() {
    window_->setWindowTitle(QString::fromStdString(appName()));
    infoField_ = qobject_cast<QLabel*>(controlWithTag(1));
}

void FilterController::applicationDidTerminate(pid_t pid) {
    // Ignores a process other than the current child, and calls that come when no session is
    // running.
    if (pid != processID_ || !session_) return;
    if (session_->child) session_->child->wait(0);  // reaps it
    // Both watchers go before any dialog is closed, so that neither reports the same end again
    // while events are still being handled.
    session_->notifier.reset();
    session_->poller.reset();
    if (!window_) return;
    // A modal window opened above ours (by the host, say) would keep our session waiting: close those first.
    for (int guard = 0; guard < 16; ++guard) {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || modal == window_.get()) break;
        if (auto* dialog = qobject_cast<QDialog*>(modal)) dialog->reject();
        else modal->close();
    }
    static_cast<FilterWindow*>(window_.get())->closable = true;
    window_->done(0);
}

std::optional<ResultBitmap> FilterController::newFilteredImageFromImage(
    const FilterImage& image, const ImageProperties& properties, const std::string& presetPath,
    signed char shouldDisplayDialog, const std::optional<std::string>& originalImageName) {
    std::string error;
    auto dir = protocol::PrivateDirectory::create("OrvanePlugin-", &error);
    if (!dir) {
        showFilterAlert("Error", "The image cannot be handed to " + appName() + ": " + error);
        return std::nullopt;
    }
    const std::string exchangeName = protocol::exchangeImageName(this, long(std::clock()));
    const std::string originalName = protocol::originalImageName(this, long(std::clock()));
    const std::string exchangePath = dir->pathFor(exchangeName), originalPath = dir->pathFor(originalName);
    // The checks below stop at the first failure: without a descriptor nothing is written, and
    // without a written exchange file nothing is copied. Whichever step fails leaves its reason in
    // error.
    const int fd = dir->createFile(exchangeName, &error);
    // The original is a byte copy of the exchange image, so that an untouched exchange file compares equal.
    if (fd < 0 || !writeExchangeTiff(fd, exchangePath, image, properties.dpiWidth, properties.dpiHeight, &error) ||
        !protocol::copyFileExclusively(exchangePath, *dir, originalName, &error)) {
        showFilterAlert("Error", "The image cannot be handed to " + appName() + ": " + error);
        return std::nullopt;
    }
    timingMark("exchange files written");

    auto app = protocol::findApplication(protocol::kBundleIdentifier, &error);
    if (!app) {
        report(error);
        showFilterAlert("Error", "Could not find " + appName() + " on your computer.");
        return std::nullopt;
    }
    // The flag is inverted on the way: a shouldDisplayDialog of 0 passes true, which is the
    // automatic mode named in the window's text below.
    const std::vector<std::string> command = app->commandWithArguments(
        protocol::filterLaunchArguments(exchangePath, presetPath, shouldDisplayDialog == 0, originalImageName));

    Session session;
    // Points at a local variable, so it is valid only until this call ends and is cleared once the
    // wait is over.
    session_ = &session;
    // Asked once and kept, so that building the window and choosing the way to wait follow the
    // same answer.
    const bool windows = bridgeCanShowWindows();
    // The application's own output goes to standard error: the host's standard output is not the application's.
    protocol::LaunchOptions options;
    options.standardOutput = STDERR_FILENO;
    // Captures locals by reference. That holds because it runs either directly or from the timer
    // inside exec(), in both cases before this function returns.
    auto launch = [&] {
        auto child = protocol::launchProcess(command, options, &session.launchError);
        if (!child) {
            // No end will ever be reported for a process that never started: the session ends now.
            if (window_) {
                static_cast<FilterWindow*>(window_.get())->closable = true;
                window_->done(0);
            }
            return;
        }
        processID_ = child->pid();
        session.child = std::move(child);
        // Without a window no event loop runs here, so no watcher is set up and the caller waits
        // on the child itself.
        if (!window_) return;
        const pid_t pid = processID_;
        if (session.child->pollFd() >= 0) {
            session.notifier = std::make_unique<QSocketNotifier>(session.child->pollFd(), QSocketNotifier::Read);
            // With the window as context object, the connection ends when the window is destroyed.
            // The pid is captured by value for the comparison in applicationDidTerminate.
            QObject::connect(session.notifier.get(), &QSocketNotifier::activated, window_.get(),
                             [this, pid] { applicationDidTerminate(pid); });
        } else {
            // With no descriptor to watch, the child's end is noticed by asking every 100 ms.
            session.poller = std::make_unique<QTimer>();
            QObject::connect(session.poller.get(), &QTimer::timeout, window_.get(), [this, pid, &session] {
                if (session.child && session.child->hasExited()) applicationDidTerminate(pid);
            });
            session.poller->start(100);
        }
    };
    if (windows) {
        window_ = buildFilterWindow();
        windowDidLoad();
        if (infoField_)
            infoField_->setText(shouldDisplayDialog ? "Plugin started..." : "Plugin started in automatic mode...");
        window_->show();
        window_->raise();
        window_->activateWindow();
        // The timer fires only once exec() runs the event loop, so the window is up before the
        // child starts, and a failed launch has a modal loop that done() can end.
        QTimer::singleShot(kLaunchDelayMs, window_.get(), launch);
        window_->exec();
        window_->hide();
    } else {
        launch();
        // The child is empty after a failed launch; the error is then reported below, as in the
        // window branch.
        if (session.child) session.child->wait();
    }
    // Cleared while session is still alive, because applicationDidTerminate takes a non-null
    // pointer as a running session.
    session_ = nullptr;
    timingMark("application ran");
    if (!session.launchError.empty()) {
        showFilterAlert("Error", "Could not launch " + appName() + ": " + session.launchError);
        return std::nullopt;
    }

    std::string why;
    // A cancel shows no alert, and its reason, if there is one, goes to standard error only. The
    // caller gets the same empty result as after a failure.
    if (protocol::decideOutcome(exchangePath, originalPath, &why) == protocol::PluginOutcome::Cancel) {
        if (!why.empty()) report(why);
        return std::nullopt;
    }
    timingMark("files compared");
    auto bitmap = readResultTiff(exchangePath, image.width, image.height, &error);
    timingMark("result read");
    if (!bitmap) {
        showFilterAlert("Error", error);
        return std::nullopt;
    }
    return bitmap;
}

std::optional<ResultBitmap> CreateFilteredImage(const FilterImage& image, const ImageProperties& properties,
                                                const std::string& presetPath, signed char shouldDisplayDialog,
                                                const std::optional<std::string>& originalImageName) {
    // A new controller for each call, so no window, process identifier or session is carried over
    // from an earlier run.
    auto controller = OVFilterController_6D7B0FF82982447889FC73BFA496AB7A::controller();
    return controller->newFilteredImageFromImage(image, properties, presetPath, shouldDisplayDialog, originalImageName);
}

}  // namespace ov::bridges
