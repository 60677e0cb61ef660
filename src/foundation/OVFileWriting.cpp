// Atomic file writes: temporary file beside the target, fsync, rename, fsync of the folder.
#include "foundation/OVFileWriting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <random>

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
        const int fd = ::open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

bool writeAll(int fd, std::span<const uint8_t> bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, std::min<size_t>(bytes.size() - done, size_t(1) << 30));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) {  // no progress and no reason: the disk took nothing
            errno = EIO;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

}  // namespace

OVError OVPOSIXError(int code, const std::string& path) {
    return OVError("NSPOSIXErrorDomain", code, std::string(std::strerror(code)) + ": " + path);
}

bool OVWriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, OVError* error) {
    auto fail = [&](int code) {
        if (error) *error = OVPOSIXError(code, path);
        return false;
    };
    if (path.empty()) return fail(ENOENT);
    std::string tmp;
    const int fd = createTemporary(path, &tmp);
    if (fd < 0) return fail(errno);
    struct stat old;
    bool ok = true;
    // A replaced file keeps its permissions (the umask only speaks for new files).
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) ok = ::fchmod(fd, old.st_mode & 07777) == 0;
    ok = ok && writeAll(fd, bytes) && ::fsync(fd) == 0;
    int code = ok ? 0 : errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        code = errno;
    }
    if (ok && ::rename(tmp.c_str(), path.c_str()) != 0) {
        ok = false;
        code = errno;
    }
    if (!ok) {
        ::unlink(tmp.c_str());
        return fail(code);
    }
    // The rename lives in the folder: flush it too. Folders on file systems that cannot flush them (EINVAL)
    // have nothing more to give.
    const int dir = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return fail(errno);
    const bool synced = ::fsync(dir) == 0 || errno == EINVAL;
    code = errno;
    ::close(dir);
    return synced ? true : fail(code);
}

}  // namespace ov
