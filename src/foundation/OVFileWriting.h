// Files that appear only whole: written beside the target, flushed to the disk, then renamed over it.
#pragma once
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>

#include "foundation/OVError.h"

namespace ov {

// Writes `bytes` to `path` so that the file appears only complete: the bytes go to a new hidden file in the same
// folder, which is flushed to the disk (fsync) and renamed over the target; the folder is then flushed so that
// the rename survives a crash. A new file gets the permissions the user's umask allows (0666 less the umask); a
// file that is replaced keeps its permission bits. Every failed call (creating, writing, a short write, flushing,
// closing, renaming) is reported through `error` (domain "NSPOSIXErrorDomain", code errno, a description naming
// the path) and leaves no temporary file behind; the target is then untouched.
bool OVWriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, OVError* error = nullptr);

// What direct writes must be aligned to (the largest logical block size of the disks in use).
inline constexpr size_t kOVDirectWriteAlignment = 4096;

// A file written piece by piece that appears only whole, as OVWriteFileAtomically's: pieces go to a new hidden
// file beside the target at the offsets given; commit() flushes it, renames it over the target and flushes the
// folder. The first failed write is kept (its errno) and every later write is refused, so a caller may write on
// and ask once; a writer neither committed nor abandoned removes its temporary file when it goes. writeAt,
// writeDirectAt and failure() may be called from several threads at once (at offsets that do not overlap).
class OVAtomicFile {
public:
    OVAtomicFile() = default;
    ~OVAtomicFile() { abandon(); }
    OVAtomicFile(const OVAtomicFile&) = delete;
    OVAtomicFile& operator=(const OVAtomicFile&) = delete;

    // Creates the temporary file; false with `error` set (the target untouched) when it cannot.
    bool open(const std::string& path, OVError* error);
    // Sets aside the file's first `length` bytes on the disk (the file is that long until truncate()), so that later
    // writes within them allocate nothing and a file that cannot fit fails here, before any pixel goes out.
    // File systems that cannot set space aside go on without; false (the failure kept) when the space is not there.
    bool reserve(uint64_t length);
    // Writes all of `bytes` at `offset`, retrying short writes; false once any write has failed.
    bool writeAt(uint64_t offset, std::span<const uint8_t> bytes);
    // The same with the page cache bypassed (O_DIRECT) where the file system allows it, for large writes: `offset`,
    // the size and the bytes' address must be multiples of kOVDirectWriteAlignment. Where the file system refuses
    // direct writes it writes as writeAt does.
    bool writeDirectAt(uint64_t offset, std::span<const uint8_t> bytes);
    // Gives the file its final length (after writes that were padded to the alignment).
    bool truncate(uint64_t length);
    // Reads back what the file holds (for checks before the commit); false on a short or failed read.
    bool readAt(uint64_t offset, std::span<uint8_t> bytes) const;
    // The file's size on the disk now, or -1.
    int64_t size() const;
    int fd() const { return fd_; }
    const std::string& temporaryPath() const { return tmp_; }
    // errno of the first failed write, 0 when none failed.
    int failure() const { return failure_.load(std::memory_order_acquire); }
    // Flushes the file (the seconds it took go to `syncSeconds`, the folder's flush included), renames it over
    // the target (a replaced file's space is freed on a thread of its own) and flushes the folder. Any failure, an earlier write's included, is reported through `error`
    // (as OVWriteFileAtomically reports it) and removes the temporary file.
    bool commit(OVError* error, double* syncSeconds = nullptr);
    // Closes and removes the temporary file; the target stays as it was.
    void abandon();

private:
    // Keeps the first failure's errno; false.
    bool fail(int code);

    std::string path_, tmp_;
    int fd_ = -1;
    std::atomic<int> directFd_{-1};  // -1: not opened yet, -2: direct writes refused here
    std::mutex directOpening_;
    std::atomic<bool> directRefused_{false};  // the file system refused a direct write after the descriptor opened
    std::atomic<int> failure_{0};
};

// Test seam: called before every write of an OVAtomicFile with the write's offset and size; a non-zero return is
// taken as that write's errno (the disk failing there). Empty to stop.
void OVSetFileWriteFaultForTesting(std::function<int(uint64_t offset, size_t size)> fault);

// The error object of a failed system call on `path` (domain "NSPOSIXErrorDomain", code errno).
OVError OVPOSIXError(int code, const std::string& path);

}  // namespace ov
