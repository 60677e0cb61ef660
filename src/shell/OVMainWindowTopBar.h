// The editing window's top bar: the logo, the open/export (or apply/cancel) pair, the four tool buttons, undo and
// redo, the document's name, compare, navigator, share and the panel switch, laid out so that nothing overlaps at
// any width the window can take (the logo goes first, then the name shrinks, elided in the middle).
#pragma once
#include <QLabel>
#include <QPixmap>
#include <QWidget>

namespace ov {

class OVAbstractButton;

// A one-line label that elides its text in the middle when it is narrower than the text; it asks for no width of
// its own beyond a few characters.
class OVMiddleElidedLabel : public QLabel {
    Q_OBJECT
public:
    explicit OVMiddleElidedLabel(QWidget* parent = nullptr);
    void setFullText(const QString& text);
    QString fullText() const { return fullText_; }
    QSize minimumSizeHint() const override;
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void elide();
    QString fullText_;
};

class OVMainWindowTopBar : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 44;

    explicit OVMainWindowTopBar(QWidget* parent);

    void setDocumentName(const QString& name);
    // The logo, the name and every button, left to right.
    QList<QWidget*> pieces() const;
    // Plug-in mode and the extension show no logo at any width.
    void setLogoWanted(bool wanted);

    QLabel* logo = nullptr;
    OVMiddleElidedLabel* title = nullptr;
    QWidget* exportLoadContainer = nullptr;
    QWidget* applyCancelContainer = nullptr;
    QWidget* modeButtonsContainer = nullptr;
    QWidget* previewCompareContainer = nullptr;
    QWidget* previewControlButtonContainer = nullptr;
    OVAbstractButton* openFileButton = nullptr;
    OVAbstractButton* exportButton = nullptr;
    OVAbstractButton* applyPluginButton = nullptr;
    OVAbstractButton* cancelPluginButton = nullptr;
    OVAbstractButton* moveButton = nullptr;
    OVAbstractButton* drawButton = nullptr;
    OVAbstractButton* eraseButton = nullptr;
    OVAbstractButton* gradientButton = nullptr;
    OVAbstractButton* undoButton = nullptr;
    OVAbstractButton* redoButton = nullptr;
    OVAbstractButton* quickCompareButton = nullptr;
    OVAbstractButton* detailedCompareButton = nullptr;
    OVAbstractButton* zoomPreviewButton = nullptr;
    OVAbstractButton* shareButton = nullptr;
    OVAbstractButton* rightPanelToggleButton = nullptr;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The logo shows only while everything else fits beside it.
    void fitLogo();
    QPixmap background_;
    bool logoWanted_ = true;
};

}  // namespace ov
