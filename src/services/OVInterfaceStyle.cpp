// The dark palette and interface font shared by the application, the extension host and the tests.
#include "services/OVInterfaceStyle.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QStyleFactory>

namespace ov {

QString OVInterfaceFontFamily() {
    // Inter is installed with the program's packages; a plain sans-serif stands in where it is missing.
    static const QString family = [] {
        const QStringList families = QFontDatabase::families();
        for (const char* wanted : {"Inter", "DejaVu Sans"})
            if (families.contains(QString::fromLatin1(wanted))) return QString::fromLatin1(wanted);
        return QString::fromLatin1("Sans Serif");
    }();
    return family;
}

QFont OVInterfaceFont(qreal points, QFont::Weight weight) {
    QFont font(OVInterfaceFontFamily());
    font.setPixelSize(qMax(1, qRound(points)));
    font.setWeight(weight);
    font.setHintingPreference(QFont::PreferNoHinting);
    return font;
}

QColor ovColorWithRed(qreal red, qreal green, qreal blue, qreal alpha) {
    auto unit = [](qreal v) { return qBound<qreal>(0.0, v / 255.0, 1.0); };
    return QColor::fromRgbF(unit(red), unit(green), unit(blue), qBound<qreal>(0.0, alpha, 1.0));
}

void OVApplyInterfaceStyle(QApplication& app) {
    app.setStyle(QStyleFactory::create("Fusion"));
    QPalette p;
    const QColor window(43, 43, 45), base(30, 30, 32), text(220, 220, 222), dimText(130, 130, 134);
    const QColor highlight(86, 130, 190);
    p.setColor(QPalette::Window, window);
    p.setColor(QPalette::WindowText, text);
    p.setColor(QPalette::Base, base);
    p.setColor(QPalette::AlternateBase, QColor(37, 37, 39));
    p.setColor(QPalette::ToolTipBase, QColor(24, 24, 26));
    p.setColor(QPalette::ToolTipText, text);
    p.setColor(QPalette::PlaceholderText, dimText);
    p.setColor(QPalette::Text, text);
    p.setColor(QPalette::Button, QColor(52, 52, 55));
    p.setColor(QPalette::ButtonText, text);
    p.setColor(QPalette::BrightText, Qt::white);
    p.setColor(QPalette::Light, QColor(70, 70, 74));
    p.setColor(QPalette::Midlight, QColor(58, 58, 62));
    p.setColor(QPalette::Mid, QColor(36, 36, 38));
    p.setColor(QPalette::Dark, QColor(22, 22, 24));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Highlight, highlight);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Link, highlight.lighter(130));
    for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, dimText);
    app.setPalette(p);
    app.setFont(OVInterfaceFont(12));
}

}  // namespace ov
