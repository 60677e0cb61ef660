// The pieces of the slider's working view: the body (track, colour track, value bar, notch), the thumb, the tick
// grade, the plain colour view behind the value, and the formatter of the entry field. None takes input.
#pragma once
#include <QColor>
#include <QList>
#include <QWidget>

#include "controls/OVFormatter.h"

namespace ov {

// The titles whose sliders draw a colour track ("Temperature", "Tint", "Vibrance", "Saturation"), localised.
const QStringList& OVSliderColorGradientNames();

class OVSliderBodyView : public QWidget {
    Q_OBJECT
public:
    explicit OVSliderBodyView(QWidget* parent = nullptr);

    // Two or more colours; empty means the two dark greys (27/255 and 75/255).
    const QList<QColor>& colors() const { return colors_; }
    void setColors(const QList<QColor>& colors) { colors_ = colors; }
    double sliderValue() const { return sliderValue_; }
    void setSliderValue(double value);  // redraws when it changes
    double sliderDefaultValueNormalized() const { return defaultNormalized_; }
    void setSliderDefaultValueNormalized(double value) { defaultNormalized_ = value; }
    const QString& label() const { return label_; }
    void setLabel(const QString& label) { label_ = label; }
    bool showsValueWithColor() const { return showsValueWithColor_; }
    void setShowsValueWithColor(bool on) { showsValueWithColor_ = on; }
    bool showsNotch() const { return showsNotch_; }
    void setShowsNotch(bool on) { showsNotch_ = on; }
    // The body's frame with x + 1 and width - 2: where the thumb moves.
    QRectF workFrame() const;

    // Whether the colour track is drawn, and whether the value bar and notch are (the rules of the title).
    bool drawsColorTrack() const;
    bool drawsValueBar() const;
    bool drawsNotch() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QList<QColor> colors_;
    double sliderValue_ = 0, defaultNormalized_ = 0;
    QString label_;
    bool showsValueWithColor_ = false, showsNotch_ = false;
};

class OVSliderThumbView : public QWidget {
    Q_OBJECT
public:
    explicit OVSliderThumbView(QWidget* parent = nullptr);
    bool highlighted() const { return highlighted_; }
    void setHighlighted(bool on);
    // The thumb image's size with the point below it.
    static QSize preferredSize();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool highlighted_ = false;
};

class OVSliderGradeView : public QWidget {
    Q_OBJECT
public:
    explicit OVSliderGradeView(QWidget* parent = nullptr);
    // The nine tick lines as (x, top, bottom) in view coordinates (y downwards), floored.
    struct Tick {
        int x, top, bottom;
    };
    static std::vector<Tick> ticks(QSizeF size);

protected:
    void paintEvent(QPaintEvent* event) override;
};

class OVSliderColorView : public QWidget {
    Q_OBJECT
public:
    explicit OVSliderColorView(QWidget* parent = nullptr);
    QColor color() const { return color_; }
    void setColor(const QColor& color);  // redraws when it changes

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor color_;
};

// The entry field's formatter: while typing an optional sign and digits, or "-" alone; a whole text converts
// to a float.
class OVSliderFormatter : public OVFormatter {
public:
    bool getObjectValue(QVariant* value, const QString& string, QString* errorDescription) const override;
    bool isPartialStringValid(const QString& partial, QString* newEditingString,
                              QString* errorDescription) const override;
};

}  // namespace ov
