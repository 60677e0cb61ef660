// OVSOpenWindow: the services framework's open screen, shown at launch when there is nothing to reopen. The
// user opens a photograph from it (the platform's open panel, a recent document, or by dropping a file on it) or
// closes it. Its menu bar offers the same through File, and the application's Help menu.
#pragma once
#include <QDialog>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QMenuBar;

namespace ov {

class OVSOpenWindow : public QDialog {
    Q_OBJECT
public:
    // Runs the screen modally. Answers the dropped file's path; or nothing with `canceled` NO when the user
    // asked for the open panel; or nothing with `canceled` YES when the screen was closed.
    static std::optional<std::string> runWithReturnURL(bool* canceled);
    static bool isShown();
    // Closes the screen that is up (its run answers cancelled); nothing when none is.
    static void close();

    // The recent documents the screen offers (newest first); none without a provider.
    static void setRecentDocumentsProvider(std::function<std::vector<std::string>()> provider);
    // Called with the screen's menu bar after its own File menu is in it: the application adds its menus (Help).
    static void setMenuBarFiller(std::function<void(QMenuBar*)> filler);

    // The screen that is up, or null (tests).
    static OVSOpenWindow* shownWindow();
    // Its menu bar: File (Open…, Open Recent, Close) and the application's menus.
    QMenuBar* menuBar() const { return menuBar_; }
    // What the buttons and the drop do.
    void chooseOpenPanel();
    void chooseFile(const std::string& path);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    explicit OVSOpenWindow(QWidget* parent = nullptr);

    std::optional<std::string> url_;
    bool wantsPanel_ = false;
    bool dragOver_ = false;
    QMenuBar* menuBar_ = nullptr;
};

// OVSAboutWindow: the product's name, edition, version and maker over a window.
class OVSAboutWindow {
public:
    // Shows the about box as a sheet of the window (application-modal when there is none); returns at once.
    static void showInWindow(QWidget* window);
};

}  // namespace ov
