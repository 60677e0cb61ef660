// Exchange files: private directories, names, atomic writes, comparison and the outcome rule.
#include "protocol/ExchangeFiles.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <vector>

namespace ov::protocol {

namespace {

// Makes private folders and the files in them, replaces files by way of a temporary one beside the
// target, and compares two files byte by byte to decide between cancel and apply. PrivateDirectory
// and AtomicFileWriter each own something on disk, and an empty path or a descriptor of -1 marks
// that nothing is owned any more, which their moves and destructors rely on. A writer goes from
// begin through write to commit, and one destroyed earlier drops its temporary file. Failures come
// back as false, -1 or an empty optional, with text in the caller's string when it passed one.
bool fail(std::string* error, const std::string& message) {
    if (error) *error = message;
    return false;
}

// Reads errno when called, so it has to run before any cleanup call such as close or unlink that
// could overwrite the value.
std::string errnoText(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

// Keeps a name inside its folder: a slash or ".." would lead elsewhere, and a NUL would cut the
// path short once it is passed to open as a C string.
bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

// Closes a descriptor on scope exit.
struct FdGuard {
    int fd;
    ~FdGuard() {
        if (fd >= 0) ::close(fd);
    }
};

// write may accept fewer bytes than asked, so the loop advances by what was taken. An interrupted
// call is repeated; after another error part of the data may already be in the file.
bool writeAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= size_t(n);
    }
    return true;
}

// Reads up to `size` bytes, fewer only at the end of the file; -1 on error.
ssize_t readFully(int fd, char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::read(fd, buffer + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return -1;
        }
        if (n == 0) break;
        done += size_t(n);
    }
    return ssize_t(done);
}

// The process's umask without changing it (umask(2) can only be read by setting it, which races with threads).
mode_t currentUmask() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("Umask:", 0) == 0) return mode_t(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

int openForReading(const std::string& path, std::string* error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        fail(error, errnoText("Could not open", path));
        return -1;
    }
    // The type is checked on the open descriptor rather than on the path, so the answer concerns
    // the very file that will be read. Folders and devices are refused here, which lets callers
    // rely on st_size.
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        fail(error, path + " is not a regular file");
        return -1;
    }
    return fd;
}

}  // namespace

std::string exchangeImageName(const void* owner, long clockReading) {
    // The longest result fits: with 64-bit values, 13 characters of prefix, up to 18 for the
    // pointer, a hyphen, up to 20 for the number, 14 for "-original.tiff" and the NUL make 67.
    char name[96];
    std::snprintf(name, sizeof name, "OrvanePlugin-%p-%li.tiff", owner, clockReading);
    return name;
}

std::string originalImageName(const void* owner, long clockReading) {
    char name[96];
    std::snprintf(name, sizeof name, "OrvanePlugin-%p-%li-original.tiff", owner, clockReading);
    return name;
}

std::string makeUUIDString() {
    unsigned char b[16];
    size_t got = 0;
    // getrandom may return fewer bytes than requested or be interrupted, so it is called until all
    // 16 are filled.
    while (got < sizeof b) {
        ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            std::abort();  // no entropy at all: nothing sensible can be named
        }
        got += size_t(n);
    }
    // The high four bits become 4 and the low four stay random: 0xAB turns into 0x4B. In b[8] only
    // the top two bits are fixed, so 0xFF turns into 0xBF.
    b[6] = (b[6] & 0x0f) | 0x40;  // version 4
    b[8] = (b[8] & 0x3f) | 0x80;  // RFC 4122 variant
    // 32 hex digits, 4 hyphens and the terminating NUL.
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

std::string presetFileName(const std::string& uuid) { return uuid + ".otp"; }

std::string temporaryFolder() {
    const char* env = std::getenv("TMPDIR");
    struct stat st;
    if (env && env[0] == '/' && ::stat(env, &st) == 0 && S_ISDIR(st.st_mode)) {
        // Trailing slashes go because callers append "/" and a name: "/var/tmp//" becomes
        // "/var/tmp". The size test keeps a lone "/" from becoming empty.
        std::string dir = env;
        while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
        return dir;
    }
    return "/tmp";
}

std::optional<PrivateDirectory> PrivateDirectory::create(const std::string& prefix, std::string* error,
                                                         const std::string& parent) {
    if (prefix.find('/') != std::string::npos) {
        fail(error, "a private directory's prefix must be a plain name");
        return std::nullopt;
    }
    std::string base = parent.empty() ? temporaryFolder() : parent;
    // mkdtemp overwrites the six X characters in place, so it needs a writable, NUL-terminated
    // buffer. Base "/tmp" and prefix "ov-" give "/tmp/ov-XXXXXX", and the finished path is read
    // back from the same buffer.
    std::vector<char> templ(base.begin(), base.end());
    const std::string tail = "/" + prefix + "XXXXXX";
    templ.insert(templ.end(), tail.begin(), tail.end());
    templ.push_back('\0');
    if (!::mkdtemp(templ.data())) {
        fail(error, errnoText("Could not make a private folder in", base));
        return std::nullopt;
    }
    return PrivateDirectory(std::string(templ.data()));
}

PrivateDirectory::PrivateDirectory(PrivateDirectory&& other) noexcept : path_(std::move(other.path_)) {
    // A moved-from string has no guaranteed content. Clearing it makes sure that just one object
    // removes the folder.
    other.path_.clear();
}

PrivateDirectory& PrivateDirectory::operator=(PrivateDirectory&& other) noexcept {
    if (this != &other) {
        // The folder held so far is deleted before the other one is taken over; without this it
        // would stay on disk with no owner. The self-assignment test prevents deleting the folder
        // that is to be kept.
        remove();
        path_ = std::move(other.path_);
        other.path_.clear();
    }
    return *this;
}

PrivateDirectory::~PrivateDirectory() { remove(); }

std::string PrivateDirectory::pathFor(std::string_view name) const { return path_ + "/" + std::string(name); }

int PrivateDirectory::createFile(std::string_view name, std::string* error) const {
    if (!isPlainName(name)) {
        fail(error, "not a plain file name: " + std::string(name));
        return -1;
    }
    const std::string path = pathFor(name);
    // O_EXCL makes a second creation under the same name fail instead of reopening the file. The
    // caller owns the returned descriptor and must close it.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) fail(error, errnoText("Could not create", path));
    return fd;
}

void PrivateDirectory::remove() {
    if (path_.empty()) return;
    removePrivateDirectory(path_);
    path_.clear();
}

std::string PrivateDirectory::release() {
    std::string p = std::move(path_);
    path_.clear();
    return p;
}

bool removePrivateDirectory(const std::string& path) {
    int dfd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    // A folder that is already gone counts as removed. O_NOFOLLOW makes the open fail when the
    // path itself is a link, so the contents of the link's target stay untouched.
    if (dfd < 0) return errno == ENOENT;
    DIR* dir = ::fdopendir(dfd);
    if (!dir) {
        ::close(dfd);
        return false;
    }
    // unlinkat removes the entries themselves: a link placed in the folder is removed, never followed.
    std::vector<std::string> names;
    // Names are gathered before anything is deleted, because changing a folder while readdir walks
    // it may or may not affect which entries are returned.
    while (dirent* e = ::readdir(dir)) {
        std::string_view n = e->d_name;
        if (n != "." && n != "..") names.emplace_back(n);
    }
    // Single failures are ignored: whatever remains, such as a subdirectory, makes the rmdir below
    // fail and so decides the result. The descriptor belongs to the DIR and stays valid until
    // closedir.
    for (const std::string& n : names) ::unlinkat(dfd, n.c_str(), 0);
    ::closedir(dir);
    return ::rmdir(path.c_str()) == 0;
}

std::optional<AtomicFileWriter> AtomicFileWriter::begin(const std::string& target, std::string* error) {
    if (target.empty() || target.back() == '/') {
        fail(error, "not a file path: " + target);
        return std::nullopt;
    }
    const size_t slash = target.rfind('/');
    // The temporary file must share the target's folder, since rename cannot cross file systems.
    // "a.tiff" gives "./.a.tiff.XXXXXX", "/a.tiff" gives "/.a.tiff.XXXXXX" and "/x/a.tiff" gives
    // "/x/.a.tiff.XXXXXX".
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    std::string tmpl = (dir == "/" ? "" : dir) + "/." + base + ".XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    int fd = ::mkostemp(buf.data(), O_CLOEXEC);
    if (fd < 0) {
        fail(error, errnoText("Could not create a temporary file beside", target));
        return std::nullopt;
    }
    struct stat st;
    // mkostemp creates the file with mode 0600, so the intended bits are set explicitly. For a new
    // target and a umask of 022 they are 0666 & ~022 = 0644.
    mode_t mode =
        ::stat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) ? (st.st_mode & 07777) : (0666 & ~currentUmask());
    ::fchmod(fd, mode);
    return AtomicFileWriter(target, std::string(buf.data()), fd);
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& other) noexcept
    : target_(std::move(other.target_)), temporaryPath_(std::move(other.temporaryPath_)), fd_(other.fd_) {
    // Both fields are reset so that the source's destructor neither closes the descriptor nor
    // unlinks the file that now belongs to this object.
    other.fd_ = -1;
    other.temporaryPath_.clear();
}

AtomicFileWriter::~AtomicFileWriter() { abandon(); }

bool AtomicFileWriter::write(const void* data, size_t size, std::string* error) {
    if (fd_ < 0) return fail(error, "the file is no longer open");
    if (!writeAll(fd_, data, size)) return fail(error, errnoText("Could not write", target_));
    return true;
}

bool AtomicFileWriter::commit(std::string* error) {
    if (fd_ < 0) return fail(error, "the file is no longer open");
    // The data is flushed before the rename; otherwise a crash could leave the target's name on a
    // file whose contents never reached the disk.
    if (::fsync(fd_) != 0) {
        std::string message = errnoText("Could not write", target_);
        abandon();
        return fail(error, message);
    }
    int fd = fd_;
    // Ownership ends before close is tried, because a descriptor must not be closed a second time
    // by abandon, even when close reports an error.
    fd_ = -1;
    if (::close(fd) != 0) {
        std::string message = errnoText("Could not write", target_);
        ::unlink(temporaryPath_.c_str());
        temporaryPath_.clear();
        return fail(error, message);
    }
    if (::rename(temporaryPath_.c_str(), target_.c_str()) != 0) {
        std::string message = errnoText("Could not replace", target_);
        ::unlink(temporaryPath_.c_str());
        temporaryPath_.clear();
        return fail(error, message);
    }
    // The temporary name no longer exists after the rename; clearing it leaves the destructor
    // nothing to unlink.
    temporaryPath_.clear();
    const size_t slash = target_.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : (slash == 0 ? "/" : target_.substr(0, slash));
    // Flushing the folder makes the rename itself durable. Its result does not affect the return
    // value, as the new file is already in place.
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return true;
}

// Can be called repeatedly, and does nothing after a successful commit, since both fields are then
// reset.
void AtomicFileWriter::abandon() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!temporaryPath_.empty()) ::unlink(temporaryPath_.c_str());
    temporaryPath_.clear();
}

bool writeFileAtomically(const std::string& path, std::string_view bytes, std::string* error) {
    auto writer = AtomicFileWriter::begin(path, error);
    // Each step runs only if the one before succeeded. On failure the local writer's destructor
    // removes the temporary file.
    return writer && writer->write(bytes.data(), bytes.size(), error) && writer->commit(error);
}

std::optional<std::string> readFile(const std::string& path, std::string* error, size_t maxBytes) {
    int fd = openForReading(path, error);
    if (fd < 0) return std::nullopt;
    FdGuard guard{fd};
    struct stat st;
    ::fstat(fd, &st);
    // The limit is tested before memory is allocated; a file of exactly maxBytes passes.
    if (size_t(st.st_size) > maxBytes) {
        fail(error, path + " is larger than " + std::to_string(maxBytes) + " bytes");
        return std::nullopt;
    }
    std::string bytes(size_t(st.st_size), '\0');
    ssize_t n = readFully(fd, bytes.data(), bytes.size());
    if (n < 0) {
        fail(error, errnoText("Could not read", path));
        return std::nullopt;
    }
    // Cuts the string to what was read, in case the file shrank after its size was taken.
    bytes.resize(size_t(n));
    return bytes;
}

std::optional<bool> filesHaveEqualContents(const std::string& a, const std::string& b, std::string* error) {
    int fa = openForReading(a, error);
    if (fa < 0) return std::nullopt;
    FdGuard ga{fa};
    int fb = openForReading(b, error);
    if (fb < 0) return std::nullopt;
    FdGuard gb{fb};
    struct stat sa, sb;
    ::fstat(fa, &sa);
    ::fstat(fb, &sb);
    // Different sizes settle the answer without reading any data.
    if (sa.st_size != sb.st_size) return false;
    constexpr size_t kChunk = size_t(4) << 20;
    std::unique_ptr<char[]> ba(new char[kChunk]), bb(new char[kChunk]);
    for (;;) {
        // Full chunks are essential here: a plain read could return different lengths for equal
        // files and look like a difference. Two equal files of 6 MiB compare 4 MiB, then 2 MiB,
        // then 0, which ends the loop with true.
        ssize_t na = readFully(fa, ba.get(), kChunk);
        ssize_t nb = readFully(fb, bb.get(), kChunk);
        if (na < 0 || nb < 0) {
            fail(error, errnoText("Could not read", na < 0 ? a : b));
            return std::nullopt;
        }
        if (na != nb || std::memcmp(ba.get(), bb.get(), size_t(na)) != 0) return false;
        if (na == 0) return true;
    }
}

bool copyFileExclusively(const std::string& source, const PrivateDirectory& directory, std::string_view name,
                         std::string* error) {
    int in = openForReading(source, error);
    if (in < 0) return false;
    FdGuard gin{in};
    int out = directory.createFile(name, error);
    if (out < 0) return false;
    FdGuard gout{out};
    struct stat st;
    ::fstat(in, &st);
    off_t left = st.st_size;
    while (left > 0) {
        // Null offsets make the call use and advance both descriptors' own positions, so the
        // buffered copy below continues where this loop stopped instead of starting over.
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t(left), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        left -= n;
    }
    if (left > 0) {  // copy_file_range refused (another file system, old kernel): copy through a buffer
        std::vector<char> buffer(size_t(1) << 20);
        for (;;) {
            ssize_t n = readFully(in, buffer.data(), buffer.size());
            if (n < 0) return fail(error, errnoText("Could not read", source));
            if (n == 0) break;
            if (!writeAll(out, buffer.data(), size_t(n)))
                return fail(error, errnoText("Could not write", directory.pathFor(name)));
        }
    }
    return true;
}

PluginOutcome decideOutcome(const std::string& exchangeImagePath, const std::string& originalImagePath,
                            std::string* message) {
    std::string error;
    // The outer optional tells whether the comparison worked, the inner bool whether the files
    // match, so the two must be tested separately.
    std::optional<bool> equal = filesHaveEqualContents(exchangeImagePath, originalImagePath, &error);
    if (!equal) {
        if (message) *message = "Cancelled: " + error;
        return PluginOutcome::Cancel;
    }
    if (message) message->clear();
    return *equal ? PluginOutcome::Cancel : PluginOutcome::Apply;
}

}  // namespace ov::protocol
