// User defaults in a binary property-list file, replaced atomically on every change.
#include "foundation/OVUserDefaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fstream>

#include "foundation/OVLog.h"
#include "foundation/OVPaths.h"

namespace ov {
namespace fs = std::filesystem;

namespace {

// A defaults file holds a few hundred settings and the favourites of the presets (about 40 bytes each), tens of
// kilobytes; anything larger than this is not ours and is set aside.
constexpr uintmax_t kMaxFileSize = uintmax_t(4) << 20;

// The whole string must be a finite number after leading blanks and a plus sign, which
// std::from_chars would not accept itself. " +1.5" gives 1.5, while "1.5 ", "12px", "inf" and an
// empty string give nullopt.
std::optional<double> numberFromString(const std::string& s) {
    double d = 0;
    const char* begin = s.data();
    const char* end = s.data() + s.size();
    while (begin < end && (*begin == ' ' || *begin == '\t')) ++begin;
    if (begin < end && *begin == '+') ++begin;
    auto r = std::from_chars(begin, end, d);
    if (r.ec != std::errc() || r.ptr != end || !std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<double> numberFromValue(const OVPlistValue& v) {
    if (v.isNumber() || v.isBoolean()) return v.numberValue();
    if (v.isString()) return numberFromString(v.stringValue());
    return std::nullopt;
}

std::string timestamp() {
    std::time_t t = std::time(nullptr);
    std::tm tm{};
    localtime_r(&t, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%d-%H%M%S", &tm);
    return buf;
}

}  // namespace

// Loading takes no lock, since no other thread can hold the object during construction.
OVUserDefaults::OVUserDefaults(fs::path file) : file_(std::move(file)) { load(); }

fs::path OVUserDefaults::standardFilePath() { return OVPaths::userDefaultsDirectory() / "com.orvane.crestelPro.plist"; }

// Made on first use and never deleted, so it stays usable while other static objects are destroyed
// at exit.
OVUserDefaults& OVUserDefaults::standardUserDefaults() {
    static OVUserDefaults* defaults = new OVUserDefaults(standardFilePath());
    return *defaults;
}

// Fills values_ only when the whole file parses to a dictionary; every other path leaves it
// untouched. A missing or unreadable file stays as it is, whereas an oversized or malformed one is
// renamed so that the next write does not replace it.
void OVUserDefaults::load() {
    std::error_code ec;
    if (!fs::exists(file_, ec)) return;
    if (!fs::is_regular_file(file_, ec)) {
        OVLog("User defaults at %s are not a file; starting with empty defaults", file_.c_str());
        return;
    }
    std::string why;
    std::vector<uint8_t> bytes;
    uintmax_t size = fs::file_size(file_, ec);
    // The size is checked before reading so that a huge file is never pulled into memory. The
    // limit is 4 * 1048576 = 4194304 bytes, and a file of exactly that size still passes.
    if (ec || size > kMaxFileSize) {
        why = "it is too large";
    } else {
        std::ifstream in(file_, std::ios::binary);
        if (!in) {
            // Unreadable, not damaged: leave it where it is.
            OVLog("User defaults at %s cannot be read (%s); starting with empty defaults", file_.c_str(),
                  std::strerror(errno));
            return;
        }
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        auto plist = OVPlistRead(bytes);
        if (!plist) why = plist.error().localizedDescription;
        else if (!plist->isDictionary()) why = "it does not hold a dictionary";
        else {
            values_ = std::move(plist->dictionaryValue());
            return;
        }
    }
    fs::path aside = file_;
    // Appends to the file name itself, without a path separator, so the renamed file stays in the
    // same directory: "a.plist" becomes "a.plist.corrupt-20240131-090507".
    aside += ".corrupt-" + timestamp();
    fs::rename(file_, aside, ec);
    if (ec)
        OVLog("User defaults at %s are damaged (%s) and could not be set aside (%s); starting with empty defaults",
              file_.c_str(), why.c_str(), ec.message().c_str());
    else
        OVLog("User defaults at %s are damaged (%s); set aside as %s, starting with empty defaults", file_.c_str(),
              why.c_str(), aside.c_str());
}

// The caller must hold mutex_. The complete dictionary goes to a temporary file that is then
// renamed over the real one, so a failed write leaves the previous file intact. On failure values_
// keeps the change and dirty_ makes a later set, remove or synchronize try again.
bool OVUserDefaults::writeLocked() {
    std::vector<uint8_t> bytes = OVPlistWriteBinary(OVPlistValue::dictionary(values_));
    std::error_code ec;
    fs::create_directories(file_.parent_path(), ec);
    // The temporary file sits beside the target because rename cannot cross file systems. mkstemp
    // replaces the six X characters in place, so temp then holds the real name.
    std::string temp = file_.string() + ".XXXXXX";
    int fd = mkstemp(temp.data());
    if (fd < 0) {
        OVLog("User defaults could not be written to %s: %s", file_.c_str(), std::strerror(errno));
        dirty_ = true;
        return false;
    }
    size_t done = 0;
    bool ok = true;
    // write may accept only part of the buffer, so done advances by what was taken; an interrupted
    // call is simply repeated.
    while (ok && done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) ok = false;
        else done += size_t(n);
    }
    // Saved before close, which may change errno.
    int savedErrno = errno;
    // The data must reach the disk before the rename, or a crash could leave the new name on
    // incomplete contents.
    ok = ok && ::fsync(fd) == 0;
    if (!ok) savedErrno = errno;
    ::close(fd);
    if (ok && ::rename(temp.c_str(), file_.c_str()) != 0) {
        ok = false;
        savedErrno = errno;
    }
    if (!ok) {
        ::unlink(temp.c_str());
        OVLog("User defaults could not be written to %s: %s", file_.c_str(), std::strerror(savedErrno));
    }
    dirty_ = !ok;
    return ok;
}

// Returns a copy made under the lock, so the typed getters can convert it without holding mutex_.
std::optional<OVPlistValue> OVUserDefaults::objectForKey(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const OVPlistValue* v = values_.find(key);
    if (!v) return std::nullopt;
    return *v;
}

// Words are matched in any letter case, then numbers count as true unless zero: "YES" and "2" give
// true, "0" gives false, and "maybe" or an array gives the fallback.
bool OVUserDefaults::boolForKey(const std::string& key, bool fallback) const {
    auto v = objectForKey(key);
    if (!v) return fallback;
    if (v->isString()) {
        std::string s = v->stringValue();
        for (char& c : s) c = char(std::tolower(uint8_t(c)));
        if (s == "yes" || s == "true") return true;
        if (s == "no" || s == "false") return false;
    }
    auto n = numberFromValue(*v);
    return n ? *n != 0 : fallback;
}

int64_t OVUserDefaults::integerForKey(const std::string& key, int64_t fallback) const {
    auto v = objectForKey(key);
    if (!v) return fallback;
    // Integers are returned directly, because a double cannot hold every value beyond 2^53
    // exactly.
    if (v->isInteger() && v->int64Value()) return *v->int64Value();
    auto n = numberFromValue(*v);
    // The comparisons also refuse NaN, whose conversion to an integer is undefined.
    if (!n || !(*n >= -9.2e18 && *n <= 9.2e18)) return fallback;
    // The fraction is cut off towards zero: "42.9" gives 42 and "-42.9" gives -42. The bound of
    // 9.2e18 lies just inside the int64_t range, so "1e19" gives the fallback.
    return int64_t(*n);
}

double OVUserDefaults::doubleForKey(const std::string& key, double fallback) const {
    auto v = objectForKey(key);
    if (!v) return fallback;
    return numberFromValue(*v).value_or(fallback);
}

// Unlike the numeric getters, this converts nothing: a stored number gives the fallback.
std::string OVUserDefaults::stringForKey(const std::string& key, const std::string& fallback) const {
    auto v = objectForKey(key);
    return v && v->isString() ? v->stringValue() : fallback;
}

std::optional<std::vector<uint8_t>> OVUserDefaults::dataForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v || !v->isData()) return std::nullopt;
    return v->dataValue();
}

std::optional<OVPlistArray> OVUserDefaults::arrayForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v || !v->isArray()) return std::nullopt;
    return v->arrayValue();
}

std::optional<OVPlistDictionary> OVUserDefaults::dictionaryForKey(const std::string& key) const {
    auto v = objectForKey(key);
    if (!v || !v->isDictionary()) return std::nullopt;
    return v->dictionaryValue();
}

bool OVUserDefaults::setObject(const OVPlistValue& value, const std::string& key) {
    // Handled before locking, since removeObjectForKey takes mutex_ itself.
    if (value.isNull()) return removeObjectForKey(key);
    std::lock_guard lock(mutex_);
    const OVPlistValue* old = values_.find(key);
    // Compared as stored bytes: value equality ignores dictionary order and real widths are part of the file.
    if (old && !dirty_ && *old == value && OVPlistWriteBinary(*old) == OVPlistWriteBinary(value)) return true;
    // Memory changes before the file does, so after a false return the getters already see the new
    // value.
    values_.set(key, value);
    return writeLocked();
}

bool OVUserDefaults::setBool(bool value, const std::string& key) {
    return setObject(OVPlistValue::boolean(value), key);
}
bool OVUserDefaults::setInteger(int64_t value, const std::string& key) {
    return setObject(OVPlistValue::integer(value), key);
}
bool OVUserDefaults::setDouble(double value, const std::string& key) {
    return setObject(OVPlistValue::real(value), key);
}
bool OVUserDefaults::setString(const std::string& value, const std::string& key) {
    return setObject(OVPlistValue::string(value), key);
}
bool OVUserDefaults::setData(std::span<const uint8_t> value, const std::string& key) {
    return setObject(OVPlistValue::data(value), key);
}

bool OVUserDefaults::removeObjectForKey(const std::string& key) {
    std::lock_guard lock(mutex_);
    // Even when there was nothing to remove, a write that failed earlier is tried again.
    if (!values_.remove(key) && !dirty_) return true;
    return writeLocked();
}

bool OVUserDefaults::synchronize() {
    std::lock_guard lock(mutex_);
    return dirty_ ? writeLocked() : true;
}

}  // namespace ov
