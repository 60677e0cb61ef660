// The control gallery: every control in its states on one dark panel, rendered at 2x into
// build/shots/controls-gallery.png for a person to look at.
#include <gtest/gtest.h>

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

#include "controls/OVBackgroundView.h"
#include "controls/OVButton.h"
#include "controls/OVCategorySelectView.h"
#include "controls/OVDropView.h"
#include "controls/OVOutlineDisclosureView.h"
#include "controls/OVOutlineView.h"
#include "controls/OVOverlayWindow.h"
#include "controls/OVProgressIndicator.h"
#include "controls/OVSlider.h"
#include "controls/OVSliderControlView.h"
#include "controls/OVTextField.h"
#include "services/OVImages.h"
#include "services/OVInterfaceStyle.h"
#include "support/OVQtTestSupport.h"

using namespace ov;

namespace {

// Columns of captioned sections on the panel colour.
class Gallery {
public:
    // The colour goes in through the palette's Window role, which auto-fill paints before the
    // children draw. The layout set on the root then takes one holder widget per column.
    Gallery() {
        root.setAutoFillBackground(true);
        QPalette p = root.palette();
        p.setColor(QPalette::Window, QColor(36, 36, 38));
        root.setPalette(p);
        columns = new QHBoxLayout(&root);
        columns->setContentsMargins(22, 18, 22, 22);
        columns->setSpacing(36);
    }
    // Opens a new column: a fresh holder with its own grid, to which `grid` and `row` refer from
    // then on. add(), section(), strip() and parent() go through `grid`, which is null until the
    // first call here, so a column has to be opened before anything is put in. Earlier columns
    // cannot be added to once the next one is open.
    void column() {
        auto* holder = new QWidget(&root);
        grid = new QGridLayout(holder);
        grid->setContentsMargins(0, 0, 0, 0);
        grid->setHorizontalSpacing(14);
        grid->setVerticalSpacing(9);
        grid->setColumnMinimumWidth(0, 96);
        columns->addWidget(holder, 0, Qt::AlignTop);
        row = 0;
    }
    // Puts a caption and a widget in the next row and hands the widget back with its own type, so
    // a caller can chain a setter that QWidget lacks, as with add(...)->setShowGrade(true). The
    // default QSize() is invalid and leaves the widget's size alone; a valid one fixes it. Left
    // alignment keeps the widget from being stretched across its cell.
    template <class W>
    W* add(const QString& caption, W* widget, QSize size = QSize()) {
        auto* label = new QLabel(caption, widget->parentWidget());
        label->setFont(OVInterfaceFont(10));
        label->setStyleSheet("color: rgb(124,124,128)");
        grid->addWidget(label, row, 0, Qt::AlignRight | Qt::AlignVCenter);
        if (size.isValid()) widget->setFixedSize(size);
        grid->addWidget(widget, row, 1, Qt::AlignLeft | Qt::AlignVCenter);
        ++row;
        return widget;
    }
    // A title spans the caption and control cells and takes one row. Later titles get 10 px of
    // padding above to set the section apart; in row 0 the padding is 0, so the first titles of
    // the columns line up.
    void section(const QString& title) {
        auto* label = new QLabel(title, grid->parentWidget());
        label->setFont(OVInterfaceFont(12, QFont::DemiBold));
        label->setStyleSheet(QString("color: rgb(200,200,204); padding-top: %1px").arg(row == 0 ? 0 : 10));
        grid->addWidget(label, row++, 0, 1, 2);
    }
    QWidget* parent() const { return grid->parentWidget(); }
    // Several small widgets side by side in one row.
    QWidget* strip(const QString& caption, std::initializer_list<QWidget*> widgets, int spacing = 12) {
        auto* holder = new QWidget(parent());
        auto* layout = new QHBoxLayout(holder);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(spacing);
        for (QWidget* w : widgets) {
            w->setParent(holder);
            layout->addWidget(w, 0, Qt::AlignVCenter);
        }
        layout->addStretch(1);
        return add(caption, holder);
    }

    // Held by value and ancestor of the holders, labels and controls, so destroying the Gallery
    // deletes them. The pointers the test keeps to controls are good for as long as the Gallery
    // lives.
    QWidget root;
    QHBoxLayout* columns;
    QGridLayout* grid = nullptr;
    int row = 0;
};

// The range goes in before the default and the value, so both are set against the final limits.
// The fixed width of 300 lines the sliders up and also settles where the test clicks later:
// width() - 20 is x 280.
OVSlider* makeSlider(QWidget* parent, const QString& label, double min, double max, double def, double value) {
    auto* s = new OVSlider(parent);
    s->setMinValue(min);
    s->setMaxValue(max);
    s->setDefaultValue(def);
    s->setValue(value);
    s->setLabel(label);
    s->setShowsValueWithColor(true);
    s->setFixedWidth(300);
    return s;
}

// Title and unit are set before sizeToFit(), so the fit can take them into account. The size
// reached is then frozen with setFixedSize(), which keeps the grid from resizing the control.
// `min` is passed again as the third argument of setMinValue().
template <class T>
T* infoControl(QWidget* parent, const QString& title, double min, double max, double value, const QString& unit) {
    auto* c = OVCellView::cell<T>(parent);
    c->setMinValue(min, max, min);
    c->setTitle(title);
    c->setSpecialSymbol(unit);
    c->sizeToFit();
    c->setValue(value);
    c->setFixedSize(c->size());
    return c;
}

OVSlider* sliders(Gallery& g) {
    g.section("Slider");
    g.add("at default", makeSlider(g.parent(), "Exposure", -100, 100, 0, 0));
    g.add("positive", makeSlider(g.parent(), "Contrast", -100, 100, 0, 45));
    g.add("negative", makeSlider(g.parent(), "Highlights", -100, 100, 0, -60));
    g.add("0..100 from 0", makeSlider(g.parent(), "Amount", 0, 100, 0, 70))->maximizeSliderRange();
    g.add("asymmetric, grade", makeSlider(g.parent(), "Clarity", -50, 150, 0, 90))->setShowGrade(true);
    auto* temp = g.add("colour track", makeSlider(g.parent(), "Temperature", -100, 100, 0, 30));
    temp->setGradientColors({QColor(60, 110, 210), QColor(200, 200, 200), QColor(230, 190, 60)});
    auto* sat = g.add("saturation", makeSlider(g.parent(), "Saturation", -100, 100, 0, 40));
    sat->setGradientColors({QColor(128, 128, 128), QColor(200, 60, 60), QColor(60, 200, 60), QColor(60, 60, 200)});
    auto* hi = g.add("highlighted", makeSlider(g.parent(), "Shadows", -100, 100, 0, 25));
    QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
    QApplication::sendEvent(hi->sliderView(), &enter);
    g.add("disabled", makeSlider(g.parent(), "Vignette", -100, 100, 0, -20))->setEnabled(false);
    g.add("body only", makeSlider(g.parent(), "Zoom", 0, 100, 50, 80))->setShowOnlyBody(true);
    auto* typing = g.add("typed entry", makeSlider(g.parent(), "Structure", -100, 100, 0, 12));
    return typing;
}

// Builds the controls column by column, shows the panel, brings on the states that need a live
// window, grabs the picture and then ends those states again. The checks at the end catch a
// missing or nearly blank picture; whether the controls look right is left to the person who opens
// it.
TEST(ControlGallery, RendersEveryControlInItsStates) {
    Gallery g;

    // --- First column: sliders and info-bar controls ---
    g.column();
    OVSlider* typing = sliders(g);
    g.section("Info-bar controls");
    g.add("title drag, entry", infoControl<OVInfoBarControlView>(g.parent(), "Opacity", 1, 100, 80, "%"));
    g.add("zoom", infoControl<OVInfoBarZoomControlView>(g.parent(), "Zoom", 25, 300, 100, "%"));
    auto* size = g.add("size, pop-up open", infoControl<OVInfoBarSizeControlView>(g.parent(), "Size", 1, 500, 125, ""));
    g.add("", new QWidget(g.parent()), QSize(10, 40));  // room for the pop-up

    // --- Second column: buttons, text, choices, indicators ---
    g.column();
    g.section("Buttons");
    auto* pushed = new OVButton();
    pushed->setText("Pushed");
    pushed->setBehavior(OVAbstractButton::OVButtonBehaviorPushOnPushOff);
    pushed->setPushed(true);
    auto* normal = new OVButton();
    normal->setText("Apply");
    auto* off = new OVButton();
    off->setText("Disabled");
    off->setButtonEnabled(false);
    for (OVButton* b : {normal, pushed, off}) b->setFixedSize(86, 24);
    g.strip("OVButton", {normal, pushed, off});
    // `configure` has a deduced type, so each button can bring its own lambda. It runs before
    // awakeFromNib(), so an icon name, drop-down flag or alternate title is in place by then;
    // enabled and state are set afterwards on the finished button.
    auto sbutton = [](const QString& title, auto configure) {
        auto* b = new OVSButton();
        b->setFixedSize(104, 24);
        b->setTitle(title);
        configure(b);
        b->awakeFromNib();
        return b;
    };
    g.strip("OVSButton",
            {sbutton("Reset", [](OVSButton*) {}), sbutton("Brush", [](OVSButton* b) { b->setDropDown(true); }),
             sbutton("Masks", [](OVSButton* b) { b->setIconImageName("disclosure_arrow"); })});
    auto* sOff = sbutton("Disabled", [](OVSButton*) {});
    sOff->setEnabled(false);
    auto* sOn = sbutton("On", [](OVSButton* b) { b->setAlternateTitle("On"); });
    sOn->setState(1);
    auto* over = new OVMouseOverButton();
    over->setNormalImage(OVImageNamed("dropdown_arrow"));
    over->setMouseOverImage(OVImageNamed("dropdown_arrow_over"));
    over->setFixedSize(18, 18);
    g.strip("states", {sOff, sOn, over});
    g.add("localized", new OVNSLocalizedButton("Cancel", g.parent()));

    g.section("Text");
    auto* label = new OVTextField(g.parent());
    label->setStringValue("A label without subpixel smoothing");
    label->setTextShadow(QPointF(1, 1));
    g.add("OVTextField", label, QSize(300, 18));
    auto* editable = new OVTextField(g.parent());
    editable->setEditable(true);
    editable->setText("42");
    g.add("editable", editable, QSize(60, 20));
    auto* attributed = new OVAttributedTextField(g.parent());
    attributed->setUnderlineText(true);
    attributed->setStringValue("Styled title");
    g.add("attributed", attributed, QSize(200, 20));

    g.section("Choices");
    auto* categories = new OVCategorySelectView(g.parent());
    categories->setNames({"Default", "Favorites", "Custom"});
    categories->setSelectedSegmentIndex(1);
    g.add("categories", categories, QSize(260, 22));
    auto* pages = new OVPageControl(g.parent());
    pages->setNumberOfItems(5);
    pages->setSelectedIndex(2);
    g.add("pages", pages, QSize(120, 8));

    g.section("Indicators");
    auto* stopped = new OVProgressIndicator();
    stopped->setColor(QColor(220, 220, 224));
    auto* spinning = new OVProgressIndicator();
    spinning->setColor(QColor(220, 220, 224));
    auto* pie = new OVProgressIndicator();
    pie->setColor(QColor(220, 220, 224));
    pie->setDoubleValue(40);
    auto* spinner = new OVSpinner();
    for (QWidget* w : std::initializer_list<QWidget*>{stopped, spinning, pie}) w->setFixedSize(28, 28);
    spinner->setFixedSize(20, 20);
    g.strip("stopped, spinning, 40 %, spinner", {stopped, spinning, pie, spinner}, 18);

    g.section("Outline and friends");
    auto* outline = new OVOutlineView(g.parent());
    std::vector<QWidget*> rows;
    for (const char* name : {"Natural", "Vivid", "Soft", "Monochrome"}) {
        // The row has no layout, so its children are placed by hand: the arrow covers x 6 to 16
        // and the text starts at 22. Four rows of 22 make 88, which fits the 92 given to the
        // outline. Vivid alone gets the expanded arrow, so both arrow states are in the picture.
        auto* row = new QWidget();
        row->setFixedHeight(22);
        auto* arrow = new OVOutlineDisclosureView(row);
        arrow->setImageName("disclosure_arrow");
        arrow->setGeometry(6, 6, 10, 10);
        arrow->setExpanded(QString(name) == "Vivid", false);
        auto* text = new OVTextField(row);
        text->setStringValue(name);
        text->setGeometry(22, 3, 150, 16);
        rows.push_back(row);
    }
    outline->setRows(rows);
    outline->selectRow(1);
    g.add("outline, arrows", outline, QSize(220, 92));
    auto* trash = new OVTrashView(g.parent());
    g.add("trash", trash, QSize(220, 30));

    // --- Third column: surfaces ---
    g.column();
    g.section("Backgrounds");
    auto* pattern = new OVBackgroundView(g.parent());
    pattern->setPatternImageName("back_dark_grey");
    pattern->setDrawsSelectionFrame(true);
    g.add("pattern, selection", pattern, QSize(220, 34));
    auto* top = OVTopBarView::topBarViewWithOwner(nullptr, g.parent());
    g.add("top bar", top, QSize(220, 34));
    auto* three = new OVBackgroundView(g.parent());
    three->setBackgroundThreeImageName("button");
    g.add("three-part", three, QSize(220, 24));
    auto* gradientHolder = new OVBackgroundView(g.parent());
    gradientHolder->setBackgroundColor(QColor(70, 70, 74));
    auto* gradient = new OVBackgroundGradientView(gradientHolder);
    // The holder has no layout, so this geometry repeats the holder's 220 x 60; change one and the
    // other must follow. The menu shadow below is set up the same way with 220 x 14.
    gradient->setGeometry(0, 0, 220, 60);
    g.add("edge gradient", gradientHolder, QSize(220, 60));
    auto* stretch = new OVStretchImageView(OVImageNamed("info_value_back"), g.parent());
    stretch->setCapInsets(5, 5, 5, 5);
    g.add("stretched image", stretch, QSize(80, 18));
    auto* menu = new OVMenuView(g.parent());
    menu->setBorder(OVMenuView::Top | OVMenuView::Bottom | OVMenuView::Left | OVMenuView::Right);
    g.add("menu view", menu, QSize(220, 34));
    auto* shadowHolder = new OVBackgroundView(g.parent());
    shadowHolder->setBackgroundColor(QColor(60, 60, 64));
    auto* shadow = new OVMenuShadowView(shadowHolder);
    shadow->setGeometry(0, 0, 220, 14);
    g.add("menu shadow", shadowHolder, QSize(220, 14));

    g.section("Dimming");
    // The dimmed window lives on the stack, outside the gallery, and appears in it as a picture.
    // Its label and dimming therefore come before the grab: later changes to `dimm` would not
    // reach the pixmap. The grab uses scale 2, like the final shot.
    OVDimmWindow dimm;
    dimm.resize(220, 70);
    dimm.setPatternImage(OVImageNamed("back_dark_grey", 2.0));
    auto* dimmLabel = new OVTextField(&dimm);
    dimmLabel->setStringValue("Window under an overlay");
    dimmLabel->setGeometry(12, 26, 200, 18);
    dimm.setDimmed(true, false);
    auto* dimmShot = new QLabel(g.parent());
    dimmShot->setPixmap(QPixmap::fromImage(ovtest::grabWidget(dimm, 2.0)));
    g.add("dimmed window", dimmShot, QSize(220, 70));

    g.section("Drop view and scroller");
    auto dropView = [](uint64_t flag, QSize s) {
        auto* d = new OVDropView();
        d->setTonguePositionFlag(flag);
        d->setFixedSize(s);
        return d;
    };
    g.strip("0, 1, 4+32",
            {dropView(0, {70, 64}), dropView(kTongueOnTopCenter, {70, 64}),
             dropView(kTongueOnTopLeft | kTongueOnBottomRight, {80, 64})},
            8);
    auto* scroller = new OVScroller();
    scroller->setRange(0, 300);
    scroller->setPageStep(100);
    scroller->setValue(120);
    scroller->setFixedHeight(70);
    g.strip("64, scroller", {dropView(kTongueOnRightCenter, {110, 70}), scroller}, 20);
    auto* dragParent = new OVBackgroundView(g.parent());
    dragParent->setBackgroundColor(QColor(28, 28, 30));
    auto* drag = new OVDragView(dragParent);
    drag->setGeometry(14, 8, 120, 44);
    // A child widget does not paint its palette's Window colour unless auto-fill is on, so the
    // lighter colour set below depends on this line.
    drag->setAutoFillBackground(true);
    QPalette dp = drag->palette();
    dp.setColor(QPalette::Window, QColor(58, 58, 62));
    drag->setPalette(dp);
    g.add("drag view", dragParent, QSize(220, 60));

    // The size hint is read after the last column is filled, so it covers the whole panel. The
    // short spin gives the window time to settle before events are sent to it.
    g.root.resize(g.root.sizeHint());
    g.root.show();
    ovtest::spin(std::chrono::milliseconds(30));
    // States that need the window: an animation under way, a typed entry, an open pop-up.
    spinning->startAnimation();
    // Frames are stepped by hand, so the picture does not rest on a timer alone. The indicator is
    // started and stopped once, then started again and left running for the grab.
    for (int i = 0; i < 5; ++i) spinning->updateFrame();
    spinning->stopAnimation();
    spinning->startAnimation();
    for (int i = 0; i < 5; ++i) spinning->updateFrame();
    // Press and release at x 280 of the 300 wide slider make a click on the number, right of the
    // track, which opens the typed entry. The release names the button that went up but lists none
    // as still down, as Qt expects.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(typing->width() - 20, 11), QPointF(), Qt::LeftButton,
                      Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(typing->width() - 20, 11), QPointF(), Qt::LeftButton,
                        Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(typing->sliderView(), &press);
    QApplication::sendEvent(typing->sliderView(), &release);
    size->buttonPressed();
    ovtest::spin(std::chrono::milliseconds(30));

    const QImage shot = ovtest::grabWidget(g.root, 2.0);
    const QString path = ovtest::saveShot(shot, "controls-gallery.png");
    // These calls end the states brought on above and have to follow the grab, or the picture
    // would miss them. They also leave no animation, pop-up or entry active when the Gallery goes
    // out of scope.
    spinning->stopAnimation();
    size->hideSlider();
    typing->sliderView()->endTextEditing(true);
    EXPECT_FALSE(shot.isNull());
    // Not one flat colour: the controls drew something.
    const QImage small = shot.scaled(96, 96);
    // The shot is squeezed to 96 x 96, or 9216 pixels, and pixel (0, 0) lies in the margin, so it
    // has the panel colour. More than 1000 differing pixels means that about a ninth of the panel
    // shows something else. A null shot scales to a null image, the loops do not run and this
    // check fails as well.
    int distinct = 0;
    for (int y = 0; y < small.height(); ++y)
        for (int x = 0; x < small.width(); ++x) distinct += small.pixel(x, y) != small.pixel(0, 0);
    EXPECT_GT(distinct, 1000) << path.toStdString();
}

}  // namespace
