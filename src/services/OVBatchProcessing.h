// OVBatchProcessing: the batch window and its run. The window takes a list of images and an output folder, shows
// the settings view of the application's batch settings controller, and runs the batch on a worker thread with a
// progress bar: for every image it calls the application's per-image block, which renders the image with the
// settings, and writes the returned image as a TIFF into the output folder (16 bits a channel when the image has
// them). A file that cannot be read, rendered or written is reported and the run goes on with the next one.
#pragma once
#include <QDialog>
#include <QLabel>
#include <QListWidget>
#include <QObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "foundation/OVGeometry.h"
#include "imageio/OVCGImage.h"
#include "imageio/OVImageProperties.h"
#include "services/OVAbstractBatchSettingsController.h"

namespace ov {

// The batch settings: string keys and values chosen by the settings controller.
using OVBatchSettings = std::map<std::string, std::string>;

// What the per-image block is asked for.
struct OVBatchImageRequest {
    bool isThumbnail = false;  // OVBatchImageProcessKeyIsThumbnail: a small preview rather than the output
    bool shouldProcess = true;  // OVBatchImageProcessKeyShouldProcess: apply the settings, else the image as it is
    OVSize imageSize;  // OVBatchImageProcessKeyImageSize: the wanted size (points for thumbnails); zero: full size
    std::string imageUrl;  // OVBatchImageProcessKeyImageUrl: path of the source image
    OVBatchSettings imageProcessingSettings;  // OVBatchImageProcessKeyImageProcessingSettings
};

// Renders one image; none when it cannot. `properties`, when given, receives the source's property dictionary.
// Called on the batch's worker thread.
using OVBatchImageProcessBlock =
    std::function<OVCGImageRef(const OVBatchImageRequest& request, std::optional<OVImageProperties>* properties)>;

// The outcome of one image of a run.
struct OVBatchItemResult {
    std::string source;
    std::string output;  // the written file; empty when nothing was written
    std::string error;  // why nothing was written; empty when it was
};

class OVBatchProcessing : public QObject {
    Q_OBJECT
public:
    static OVBatchProcessing& sharedBatchProcessing();

    void setBatchSettingsController(OVAbstractBatchSettingsController* controller);
    OVAbstractBatchSettingsController* batchSettingsController() const { return settingsController_; }
    void setImageProcessBlock(OVBatchImageProcessBlock block) { block_ = std::move(block); }
    const OVBatchImageProcessBlock& imageProcessBlock() const { return block_; }

    // Shows the batch window (once; a second call raises it). `completion` runs when the window closes.
    void showBatchProcessingIfNeededWithCompletionHandler(std::function<void()> completion);
    QDialog* window() const { return window_; }

    // The window's content.
    void setImages(std::vector<std::string> images);
    const std::vector<std::string>& images() const { return images_; }
    void setOutputFolder(std::string folder);
    const std::string& outputFolder() const { return outputFolder_; }
    // The settings the controller holds, read on the main thread when a run starts.
    std::function<OVBatchSettings()> settingsProvider;

    // Starts the run of the window's images on a worker thread; false (with the reason shown) when there is
    // nothing to do or no folder to write into. `finished` signals the results.
    bool start();
    bool isRunning() const { return running_.load(); }
    // Asks the running batch to stop after the image it is working on.
    void stop() { stopRequested_.store(true); }
    const std::vector<OVBatchItemResult>& lastResults() const { return lastResults_; }

    // The run itself, on the calling thread: every image through the block and into the folder. `progress` is
    // told after each image (done, total) and may answer false to stop.
    static std::vector<OVBatchItemResult> runBatch(const std::vector<std::string>& images,
                                                   const std::string& outputFolder, const OVBatchSettings& settings,
                                                   const OVBatchImageProcessBlock& block,
                                                   const std::function<bool(size_t done, size_t total)>& progress);
    // A free path in the folder for the image's output: its name with ".tif", numbered when taken.
    static std::string outputPathForImage(const std::string& image, const std::string& folder);

signals:
    void progressed(int done, int total);
    void finished();

private:
    OVBatchProcessing() = default;
    void buildWindow();
    void refreshWindow();
    void runFinished(std::vector<OVBatchItemResult> results);

    QPointer<OVAbstractBatchSettingsController> settingsController_;
    OVBatchImageProcessBlock block_;
    std::vector<std::string> images_;
    std::string outputFolder_;
    std::atomic<bool> running_{false};
    std::atomic<bool> stopRequested_{false};
    std::vector<OVBatchItemResult> lastResults_;
    std::function<void()> completion_;
    QPointer<QDialog> window_;
    QPointer<QListWidget> list_;
    QPointer<QLabel> folderLabel_;
    QPointer<QLabel> statusLabel_;
    QPointer<QProgressBar> progress_;
    QPointer<QPushButton> startButton_;
};

}  // namespace ov
