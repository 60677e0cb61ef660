// The filter plug-in's entry point: one handler per phase, the two blocks the host keeps between calls, and the
// recording and replay of the editor's preset in the host's actions.
#include <sys/stat.h>

#include <QMessageBox>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "bridges/FilterHost.h"
#include "bridges/FilterTransfer.h"
#include "bridges/OVFilterController.h"
#include "protocol/ExchangeFiles.h"
#include "protocol/PluginProtocol.h"

using namespace ov::bridges;
namespace protocol = ov::protocol;

namespace {

// Valid during one entry call.
FilterRecord* gFilterRecord = nullptr;
// Points at the host's own slot, so the data handle createHandles stores through it is still there
// in the next phase.
intptr_t* gDataHandle = nullptr;
// The handlers here write it only to report a failure. A successful phase leaves the host's
// starting value in place, so that value must be 0.
int16_t* gResult = nullptr;
void* sSPBasic = nullptr;
// gParams and gData hold locked addresses, valid only between lockHandles and unlockHandles.
char* gParams = nullptr;
char* gData = nullptr;

constexpr size_t kMaxPresetBytes = size_t(64) << 20;  // a preset file is a few kilobytes

void logLine(const char* text) { std::fprintf(stderr, "%s\n", text); }
void report(const std::string& text) { std::fprintf(stderr, "CrestelFilter: %s\n", text.c_str()); }

// Folders made for preset exchange files; each is removed once its run has been recorded, when the next run
// starts, or when the host unloads the plug-in.
struct PresetFolders {
    std::mutex mutex;
    std::set<std::string> paths;
    ~PresetFolders() {
        for (const std::string& p : paths) protocol::removePrivateDirectory(p);
    }
    void add(const std::string& p) {
        std::lock_guard<std::mutex> lock(mutex);
        paths.insert(p);
    }
    // The folder of `presetPath` when it is one of ours.
    std::string owning(const std::string& presetPath) {
        std::lock_guard<std::mutex> lock(mutex);
        // Takes the text before the last slash: "/tmp/a/b" gives "/tmp/a". The path comes from a
        // block the host keeps, so only an exact match with a registered folder counts.
        const size_t slash = presetPath.rfind('/');
        if (slash == std::string::npos) return {};
        std::string dir = presetPath.substr(0, slash);
        return paths.count(dir) ? dir : std::string();
    }
    void remove(const std::string& dir) {
        std::lock_guard<std::mutex> lock(mutex);
        // The folder is deleted only if it was registered, so the empty string that owning returns
        // for a foreign path does nothing.
        if (paths.erase(dir)) protocol::removePrivateDirectory(dir);
    }
    void removeAll() {
        std::lock_guard<std::mutex> lock(mutex);
        for (const std::string& p : paths) protocol::removePrivateDirectory(p);
        paths.clear();
    }
};
PresetFolders gPresetFolders;

FilterHandle dataHandle() { return reinterpret_cast<FilterHandle>(*gDataHandle); }

// The size procedure is not required here; takeHandleBytes copes without it.
bool haveHandleProcs() {
    const FilterHandleProcs* h = gFilterRecord->handleProcs;
    return h && h->newProc && h->disposeProc && h->lockProc && h->unlockProc;
}

// Locks both blocks (moved high, as the host prefers). A missing block is -30100, a failed lock -108.
bool lockHandles() {
    if (!haveHandleProcs() || !gFilterRecord->parameters || !dataHandle()) {
        *gResult = filterHostInsufficientError;
        return false;
    }
    // If only one lock succeeds it is not undone here; PluginMain unlocks both blocks after the
    // phase.
    gParams = gFilterRecord->handleProcs->lockProc(gFilterRecord->parameters, 1);
    gData = gFilterRecord->handleProcs->lockProc(dataHandle(), 1);
    if (!gParams || !gData) {
        *gResult = filterMemoryFullError;
        return false;
    }
    return true;
}

// Clears the pointers as well, because the host may move an unlocked block; each phase has to lock
// again.
void unlockHandles() {
    if (!gFilterRecord || !haveHandleProcs()) return;
    if (dataHandle()) gFilterRecord->handleProcs->unlockProc(dataHandle());
    if (gFilterRecord->parameters) gFilterRecord->handleProcs->unlockProc(gFilterRecord->parameters);
    gParams = gData = nullptr;
}

// memcpy keeps the machine's byte order and needs no alignment of p.
void put16(char* p, int16_t v) { std::memcpy(p, &v, 2); }

// Parameters 50, 1, ignore-selection 0. Data: a small colour table (black, white, mid grey; for the RGB
// documents the plug-in takes, already in the document's mode), zeros, and the scale factor 1.0 at byte 64;
// then an empty preset path.
void initialiseBlocks() {
    std::memset(gParams, 0, kParametersSize);
    put16(gParams, 50);
    put16(gParams + 2, 1);
    gParams[kParametersIgnoreSelectionOffset] = 0;
    // The zeros also make the preset path empty, which doFinish takes as nothing to record.
    std::memset(gData, 0, kDataSize);
    const uint8_t colours[3][4] = {{0, 0, 0, 255}, {255, 255, 255, 255}, {128, 128, 128, 255}};
    std::memcpy(gData, colours, sizeof colours);
    const double scale = 1.0;
    std::memcpy(gData + 64, &scale, sizeof scale);
}

// Makes the blocks the host does not have yet; -108 when the host cannot give the memory.
bool createHandles(bool* created) {
    *created = false;
    if (!haveHandleProcs()) {
        *gResult = filterHostInsufficientError;
        report("the host offers no handle procedures");
        return false;
    }
    // Each block is checked by itself, so one the host already holds is kept. If the second
    // allocation fails, the first stays with the host and is found again next time.
    if (!gFilterRecord->parameters) {
        gFilterRecord->parameters = gFilterRecord->handleProcs->newProc(kParametersSize);
        if (!gFilterRecord->parameters) {
            *gResult = filterMemoryFullError;
            return false;
        }
        *created = true;
    }
    if (!dataHandle()) {
        FilterHandle h = gFilterRecord->handleProcs->newProc(kDataSize);
        if (!h) {
            *gResult = filterMemoryFullError;
            return false;
        }
        *gDataHandle = reinterpret_cast<intptr_t>(h);
        *created = true;
    }
    return true;
}

// When both blocks exist their contents are kept. If either was missing, both are filled with
// defaults, so a block that survived alone is reset too.
bool ensureBlocks() {
    if (gFilterRecord->parameters && *gDataHandle) return lockHandles();
    bool created = false;
    if (!createHandles(&created) || !lockHandles()) return false;
    initialiseBlocks();
    return true;
}

// Must not touch gFilterRecord, which is null in this phase. Without a way to show windows the
// text goes to stderr.
void doAbout() {
    const std::string text = std::string("CrestelFilter ") + protocol::kBridgeVersion + "\nOpens the filter area in " +
                             protocol::kApplicationName + " and brings the result back.";
    if (!bridgeCanShowWindows()) {
        report(text);
        return;
    }
    QMessageBox::about(nullptr, QString("About CrestelFilter"), QString::fromStdString(text));
}

// Unlike ensureBlocks, resets the blocks to their defaults even when the host already has them.
void doParameters() {
    bool created = false;
    if (!createHandles(&created)) return;
    if (!lockHandles()) return;
    initialiseBlocks();
}

void doPrepare() {
    if (!ensureBlocks()) return;
    int16_t code = 0;
    // The document is checked before any space is worked out, and the code from the check becomes
    // the phase's result.
    if (std::string why = checkTransferable(gFilterRecord, &code); !why.empty()) {
        report(why);
        *gResult = code;
        return;
    }
    gFilterRecord->bufferSpace = 0;
    const FilterRect32 fr = filterRect(gFilterRecord);
    const int64_t h = std::min<int64_t>(fr.bottom - fr.top, 256), w = std::min<int64_t>(fr.right - fr.left, 256);
    const int64_t planes = gFilterRecord->planes + (gFilterRecord->haveMask ? 1 : 0);
    // Worked out for one tile of at most 256 by 256, with the mask counted as a plane: a 1000 by
    // 800 area with three planes and a mask gives 2 * 256 * 256 * 4 = 524288 bytes.
    const int64_t wanted = 2 * h * w * planes;
    // Only ever lowers the host's limit, so the narrowing cast cannot overflow.
    if (gFilterRecord->maxSpace > wanted) gFilterRecord->maxSpace = int32_t(wanted);
}

// Copies a host handle's bytes and disposes of it.
std::string takeHandleBytes(FilterHandle h) {
    std::string bytes;
    FilterHandleProcs* procs = gFilterRecord->handleProcs;
    // Without a size procedure, or when the lock fails, the result is empty, but the handle is
    // disposed of all the same. The caller must not use it again.
    const int32_t size = procs->getSizeProc ? procs->getSizeProc(h) : 0;
    if (size > 0)
        if (const char* p = procs->lockProc(h, 0)) {
            bytes.assign(p, size_t(size));
            procs->unlockProc(h);
        }
    procs->disposeProc(h);
    return bytes;
}

// Reads the action: the recorded preset bytes and whether the dialog is wanted.
void readReplay(bool* wantDialog, std::string* presetBytes) {
    *wantDialog = true;
    // These defaults, dialog wanted and no preset, stand when the host offers no descriptor or
    // lacks one of the reading procedures.
    presetBytes->clear();
    FilterDescriptorParameters* dp = gFilterRecord->descriptorParameters;
    if (!dp || !dp->readDescriptorProcs || !dp->descriptor) return;
    FilterReadDescriptorProcs* read = dp->readDescriptorProcs;
    if (!read->openReadDescriptorProc || !read->closeReadDescriptorProc || !read->getKeyProc || !read->getAliasProc)
        return;
    // The key list ends with a zero.
    const uint32_t keys[] = {protocol::kPresetDescriptorKey, 0};
    FilterReadToken token = read->openReadDescriptorProc(dp->descriptor, keys);
    if (!token) {
        *wantDialog = dp->playInfo == filterPlayDialogRequired;
        return;
    }
    uint32_t key = 0, type = 0;
    int32_t flags = 0;
    // Stops at the first key that is not the preset's. If the preset key came more than once, the
    // last alias would win.
    while (read->getKeyProc(token, &key, &type, &flags)) {
        if (key != protocol::kPresetDescriptorKey) break;
        FilterHandle alias = nullptr;
        if (read->getAliasProc(token, &alias) != 0) break;
        if (alias) *presetBytes = takeHandleBytes(alias);
    }
    read->closeReadDescriptorProc(token);
    // The descriptor is used up here. Setting it to null keeps recordPreset from disposing of the
    // same handle again.
    gFilterRecord->handleProcs->disposeProc(dp->descriptor);
    dp->descriptor = nullptr;
    *wantDialog = dp->playInfo == filterPlayDialogRequired;
}

// Records the preset file's bytes under 'ovpr' as the action's new descriptor. Nothing is reported to the host.
void recordPreset(const std::string& bytes) {
    FilterDescriptorParameters* dp = gFilterRecord->descriptorParameters;
    if (!dp || !dp->writeDescriptorProcs) return;
    FilterWriteDescriptorProcs* write = dp->writeDescriptorProcs;
    if (!write->openWriteDescriptorProc || !write->closeWriteDescriptorProc || !write->putAliasProc) return;
    FilterWriteToken token = write->openWriteDescriptorProc();
    if (!token) return;
    FilterHandleProcs* procs = gFilterRecord->handleProcs;
    FilterHandle h = procs->newProc(int32_t(bytes.size()));
    char* p = h ? procs->lockProc(h, 0) : nullptr;
    if (!p) {
        report("not enough memory to record the preset");
        // The token has to be closed even when recording fails. The descriptor this yields goes
        // into a local and is disposed of, so the action already in the record stays as it was.
        FilterHandle unused = nullptr;
        write->closeWriteDescriptorProc(token, &unused);
        if (unused) procs->disposeProc(unused);
        if (h) procs->disposeProc(h);
        return;
    }
    std::memcpy(p, bytes.data(), bytes.size());
    procs->unlockProc(h);
    write->putAliasProc(token, protocol::kPresetDescriptorKey, h);
    // The old descriptor goes only once the new bytes are ready, and the closing call then puts
    // its replacement straight into the record.
    if (dp->descriptor) procs->disposeProc(dp->descriptor);
    dp->descriptor = nullptr;
    write->closeWriteDescriptorProc(token, &dp->descriptor);
    // Marks the dialog as optional; on replay, readReplay asks for the dialog only when the play
    // information says it is required.
    dp->recordInfo = filterPlayDialogOptional;
    // Disposed of after the token is closed, so the bytes last as long as the writer could need
    // them.
    procs->disposeProc(h);
}

// A missing procedure or an error counts as no playback.
bool isPlayback() {
    FilterPropertyProcs* props = gFilterRecord->propertyProcs;
    if (!props || !props->getPropertyProc) return false;
    intptr_t value = 0;
    return props->getPropertyProc(kFilterPropertySignature, kFilterPropertyPlayInProgress, 0, &value, nullptr) == 0 &&
           value != 0;
}

// The document's title as UTF-8 text; bytes that are not UTF-8 become U+FFFD, and it ends at a NUL.
std::optional<std::string> documentTitle() {
    FilterPropertyProcs* props = gFilterRecord->propertyProcs;
    if (!props || !props->getPropertyProc) return std::nullopt;
    FilterHandle h = nullptr;
    if (props->getPropertyProc(kFilterPropertySignature, kFilterPropertyTitle, 0, nullptr, &h) != 0 || !h)
        return std::nullopt;
    std::string raw = takeHandleBytes(h);
    raw = raw.substr(0, raw.find('\0'));
    if (raw.empty()) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < raw.size();) {
        const unsigned char c = static_cast<unsigned char>(raw[i]);
        // The lead byte gives the length: 0xC3 means 2 bytes, 0xE2 means 3, and a stray
        // continuation byte such as 0x80 gives 0, which is invalid.
        const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        // The sequence must fit in what is left. 0xC0 and 0xC1 could only start overlong forms,
        // and lead bytes above 0xF4 lie beyond U+10FFFF.
        bool ok = n > 0 && i + n <= raw.size() && !(n == 2 && c < 0xC2) && !(n == 4 && c > 0xF4);
        for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(raw[i + k]) & 0xC0) == 0x80;
        if (ok && n == 3) {
            const unsigned char c1 = static_cast<unsigned char>(raw[i + 1]);
            ok = !(c == 0xE0 && c1 < 0xA0) && !(c == 0xED && c1 >= 0xA0);  // overlong forms, surrogates
        }
        if (ok && n == 4) {
            const unsigned char c1 = static_cast<unsigned char>(raw[i + 1]);
            // After 0xF0 a second byte below 0x90 is overlong; after 0xF4 one from 0x90 on passes
            // U+10FFFF.
            ok = !(c == 0xF0 && c1 < 0x90) && !(c == 0xF4 && c1 >= 0x90);
        }
        if (ok) {
            out.append(raw, i, n);
            i += n;
        } else {
            out += "\xEF\xBF\xBD";
            // Skips a single byte, so valid text after a broken sequence survives: 0xE2 followed
            // by "A" gives U+FFFD and then "A".
            ++i;
        }
    }
    return out;
}

// A fresh private folder with the preset exchange path in it; the path must fit the data block.
std::optional<std::string> makePresetPath() {
    std::string error;
    // The second parent is tried when the first gives no folder or a path too long for the data
    // block.
    for (const std::string& parent : {std::string(), std::string("/tmp")}) {
        auto dir = protocol::PrivateDirectory::create("OrvanePreset-", &error, parent);
        if (!dir) continue;
        std::string path = dir->pathFor(protocol::presetFileName(protocol::makeUUIDString()));
        // The extra byte is for the terminating NUL that presetPathInData looks for.
        if (path.size() + 1 > size_t(kDataPresetPathSize)) continue;  // the folder goes again with `dir`
        // release hands the folder over to gPresetFolders; otherwise it would be deleted when
        // `dir` goes out of scope.
        gPresetFolders.add(dir->release());
        return path;
    }
    report("no folder for the preset exchange file: " + (error.empty() ? "its path is too long" : error));
    return std::nullopt;
}

std::string presetPathInData() {
    const char* p = gData + kDataPresetPathOffset;
    // The length is bounded, so a field without a NUL is not read past its end.
    return std::string(p, strnlen(p, size_t(kDataPresetPathSize)));
}

// Does the whole job in one phase: reads the action, copies the area, runs the editor and writes
// the result back. What remains for Finish is the preset file, found again through the path stored
// in the data block.
void doStart() {
    if (!lockHandles()) return;
    // Folders of earlier runs whose Finish never came.
    gPresetFolders.removeAll();
    const bool playback = isPlayback();
    bool wantDialog = true;
    std::string presetBytes;
    readReplay(&wantDialog, &presetBytes);
    const std::optional<std::string> title = documentTitle();

    FourthPlane fourth;
    std::string message;
    timingMark("start", true);
    // Done before the preset folder is made, so a failed copy leaves no folder behind.
    std::unique_ptr<FilterImage> image = copyToImage(gFilterRecord, &fourth, gResult, &message);
    timingMark("copy from the host");
    if (!image) {
        report("the filter area cannot be copied: " + message);
        return;
    }
    const std::optional<std::string> presetPath = makePresetPath();
    if (!presetPath) {
        *gResult = filterUserCanceledError;
        return;
    }
    // The whole field is cleared first, so a shorter path ends in a NUL and keeps no tail of an
    // older one. makePresetPath has made sure that it fits.
    std::memset(gData + kDataPresetPathOffset, 0, kDataPresetPathSize);
    std::memcpy(gData + kDataPresetPathOffset, presetPath->data(), presetPath->size());
    // The recorded preset is put in place only on playback or when no dialog is wanted. If writing
    // fails, that is reported and the run goes on.
    if (!presetBytes.empty() && (playback || !wantDialog)) {
        std::string error;
        if (!protocol::writeFileAtomically(*presetPath, presetBytes, &error)) report(error);
    }

    ImageProperties properties;
    // 16.16 fixed point: 19660800 becomes 300 dpi. Zero or a negative value leaves the default of
    // ImageProperties.
    if (gFilterRecord->imageHRes > 0) properties.dpiWidth = gFilterRecord->imageHRes / 65536.0;
    if (gFilterRecord->imageVRes > 0) properties.dpiHeight = gFilterRecord->imageVRes / 65536.0;
    std::optional<ResultBitmap> result =
        CreateFilteredImage(*image, properties, *presetPath, wantDialog ? 1 : 0, title);
    // The copied pixels are released before the write back, so both images need not be held
    // through it.
    image.reset();
    if (!result) {
        *gResult = filterUserCanceledError;
    } else {
        const bool ignoreSelection = gParams[kParametersIgnoreSelectionOffset] != 0;
        if (!writeBack(gFilterRecord, *result, &fourth, ignoreSelection, gResult, &message))
            report("the result cannot be written back: " + message);
        timingMark("write back to the host");
    }
    // Hosts rarely call Finish after a failed Start: the preset folder stays only when it holds a file that a
    // Finish could still record (it goes at the next run or when the plug-in is unloaded).
    struct stat st;
    // After success the folder stays for doFinish. lstat looks at the path itself without
    // following a link, and its failure means there is nothing to record.
    if (*gResult != filterNoError && ::lstat(presetPath->c_str(), &st) != 0)
        gPresetFolders.remove(gPresetFolders.owning(*presetPath));
}

// Start has already moved all pixels, so empty rectangles tell the host there is no further tile
// to ask for and end its Continue loop.
void doContinue() {
    const FilterRect32 empty{0, 0, 0, 0};
    setInRect(gFilterRecord, empty);
    setOutRect(gFilterRecord, empty);
    setMaskRect(gFilterRecord, empty);
}

void doFinish() {
    if (!lockHandles()) return;
    // This is the path doStart stored; the data block is what carries it from one phase to the
    // other.
    const std::string path = presetPathInData();
    const std::string folder = path.empty() ? std::string() : gPresetFolders.owning(path);
    if (folder.empty()) return;  // only files in folders this plug-in made are read
    struct stat st;
    // Only a regular file is read; a link or folder in its place is passed over. A missing file is
    // no error, and the action is then left unchanged.
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        std::string error;
        if (auto bytes = protocol::readFile(path, &error, kMaxPresetBytes)) recordPreset(*bytes);
        else report("the preset file cannot be recorded: " + error);
    }
    // The folder goes whether or not the preset could be recorded.
    gPresetFolders.remove(folder);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) void PluginMain(int16_t selector, void* record, intptr_t* data,
                                                                  int16_t* result) {
    if (!record || !data || !result) return;
    gResult = result;
    gDataHandle = data;
    // About brings a different record type, so it must not be cast to FilterRecord. The null
    // pointer also marks that there are no blocks to lock.
    if (selector == filterSelectorAbout) {
        gFilterRecord = nullptr;
        sSPBasic = static_cast<FilterAboutRecord*>(record)->sSPBasic;
    } else {
        gFilterRecord = static_cast<FilterRecord*>(record);
        sSPBasic = gFilterRecord->sSPBasic;
        // All rectangles go through their 32-bit form whenever the host offers it.
        if (gFilterRecord->bigDocumentData) gFilterRecord->bigDocumentData->PluginUsing32BitCoordinates = 1;
    }
    switch (selector) {
        case filterSelectorAbout:
            logLine("---> filterSelectorAbout");
            doAbout();
            break;
        case filterSelectorParameters:
            logLine("---> filterSelectorParameters");
            doParameters();
            break;
        case filterSelectorPrepare:
            logLine("---> filterSelectorPrepare");
            doPrepare();
            break;
        case filterSelectorStart:
            logLine("---> filterSelectorStart");
            doStart();
            break;
        case filterSelectorContinue:
            logLine("---> filterSelectorContinue");
            doContinue();
            break;
        case filterSelectorFinish:
            logLine("---> filterSelectorFinish");
            doFinish();
            break;
        // An unknown selector leaves the result as the host set it.
        default:
            break;
    }
    // Unlocking in this one place lets the handlers return early at any point without releasing
    // the blocks themselves.
    if (selector != filterSelectorAbout) unlockHandles();
    // These point to the host's memory and hold for this call only. They are cleared after
    // unlockHandles, which still needs the record and the data slot.
    gFilterRecord = nullptr;
    gResult = nullptr;
    gDataHandle = nullptr;
}
