// The batch window and its run.
#include "services/OVBatchProcessing.h"

#include <QDialog>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>
#include <thread>

#include "foundation/OVAllocatorPolicy.h"
#include "foundation/OVLocalization.h"
#include "foundation/OVLog.h"
#include "foundation/OVQueue.h"
#include "imageio/OVImageDestination.h"
#include "imageio/OVTypeIdentifiers.h"
#include "services/OVTrace.h"

namespace ov {

namespace fs = std::filesystem;

namespace {

QString localized(const char* text) { return QString::fromStdString(OVSLocalization::localizedStringForKey(text, "")); }

}  // namespace

OVBatchProcessing& OVBatchProcessing::sharedBatchProcessing() {
    static OVBatchProcessing* shared = new OVBatchProcessing();
    return *shared;
}

void OVBatchProcessing::setBatchSettingsController(OVAbstractBatchSettingsController* controller) {
    settingsController_ = controller;
}

void OVBatchProcessing::setImages(std::vector<std::string> images) {
    images_ = std::move(images);
    refreshWindow();
}

void OVBatchProcessing::setOutputFolder(std::string folder) {
    outputFolder_ = std::move(folder);
    refreshWindow();
}

namespace {

// The memory a run may use for its own work: a rendered image being written while the next one renders. Both
// take about this much a pixel at their peak: the render its source, the layer's copy and the effects' temporaries
// (floats, four a pixel), the write the encoded file and the metadata writer's copy of it (16-bit RGB).
constexpr uint64_t kRenderBytesPerPixel = 40;
constexpr uint64_t kWriteBytesPerPixel = 12;
constexpr uint64_t kOverlapBudget = uint64_t(1280) << 20;

// The memory the system can still give, from /proc/meminfo; none when it cannot be read.
uint64_t availableMemory() {
    std::ifstream in("/proc/meminfo");
    std::string key;
    uint64_t kb = 0;
    while (in >> key >> kb) {
        if (key == "MemAvailable:") return kb * 1024;
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

}  // namespace

std::string OVBatchProcessing::outputPathForImage(const std::string& image, const std::string& folder) {
    const std::string stem = fs::path(image).stem().string();
    fs::path candidate = fs::path(folder) / (stem + ".tif");
    std::error_code ec;
    for (int n = 2; fs::exists(candidate, ec); ++n)
        candidate = fs::path(folder) / (stem + "-" + std::to_string(n) + ".tif");
    return candidate.string();
}

std::vector<OVBatchItemResult> OVBatchProcessing::runBatch(
    const std::vector<std::string>& images, const std::string& outputFolder, const OVBatchSettings& settings,
    const OVBatchImageProcessBlock& block, const std::function<bool(size_t done, size_t total)>& progress) {
    // The full-size blocks of one image's render are kept for the next one's (the kernel need not fault in and
    // zero fresh pages for every picture); the pool empties when the batch ends.
    OVBlockPoolScope pool;
    std::vector<OVBatchItemResult> results;
    results.reserve(images.size());
    // One image is written on its own thread while the next one renders, when both fit in memory; the images are
    // reported in their order, each once its file is written or its failure known.
    std::thread writer;
    uint64_t writing = 0;  // the estimated memory of the write running on `writer`
    size_t reported = 0;
    bool stopped = false;
    const uint64_t budget = std::min<uint64_t>(kOverlapBudget, availableMemory() / 2);
    uint64_t renderEstimate = 0;  // the last image's render, for the next one (a batch's photographs are alike)
    auto finishWrite = [&] {
        if (writer.joinable()) writer.join();
        writing = 0;
        // Reports what is final; the rest of the run is dropped when asked to stop.
        while (!stopped && reported < results.size()) {
            ++reported;
            if (progress && !progress(reported, images.size())) stopped = true;
        }
    };
    for (const std::string& image : images) {
        if (writing && renderEstimate + writing > budget) finishWrite();
        if (stopped) break;
        OVBatchItemResult item;
        item.source = image;
        OVBatchImageRequest request;
        request.imageUrl = image;
        request.imageProcessingSettings = settings;
        std::optional<OVImageProperties> properties;
        std::error_code ec;
        OVCGImageRef rendered;
        if (!fs::is_regular_file(image, ec)) item.error = "the file does not exist or is not a file";
        else if (!block) item.error = "nothing renders the images";
        else if (!(rendered = block(request, &properties))) item.error = "the image could not be read or rendered";
        // The previous image is reported before this one, and a stop asked for meanwhile drops this one.
        finishWrite();
        if (stopped) break;
        results.push_back(std::move(item));
        OVBatchItemResult& slot = results.back();
        if (!rendered) {
            OVLog("Batch: %s: %s", image.c_str(), slot.error.c_str());
            finishWrite();
            continue;
        }
        const uint64_t pixels = uint64_t(rendered->width) * rendered->height;
        renderEstimate = pixels * kRenderBytesPerPixel;
        writing = std::max<uint64_t>(1, pixels * kWriteBytesPerPixel);
        // Named once the previous write is done, so a name it took is seen as taken.
        const std::string output = outputPathForImage(image, outputFolder);
        auto write = [&slot, output, rendered = std::move(rendered), properties = std::move(properties)]() mutable {
            OVError error;
            if (OVImageDestinationWrite(std::move(rendered), output, kUTTypeTIFF, properties ? &*properties : nullptr,
                                        OVImageDestinationOptions(), &error))
                slot.output = output;
            else slot.error = error.localizedDescription;
            if (!slot.error.empty()) OVLog("Batch: %s: %s", slot.source.c_str(), slot.error.c_str());
        };
        try {
            writer = std::thread(std::move(write));
        } catch (const std::system_error&) {
            write();  // no thread to be had: written here, before the next render
        }
    }
    finishWrite();
    if (stopped) results.resize(reported);
    return results;
}

bool OVBatchProcessing::start() {
    if (running_.load()) return false;
    QString problem;
    std::error_code ec;
    if (images_.empty()) problem = localized("Add the images to process first.");
    else if (outputFolder_.empty() || !fs::is_directory(outputFolder_, ec))
        problem = localized("Choose the folder the processed images go into.");
    if (!problem.isEmpty()) {
        if (statusLabel_) statusLabel_->setText(problem);
        return false;
    }
    running_.store(true);
    stopRequested_.store(false);
    refreshWindow();
    OVTrace("batch-started");
    const OVBatchSettings settings = settingsProvider ? settingsProvider() : OVBatchSettings();
    // The shared batch lives as long as the program, so the worker may hold it plainly.
    std::thread([this, images = images_, folder = outputFolder_, settings, block = block_] {
        auto results = runBatch(images, folder, settings, block, [this](size_t done, size_t total) {
            OVMainQueue::async([this, done, total] { emit progressed(int(done), int(total)); });
            return !stopRequested_.load();
        });
        OVMainQueue::async([this, results = std::move(results)]() mutable { runFinished(std::move(results)); });
    }).detach();
    return true;
}

void OVBatchProcessing::runFinished(std::vector<OVBatchItemResult> results) {
    lastResults_ = std::move(results);
    running_.store(false);
    size_t failed = 0;
    for (const auto& r : lastResults_) failed += r.error.empty() ? 0 : 1;
    if (statusLabel_) {
        QString text = localized("%1 of %2 images written.").arg(lastResults_.size() - failed).arg(images_.size());
        for (const auto& r : lastResults_)
            if (!r.error.empty())
                text += QLatin1Char('\n') + QString::fromStdString(fs::path(r.source).filename().string()) +
                        QStringLiteral(": ") + QString::fromStdString(r.error);
        statusLabel_->setText(text);
    }
    refreshWindow();
    OVTrace("batch-finished");
    emit finished();
}

void OVBatchProcessing::showBatchProcessingIfNeededWithCompletionHandler(std::function<void()> completion) {
    completion_ = std::move(completion);
    if (!window_) buildWindow();
    refreshWindow();
    window_->show();
    window_->raise();
    OVTrace("batch-window-shown");
}

void OVBatchProcessing::buildWindow() {
    auto* dialog = new QDialog();
    dialog->setObjectName("OVBatchProcessingWindow");
    dialog->setWindowTitle(localized("Batch Processing"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    auto* layout = new QVBoxLayout(dialog);
    list_ = new QListWidget(dialog);
    list_->setObjectName("batchImages");
    layout->addWidget(list_, 1);
    auto* listButtons = new QHBoxLayout();
    auto* add = new QPushButton(localized("Add Images…"), dialog);
    auto* clear = new QPushButton(localized("Clear"), dialog);
    add->setObjectName("batchAddImages");
    clear->setObjectName("batchClear");
    listButtons->addWidget(add);
    listButtons->addWidget(clear);
    listButtons->addStretch(1);
    layout->addLayout(listButtons);
    auto* folderRow = new QHBoxLayout();
    folderLabel_ = new QLabel(dialog);
    folderLabel_->setObjectName("batchOutputFolder");
    auto* choose = new QPushButton(localized("Output Folder…"), dialog);
    choose->setObjectName("batchChooseFolder");
    folderRow->addWidget(folderLabel_, 1);
    folderRow->addWidget(choose);
    layout->addLayout(folderRow);
    if (settingsController_ && settingsController_->view()) layout->addWidget(settingsController_->view());
    progress_ = new QProgressBar(dialog);
    layout->addWidget(progress_);
    statusLabel_ = new QLabel(dialog);
    statusLabel_->setObjectName("batchStatus");
    statusLabel_->setWordWrap(true);
    layout->addWidget(statusLabel_);
    auto* buttons = new QHBoxLayout();
    buttons->addStretch(1);
    auto* close = new QPushButton(localized("Close"), dialog);
    startButton_ = new QPushButton(localized("Start"), dialog);
    close->setObjectName("batchClose");
    startButton_->setObjectName("batchStart");
    startButton_->setDefault(true);
    buttons->addWidget(close);
    buttons->addWidget(startButton_);
    layout->addLayout(buttons);
    dialog->resize(560, 480);

    connect(add, &QPushButton::clicked, dialog, [this, dialog] {
        const QStringList files = QFileDialog::getOpenFileNames(dialog, localized("Add Images"));
        std::vector<std::string> images = images_;
        for (const QString& f : files) images.push_back(f.toStdString());
        setImages(std::move(images));
    });
    connect(clear, &QPushButton::clicked, dialog, [this] { setImages({}); });
    connect(choose, &QPushButton::clicked, dialog, [this, dialog] {
        const QString folder = QFileDialog::getExistingDirectory(dialog, localized("Output Folder"));
        if (!folder.isEmpty()) setOutputFolder(folder.toStdString());
    });
    connect(startButton_, &QPushButton::clicked, dialog, [this] {
        if (running_.load()) stop();
        else start();
    });
    connect(close, &QPushButton::clicked, dialog, &QDialog::close);
    connect(this, &OVBatchProcessing::progressed, dialog, [this](int done, int total) {
        if (!progress_) return;
        progress_->setMaximum(total);
        progress_->setValue(done);
    });
    connect(dialog, &QDialog::finished, this, [this] {
        // The run goes on to its end; the settings view belongs to its controller.
        if (settingsController_ && settingsController_->view()) settingsController_->view()->setParent(nullptr);
        stop();
        if (auto completion = std::move(completion_)) completion();
    });
    window_ = dialog;
}

void OVBatchProcessing::refreshWindow() {
    if (!window_) return;
    if (list_) {
        list_->clear();
        // The file's name reads best; the whole path is its tooltip.
        for (const std::string& image : images_) {
            auto* item = new QListWidgetItem(QString::fromStdString(fs::path(image).filename().string()), list_);
            item->setToolTip(QString::fromStdString(image));
        }
    }
    if (folderLabel_)
        folderLabel_->setText(outputFolder_.empty() ? localized("No output folder chosen")
                                                    : QString::fromStdString(outputFolder_));
    if (startButton_) startButton_->setText(running_.load() ? localized("Stop") : localized("Start"));
}

}  // namespace ov
