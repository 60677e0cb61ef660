// Shared helpers of the controls.
#include "controls/OVControlSupport.h"

#include <QAbstractSpinBox>
#include <QApplication>
#include <QCache>
#include <QLineEdit>
#include <QPaintEngine>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTextEdit>

#include "foundation/OVLocalization.h"
#include "services/OVImages.h"

namespace ov {

QString OVLocalized(const QString& key, const char* comment) {
    return QString::fromStdString(OVSLocalization::localizedStringForKey(key.toStdString(), comment ? comment : ""));
}

namespace {

// Only ASCII digits count; QChar::isDigit would also take the digits of other scripts.
bool isDigit(QChar c) { return c >= QLatin1Char('0') && c <= QLatin1Char('9'); }

int skipSpace(const QString& text, int i, bool skip) {
    if (skip)
        while (i < text.size() && text.at(i).isSpace()) ++i;
    return i;
}

}  // namespace

std::optional<double> OVScanDouble(const QString& text, bool skipLeadingSpace, int* end) {
    int i = skipSpace(text, 0, skipLeadingSpace);
    const int start = i;
    if (i < text.size() && (text.at(i) == '+' || text.at(i) == '-')) ++i;
    // Digits on both sides of the point are counted together, so "5." and ".5" pass the check
    // below, while "-" and "." do not.
    int digits = 0;
    while (i < text.size() && isDigit(text.at(i))) ++i, ++digits;
    if (i < text.size() && text.at(i) == '.') {
        ++i;
        while (i < text.size() && isDigit(text.at(i))) ++i, ++digits;
    }
    if (digits == 0) return std::nullopt;
    // An exponent counts only when digits follow it.
    if (i < text.size() && (text.at(i) == 'e' || text.at(i) == 'E')) {
        // A second index looks ahead, so a failed exponent costs nothing: "2em" stops with end at
        // 1, while "2e3" moves i to 3 and reads 2000.
        int j = i + 1;
        if (j < text.size() && (text.at(j) == '+' || text.at(j) == '-')) ++j;
        if (j < text.size() && isDigit(text.at(j))) {
            while (j < text.size() && isDigit(text.at(j))) ++j;
            i = j;
        }
    }
    bool ok = false;
    const double value = text.mid(start, i - start).toDouble(&ok);  // QString::toDouble reads the C locale
    // A value too large for a double, such as "1e999", gives no number, and end is left untouched.
    if (!ok) return std::nullopt;
    // The index counts from the start of the whole text, skipped spaces included: "  7" gives 3.
    if (end) *end = i;
    return value;
}

// Reading stops at a point or an exponent, so "12.7" gives 12 with end at 2.
std::optional<long long> OVScanInteger(const QString& text, bool skipLeadingSpace, int* end) {
    int i = skipSpace(text, 0, skipLeadingSpace);
    const int start = i;
    if (i < text.size() && (text.at(i) == '+' || text.at(i) == '-')) ++i;
    int digits = 0;
    while (i < text.size() && isDigit(text.at(i))) ++i, ++digits;
    if (digits == 0) return std::nullopt;
    bool ok = false;
    long long value = text.mid(start, i - start).toLongLong(&ok);
    // The slice is known to hold digits, so a failure means it is out of range. The result is then
    // pinned to the limit on the side of its sign, unlike OVScanDouble, which gives no number.
    if (!ok)
        value = text.at(start) == '-' ? std::numeric_limits<long long>::min() : std::numeric_limits<long long>::max();
    if (end) *end = i;
    return value;
}

double OVTextDoubleValue(const QString& text) { return OVScanDouble(text, true).value_or(0.0); }

int OVTextIntValue(const QString& text) {
    const double v = OVTextDoubleValue(text);
    // Only a NaN differs from itself, and converting one to int is undefined.
    if (!(v == v)) return 0;
    // The clamp happens in double because casting a value outside int's range is undefined;
    // "3000000000" gives 2147483647. The cast drops the fraction, so "-2.9" gives -2.
    return int(std::clamp(v, double(std::numeric_limits<int>::min()), double(std::numeric_limits<int>::max())));
}

bool OVHasThreePartImages(const QString& first, const QString& center, const QString& last) {
    return OVHasImageNamed(first) && OVHasImageNamed(center) && OVHasImageNamed(last);
}

QPixmap OVThreePartPixmap(const QString& first, const QString& center, const QString& last, QSize size,
                          qreal devicePixelRatio, OVThreePartOrientation orientation) {
    // A width or height of zero or less gives a null pixmap, which OVDrawThreePartImage skips.
    if (size.isEmpty()) return QPixmap();
    const bool vertical = orientation == OVThreePartOrientation::Vertical;
    // Keyed by everything that changes the pixels; a cache of a few hundred small strips.
    static QCache<QString, QPixmap> cache(256);
    const QString key = QStringLiteral("%1|%2|%3|%4x%5@%6|%7")
                            .arg(first, center, last)
                            .arg(size.width())
                            .arg(size.height())
                            .arg(devicePixelRatio)
                            .arg(vertical ? 'v' : 'h');
    // The cache owns the object and may delete it on a later insert, so a copy is returned;
    // pixmaps share their data, which keeps that cheap.
    if (QPixmap* hit = cache.object(key)) return *hit;

    const QPixmap a = OVImageNamed(first, devicePixelRatio);
    const QPixmap c = OVImageNamed(center, devicePixelRatio);
    const QPixmap b = OVImageNamed(last, devicePixelRatio);
    // The size is in points and the pixmap in pixels: 100 by 20 at ratio 2 allocates 200 by 40,
    // and once the ratio is set the painter below works in points again.
    QPixmap out(size * devicePixelRatio);
    out.setDevicePixelRatio(devicePixelRatio);
    out.fill(Qt::transparent);
    {
        // The painter lives in its own block so that it has finished before the pixmap is copied
        // into the cache.
        QPainter p(&out);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        const QSizeF as = a.deviceIndependentSize(), bs = b.deviceIndependentSize();
        const qreal w = size.width(), h = size.height();
        // With end pieces 10 and 12 wide in a width of 100, the centre starts at 10 and is 78
        // wide. If the ends do not fit, the centre shrinks to nothing and they overlap, the last
        // one on top. A missing end has no width, so the centre reaches that edge.
        if (!vertical) {
            if (!c.isNull())
                p.drawPixmap(QRectF(as.width(), 0, std::max(0.0, w - as.width() - bs.width()), h), c, c.rect());
            if (!a.isNull()) p.drawPixmap(QRectF(0, 0, as.width(), h), a, a.rect());
            if (!b.isNull()) p.drawPixmap(QRectF(w - bs.width(), 0, bs.width(), h), b, b.rect());
        } else {
            if (!c.isNull())
                p.drawPixmap(QRectF(0, as.height(), w, std::max(0.0, h - as.height() - bs.height())), c, c.rect());
            if (!a.isNull()) p.drawPixmap(QRectF(0, 0, w, as.height()), a, a.rect());
            if (!b.isNull()) p.drawPixmap(QRectF(0, h - bs.height(), w, bs.height()), b, b.rect());
        }
    }
    // The cache takes ownership. Each entry has the default cost of 1, so it holds up to 256
    // strips and drops the least recently used.
    cache.insert(key, new QPixmap(out));
    return out;
}

void OVDrawThreePartImage(QPainter& painter, const QRectF& rect, const QString& first, const QString& center,
                          const QString& last, OVThreePartOrientation orientation) {
    // The strip is composed in whole points and drawn unscaled from the rectangle's corner, so a
    // fractional size is rounded, not stretched.
    const QSize size(qRound(rect.width()), qRound(rect.height()));
    const qreal ratio = OVPaintRatio(painter);
    const QPixmap pixmap = OVThreePartPixmap(first, center, last, size, ratio, orientation);
    if (!pixmap.isNull()) painter.drawPixmap(rect.topLeft(), pixmap);
}

void OVOverrideCursor::activate(const QCursor& cursor) {
    // Qt keeps override cursors on a stack. Changing the top one while active means repeated calls
    // still need a single restore.
    if (active_) {
        QGuiApplication::changeOverrideCursor(cursor);
        return;
    }
    QGuiApplication::setOverrideCursor(cursor);
    active_ = true;
}

void OVOverrideCursor::deactivate() {
    // Without this check a second call, or the destructor after one, would pop a cursor that
    // somebody else pushed.
    if (!active_) return;
    QGuiApplication::restoreOverrideCursor();
    active_ = false;
}

std::string OVBareClassName(const QMetaObject& metaObject) {
    const std::string name = metaObject.className();
    // The last separator is used, so nested namespaces go too: "a::b::C" gives "C".
    const size_t colon = name.rfind("::");
    return colon == std::string::npos ? name : name.substr(colon + 2);
}

qreal OVPaintRatio(const QPainter& painter) {
    // While a widget is painted, its painter may be redirected to another surface; the engine
    // knows that surface, whereas device() can still name the widget.
    const QPaintEngine* engine = painter.paintEngine();
    if (engine && engine->paintDevice()) return engine->paintDevice()->devicePixelRatioF();
    return painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
}

bool OVFocusIsInTextEditor() {
    QWidget* focus = QApplication::focusWidget();
    if (!focus) return false;
    // A read-only field can hold the focus without taking typing, so it does not count.
    if (auto* line = qobject_cast<QLineEdit*>(focus)) return !line->isReadOnly();
    if (auto* text = qobject_cast<QTextEdit*>(focus)) return !text->isReadOnly();
    if (auto* plain = qobject_cast<QPlainTextEdit*>(focus)) return !plain->isReadOnly();
    // A spin box holds the focus on behalf of its inner line edit, so it is tested itself, and it
    // counts even when read-only.
    return qobject_cast<QAbstractSpinBox*>(focus) != nullptr;
}

}  // namespace ov
