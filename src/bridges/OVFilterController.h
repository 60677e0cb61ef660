// The filter's window controller: writes the exchange files, finds and launches the application, keeps the
// host in a modal session until that process ends, and decides between cancel and apply.
//
// With a display (or a Qt platform named in QT_QPA_PLATFORM) a small window says "Plugin started..." while the
// application runs, and failures are shown in alerts as well as written to standard error; without one the
// controller waits without a window and writes its messages to standard error only.
#pragma once
#include <sys/types.h>

#include <memory>
#include <optional>
#include <string>

#include "bridges/FilterTransfer.h"

class QDialog;
class QLabel;
class QWidget;

namespace ov::bridges {

// The image properties written into the exchange TIFF: resolutions in dots per inch.
struct ImageProperties {
    double dpiWidth = 72;
    double dpiHeight = 72;
};

// Shows a modal alert ("OK") when a window can be shown, and writes the text to standard error in any case.
void showFilterAlert(const std::string& title, const std::string& message);

// The dark grey of the editor's own windows, for the bridges' windows and alerts.
void applyBridgePalette(QWidget* window);

// True when windows can be shown, creating the widget application (named `programName`) when the process has
// none; false without a reachable display, or in a Qt process without widgets.
bool bridgeCanShowWindows(const char* programName = "CrestelFilter");
// A host that runs without a user (a script, a headless batch) turns windows off: the controller then waits
// without its window and failures go to standard error only, so nothing waits for a click nobody can give.
void setBridgeWindowsAllowed(bool allowed);

class OVFilterController_6D7B0FF82982447889FC73BFA496AB7A {
public:
    static std::unique_ptr<OVFilterController_6D7B0FF82982447889FC73BFA496AB7A> controller();
    ~OVFilterController_6D7B0FF82982447889FC73BFA496AB7A();

    // The whole edit; the result bitmap on apply, empty on cancel or any failure (the reason is reported).
    std::optional<ResultBitmap> newFilteredImageFromImage(const FilterImage& image, const ImageProperties& properties,
                                                          const std::string& presetPath,
                                                          signed char shouldDisplayDialog,
                                                          const std::optional<std::string>& originalImageName);

    static std::string appName();
    pid_t processID() const { return processID_; }

    // The window's control with this tag (a widget property "tag"), depth first in child order; null if none.
    QWidget* controlWithTag(int tag) const;
    // The status text's widget (the control with tag 1).
    QLabel* infoField() const { return infoField_; }
    QDialog* window() const { return window_.get(); }

    // Ends the modal session when `pid` is the launched application, closing any modal window above ours.
    void applicationDidTerminate(pid_t pid);

private:
    OVFilterController_6D7B0FF82982447889FC73BFA496AB7A();
    void windowDidLoad();
    struct Session;

    std::unique_ptr<QDialog> window_;
    QLabel* infoField_ = nullptr;
    pid_t processID_ = 0;
    Session* session_ = nullptr;
};

// The Start handler's entry: a controller for one edit.
std::optional<ResultBitmap> CreateFilteredImage(const FilterImage& image, const ImageProperties& properties,
                                                const std::string& presetPath, signed char shouldDisplayDialog,
                                                const std::optional<std::string>& originalImageName);

}  // namespace ov::bridges
