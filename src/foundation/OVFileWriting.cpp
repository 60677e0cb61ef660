// Atomic file writes: temporary file beside the target, fsync, rename, fsync of the folder.
#include "foundation/OVFileWriting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <random>
#include <system_error>
#include <thread>

namespace ov {

namespace {

std::string folderOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A new file with a random name beside the target: O_EXCL so nothing existing is followed or reused, mode 0666 so
// that the umask decides the permissions as for any file the user creates.
int createTemporary(const std::string& path, std::string* tmp) {
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const std::string base = folderOf(path) + "/." + nameOf(path) + ".";
    for (int attempt = 0; attempt < 64; ++attempt) {
        char suffix[17];
        std::snprintf(suffix, sizeof suffix, "%016llx", static_cast<unsigned long long>(random()));
        *tmp = base + suffix + ".tmp";
        const int fd = ::open(tmp->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

std::mutex gFaultMutex;
std::function<int(uint64_t, size_t)> gFault;
std::atomic<bool> gFaultSet{false};

// The errno a test makes this write fail with, or 0.
int injectedFault(uint64_t offset, size_t size) {
    if (!gFaultSet.load(std::memory_order_relaxed)) return 0;
    std::function<int(uint64_t, size_t)> fault;
    {
        std::lock_guard<std::mutex> lock(gFaultMutex);
        fault = gFault;
    }
    return fault ? fault(offset, size) : 0;
}

}  // namespace

void OVSetFileWriteFaultForTesting(std::function<int(uint64_t offset, size_t size)> fault) {
    std::lock_guard<std::mutex> lock(gFaultMutex);
    gFaultSet = bool(fault);
    gFault = std::move(fault);
}

bool OVAtomicFile::fail(int code) {
    int none = 0;
    failure_.compare_exchange_strong(none, code, std::memory_order_acq_rel);
    return false;
}

OVError OVPOSIXError(int code, const std::string& path) {
    return OVError("NSPOSIXErrorDomain", code, std::string(std::strerror(code)) + ": " + path);
}

bool OVAtomicFile::open(const std::string& path, OVError* error) {
    abandon();
    failure_ = 0;
    directRefused_ = false;
    path_ = path;
    if (path.empty()) {
        if (error) *error = OVPOSIXError(ENOENT, path);
        return false;
    }
    fd_ = createTemporary(path, &tmp_);
    if (fd_ < 0) {
        const int code = errno;
        tmp_.clear();
        if (error) *error = OVPOSIXError(code, path);
        return false;
    }
    // A replaced file keeps its permissions (the umask only speaks for new files).
    struct stat old;
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode) && ::fchmod(fd_, old.st_mode & 07777) != 0) fail(errno);
    return true;
}

bool OVAtomicFile::reserve(uint64_t length) {
    if (fd_ < 0) return fail(EBADF);
    if (failure() != 0) return false;
    int r;
    do r = ::fallocate(fd_, 0, 0, off_t(length));
    while (r != 0 && errno == EINTR);
    if (r == 0) return true;
    // No room (or a file-size limit, or the disk failing) is the write's failure; a file system that sets nothing
    // aside leaves it to the writes.
    const int code = errno;
    if (code == ENOSPC || code == EDQUOT || code == EFBIG || code == EIO) return fail(code);
    return true;
}

bool OVAtomicFile::writeAt(uint64_t offset, std::span<const uint8_t> bytes) {
    if (fd_ < 0) return fail(EBADF);
    if (failure() != 0) return false;
    if (const int code = injectedFault(offset, bytes.size())) return fail(code);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(fd_, bytes.data() + done, std::min<size_t>(bytes.size() - done, size_t(1) << 30),
                                   off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return fail(n < 0 ? errno : EIO);  // no progress and no reason: the disk took nothing
        done += size_t(n);
    }
    return true;
}

bool OVAtomicFile::writeDirectAt(uint64_t offset, std::span<const uint8_t> bytes) {
    if (failure() != 0 || fd_ < 0 || directRefused_) return writeAt(offset, bytes);
    if (directFd_.load(std::memory_order_acquire) == -1) {
        // A second descriptor of the same file (reopened through the first, not by name) for the direct writes:
        // the head and other small pieces keep the page cache.
        std::lock_guard<std::mutex> lock(directOpening_);
        if (directFd_ == -1) {
            const std::string self = "/proc/self/fd/" + std::to_string(fd_);
            const int direct = ::open(self.c_str(), O_WRONLY | O_DIRECT | O_CLOEXEC);
            directFd_.store(direct < 0 ? -2 : direct, std::memory_order_release);
        }
    }
    const int direct = directFd_.load(std::memory_order_acquire);
    if (direct < 0) return writeAt(offset, bytes);
    if (const int code = injectedFault(offset, bytes.size())) return fail(code);
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pwrite(direct, bytes.data() + done, std::min<size_t>(bytes.size() - done, size_t(1) << 30),
                                   off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno == EINVAL && done == 0) {  // this file system takes no direct writes after all
            directRefused_ = true;
            break;
        }
        if (n <= 0) return fail(n < 0 ? errno : EIO);
        done += size_t(n);
        // A short direct write leaves the rest unaligned: it goes through the page cache.
        if (done < bytes.size() && (done % kOVDirectWriteAlignment) != 0) break;
    }
    return done == bytes.size() || writeAt(offset + done, bytes.subspan(done));
}

bool OVAtomicFile::truncate(uint64_t length) {
    if (fd_ < 0) return fail(EBADF);
    if (failure() != 0) return false;
    if (::ftruncate(fd_, off_t(length)) != 0) return fail(errno);
    return true;
}

bool OVAtomicFile::readAt(uint64_t offset, std::span<uint8_t> bytes) const {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::pread(fd_, bytes.data() + done, bytes.size() - done, off_t(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

int64_t OVAtomicFile::size() const {
    struct stat st;
    return fd_ >= 0 && ::fstat(fd_, &st) == 0 ? int64_t(st.st_size) : -1;
}

void OVAtomicFile::abandon() {
    if (directFd_ >= 0) ::close(directFd_);
    directFd_ = -1;
    directRefused_ = false;
    if (fd_ >= 0) ::close(fd_);
    if (!tmp_.empty()) ::unlink(tmp_.c_str());
    fd_ = -1;
    tmp_.clear();
}

bool OVAtomicFile::commit(OVError* error, double* syncSeconds) {
    auto fail = [&](int code) {
        abandon();
        if (error) *error = OVPOSIXError(code, path_);
        return false;
    };
    if (fd_ < 0) return fail(failure() ? failure() : EBADF);
    if (failure() != 0) return fail(failure());
    if (directFd_ >= 0) ::close(directFd_);
    directFd_ = -1;
    const auto t0 = std::chrono::steady_clock::now();
    if (::fsync(fd_) != 0) return fail(errno);
    const auto t1 = std::chrono::steady_clock::now();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) return fail(errno);
    // The file being replaced is held (a reference, not opened for reading) across the rename, so that its blocks
    // are freed when that reference goes, on a thread of its own, instead of inside the rename: a large file's
    // take tens of milliseconds.
    const int replaced = ::open(path_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (::rename(tmp_.c_str(), path_.c_str()) != 0) {
        const int code = errno;
        if (replaced >= 0) ::close(replaced);
        return fail(code);
    }
    tmp_.clear();
    if (replaced >= 0) {
        try {
            std::thread([replaced] { ::close(replaced); }).detach();
        } catch (const std::system_error&) {
            ::close(replaced);
        }
    }
    // The rename lives in the folder: flush it too. Folders on file systems that cannot flush them (EINVAL)
    // have nothing more to give.
    const auto t2 = std::chrono::steady_clock::now();
    const int dir = ::open(folderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return fail(errno);
    const bool synced = ::fsync(dir) == 0 || errno == EINVAL;
    const int code = errno;
    ::close(dir);
    if (syncSeconds)
        *syncSeconds = std::chrono::duration<double>(t1 - t0 + (std::chrono::steady_clock::now() - t2)).count();
    if (!synced) {
        if (error) *error = OVPOSIXError(code, path_);
        return false;
    }
    return true;
}

bool OVWriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, OVError* error) {
    OVAtomicFile file;
    if (!file.open(path, error)) return false;
    file.writeAt(0, bytes);
    return file.commit(error);
}

}  // namespace ov
