// Fixtures of the shell's tests: small photographs written in code, a private folder per test, answering the
// alerts and panels the shell shows, and Python's plistlib as an independent reader of what we write.
#pragma once
#include <gtest/gtest.h>

#include <OpenImageIO/imagebuf.h>
#include <OpenImageIO/imagebufalgo.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWidget>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "engine/OVImage.h"
#include "foundation/OVUserDefaults.h"
#include "imageio/OVImageDestination.h"
#include "imageio/OVTypeIdentifiers.h"
#include "support/OVQtTestSupport.h"

namespace shelltest {

namespace fs = std::filesystem;

// A fresh folder under the temporary folder, removed with the fixture.
class TempFolder {
public:
    TempFolder() {
        std::string t = (fs::temp_directory_path() / "crestel-shell-XXXXXX").string();
        path_ = mkdtemp(t.data()) ? t : std::string();
    }
    ~TempFolder() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return (fs::path(path_) / name).string(); }

private:
    std::string path_;
};

// A smooth colour ramp of w x h pixels written as `type` (JPEG by default) with the working colour space.
inline bool writePhoto(const std::string& path, size_t w, size_t h, const char* type = ov::kUTTypeJPEG) {
    const size_t row = w * 3;
    ov::OVAlignedPtr<uint8_t> data = ov::OVAlignedAlloc<uint8_t>(row * h);
    for (size_t y = 0; y < h; ++y)
        for (size_t x = 0; x < w; ++x) {
            uint8_t* p = data.get() + y * row + x * 3;
            p[0] = uint8_t(40 + 180 * x / std::max<size_t>(1, w - 1));
            p[1] = uint8_t(60 + 150 * y / std::max<size_t>(1, h - 1));
            p[2] = uint8_t(90 + ((x / 8 + y / 8) % 2) * 60);
        }
    auto image = ov::OVCGImageCreate(w, h, 8, 24, row, ov::cs(), ov::kCGImageAlphaNone, std::move(data));
    return image && ov::OVImageDestinationWrite(*image, path, type, nullptr, ov::OVImageDestinationOptions());
}

// Mean absolute difference of two image files' colour channels, 0-1; -1 when either cannot be read or their
// sizes differ.
inline double meanImageDifference(const std::string& a, const std::string& b) {
    OIIO::ImageBuf A(a), B(b);
    if (!A.read(0, 0, true, OIIO::TypeDesc::FLOAT) || !B.read(0, 0, true, OIIO::TypeDesc::FLOAT)) return -1;
    if (A.spec().width != B.spec().width || A.spec().height != B.spec().height) return -1;
    const OIIO::ROI colour(0, A.spec().width, 0, A.spec().height, 0, 1, 0, std::min(3, A.spec().nchannels));
    return OIIO::ImageBufAlgo::compare(A, B, 1.0f, 1.0f, colour).meanerror;
}

inline std::vector<uint8_t> readAll(const std::string& path) {
    std::vector<uint8_t> out;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        uint8_t buf[65536];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
        std::fclose(f);
    }
    return out;
}

inline void writeAll(const std::string& path, const std::vector<uint8_t>& bytes) {
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }
}

// Runs a Python program (given on standard input) with the arguments and returns its standard output.
inline std::string runPython(const std::string& program, const std::vector<std::string>& args, int* status) {
    TempFolder folder;
    const std::string script = folder.file("check.py");
    writeAll(script, std::vector<uint8_t>(program.begin(), program.end()));
    std::string command = "/usr/bin/python3 '" + script + "'";
    for (const auto& a : args) command += " '" + a + "'";
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        const int rc = pclose(p);
        if (status) *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    } else if (status) {
        *status = -1;
    }
    return out;
}

// The visible alerts the shell shows (object name "OVAlert"), newest last.
inline std::vector<QMessageBox*> visibleAlerts() {
    std::vector<QMessageBox*> out;
    for (QWidget* w : QApplication::allWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(w); box && box->objectName() == "OVAlert" && box->isVisible())
            out.push_back(box);
    return out;
}

// Presses the alert's button with the given index (0 = the first).
inline bool answerAlert(QMessageBox* box, int index) {
    if (!box) return false;
    auto* b = box->findChild<QAbstractButton*>(QStringLiteral("OVAlertButton%1").arg(index));
    if (!b) return false;
    b->click();
    return true;
}

// Waits for an alert and answers it.
inline bool waitAndAnswerAlert(int index, std::chrono::milliseconds timeout = std::chrono::milliseconds(5000)) {
    if (!ovtest::runUntil([] { return !visibleAlerts().empty(); }, timeout)) return false;
    return answerAlert(visibleAlerts().back(), index);
}

// Answers the next modal alert run with OVRunModalAlert (which blocks) from inside its own event loop.
inline void answerNextModalAlert(int index) {
    QTimer::singleShot(0, [index] {
        ovtest::runUntil([] { return !visibleAlerts().empty(); });
        if (!visibleAlerts().empty()) answerAlert(visibleAlerts().back(), index);
    });
}

// Closes every alert still up (end of a test).
inline void dismissAlerts() {
    for (QMessageBox* box : visibleAlerts()) box->done(0);
    ovtest::spin(std::chrono::milliseconds(10));
}

// The process-wide user defaults, emptied of the keys the shell uses.
inline void resetDefaults() {
    auto& d = ov::OVUserDefaults::standardUserDefaults();
    for (const char* key : {"OVRecentDocumentURLs", "kShouldOpenCustomOpenDialog", "OVSaveWarningWasShowKey",
                            "OVWindowFrame BexleyMainWindow", "OVLastOpenFolder", "OVLastExportFolder"})
        d.removeObjectForKey(key);
}

}  // namespace shelltest
