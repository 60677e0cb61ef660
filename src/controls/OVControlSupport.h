// What every control shares: localised texts, reading numbers the way text fields do, target/action held weakly,
// cached three-part images, and a cursor pushed over the whole application for the length of a gesture.
#pragma once
#include <QCursor>
#include <QObject>
#include <QPixmap>
#include <QPointer>
#include <QString>
#include <functional>
#include <optional>
#include <string>

class QPainter;
class QRectF;

namespace ov {

// The display text for an English key (the comment is a note for translators only).
QString OVLocalized(const QString& key, const char* comment = "");

// Numbers read from typed text. A scan reads an optional sign, digits with an optional fraction and an optional
// exponent; `skipLeadingSpace` lets white space come first; `end` receives the index after the number.
std::optional<double> OVScanDouble(const QString& text, bool skipLeadingSpace, int* end = nullptr);
// An optional sign and digits only.
std::optional<long long> OVScanInteger(const QString& text, bool skipLeadingSpace, int* end = nullptr);
// The number a text field shows: leading spaces skipped, the number at the start, the rest ignored, 0 when the
// text does not start with one ("34%" is 34).
double OVTextDoubleValue(const QString& text);
int OVTextIntValue(const QString& text);

// Target/action: the target is held weakly (QPointer) and the action receives it and the sender. Nothing is sent
// once the target has gone.
template <class Sender>
class OVTargetAction {
public:
    using Action = std::function<void(QObject* target, Sender* sender)>;

    // An action from a member function of the target's class.
    template <class T>
    static Action make(void (T::*method)(Sender*)) {
        return [method](QObject* target, Sender* sender) {
            if (auto* t = dynamic_cast<T*>(target)) (t->*method)(sender);
        };
    }

    void setTarget(QObject* target) { target_ = target; }
    QObject* target() const { return target_.data(); }
    void setAction(Action action) { action_ = std::move(action); }
    bool hasAction() const { return bool(action_); }
    void send(Sender* sender) const {
        if (target_ && action_) action_(target_.data(), sender);
    }

private:
    QPointer<QObject> target_;
    Action action_;
};

// A three-part image (names "<base>_left", "_center", "_right", or for vertical ones "_top", "_center",
// "_bottom"): the end pieces in their own size, the centre stretched between them, composed once per size and
// device pixel ratio and kept in a small process-wide cache.
enum class OVThreePartOrientation { Horizontal, Vertical };
QPixmap OVThreePartPixmap(const QString& first, const QString& center, const QString& last, QSize size,
                          qreal devicePixelRatio, OVThreePartOrientation orientation);
// Whether all three pieces exist.
bool OVHasThreePartImages(const QString& first, const QString& center, const QString& last);
// Draws the composed image into rect (source-over).
void OVDrawThreePartImage(QPainter& painter, const QRectF& rect, const QString& first, const QString& center,
                          const QString& last, OVThreePartOrientation orientation);

// A cursor shown over the whole application while active (a pressed thumb, a hidden pointer during fine
// adjustment). Restored when deactivated or destroyed, on every path.
class OVOverrideCursor {
public:
    OVOverrideCursor() = default;
    ~OVOverrideCursor() { deactivate(); }
    OVOverrideCursor(const OVOverrideCursor&) = delete;
    OVOverrideCursor& operator=(const OVOverrideCursor&) = delete;
    void activate(const QCursor& cursor);
    void deactivate();
    bool isActive() const { return active_; }

private:
    bool active_ = false;
};

// A class's name without its namespaces: the name views are registered under ("ov::OVSliderView" is
// "OVSliderView").
std::string OVBareClassName(const QMetaObject& metaObject);

// The pixel ratio of what a painter really paints on (a 2x screen, or an image a widget is rendered into).
qreal OVPaintRatio(const QPainter& painter);

// True when keyboard focus is in a widget where the user types text (an editable line or text edit).
bool OVFocusIsInTextEditor();

}  // namespace ov
