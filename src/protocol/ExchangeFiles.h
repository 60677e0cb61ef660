// Exchange files: the private directory they live in, their names, atomic writes and the outcome rule.
//
// The names keep the protocol's forms ("OrvanePlugin-%p-%li.tiff", "-original.tiff", "<UUID>.otp") but live in
// a directory made with mkdtemp (mode 0700) instead of a shared folder; files in it are created exclusively and
// the directory is removed with its files when its owner is done.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace ov::protocol {

// "OrvanePlugin-%p-%li.tiff" and "OrvanePlugin-%p-%li-original.tiff": an object address and a processor-clock
// reading (each name takes its own reading in the filter, so the two numbers may differ).
std::string exchangeImageName(const void* owner, long clockReading);
std::string originalImageName(const void* owner, long clockReading);

// A fresh random UUID in its canonical 36-character upper-case form.
std::string makeUUIDString();

// "<UUID>.otp".
std::string presetFileName(const std::string& uuid);

// The folder that private directories are made in: $TMPDIR when it is an absolute path to a directory, else
// "/tmp".
std::string temporaryFolder();

// A directory only this user can enter, removed with the regular files it holds when the object dies (unless
// released). Movable, not copyable.
class PrivateDirectory {
public:
    // Makes "<parent>/<prefix>XXXXXX" with mkdtemp; `parent` empty means temporaryFolder().
    static std::optional<PrivateDirectory> create(const std::string& prefix, std::string* error,
                                                  const std::string& parent = {});
    PrivateDirectory(PrivateDirectory&& other) noexcept;
    PrivateDirectory& operator=(PrivateDirectory&& other) noexcept;
    PrivateDirectory(const PrivateDirectory&) = delete;
    PrivateDirectory& operator=(const PrivateDirectory&) = delete;
    ~PrivateDirectory();

    const std::string& path() const { return path_; }
    std::string pathFor(std::string_view name) const;

    // Creates the file `name` exclusively (no following of links, mode 0600) and returns its descriptor
    // (close-on-exec), or -1 with a message. `name` must be a plain file name.
    int createFile(std::string_view name, std::string* error) const;

    // Removes the regular files directly inside and the directory itself now.
    void remove();
    // Gives up ownership: the directory stays; its path is returned.
    std::string release();

private:
    explicit PrivateDirectory(std::string path) : path_(std::move(path)) {}
    std::string path_;
};

// Removes a directory that a PrivateDirectory made and released, with its regular files (not recursive: a
// subdirectory stops the removal of the directory itself). Returns false when something stayed.
bool removePrivateDirectory(const std::string& path);

// Writes a file beside its target and renames it into place on commit, so a reader sees either the old file
// or the whole new one, never a part. The new file takes the old file's permission bits, or 0666 less the
// umask when there was none. Uncommitted writers remove their temporary file.
class AtomicFileWriter {
public:
    static std::optional<AtomicFileWriter> begin(const std::string& target, std::string* error);
    AtomicFileWriter(AtomicFileWriter&& other) noexcept;
    AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
    AtomicFileWriter(const AtomicFileWriter&) = delete;
    ~AtomicFileWriter();

    int fd() const { return fd_; }
    const std::string& temporaryPath() const { return temporaryPath_; }
    // Writes all bytes; false with a message on a short or failed write.
    bool write(const void* data, size_t size, std::string* error);
    // Flushes to disk, closes and renames over the target (and flushes the folder). False with a message,
    // the target untouched, when any step fails.
    bool commit(std::string* error);
    void abandon();

private:
    AtomicFileWriter(std::string target, std::string temporaryPath, int fd)
        : target_(std::move(target)), temporaryPath_(std::move(temporaryPath)), fd_(fd) {}
    std::string target_;
    std::string temporaryPath_;
    int fd_ = -1;
};

bool writeFileAtomically(const std::string& path, std::string_view bytes, std::string* error);

// Whole file into memory, refusing anything larger than `maxBytes`.
std::optional<std::string> readFile(const std::string& path, std::string* error, size_t maxBytes = size_t(1) << 30);

// Byte-for-byte comparison; empty when either file cannot be read (with a message).
std::optional<bool> filesHaveEqualContents(const std::string& a, const std::string& b, std::string* error);

// Copies a file's bytes into a new file created exclusively in `directory` under `name`.
bool copyFileExclusively(const std::string& source, const PrivateDirectory& directory, std::string_view name,
                         std::string* error);

enum class PluginOutcome { Cancel, Apply };

// The outcome rule, read after the application has ended: equal files mean cancel, different ones apply.
// A missing or unreadable file is a cancel too, with the reason in `message`.
PluginOutcome decideOutcome(const std::string& exchangeImagePath, const std::string& originalImagePath,
                            std::string* message);

}  // namespace ov::protocol
