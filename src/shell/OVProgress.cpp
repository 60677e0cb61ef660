// The progress sheet: one record per window in three parallel lists, released when the last progress ends.
#include "shell/OVProgress.h"

#include <QApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimerEvent>
#include <QVBoxLayout>
#include <cmath>
#include <memory>

#include "controls/OVViewLoading.h"
#include "controls/OVViewStacking.h"
#include "foundation/OVLocalization.h"
#include "foundation/OVLog.h"
#include "services/OVExtensionBuild.h"
#include "services/OVInterfaceStyle.h"
#include "services/OVViewFactory.h"

namespace ov {

namespace {

// Shows and removes a busy panel over a window, with the state of the running progresses held in
// lists shared by the whole process. Beginning builds the panel, starts its timer-driven spinner
// and appends the window and its widgets to the lists; ending finds the window's position,
// discards the widgets and removes the same entries. The position in the window list is the key to
// the other lists, so each change must keep them in step. The lists are created on first use and
// released when an end leaves no window in them.
constexpr int kFins = 12;
constexpr int kFrameMilliseconds = 50;  // the repeating 0.05-second animation step

OVViewRegistration registration("OVProgressWindow",
                                [](QObject*, QWidget* parent) -> QWidget* { return new OVProgressPanel(parent); });

// The application form stores one sheet per window and no view. The extension form stores two
// sheets per window, the panel and then the blank sheet, and one overlay in views. The guarded
// pointers turn null when a widget is destroyed elsewhere, but its entry keeps its place.
struct Lists {
    QList<QPointer<QWidget>> windows, sheets, views;
};
std::unique_ptr<Lists> gLists;
OVProgress::Form gForm = OVProgress::Form::Application;

Lists& lists() {
    if (!gLists) gLists = std::make_unique<Lists>();
    return *gLists;
}

void releaseListsWhenEmpty() {
    if (gLists && gLists->windows.isEmpty()) gLists.reset();
}

qsizetype indexOfWindow(QWidget* window) {
    if (!gLists) return -1;
    for (qsizetype i = 0; i < gLists->windows.size(); ++i)
        if (gLists->windows[i] == window) return i;
    return -1;
}

// When the loaded objects include no progress panel, they are all deleted here, since the caller
// learns only of the null result.
OVProgressPanel* loadPanel(QWidget* parent) {
    QList<QObject*> top;
    if (!customLoadNibNamed("OVProgressWindow", nullptr, &top, parent)) return nullptr;
    for (QObject* o : top)
        if (auto* panel = qobject_cast<OVProgressPanel*>(o)) return panel;
    for (QObject* o : top) delete o;
    return nullptr;
}

}  // namespace

OVProgressPanel::OVProgressPanel(QWidget* parent) : QDialog(parent) {
    setObjectName("OVProgressWindow");
    setWindowFlags(Qt::Sheet | Qt::FramelessWindowHint);
    setAttribute(Qt::WA_TranslucentBackground);
    setFixedSize(kWidth, kHeight);
    title_ = new QLabel(QString::fromStdString(OVSLocalization::localizedStringForKey("Please wait...", "")), this);
    title_->setObjectName("OVProgressTitle");
    title_->setAlignment(Qt::AlignHCenter);
    title_->setFont(OVInterfaceFont(13));
    auto* layout = new QVBoxLayout(this);
    // The top margin keeps the title clear of the spinner, whose fins reach down to y 38 + 17 =
    // 55.
    layout->setContentsMargins(12, 66, 12, 14);
    layout->addWidget(title_);
}

QString OVProgressPanel::title() const { return title_->text(); }
void OVProgressPanel::setTitle(const QString& title) { title_->setText(title); }

void OVProgressPanel::startAnimation() {
    // A second start keeps the running timer; another one would overwrite the id and could no
    // longer be stopped.
    if (!timerId_) timerId_ = startTimer(kFrameMilliseconds);
}

void OVProgressPanel::stopAnimation() {
    if (timerId_) killTimer(timerId_);
    timerId_ = 0;
}

void OVProgressPanel::timerEvent(QTimerEvent* event) {
    if (event->timerId() != timerId_) return QDialog::timerEvent(event);
    // Twelve steps of 50 ms make one turn in 0.6 seconds.
    frame_ = (frame_ + 1) % kFins;
    update();
}

void OVProgressPanel::keyPressEvent(QKeyEvent* event) {
    // Escape must not dismiss the panel: only the work that began it ends it.
    if (event->key() == Qt::Key_Escape) return;
    QDialog::keyPressEvent(event);
}

void OVProgressPanel::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath face;
    // The half-pixel inset centres the one-pixel border on whole pixels inside the widget.
    face.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
    p.fillPath(face, OVInterfaceColor(OVColorRole::SheetBackground));
    p.setPen(QPen(OVInterfaceColor(OVColorRole::SheetBorder), 1));
    p.drawPath(face);
    // Fins around a centre, the leading one brightest, fading behind it.
    const QPointF centre(width() / 2.0, 38);
    for (int i = 0; i < kFins; ++i) {
        // Age counts the steps since a fin was leading; adding kFins keeps the remainder from
        // going negative. At frame 2, fin 2 has age 0 and alpha 1, fin 1 has age 1 and alpha 0.93,
        // and fin 3 has age 11 and alpha 0.22.
        const int age = (frame_ - i + kFins) % kFins;
        const qreal alpha = 1.0 - qreal(age) / kFins * 0.85;
        p.save();
        p.translate(centre);
        p.rotate(360.0 * i / kFins);
        p.setPen(QPen(OVInterfaceColor(OVColorRole::SpinnerFin, alpha), 2.6, Qt::SolidLine, Qt::RoundCap));
        p.drawLine(QPointF(0, -9), QPointF(0, -17));
        p.restore();
    }
}

// The form must stay the same while a progress is shown: begin lays out the lists by it, and end
// reads them back by it.
void OVProgress::setForm(Form form) { gForm = form; }
// The extension build always uses the overlay form.
OVProgress::Form OVProgress::form() { return OVIsExtensionBuild() ? Form::Extension : gForm; }

// These three accessors create the lists when there are none, so even a look at them makes
// listsAllocated true.
QList<QPointer<QWidget>>& OVProgress::windows() { return lists().windows; }
QList<QPointer<QWidget>>& OVProgress::sheets() { return lists().sheets; }
QList<QPointer<QWidget>>& OVProgress::views() { return lists().views; }
bool OVProgress::listsAllocated() { return gLists != nullptr; }

bool OVProgress::isProgressActive(QWidget* window) { return indexOfWindow(window) >= 0; }

OVProgressPanel* OVProgress::panelForWindow(QWidget* window) {
    const qsizetype i = indexOfWindow(window);
    if (i < 0) return nullptr;
    // In the extension form the second window, at index 1, has its panel at 2 and its blank sheet
    // at 3.
    const qsizetype at = form() == Form::Extension ? 2 * i : i;
    return at < gLists->sheets.size() ? qobject_cast<OVProgressPanel*>(gLists->sheets[at].data()) : nullptr;
}

void OVProgress::beginProgressForWindow(QWidget* window, const QString& title) {
    // Begins are not counted: a repeated begin changes nothing, and the first end closes the
    // panel.
    if (!window || isProgressActive(window)) return;
    OVProgressPanel* panel = loadPanel(window);
    if (!panel) {
        OVLog("The progress panel could not be built");
        return;
    }
    if (!title.isEmpty()) panel->setTitle(title);
    panel->startAnimation();
    Lists& l = lists();
    if (form() == Form::Application) {
        l.windows.append(window);
        l.sheets.append(panel);
        // A sheet: window-modal, at the top centre of the window.
        panel->setWindowModality(Qt::WindowModal);
        const QPoint topCentre = window->mapToGlobal(QPoint(window->width() / 2, 0));
        panel->move(topCentre.x() - panel->width() / 2, topCentre.y() + 24);
        panel->show();
        OVFixZPositions(panel);
        return;
    }
    // Extension form: the panel's face over the window's content, the window blocked by an invisible sheet.
    auto* overlay = new QWidget(window);
    overlay->setObjectName("OVProgressOverlay");
    overlay->setGeometry(window->rect());
    overlay->setAttribute(Qt::WA_NoSystemBackground);
    // The Widget flag replaces the sheet flags, making the panel an ordinary child drawn inside
    // the overlay. Changing the parent hides a widget, so show has to come afterwards.
    panel->setParent(overlay, Qt::Widget);
    panel->move((overlay->width() - panel->width()) / 2, 0);
    panel->show();
    overlay->show();
    overlay->raise();
    auto* blank = new QDialog(window, Qt::Sheet | Qt::FramelessWindowHint);
    blank->setObjectName("OVProgressBlankSheet");
    blank->setAttribute(Qt::WA_TranslucentBackground);
    blank->setWindowOpacity(0.0);
    blank->resize(1, 1);
    // Window modality is what blocks input to the window; the sheet itself is a single, fully
    // transparent pixel.
    blank->setWindowModality(Qt::WindowModal);
    blank->show();
    l.windows.append(window);
    l.sheets.append(panel);
    l.sheets.append(blank);
    l.views.append(overlay);
    OVFixZPositions(overlay);
}

void OVProgress::endProgressForWindow(QWidget* window) {
    const qsizetype index = indexOfWindow(window);
    constexpr qsizetype NSNotFound = -1;
    OVParameterAssert(NSNotFound != index);
    if (index < 0) return;
    Lists& l = lists();
    if (form() == Form::Application) {
        if (auto* panel = qobject_cast<OVProgressPanel*>(l.sheets[index].data())) {
            panel->stopAnimation();
            panel->hide();
            panel->deleteLater();
        }
        // The entry goes even when its panel is already destroyed, or later windows would be
        // matched with the wrong sheets.
        l.sheets.removeAt(index);
    } else {
        QWidget* panel = l.sheets[2 * index];
        QWidget* blank = l.sheets[2 * index + 1];
        if (blank) {
            blank->hide();
            blank->deleteLater();
        }
        // The panel is the overlay's child and is deleted with it, its timer included, so it is
        // deleted by itself only when there is no overlay.
        if (QWidget* overlay = l.views[index]) {
            overlay->hide();
            overlay->deleteLater();
        } else if (panel) {
            panel->deleteLater();
        }
        l.sheets.remove(2 * index, 2);
        l.views.removeAt(index);
    }
    l.windows.removeAt(index);
    releaseListsWhenEmpty();
}

}  // namespace ov
