// Atomic, durable file writing and whole-file reading with readable errors.
#include "shell/OVFileWriting.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace ov {

namespace {

// Saves a block of bytes so that the target holds either its old content or the complete new one,
// and reads whole files into memory. A write goes to a temporary file in the target's folder,
// optionally to the disk, and is then renamed over the target; a failure before that point removes
// the temporary file. System error numbers are turned into sentences for the user, so each failing
// step has to keep errno before its cleanup calls can change it.
std::string reasonFor(int err) {
    switch (err) {
        case ENOSPC:
        case EDQUOT:
            return "There is not enough free space on the disk.";
        case EFBIG:
            return "The file would be larger than this system allows.";
        case EACCES:
        case EPERM:
            return "You don't have permission to write there.";
        case EROFS:
            return "The disk is read-only.";
        case ENOENT:
        case ENOTDIR:
            return "The folder does not exist.";
        default:
            return std::strerror(err);
    }
}

OVError writeError(const std::string& path, int err) {
    const std::string name = std::filesystem::path(path).filename().string();
    return OVError(kOVErrorDomainCrestel, -1, "The file “" + name + "” could not be saved. " + reasonFor(err));
}

}  // namespace

bool OVWriteFileAtomically(const std::string& path, std::span<const uint8_t> bytes, OVError* error, bool durable,
                           bool privateFile) {
    namespace fs = std::filesystem;
    const fs::path target(path);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    // The same folder means the same file system, which rename needs to replace the target in one
    // step. mkostemp puts the real name in place of the X's, so temp then names the file to rename
    // or remove.
    std::string temp = (folder / ("." + target.filename().string() + ".XXXXXX")).string();
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) {
        if (error) *error = writeError(path, errno);
        return false;
    }
    // Closes fd, so it serves only while fd is open; the failures of close and rename below do
    // their own cleanup.
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(temp.c_str());
        if (error) *error = writeError(path, err);
        return false;
    };
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // mkostemp creates the file as 0600 and fchmod ignores the umask, so it is applied by hand:
    // 0644 with umask 027 gives 0640.
    if (::fchmod(fd, (privateFile ? 0600 : 0644) & ~mask) != 0) return fail(errno);
    size_t done = 0;
    while (done < bytes.size()) {
        // One call may write less than asked, so done moves on by what was really written. Each
        // request is capped at 1 GiB.
        const ssize_t n = ::write(fd, bytes.data() + done, std::min<size_t>(bytes.size() - done, size_t(1) << 30));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(errno);
        // Treated as a full disk; going on without progress could loop forever.
        if (n == 0) return fail(ENOSPC);
        done += size_t(n);
    }
    // Flushed before the rename, or a crash could leave the new name on incomplete data.
    if (durable && ::fsync(fd) != 0) return fail(errno);
    // Some file systems report a failed write only at close, so the target is not replaced until
    // this succeeds.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        if (error) *error = writeError(path, err);
        return false;
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        if (error) *error = writeError(path, err);
        return false;
    }
    if (!durable) return true;
    // The new name must survive a crash too.
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The target is already replaced here, so a failure to flush the folder is not reported.
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return true;
}

std::optional<std::vector<uint8_t>> OVReadFile(const std::string& path, OVError* error, uint64_t maxBytes) {
    const std::string name = std::filesystem::path(path).filename().string();
    auto fail = [&](const std::string& reason) -> std::optional<std::vector<uint8_t>> {
        if (error) *error = OVError(kOVErrorDomainCrestel, -1, "The file “" + name + "” could not be read. " + reason);
        return std::nullopt;
    };
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A missing file gets its own words because reasonFor speaks of a missing folder.
    if (fd < 0) return fail(errno == ENOENT ? "It does not exist." : reasonFor(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return fail("It is not a regular file.");
    }
    if (uint64_t(st.st_size) > maxBytes) {
        ::close(fd);
        return fail("It is too large.");
    }
    std::vector<uint8_t> out;
    try {
        out.resize(size_t(st.st_size));
    } catch (const std::bad_alloc&) {
        ::close(fd);
        return fail("There is not enough memory.");
    }
    size_t done = 0;
    while (done < out.size()) {
        const ssize_t n = ::read(fd, out.data() + done, out.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int err = errno;
            ::close(fd);
            return fail(std::strerror(err));
        }
        // The file became shorter after its size was taken; the result is cut to the bytes read.
        // An empty file gives an empty vector, not none.
        if (n == 0) break;
        done += size_t(n);
    }
    ::close(fd);
    out.resize(done);
    return out;
}

}  // namespace ov
