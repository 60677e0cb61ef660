// crestel-extension-host: edits one photograph with the full editor in a small window of its own, the way a photo
// library hosts an editing extension, and writes the result.
//
//   crestel-extension-host IMAGE OUTPUT.tiff
//
// Done renders the edit at full size and writes OUTPUT.tiff (with the photograph's orientation and metadata)
// and, beside it, OUTPUT.adjustment.plist (the editor's adjustment data record): both or neither. A folder that
// cannot be written is refused at the start and again at Done (an alert; the edit stays). Cancel, closing the
// window or the quit signal write nothing. A photograph that cannot be opened ends the edit as failed once its
// alert is answered. Exit status: 0 written, 1 the edit failed, 2 bad arguments, 3 cancelled.
//
// With CRESTEL_TRACE set it prints "host-window-shown", "host-finished" or "host-cancelled" besides the editor's
// own milestones, and the Done and Cancel buttons' screen centres as "host-button NAME x y".
// The engine's headers come before Qt's (Qt's "emit" keyword breaks the thread library's headers).
#include "effects/OVEngineStart.h"
#include "engine/OVImage.h"
#include "foundation/OVLocalization.h"
#include "foundation/OVPaths.h"
#include "foundation/OVQueue.h"

#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "extension/PhotoEditingViewController.h"
#include "services/OVInterfaceStart.h"
#include "services/OVInterfaceStyle.h"
#include "services/OVTrace.h"
#include "shell/OVAlerts.h"
#include "shell/OVCacheCleanup.h"

using namespace ov;
namespace fs = std::filesystem;

namespace {

enum ExitStatus { kWritten = 0, kFailed = 1, kUsage = 2, kCancelled = 3 };

QString localized(const char* text) {
    return QString::fromStdString(OVSLocalization::localizedStringForKey(text, text));
}

int usage(const char* problem) {
    if (problem) std::fprintf(stderr, "crestel-extension-host: %s\n", problem);
    std::fprintf(stderr, "usage: crestel-extension-host IMAGE OUTPUT.tiff\n");
    return kUsage;
}

// Why files cannot be made in OUTPUT's folder, or nothing: the edit is never rendered for a folder that takes no
// result.
std::optional<std::string> folderProblem(const fs::path& output) {
    const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return "the output folder " + folder.string() + " cannot be written: " + std::strerror(errno);
    return std::nullopt;
}

// Checks the arguments before any window opens; a message a user can act on when they do not fit.
std::optional<std::string> checkArguments(const fs::path& image, const fs::path& output) {
    std::error_code ec;
    if (!fs::is_regular_file(image, ec)) return "the photograph " + image.string() + " does not exist or is not a file";
    std::string extension = output.extension().string();
    for (char& c : extension) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (extension != ".tif" && extension != ".tiff") return "the output must be a .tif or .tiff file";
    const fs::path folder = output.has_parent_path() ? output.parent_path() : fs::path(".");
    if (!fs::is_directory(folder, ec)) return "the output folder " + folder.string() + " does not exist";
    if (auto problem = folderProblem(output)) return *problem;
    if (fs::exists(output, ec) && fs::equivalent(image, output, ec))
        return "the output must not be the photograph itself";
    return std::nullopt;
}

// The adjustment data file that goes with a rendered file: "NAME.adjustment.plist" beside "NAME.tiff".
std::string adjustmentPathFor(const fs::path& output) {
    fs::path path = output;
    path.replace_extension(".adjustment.plist");
    return path.string();
}

void traceButton(const char* name, QWidget* button) {
    if (!OVTraceEnabled()) return;
    const QPoint c = button->mapToGlobal(button->rect().center());
    const std::string line =
        std::string("host-button ") + name + " " + std::to_string(c.x()) + " " + std::to_string(c.y());
    OVTrace(line.c_str());
}

class HostWindow : public QWidget {
public:
    HostWindow(const std::string& image, const std::string& output) : output_(output) {
        setWindowTitle(
            QStringLiteral("Crestel DW — %1").arg(QString::fromStdString(fs::path(image).filename().string())));
        setObjectName("ExtensionHostWindow");
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        editor_ = new PhotoEditingViewController(this);
        layout->addWidget(editor_, 1);

        auto* bar = new QWidget(this);
        bar->setObjectName("ExtensionHostBar");
        bar->setAutoFillBackground(true);
        QPalette palette = bar->palette();
        palette.setColor(QPalette::Window, ovColorWithRed(38, 38, 40));
        bar->setPalette(palette);
        auto* row = new QHBoxLayout(bar);
        row->setContentsMargins(12, 8, 12, 8);
        row->addStretch(1);
        cancel_ = new QPushButton(localized("Cancel"), bar);
        cancel_->setObjectName("ExtensionHostCancel");
        done_ = new QPushButton(localized("Done"), bar);
        done_->setObjectName("ExtensionHostDone");
        done_->setDefault(true);
        for (QPushButton* b : {cancel_, done_}) b->setMinimumWidth(96);
        row->addWidget(cancel_);
        row->addWidget(done_);
        layout->addWidget(bar);
        connect(done_, &QPushButton::clicked, this, [this] { finish(); });
        connect(cancel_, &QPushButton::clicked, this, [this] { cancel(); });

        // The editor renders into a file beside OUTPUT that becomes OUTPUT only once its adjustment data record
        // is written too: the two appear together or not at all.
        auto input = std::make_shared<OVContentEditingInput>();
        input->fullSizeImageURL = image;
        input->renderedContentURL = fs::path(output).concat(".partial").string();
        input_ = input;
        // Ended once the alert's own handling is over (never from inside it).
        connect(
            editor_, &PhotoEditingViewController::photoCouldNotBeOpened, this,
            [this] {
                if (ended_) return;
                ended_ = true;
                std::fprintf(stderr, "crestel-extension-host: the photograph cannot be opened\n");
                editor_->cancelContentEditing();  // the editor is taken down as on every other end
                OVTrace("host-failed");
                QCoreApplication::exit(kFailed);
            },
            Qt::QueuedConnection);
    }

    void start() {
        editor_->startContentEditingWithInput(input_, QImage());
        QTimer::singleShot(200, this, [this] {
            traceButton("done", done_);
            traceButton("cancel", cancel_);
            OVTrace("host-window-shown");
        });
    }

protected:
    void closeEvent(QCloseEvent* event) override {
        if (!ended_) cancel();
        event->accept();
    }

private:
    void finish() {
        if (ended_) return;
        // A folder that takes no file is found before anything renders; the edit stays for another try.
        if (auto problem = folderProblem(output_)) {
            OVShowAlert(this, localized("Image cannot be saved"), QString::fromStdString(*problem), {localized("OK")});
            return;
        }
        ended_ = true;
        done_->setEnabled(false);
        cancel_->setEnabled(false);
        const std::string adjustmentPath = adjustmentPathFor(output_);
        const std::string rendered = input_->renderedContentURL, finalPath = output_;
        // The completion may come on a background thread; the answer is handled on the main one.
        editor_->finishContentEditingWithCompletionHandler(
            [adjustmentPath, rendered, finalPath](std::shared_ptr<OVContentEditingOutput> output,
                                                  std::optional<OVError> error) {
                OVMainQueue::async([output, error, adjustmentPath, rendered, finalPath]() mutable {
                    OVError writeError;
                    if (output && !error && output->adjustmentData &&
                        !OVWriteAdjustmentDataFile(*output->adjustmentData, adjustmentPath, &writeError))
                        error = writeError;
                    std::error_code ec;
                    if (output && !error) {
                        fs::rename(rendered, finalPath, ec);
                        if (ec) {
                            fs::remove(adjustmentPath, ec);
                            error = OVError(kOVErrorDomainCrestel, -1, "the picture cannot be moved into place");
                        }
                    }
                    if (!output || error) {
                        fs::remove(rendered, ec);  // neither file of the result is left
                        std::fprintf(stderr, "crestel-extension-host: the edit could not be saved: %s\n",
                                     error ? error->localizedDescription.c_str() : "unknown reason");
                        OVTrace("host-failed");
                        QCoreApplication::exit(kFailed);
                        return;
                    }
                    OVTrace("host-finished");
                    QCoreApplication::exit(kWritten);
                });
            });
    }

    void cancel() {
        if (ended_) return;
        ended_ = true;
        editor_->cancelContentEditing();
        OVTrace("host-cancelled");
        QTimer::singleShot(0, [] { QCoreApplication::exit(kCancelled); });
    }

    std::string output_;
    std::shared_ptr<const OVContentEditingInput> input_;
    PhotoEditingViewController* editor_ = nullptr;
    QPushButton* done_ = nullptr;
    QPushButton* cancel_ = nullptr;
    bool ended_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    OVStartEngine();
    OVTrace("process-start");
    if (argc != 3) return usage(argc == 1 ? nullptr : "expected a photograph and an output file");
    if (const auto problem = checkArguments(argv[1], argv[2])) return usage(problem->c_str());

    // Copies of photographs that killed runs left in the caches folder go, unless another instance runs.
    OVClaimCachesAndRemoveLeftovers(OVPaths::cachesDirectory() / "com.orvane.crestelPro");

    QApplication app(argc, argv);
    QApplication::setApplicationName("Crestel DW");
    QApplication::setOrganizationName("Orvane Software");
    QApplication::setQuitOnLastWindowClosed(false);
    OVStartInterface(app);

    HostWindow window(argv[1], argv[2]);
    QSize size(1280, 820);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() - QSize(40, 60));
    window.resize(size);
    window.setMinimumSize(900, 600);
    window.show();
    window.start();
    return app.exec();
}
