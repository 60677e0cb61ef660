// The document: temporary copy, background decode, export cache, native archive, saving, printing, closing.
#include "shell/documents/OVDocument.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <set>

#include "controls/OVImageRotation.h"
#include "engine/OVEngineArchive.h"
#include "engine/OVLayerController.h"
#include "foundation/OVLog.h"
#include "foundation/OVPaths.h"
#include "foundation/OVQueue.h"
#include "foundation/OVUndoManager.h"
#include "foundation/OVUserDefaults.h"
#include "imageio/OVExifOrientation.h"
#include "imageio/OVImageDestination.h"
#include "imageio/OVImageSource.h"
#include "imageio/OVJPEGSegments.h"
#include "imageio/OVTypeIdentifiers.h"
#include "services/OVSPluginModeManager.h"
#include "services/OVTrace.h"
#include "shell/OVAlerts.h"
#include "shell/OVCGImageConversion.h"
#include "shell/OVFileWriting.h"
#include "shell/OVPrinting.h"
#include "shell/OVProgress.h"
#include "shell/OVWindowController.h"
#include "shell/documents/OVNativeArchive.h"

namespace ov {

namespace fs = std::filesystem;

namespace {

// Carries one picture from file to editor and back. setURL or a native archive gives it a
// temporary copy, a worker decodes that copy, and load hands the picture to the layer controller,
// whose renders are cached for export and printing. Workers hold their own references and post
// results to the main queue, where guarded pointers drop those of a dead document. The temporary
// path must be chosen before beginDecode, which starts one decode per document. An edit count fed
// by the undo manager decides whether closing asks to save, and close deletes the temporary copy.
constexpr const char* kBundleIdentifier = "com.orvane.crestelPro";

// Largest layer a native document may hold when its picture's size cannot be read from the original's header:
// sides of 64 Ki pixels and 256 M pixels in all (three mask planes of that size take 768 MB).
constexpr double kMaxArchivedSide = 65536;
constexpr double kMaxArchivedPixels = double(1 << 28);
// Decoders may give a picture a few pixels larger than its header says (camera RAW margins).
constexpr double kArchivedSizeMargin = 64;

// Holds the replacement for the save dialog. While it is empty, runSave uses the file dialog.
OVDocument::SavePanelRunner& savePanelRunner() {
    static OVDocument::SavePanelRunner runner;
    return runner;
}

// Names chosen and not yet released in this process, so two documents made in the same microsecond never
// share a temporary copy.
std::mutex gTempNamesMutex;
std::set<std::string> gTempNames;

// Makes a name from the clock in seconds with six decimals, such as 12.500000_tmp.png, and steps
// on by a microsecond while the name is reserved or exists on disk. Test and reservation happen
// under one lock, so two threads cannot get the same path. No file is created here, and
// releaseTempPath later ends the reservation without deleting one.
std::string chooseTempPath(const fs::path& folder, const std::string& extension) {
    std::lock_guard<std::mutex> lock(gTempNamesMutex);
    double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    for (;;) {
        char name[96];
        std::snprintf(name, sizeof name, "%f_tmp.", now);
        const std::string path = (folder / (std::string(name) + extension)).string();
        std::error_code ec;
        if (!gTempNames.count(path) && !fs::exists(path, ec)) {
            gTempNames.insert(path);
            return path;
        }
        now += 0.000001;
    }
}

void releaseTempPath(const std::string& path) {
    std::lock_guard<std::mutex> lock(gTempNamesMutex);
    gTempNames.erase(path);
}

// The TIFF bytes of an 8-bit picture, written through the image writer to a private file in the caches folder.
std::optional<std::vector<uint8_t>> tiffData(const QImage& picture, const OVColorSpaceRef& colorSpace) {
    const QImage rgb = picture.convertToFormat(QImage::Format_RGB888);
    const size_t w = size_t(rgb.width()), h = size_t(rgb.height()), row = w * 3;
    OVAlignedPtr<uint8_t> data = OVAlignedAlloc<uint8_t>(row * h);
    if (!data) return std::nullopt;
    // Copied row by row because QImage pads its rows to four bytes: 5 pixels take 15 bytes in a
    // row of 16, while the target has no padding.
    for (size_t y = 0; y < h; ++y) std::memcpy(data.get() + y * row, rgb.constScanLine(int(y)), row);
    OVCGImageRef image = OVCGImageCreate(w, h, 8, 24, row, colorSpace, kCGImageAlphaNone, std::move(data));
    if (!image) return std::nullopt;
    const fs::path folder = OVPaths::cachesDirectory() / kBundleIdentifier;
    std::error_code ec;
    fs::create_directories(folder, ec);
    // mkstemp fills in the six X and creates the file, which claims the stem for this call; the
    // TIFF goes to the same name with its extension added. Both files are removed at the end
    // whether or not the writing worked.
    std::string path = (folder / "thumbnail-XXXXXX").string();
    const int fd = ::mkstemp(path.data());
    if (fd < 0) return std::nullopt;
    ::close(fd);
    const std::string tiffPath = path + ".tiff";
    OVImageDestinationOptions options;
    std::optional<std::vector<uint8_t>> out;
    if (OVImageDestinationWrite(*image, tiffPath, kUTTypeTIFF, nullptr, options)) out = OVReadFile(tiffPath, nullptr);
    fs::remove(tiffPath, ec);
    fs::remove(path, ec);
    return out;
}

}  // namespace

// One background decode: the held bytes written to the temporary copy, then the picture decoded from it.
struct OVDocument::Decode {
    // Set by the document while the worker may be reading it, hence atomic.
    std::atomic<bool> cancelled{false};
    bool finished = false;  // main thread
    OVImageRef image;
    // Filled by the worker before it posts to the main queue and read there afterwards, so it
    // needs no lock.
    std::optional<OVError> writeError;
};

// An undone change moves the edit count by -1, any other by +1. A report from another thread is
// passed to the main queue, and the guarded pointer is tested there, as the document may be gone
// by then.
OVDocument::OVDocument(QObject* parent) : QObject(parent), undoManager_(std::make_shared<OVUndoManager>()) {
    fileType_ = kOVNativeDocumentType;
    QPointer<OVDocument> self(this);
    undoObserver_ = undoManager_->addChangeObserver([self](OVUndoChange change) {
        const int delta = change == OVUndoChange::Undone ? -1 : 1;
        if (OVMainQueue::isMainThread()) {
            if (self) self->undoChanged(delta);
        } else {
            OVMainQueue::async([self, delta] {
                if (self) self->undoChanged(delta);
            });
        }
    });
}

OVDocument::~OVDocument() {
    // The layer controller shares the undo manager and may outlive the document, so the observer
    // has to be taken off.
    undoManager_->removeChangeObserver(undoObserver_);
    if (decode_) decode_->cancelled = true;
    if (originalImageURL_) releaseTempPath(*originalImageURL_);
}

// ---- Platform surface ---------------------------------------------------------------------------------------

void OVDocument::setFileURL(const std::string& path) {
    // runSave writes to fileURL_ without asking for a native document. setURL leaves it alone, so
    // the first save of an imported picture asks for a path.
    fileURL_ = path;
    documentPath_ = path;
    emit displayNameChanged();
}

QString OVDocument::displayName() const {
    if (!displayName_.isEmpty()) return displayName_;
    if (!documentPath_.empty()) return QString::fromStdString(fs::path(documentPath_).filename().string());
    return OVLocalized("Untitled");
}

void OVDocument::setDisplayName(const QString& name) {
    displayName_ = name;
    emit displayNameChanged();
}

// Compares the edited state before and after the step, so listeners hear of it when it flips and
// not at each edit.
void OVDocument::undoChanged(int delta) {
    const bool was = isDocumentEdited();
    changeCount_ += delta;
    if (was != isDocumentEdited()) emit editedChanged(isDocumentEdited());
}

void OVDocument::clearChangeCount() {
    const bool was = isDocumentEdited();
    changeCount_ = 0;
    if (was) emit editedChanged(false);
}

void OVDocument::addWindowController(OVWindowController* controller) {
    if (!controller) return;
    for (const auto& c : windowControllers_)
        if (c == controller) return;
    // A controller shows one document: it leaves the one it showed before.
    if (OVDocument* previous = controller->document(); previous && previous != this)
        previous->removeWindowController(controller);
    windowControllers_.emplace_back(controller);
    controller->setDocument(this);
}

// The controller's document is cleared only if it is still this one, so a controller that has
// moved on keeps its new link. The entry is erased first, and setDocument already finds the list
// without it.
void OVDocument::removeWindowController(OVWindowController* controller) {
    for (auto it = windowControllers_.begin(); it != windowControllers_.end(); ++it) {
        if (*it != controller) continue;
        windowControllers_.erase(it);
        if (controller && controller->document() == this) controller->setDocument(nullptr);
        return;
    }
}

// extensionWindow_, when set, takes alerts, panels and progress away from the controllers'
// windows; generateImageForExport clears it after a successful render that was not silent.
QWidget* OVDocument::mainWindow() const {
    if (extensionWindow_) return extensionWindow_;
    for (const auto& c : windowControllers_)
        if (c && c->window()) return c->window();
    return nullptr;
}

// ---- Image and temporary copy -------------------------------------------------------------------------------

bool OVDocument::setURL(const std::string& path, OVError* error) {
    // A host's exchange file sits in a private folder of this user and stays unchanged while the program runs
    // (results are written beside it or replace it whole): the temporary copy is then a second name of the same
    // file, with no bytes read or written.
    if (std::optional<std::string> link = linkPluginSource(path)) {
        filePath_ = path;
        documentPath_ = path;
        // No bytes are held on this path: the link is the original, so the decode skips the write
        // and dataOfType reads from the link.
        originalImageData_.reset();
        // linkPluginSource has put this same name in originalImageURL_. The reservation can end
        // here because the file now exists, and chooseTempPath also passes over names found on
        // disk.
        if (originalImageURL_) releaseTempPath(*originalImageURL_);
        originalImageURL_ = std::move(link);
        emit displayNameChanged();
        beginDecode();
        return true;
    }
    OVError readError;
    auto bytes = OVReadFile(path, &readError);
    if (!bytes) {
        OVLog("%s", readError.localizedDescription.c_str());
        if (error) *error = readError;
        return false;
    }
    filePath_ = path;
    documentPath_ = path;
    // Shared, so the worker in beginDecode keeps the bytes alive when the document lets go of its
    // own reference.
    originalImageData_ = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
    std::string extension = OVPathExtension(path);
    if (!OVIsAcceptableArchiveExtension(extension)) extension.clear();
    generateTempURLWithExtention(extension);
    emit displayNameChanged();
    beginDecode();
    return true;
}

// Returns the second name, or nothing, which makes setURL copy the bytes. The later exits leave a
// reserved name in originalImageURL_; setURL's own call to generateTempURLWithExtention releases
// it.
std::optional<std::string> OVDocument::linkPluginSource(const std::string& path) {
    const OVSPluginModeManager& manager = OVSPluginModeManager::sharedManager();
    if (!manager.isPluginMode() || manager.imagePath() != path) return std::nullopt;
    // The folder is this user's alone (0700, as the plug-in makes it), and so is the file.
    struct stat folder {};
    struct stat file {};
    const std::string parent = fs::path(path).parent_path().string();
    // The file is examined with lstat, so a symbolic link fails S_ISREG instead of being followed.
    // The mask tests the group and other bits: 0700 & 077 is 0 and passes, 0750 & 077 is 050 and
    // does not. A bare file name has an empty parent, hence the ".".
    if (::stat(parent.empty() ? "." : parent.c_str(), &folder) != 0 || folder.st_uid != ::getuid() ||
        (folder.st_mode & 077) != 0 || ::lstat(path.c_str(), &file) != 0 || !S_ISREG(file.st_mode) ||
        file.st_uid != ::getuid())
        return std::nullopt;
    std::string extension = OVPathExtension(path);
    if (!OVIsAcceptableArchiveExtension(extension)) extension.clear();
    generateTempURLWithExtention(extension);
    if (!originalImageURL_) return std::nullopt;
    const std::string copy = *originalImageURL_;
    // A hard link where both live on one file system, else a copy-on-write clone where the file system makes
    // them; anything else is copied as usual.
    if (::link(path.c_str(), copy.c_str()) == 0) return copy;
    const int from = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (from < 0) return std::nullopt;
    // O_EXCL makes the open fail if something already has the name, so the unlink after a failed
    // clone removes only the file created here.
    const int to = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool cloned = false;
    if (to >= 0) {
        cloned = ::ioctl(to, FICLONE, from) == 0;
        ::close(to);
        if (!cloned) ::unlink(copy.c_str());
    }
    ::close(from);
    if (cloned) return copy;
    return std::nullopt;
}

bool OVDocument::initWithContentURL(const QString& type, const std::string& path, OVError* error) {
    auto bytes = OVReadFile(path, error);
    if (!bytes) return false;
    fileType_ = type;
    originalImageData_ = std::make_shared<const std::vector<uint8_t>>(std::move(*bytes));
    return true;
}

// Replaces the document's temporary path and gives up the old reservation. A folder that cannot be
// made is reported, yet a path is still chosen, so callers may dereference originalImageURL_
// afterwards; the write then fails with its own error. The extension is tested here too, which
// covers one read from an archive.
void OVDocument::generateTempURLWithExtention(const std::optional<std::string>& extension) {
    const fs::path folder = OVPaths::cachesDirectory() / kBundleIdentifier;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) {
        fs::create_directories(folder, ec);
        if (ec || !fs::is_directory(folder)) {
            presentError(OVError(kOVErrorDomainCrestel, -1,
                                 "The folder for temporary copies could not be made: " +
                                     (ec ? ec.message() : std::string("a file is in the way")) + "."));
        } else {
            ::chmod(folder.c_str(), 0700);
        }
    }
    if (originalImageURL_) releaseTempPath(*originalImageURL_);
    const std::string ext = extension && OVIsAcceptableArchiveExtension(*extension) ? *extension : std::string();
    originalImageURL_ = chooseTempPath(folder, ext);
}

bool OVDocument::canReadOriginalImage() const {
    if (filePath_.empty()) return true;
    return OVImage::canReadImageAtURL(filePath_);
}

// Made on first use with the document's undo manager, so its edits reach the edit count, and
// observed from the start.
std::shared_ptr<OVLayerController> OVDocument::layerController() {
    if (!layerController_) {
        layerController_ = OVLayerController::create(undoManager_);
        subscribe();
    }
    return layerController_;
}

// Clears first, so a second call neither doubles the observers nor leaves one on a replaced
// controller.
void OVDocument::subscribe() {
    observations_.clear();
    if (!layerController_) return;
    observations_.observe(OVLayerControllerDidGenerateImagesNotification, layerController_.get(), this,
                          &OVDocument::thumbChanged);
    observations_.observe(OVLayerControllerDidChangeStateNotification, layerController_.get(), this,
                          &OVDocument::stateChanged);
}

void OVDocument::thumbChanged(const OVNotification& notification) {
    if (const auto* value =
            OVUserInfoGet<std::shared_ptr<OVObject>>(notification.userInfo, OVLayerControllerThumbnailKey))
        thumbnail_ = std::dynamic_pointer_cast<OVImage>(*value);
}

// The new generation number marks renders still under way as out of date; clearing the cache does
// the same for a finished one.
void OVDocument::stateChanged(const OVNotification&) {
    ++stateGeneration_;
    std::lock_guard<std::mutex> lock(exportMutex_);
    exportImage_.reset();
}

// A later call returns at once, so the bytes and the temporary path have to be in place before the
// first. The worker gets its own copies of both and does not read them from the document.
void OVDocument::beginDecode() {
    if (decode_) return;
    auto decode = std::make_shared<Decode>();
    decode_ = decode;
    const auto bytes = originalImageData_;
    const std::optional<std::string> url = originalImageURL_;
    QPointer<OVDocument> self(this);
    globalQueueAsync([decode, bytes, url, self] {
        // Bytes are held after setURL has read a file. A linked picture or a native archive's
        // original is on disk already, and the write is skipped.
        if (bytes && url) {
            OVError error;
            if (!OVWriteFileAtomically(*url, *bytes, &error, false, true)) decode->writeError = error;
        }
        // A document closed meanwhile has deleted its copy already (or found none): delete what was written.
        if (decode->cancelled) {
            if (url) ::unlink(url->c_str());
            return;
        }
        // Tried even after a failed write; the error waits in writeError until the main thread
        // shows it.
        OVImageRef image = url ? OVImage::imageWithURL(*url) : nullptr;
        OVTrace("image-decoded");
        OVMainQueue::async([decode, image, self] {
            decode->image = image;
            decode->finished = true;
            if (self && self->decode_ == decode) self->decodeFinished(decode);
        });
    });
}

// Asks for the exact size of the decoded picture, unlike the upper limit in readFromData. A layer
// of 0 by 0 is passed over.
bool OVDocument::layersFitImage(const OVImageRef& image) {
    const OVSize size{double(image->imageWidth()), double(image->imageHeight())};
    for (const OVLayerPtr& layer : layerController()->layers()) {
        const OVSize s = layer->originalSize();
        if (s.width == 0 && s.height == 0) continue;
        if (s != size) return false;
    }
    return true;
}

// Runs on the main thread and may run more than once: without a load request it stops early, and
// load has it called again when a request comes.
void OVDocument::decodeFinished(const std::shared_ptr<Decode>& decode) {
    // The bytes are on disk now (or could not be written); the copy is what the document keeps.
    if (!decode->writeError) originalImageData_.reset();
    if (decode->writeError) {
        presentError(*decode->writeError);
        decode->writeError.reset();
    }
    if (!loadRequested_) return;
    OVImageRef image = decode->image;
    if (image && !layersFitImage(image)) {
        OVLog("The document's layers were made for a picture of another size; it is not opened");
        image.reset();
    }
    auto controller = layerController();
    if (image && controller->image() != image) controller->setImage(image);
    // The list is moved out and the request cleared before the callbacks run, so one that calls
    // load again queues a new request instead of changing the list being walked. A picture that
    // could not be decoded or does not fit the layers reaches them as null.
    std::vector<LoadCallback> callbacks;
    callbacks.swap(loadCallbacks_);
    loadRequested_ = false;
    for (auto& cb : callbacks)
        if (cb) cb(image);
}

// The callback does not run inside this call. Requests made during the decode are answered
// together when it ends; one made later posts a call to decodeFinished. If two are posted, the
// first answers both and loadRequested_ stops the second.
void OVDocument::load(LoadCallback callback) {
    loadCallbacks_.push_back(std::move(callback));
    loadRequested_ = true;
    beginDecode();
    if (decode_->finished) {
        auto decode = decode_;
        QPointer<OVDocument> self(this);
        OVMainQueue::async([self, decode] {
            if (self && self->decode_ == decode && self->loadRequested_) self->decodeFinished(decode);
        });
    }
}

// ---- Export image -------------------------------------------------------------------------------------------

OVCGImageRef OVDocument::exportImage() const {
    std::lock_guard<std::mutex> lock(exportMutex_);
    return exportImage_;
}

int64_t OVDocument::exportImageDepth() const {
    std::lock_guard<std::mutex> lock(exportMutex_);
    return depth_;
}

void OVDocument::generateImageForExport(ExportCallback callback, bool silent) {
    generateImageForExport(std::move(callback), silent, {});
}

// A cached image of the right depth goes to the callback before this returns; otherwise a worker
// renders and the answer comes later on the main queue, so callers must cope with both. When
// rendering fails the callback is not run: the failure callback gets the error, or the user sees
// it when none was given.
void OVDocument::generateImageForExport(ExportCallback callback, bool silent, FailureCallback failure) {
    OVParameterAssert(NULL != callback);
    if (!callback) return;
    auto controller = layerController();
    OVImageRef source = controller->image();
    {
        std::unique_lock<std::mutex> lock(exportMutex_);
        if (exportImage_ && source && source->exportDepth() == depth_) {
            OVCGImageRef cached = exportImage_;
            // Unlocked first because the callback may call exportImage, which takes the same mutex
            // and would never get it.
            lock.unlock();
            callback(cached);
            return;
        }
    }
    QPointer<QWidget> window = mainWindow();
    if (!silent && window)
        OVMainQueue::async([window] {
            if (window) OVProgress::beginProgressForWindow(window);
        });
    const bool restoreAlpha = OVSPluginModeManager::sharedManager().isPluginMode();
    // Compared with the document's number after the render: if it was 4 here and one change makes
    // it 5, the image is delivered but not cached.
    const uint64_t generation = stateGeneration_;
    QPointer<OVDocument> self(this);
    ++renderCount_;
    globalQueueAsync([controller, restoreAlpha, generation, self, window, silent, callback, failure] {
        OVImageRef out;
        OVError error;
        // The worker has its own reference to the controller, so the render can finish even if the
        // document is destroyed.
        const bool ok = controller->getFullsizeOutputImage(&out, &error);
        OVCGImageRef image;
        if (ok && out) {
            out->setRestoreAlpha(restoreAlpha);
            image = out->newCGImageForExport();
        }
        OVImageRef src = controller->image();
        if (src) src->load();
        const int64_t depth = src ? src->exportDepth() : 0;
        out.reset();
        OVMainQueue::async([=] {
            // Comes before the test of self, so progress does not stay on a window whose document
            // is gone.
            if (!silent && window && OVProgress::isProgressActive(window)) OVProgress::endProgressForWindow(window);
            if (!self) return;
            if (!ok || !image) {
                const OVError shown =
                    ok ? OVError(kOVErrorDomainCrestel, -1, "The picture could not be rendered.") : error;
                if (failure) failure(shown);
                else self->presentError(shown);
                return;
            }
            // A render that began before the latest change does not stand for the document's state.
            if (generation == self->stateGeneration_) {
                std::lock_guard<std::mutex> lock(self->exportMutex_);
                self->exportImage_ = image;
                self->depth_ = depth;
            }
            if (!silent) self->extensionWindow_ = nullptr;
            callback(image);
        });
    });
}

// ---- Native archive -----------------------------------------------------------------------------------------

QImage OVUprightImageForOrientation(const QImage& picture, int64_t orientation) {
    const OVOrientationTransform t = OVOrientationTransformForEXIF(orientation);
    // Mirrored before turning, since with a quarter turn the other order gives another result. A
    // clockwise 90 becomes 270 counter-clockwise, and the remainder turns 360 back into 0.
    const QImage mirrored = t.mirrored ? picture.mirrored(true, false) : picture;
    // imageRotated turns counter-clockwise.
    return imageRotated(mirrored, float((360 - t.clockwiseDegrees) % 360));
}

// Gathers the layers, the preview and the original for the archive; the type is ignored. Without a
// thumbnail the preview and its size are left out, but an original whose temporary copy cannot be
// read fails the whole call.
OVResult<std::vector<uint8_t>> OVDocument::dataOfType(const QString&) {
    OVNativeArchiveContents contents;
    auto controller = layerController();
    contents.controllerArchive = OVArchivedEngineData(controller);
    const QImage picture = OVQImageFromCachedCGImage(thumbnail_);
    if (!picture.isNull()) {
        const QImage upright = OVUprightImageForOrientation(picture, controller->orientation());
        // Taken from the upright preview: 200 by 100 with a quarter turn is stored as 100 by 200.
        contents.imageSize = OVSize{double(upright.width()), double(upright.height())};
        contents.thumbnailTIFF = tiffData(upright, thumbnail_->colorSpace());
    }
    if (originalImageURL_) {
        // Held bytes are used first, as the temporary copy may not be written yet.
        if (originalImageData_) {
            contents.originalImage = *originalImageData_;
        } else {
            OVError error;
            auto bytes = OVReadFile(*originalImageURL_, &error);
            if (!bytes)
                return OVError(kOVErrorDomainCrestel, -1,
                               "The document's original picture could not be read, so it cannot be saved. " +
                                   error.localizedDescription);
            contents.originalImage = std::move(*bytes);
        }
        contents.extension = OVPathExtension(*originalImageURL_);
    }
    return OVNativeArchiveData(contents);
}

bool OVDocument::readFromData(std::span<const uint8_t> data, const QString& type, OVError* error) {
    // Another type succeeds without anything being read.
    if (type != kOVNativeDocumentType) return true;
    auto contents = OVReadNativeArchive(data);
    if (!contents) {
        if (error) *error = contents.error();
        return false;
    }
    // Has to come before the write and the decode, which both use the new path. The archive's
    // original is written here and not by the worker, since this method does not put it in
    // originalImageData_.
    generateTempURLWithExtention(contents->extension);
    if (contents->originalImage) {
        OVError writeError;
        if (!OVWriteFileAtomically(*originalImageURL_, *contents->originalImage, &writeError, false, true)) {
            presentError(writeError);
            if (error) *error = writeError;
            return false;
        }
    }
    // Layers and masks are the picture's size: none may claim more (a damaged or hostile file would otherwise
    // have its mask planes allocated before anything else could object).
    double side = kMaxArchivedSide, pixels = kMaxArchivedPixels;
    std::optional<OVSize> original;
    // A JPEG's size is read without the image library: its first use loads it, which takes a few hundred
    // milliseconds and, while the library's symbols are bound, holds up every new thread (the layers read next
    // start some). The decode's worker loads it instead.
    if (contents->originalImage) original = OVJPEGPixelSize(*contents->originalImage);
    if (contents->originalImage && !original) {
        if (auto source = OVImageSource::createWithData(*contents->originalImage)) {
            if (auto properties = source->copyPropertiesAtIndex(0)) {
                const double w = properties->number(kCGImagePropertyPixelWidth);
                const double h = properties->number(kCGImagePropertyPixelHeight);
                if (w >= 1 && h >= 1) original = OVSize{w, h};
            }
        }
    }
    if (original) {
        // A 6000 by 4000 picture gives a side of 6064 and 36,772,096 pixels. Squaring the longer
        // side lets a layer with width and height swapped pass too.
        side = std::max(original->width, original->height) + kArchivedSizeMargin;
        pixels = side * side;
    }
    // Handed to no call: it has to be alive while the next line reads the layers.
    OVArchivedLayerSizeLimit limit(side, pixels);
    auto controller = OVUnarchivedEngineObject<OVLayerController>(contents->controllerArchive);
    if (!controller) {
        OVLog("The layers of a document could not be read: %s", controller.error().localizedDescription.c_str());
        if (error) *error = controller.error();
        // The copy written for a document that cannot be opened is not left behind.
        std::error_code ec;
        fs::remove(*originalImageURL_, ec);
        releaseTempPath(*originalImageURL_);
        originalImageURL_.reset();
        return false;
    }
    // The observers of the old controller go before it is replaced. The new one needs this
    // document's undo manager, or its edits would not move the edit count.
    observations_.clear();
    layerController_ = *controller;
    layerController_->setUndoManager(undoManager_);
    subscribe();
    beginDecode();
    return true;
}

// Type and path are taken over only after the contents were read, so a file that failed to open
// does not become the target of a later save.
bool OVDocument::readFromURL(const std::string& path, const QString& type, OVError* error) {
    auto bytes = OVReadFile(path, error);
    if (!bytes) return false;
    if (!readFromData(*bytes, type, error)) return false;
    fileType_ = type;
    setFileURL(path);
    return true;
}

bool OVDocument::writeToURL(const std::string& path, const QString& type, OVError* error) {
    auto data = dataOfType(type);
    if (!data) {
        if (error) *error = data.error();
        return false;
    }
    return OVWriteFileAtomically(path, *data, error);
}

// ---- Saving with the user -----------------------------------------------------------------------------------

void OVDocument::setSavePanelRunner(SavePanelRunner runner) { savePanelRunner() = std::move(runner); }

QString OVDocument::proposedSaveName(const QString& displayName) {
    // Only the last extension goes: "photo.v2.png" becomes "photo.v2" plus the native one. For
    // ".png" nothing would be left, so the full name is used.
    const QString base = QFileInfo(displayName).completeBaseName();
    return (base.isEmpty() ? displayName : base) + QStringLiteral(".") + kOVNativeDocumentExtension;
}

// Asks once: the flag is stored before the alert, so cancelling also counts as having seen it.
// True means the save goes on.
bool OVDocument::showAlertBeforeSaving() {
    OVUserDefaults& defaults = OVUserDefaults::standardUserDefaults();
    if (defaults.boolForKey(OVSaveWarningWasShowKey)) return true;
    defaults.setBool(true, OVSaveWarningWasShowKey);
    defaults.synchronize();
    const int answer = OVRunModalAlert(
        mainWindow(), OVLocalized("Important notice!", "Important notice!"),
        OVLocalized("\"Save As...\" will save your image as .ovd (Crestel native format). This will save the "
                    "progress, all layers separately and will let you continue editing the same image.\n\nIf you are "
                    "finished with editing and want to keep the file as it is, go to \"Export to Image...\" and save "
                    "image in traditional format (.png, .tiff, .jpeg, etc)."),
        {OVLocalized("Continue", "Continue"), OVLocalized("Cancel", "Cancel")});
    return answer == 0;
}

void OVDocument::saveDocument() {
    if (!showAlertBeforeSaving()) return;
    runSave(false, {});
}

void OVDocument::saveDocumentAs() {
    if (!showAlertBeforeSaving()) return;
    runSave(true, {});
}

void OVDocument::saveDocumentWithDelegate(std::function<void(bool)> didSave) { runSave(false, std::move(didSave)); }

// Writes straight to fileURL_ for a native document, and asks for a path otherwise or when forced.
// didSave, if given, is called once on each way out, with false for a cancelled choice or a failed
// write.
void OVDocument::runSave(bool forceSavePanel, std::function<void(bool)> didSave) {
    std::optional<std::string> path;
    if (!forceSavePanel && fileURL_ && fileType_ == kOVNativeDocumentType) {
        path = fileURL_;
    } else {
        const QString proposed = proposedSaveName(displayName());
        if (savePanelRunner()) {
            path = savePanelRunner()(mainWindow(), proposed);
        } else {
            QString start = proposed;
            if (!documentPath_.empty())
                start = QFileInfo(QString::fromStdString(documentPath_)).dir().filePath(proposed);
            const QString chosen =
                QFileDialog::getSaveFileName(mainWindow(), OVLocalized("Save As"), start,
                                             OVLocalized("Crestel document") + QStringLiteral(" (*.ovd)"), nullptr,
                                             QFileDialog::DontUseNativeDialog);
            if (!chosen.isEmpty()) path = chosen.toStdString();
        }
        // The extension is added, not exchanged: "a.png" becomes "a.png.ovd".
        if (path && OVPathExtension(*path) != kOVNativeDocumentExtension) *path += ".ovd";
    }
    if (!path) {
        if (didSave) didSave(false);
        return;
    }
    OVError error;
    if (!writeToURL(*path, kOVNativeDocumentType, &error)) {
        presentError(error);
        if (didSave) didSave(false);
        return;
    }
    // Reached only after a successful write; a failure leaves name, path and edit count as they
    // were. The display name is cleared before setFileURL, whose signal tells listeners to read
    // the new name.
    fileType_ = kOVNativeDocumentType;
    displayName_.clear();
    setFileURL(*path);
    clearChangeCount();
    OVTrace("document-saved");
    emit saved(QString::fromStdString(*path));
    if (didSave) didSave(true);
}

// ---- Printing -----------------------------------------------------------------------------------------------

void OVDocument::printDocument() {
    QPointer<OVDocument> self(this);
    generateImageForExport([self](OVCGImageRef image) {
        if (!self) return;
        OVError error;
        // The image just delivered, even when a change during its render kept it out of the cache.
        auto operation = self->printOperationWithImage(image, &error);
        if (!operation) {
            self->presentError(error);
            return;
        }
        OVPrintOperation::runWithPanel(std::move(operation), self->mainWindow());
    });
}

std::unique_ptr<OVPrintOperation> OVDocument::printOperationWithSettings(OVError* error) {
    // Takes what the cache holds and starts no render, so generateImageForExport has to have
    // filled it.
    return printOperationWithImage(exportImage(), error);
}

std::unique_ptr<OVPrintOperation> OVDocument::printOperationWithImage(const OVCGImageRef& image, OVError* error) {
    QImage picture = OVQImageFromCGImage(image);
    if (picture.isNull()) {
        if (error) *error = OVError(kOVErrorDomainBexley, -1, OVLocalized("Print error").toStdString());
        return nullptr;
    }
    return std::make_unique<OVPrintOperation>(std::move(picture));
}

// ---- Closing ------------------------------------------------------------------------------------------------

void OVDocument::canCloseDocument(std::function<void(bool)> answer) {
    // Nothing is asked in this mode. The quit is queued, so it happens after the answer has run
    // and control is back in the event loop.
    if (OVSPluginModeManager::sharedManager().isPluginMode()) {
        close();
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        if (answer) answer(true);
        return;
    }
    if (!isDocumentEdited()) {
        if (answer) answer(true);
        return;
    }
    QPointer<OVDocument> self(this);
    // Index 0 saves and answers with the result, so a cancelled panel or a failed write answers
    // false; 1 answers true without saving, any other index false. If the document is gone, 0
    // gives false too.
    OVShowSaveChangesAlert(mainWindow(), [self, answer](int index) {
        if (index == 0 && self) {
            self->saveDocumentWithDelegate([answer](bool didSave) {
                if (answer) answer(didSave);
            });
        } else if (answer) {
            answer(index == 1);
        }
    });
}

void OVDocument::close() {
    if (closed_) return;
    closed_ = true;
    // Set before the file is removed: a worker still writing finds it set and deletes the file it
    // has just made.
    if (decode_) decode_->cancelled = true;
    if (originalImageURL_) {
        std::error_code ec;
        fs::remove(*originalImageURL_, ec);
        releaseTempPath(*originalImageURL_);
    }
    observations_.clear();
    // A copy, because removeWindowController erases from windowControllers_ while the loop runs.
    const auto controllers = windowControllers_;
    for (const auto& c : controllers) removeWindowController(c);
    {
        std::lock_guard<std::mutex> lock(exportMutex_);
        exportImage_.reset();
    }
    emit documentClosed();
}

// The error is logged in every case; the alert needs an application object and is left out in
// plug-in mode with the window hidden.
void OVDocument::presentError(const OVError& error) {
    OVLog("%s", error.localizedDescription.c_str());
    if (OVSPluginModeManager::sharedManager().isPluginMode() && OVSPluginModeManager::sharedManager().isHideWindow())
        return;
    if (!qApp) return;
    OVShowAlert(mainWindow(), QString::fromStdString(error.localizedDescription), QString(),
                {OVLocalized("OK", "Title for OK button")});
}

}  // namespace ov
