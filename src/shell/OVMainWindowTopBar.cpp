// The editing window's top bar and its layout.
#include "shell/OVMainWindowTopBar.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>

#include "controls/OVButton.h"
#include "controls/OVControlSupport.h"
#include "services/OVImages.h"
#include "services/OVInterfaceStyle.h"

namespace ov {

namespace {

// A bar button: a pictogram (and an optional title) on the quiet three-part background.
OVAbstractButton* barButton(QWidget* parent, const char* objectName, const char* pictogram, const char* tooltip,
                            int behavior, const char* title = nullptr) {
    auto* b = new OVButton(parent);
    b->setObjectName(objectName);
    b->setBehavior(behavior);
    b->setPictogram(OVImageNamed(pictogram));
    b->setPictogramPosition(title ? OVAbstractButton::OVPictogramLeft : OVAbstractButton::OVPictogramOnly);
    if (title) b->setText(OVLocalized(title, title));
    b->setToolTip(OVLocalized(tooltip, tooltip));
    // Without focus, a click on a bar button leaves the keyboard where it was, so keys keep
    // reaching the widget that had them.
    b->setFocusPolicy(Qt::NoFocus);
    b->setFixedHeight(28);
    // A button with only a pictogram is fixed at 34 wide. A titled one can grow but not shrink
    // below its hint plus 8; the hint is read here, after the text and pictogram are set, so that
    // it can take them into account.
    if (!title) b->setFixedWidth(34);
    else b->setMinimumWidth(b->sizeHint().width() + 8);
    return b;
}

// Puts the members side by side in a new container, in the order of the list, so that one call can
// show or hide them together. They were made as children of the bar and become children of the
// container, which then deletes them. No member may be null.
QWidget* group(QWidget* parent, const char* objectName, std::initializer_list<QWidget*> members, int spacing = 2) {
    auto* g = new QWidget(parent);
    g->setObjectName(objectName);
    auto* l = new QHBoxLayout(g);
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(spacing);
    for (QWidget* m : members) {
        m->setParent(g);
        l->addWidget(m);
    }
    return g;
}

}  // namespace

// ---- Elided name ----------------------------------------------------------------------------------------------

OVMiddleElidedLabel::OVMiddleElidedLabel(QWidget* parent) : QLabel(parent) {
    // With the width ignored, the layout does not count the name's length in its demands, so a
    // long name cannot push the buttons apart; the label gets what is left over. The height still
    // follows the hint.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
}

// Keeps the whole name apart from the shown text, which may be shortened, and offers it as the
// tooltip. updateGeometry is needed because sizeHint is measured from fullText_.
void OVMiddleElidedLabel::setFullText(const QString& text) {
    fullText_ = text;
    setToolTip(text);
    elide();
    updateGeometry();
}

// Room for one wide letter on each side of the ellipsis, in the current font. QLabel's own width
// would follow whatever text is shown at the moment.
QSize OVMiddleElidedLabel::minimumSizeHint() const {
    return QSize(fontMetrics().horizontalAdvance(QStringLiteral("M…M")), QLabel::minimumSizeHint().height());
}

// Measured from the whole name, since QLabel's hint would come from the elided text and a label
// once shortened would ask for less.
QSize OVMiddleElidedLabel::sizeHint() const {
    return QSize(fontMetrics().horizontalAdvance(fullText_) + 4, QLabel::sizeHint().height());
}

void OVMiddleElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    elide();
}

// Starts from fullText_, not from the text on show, so letters dropped at a narrow width come back
// when the label grows. A name that fits is set unchanged.
void OVMiddleElidedLabel::elide() { setText(fontMetrics().elidedText(fullText_, Qt::ElideMiddle, width())); }

// ---- The bar --------------------------------------------------------------------------------------------------

OVMainWindowTopBar::OVMainWindowTopBar(QWidget* parent) : QWidget(parent) {
    setObjectName("topBarView");
    setFixedHeight(kHeight);
    background_ = OVImageNamed("top_bar_bottom");

    using B = OVAbstractButton;
    auto* row = new QHBoxLayout(this);
    // The margins of 7 and 8 leave 29 of the bar's 44 pixels, just enough for the buttons' fixed
    // height of 28.
    row->setContentsMargins(12, 7, 12, 8);
    row->setSpacing(6);

    logo = new QLabel(this);
    logo->setObjectName("logoImageView");
    logo->setPixmap(OVImageNamed("logo_pro"));
    row->addWidget(logo);
    // fitLogo repeats this 12 and the row's spacing of 6 as plain numbers, so a change to either
    // must be made there too.
    row->addSpacing(12);

    openFileButton =
        barButton(this, "openFileButton", "cmd_open", "Open a photograph", B::OVButtonBehaviorMomentaryPushIn, "Open");
    exportButton = barButton(this, "exportButton", "cmd_export", "Export the edited photograph",
                             B::OVButtonBehaviorMomentaryPushIn, "Export");
    exportLoadContainer = group(this, "exportLoadContainer", {openFileButton, exportButton}, 6);
    applyPluginButton =
        barButton(this, "applyPluginButton", "cmd_export", "Apply", B::OVButtonBehaviorMomentaryPushIn, "Apply");
    cancelPluginButton =
        barButton(this, "cancelPluginButton", "cmd_open", "Cancel", B::OVButtonBehaviorMomentaryPushIn, "Cancel");
    applyCancelContainer = group(this, "applyCancelContainer", {applyPluginButton, cancelPluginButton}, 6);
    // Both pairs sit in the row, each in its own container, so that a user of the bar can hide one
    // pair whole. Nothing in the bar itself hides either.
    row->addWidget(exportLoadContainer);
    row->addWidget(applyCancelContainer);
    // The row's stretches are 1, 1, 10 for the name, and 1. Of 130 spare pixels the name gets
    // about 100 and each gap about 10.
    row->addStretch(1);

    // The mode buttons flip on a click and stay that way; toggleMaskControlButton reads the flag
    // to tell a new choice from a click on the current mode. The letters in the tooltips are only
    // text, as no shortcut is bound here.
    moveButton = barButton(this, "moveButton", "tool_move", "Move (H)", B::OVButtonBehaviorPushOnPushOff);
    drawButton = barButton(this, "drawButton", "tool_brush", "Brush (B)", B::OVButtonBehaviorPushOnPushOff);
    eraseButton = barButton(this, "eraseButton", "tool_erase", "Erase (E)", B::OVButtonBehaviorPushOnPushOff);
    gradientButton =
        barButton(this, "gradientButton", "tool_gradient", "Gradient (G)", B::OVButtonBehaviorPushOnPushOff);
    modeButtonsContainer =
        group(this, "modeButtonsContainerView", {moveButton, drawButton, eraseButton, gradientButton});
    row->addWidget(modeButtonsContainer);
    row->addSpacing(14);
    undoButton = barButton(this, "undoButton", "cmd_undo", "Undo", B::OVButtonBehaviorMomentaryPushIn);
    redoButton = barButton(this, "redoButton", "cmd_redo", "Redo", B::OVButtonBehaviorMomentaryPushIn);
    row->addWidget(group(this, "undoRedoContainer", {undoButton, redoButton}));
    row->addStretch(1);

    title = new OVMiddleElidedLabel(this);
    title->setObjectName("OVDocumentTitle");
    title->setFont(OVInterfaceFont(13, QFont::Medium));
    title->setStyleSheet("color: rgb(200, 200, 204); background: transparent;");
    title->setAlignment(Qt::AlignCenter);
    row->addWidget(title, 10);  // the name takes most of the room the buttons leave
    row->addStretch(1);

    // Momentary, so it does not stay down after a click. For the keyboard, the controller's
    // keyDown and keyUp push and release it.
    quickCompareButton = barButton(this, "quickCompareButton", "cmd_compare", "Hold to compare with the original (\\)",
                                   B::OVButtonBehaviorMomentaryPushIn);
    detailedCompareButton =
        barButton(this, "detailedCompareButton", "cmd_split", "Compare side by side", B::OVButtonBehaviorPushOnPushOff);
    previewCompareContainer = group(this, "previewCompareContainer", {quickCompareButton, detailedCompareButton});
    zoomPreviewButton =
        barButton(this, "zoomPreviewButton", "cmd_navigator", "Navigator", B::OVButtonBehaviorPushOnPushOff);
    previewControlButtonContainer = group(this, "previewControlButtonContainer", {zoomPreviewButton});
    row->addWidget(previewCompareContainer);
    row->addWidget(previewControlButtonContainer);
    row->addSpacing(14);
    shareButton = barButton(this, "shareButton", "cmd_export", "Share", B::OVButtonBehaviorMomentaryPushIn);
    rightPanelToggleButton = barButton(this, "rightPanelToggleButton", "panel_filters", "Show or hide the panel",
                                       B::OVButtonBehaviorMomentaryLight);
    row->addWidget(shareButton);
    row->addWidget(rightPanelToggleButton);
}

// Lists the widgets themselves, not their containers, and includes both file pairs whether shown
// or not. The grouped buttons' positions are relative to their containers, so they must be mapped
// to the bar before being compared.
QList<QWidget*> OVMainWindowTopBar::pieces() const {
    return {logo,
            openFileButton,
            exportButton,
            applyPluginButton,
            cancelPluginButton,
            moveButton,
            drawButton,
            eraseButton,
            gradientButton,
            undoButton,
            redoButton,
            title,
            quickCompareButton,
            detailedCompareButton,
            zoomPreviewButton,
            shareButton,
            rightPanelToggleButton};
}

void OVMainWindowTopBar::setDocumentName(const QString& name) { title->setFullText(name); }

void OVMainWindowTopBar::paintEvent(QPaintEvent*) {
    QPainter p(this);
    // The tile covers the whole bar; if the image could not be loaded, a plain colour takes its
    // place.
    if (!background_.isNull()) p.drawTiledPixmap(rect(), background_);
    else p.fillRect(rect(), OVInterfaceColor(OVColorRole::ContentBackground));
}

void OVMainWindowTopBar::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    fitLogo();
}

void OVMainWindowTopBar::setLogoWanted(bool wanted) {
    logoWanted_ = wanted;
    // Applied at once, since no resize need follow a change of this flag.
    fitLogo();
}

void OVMainWindowTopBar::fitLogo() {
    if (!logoWanted_) {
        logo->hide();
        return;
    }
    // The bar's minimum width with the logo shown; the logo and the gap after it make way first.
    const bool shown = !logo->isHidden();
    // A shown logo is already part of the layout's minimum, so nothing is added; a hidden one is
    // left out of it. With a minimum of 700 and a hidden logo 100 wide, the bar must reach 700 +
    // 100 + 18 = 818 before the logo appears.
    const int withLogo = layout()->minimumSize().width() + (shown ? 0 : logo->sizeHint().width() + 12 + 6);
    logo->setVisible(width() >= withLogo);
}

}  // namespace ov
