// The size a text takes when laid out in a box, measured with QTextLayout.
#pragma once
#include <QList>
#include <QSizeF>
#include <QString>
#include <QTextCharFormat>
#include <QTextLayout>

namespace ov {

// A text with attributes: the base character format (font, spacing) and ranges that differ from it.
struct OVAttributedString {
    QString string;
    QTextCharFormat format;
    QList<QTextLayout::FormatRange> ranges;
};

// The process-wide typesetter setting: -1 means the default. Qt has one typesetter, so any other value only
// switches off kerning for the next measurement; every measurement sets it back to -1.
extern int gNSStringGeometricsTypesetterBehavior;

// The size the text takes when laid out in a box of width x height (lines wrapped at the width; lines that do
// not fit within the height are not laid out); zero for an empty text. A last empty line after a final line
// break does not count.
QSizeF sizeForWidth(const OVAttributedString& text, qreal width, qreal height);
qreal heightForWidth(const OVAttributedString& text, qreal width);  // height unbounded
qreal widthForHeight(const OVAttributedString& text, qreal height);  // width unbounded
QSizeF sizeForWidth(const QString& text, qreal width, qreal height, const QTextCharFormat& attributes);
qreal heightForWidth(const QString& text, qreal width, const QTextCharFormat& attributes);
qreal widthForHeight(const QString& text, qreal height, const QTextCharFormat& attributes);
// With a font; a null font is logged ("... Error: cannot compute size with nil font") and gives zero.
QSizeF sizeForWidth(const QString& text, qreal width, qreal height, const QFont* font);
qreal heightForWidth(const QString& text, qreal width, const QFont* font);
qreal widthForHeight(const QString& text, qreal height, const QFont* font);

}  // namespace ov
