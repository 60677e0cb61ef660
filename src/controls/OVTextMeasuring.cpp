// The size a text takes when laid out in a box, measured with QTextLayout.
#include "controls/OVTextMeasuring.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "foundation/OVLog.h"

namespace ov {

// Measures text by laying it out paragraph by paragraph, adding up line heights and keeping the
// widest natural line width. The public functions all end in measure(): the QString ones first
// wrap the text in an OVAttributedString without ranges, and the QFont ones first turn the font
// into a character format. The variable below is process-wide state that measure() reads and
// resets, so it has to be set right before the measurement it is meant for. A call turned away for
// a null font does not reach measure() and leaves the setting in place.
int gNSStringGeometricsTypesetterBehavior = -1;

namespace {

// QTextLayout keeps positions in 26.6 fixed point: "unbounded" is the largest width it can hold.
constexpr qreal kUnbounded = 8.0e6;

// NaN and both infinities count as unbounded, negative sizes become 0. FLT_MAX is finite, so it
// takes the clamp and comes out as 8.0e6.
qreal bounded(qreal v) { return std::isfinite(v) ? std::clamp<qreal>(v, 0, kUnbounded) : kUnbounded; }

QSizeF measure(const OVAttributedString& text, qreal width, qreal height) {
    // Taken and reset before the empty check, so that measuring an empty text uses up the setting
    // too.
    const int behaviour = gNSStringGeometricsTypesetterBehavior;
    gNSStringGeometricsTypesetterBehavior = -1;
    if (text.string.isEmpty()) return QSizeF(0, 0);
    width = bounded(width);
    height = bounded(height);
    QFont font = text.format.font();
    if (behaviour != -1) font.setKerning(false);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Paragraphs are laid out one after the other; a last empty paragraph is the extra line after a final
    // line break, which does not count.
    QStringList paragraphs = text.string.split(QLatin1Char('\n'));
    // "a\n" splits into "a" and "" and counts as one paragraph; "a\n\n" keeps two, the second an
    // empty one that still takes a line's height.
    if (paragraphs.size() > 1 && paragraphs.last().isEmpty()) paragraphs.removeLast();
    qreal usedWidth = 0, usedHeight = 0;
    int offset = 0;
    bool full = false;
    for (const QString& paragraph : paragraphs) {
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        QList<QTextLayout::FormatRange> ranges;
        for (QTextLayout::FormatRange r : text.ranges) {
            // Cuts the range to this paragraph. In "ab\ncd" a range at 1 of length 3 becomes start
            // 1, length 1 in "ab" and start 0, length 1 in "cd".
            const int start = std::max(r.start, offset),
                      end = std::min(r.start + r.length, offset + int(paragraph.size()));
            if (end <= start) continue;
            r.start = start - offset;
            r.length = end - start;
            ranges.append(r);
        }
        layout.setFormats(ranges);
        layout.beginLayout();
        for (;;) {
            QTextLine line = layout.createLine();
            if (!line.isValid()) break;
            // The width has to be set before height() and naturalTextWidth() are read, since
            // setting it is what lays the line out.
            line.setLineWidth(width);
            if (usedHeight + line.height() > height + 1e-6) {
                full = true;
                break;
            }
            usedHeight += line.height();
            usedWidth = std::max(usedWidth, line.naturalTextWidth());
        }
        layout.endLayout();
        // The extra 1 is the line break that split() took out; without it the ranges would drift
        // by one per paragraph.
        offset += int(paragraph.size()) + 1;
        if (full) break;
    }
    // Rounded up to the next 1/64, so the result is not smaller than the measured text: 10.01
    // becomes 641/64 = 10.015625.
    return QSizeF(std::ceil(usedWidth * 64) / 64, std::ceil(usedHeight * 64) / 64);
}

OVAttributedString attributed(const QString& text, const QTextCharFormat& attributes) {
    return OVAttributedString{text, attributes, {}};
}

bool checkFont(const QFont* font, const char* method) {
    if (font) return true;
    OVLog("[QString %s]: Error: cannot compute size with nil font", method);
    return false;
}

QTextCharFormat formatWithFont(const QFont& font) {
    QTextCharFormat f;
    f.setFont(font);
    return f;
}

}  // namespace

QSizeF sizeForWidth(const OVAttributedString& text, qreal width, qreal height) { return measure(text, width, height); }
qreal heightForWidth(const OVAttributedString& text, qreal width) { return measure(text, width, FLT_MAX).height(); }
qreal widthForHeight(const OVAttributedString& text, qreal height) { return measure(text, FLT_MAX, height).width(); }

QSizeF sizeForWidth(const QString& text, qreal width, qreal height, const QTextCharFormat& attributes) {
    return measure(attributed(text, attributes), width, height);
}
qreal heightForWidth(const QString& text, qreal width, const QTextCharFormat& attributes) {
    return measure(attributed(text, attributes), width, FLT_MAX).height();
}
qreal widthForHeight(const QString& text, qreal height, const QTextCharFormat& attributes) {
    return measure(attributed(text, attributes), FLT_MAX, height).width();
}

QSizeF sizeForWidth(const QString& text, qreal width, qreal height, const QFont* font) {
    if (!checkFont(font, "sizeForWidth:height:font:")) return QSizeF(0, 0);
    return sizeForWidth(text, width, height, formatWithFont(*font));
}
qreal heightForWidth(const QString& text, qreal width, const QFont* font) {
    if (!checkFont(font, "sizeForWidth:height:font:")) return 0;
    return heightForWidth(text, width, formatWithFont(*font));
}
qreal widthForHeight(const QString& text, qreal height, const QFont* font) {
    if (!checkFont(font, "sizeForWidth:height:font:")) return 0;
    return widthForHeight(text, height, formatWithFont(*font));
}

}  // namespace ov
