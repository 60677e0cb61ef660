// The small shared extensions, one header each: digests, views by name, key characters in the keyboard's
// layouts, text measuring, rotation, stacking order and standard folders.
#include <gtest/gtest.h>
#include <xkbcommon/xkbcommon.h>

#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <cstdlib>

#include "controls/OVDigests.h"
#include "controls/OVImageRotation.h"
#include "controls/OVKeyEquivalent.h"
#include "controls/OVStandardFolders.h"
#include "controls/OVTextMeasuring.h"
#include "controls/OVViewLoading.h"
#include "controls/OVViewStacking.h"
#include "foundation/OVLog.h"
#include "foundation/OVPaths.h"
#include "services/OVInterfaceStyle.h"
#include "services/OVViewFactory.h"

using namespace ov;

TEST(Categories, Digests) {
    EXPECT_EQ(OVDataMD5(QByteArray()), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(OVDataMD5(QByteArray("abc")), "900150983cd24fb0d6963f7d28e17f72");
    // A string is digested up to its first zero byte, as UTF-8.
    EXPECT_EQ(OVStringMD5(QString::fromUtf8("abc\0def", 7)), "900150983cd24fb0d6963f7d28e17f72");
    // The accented letter is two bytes in UTF-8, so this would fail if the string were digested as
    // Latin-1 or UTF-16.
    EXPECT_EQ(OVStringMD5(QString::fromUtf8("é")), OVDataMD5(QByteArray("\xc3\xa9")));
}

TEST(Categories, ViewsAreBuiltByName) {
    // The builder passes on the parent it is given, which ties the label's lifetime to the parent
    // widget below and lets the test check that the argument gets through.
    OVViewFactory::registerBuilder("OVCategoriesTestView",
                                   [](QObject*, QWidget* parent) -> QWidget* { return new QLabel("x", parent); });
    QList<QObject*> top;
    QWidget parent;
    EXPECT_TRUE(customLoadNibNamed("OVCategoriesTestView", nullptr, &top, &parent));
    ASSERT_EQ(top.size(), 1);
    EXPECT_EQ(top.front()->parent(), &parent);
    // Emptied first, so that the check after the failed load proves that an unknown name adds
    // nothing to the list.
    top.clear();
    EXPECT_FALSE(customLoadNibNamed("OVNoSuchViewAnywhere", nullptr, &top));
    EXPECT_TRUE(top.isEmpty());
}

namespace {

// Holds one reference to the context and one to the keymap and drops both at the end of its scope.
// A copy would drop them twice, so instances stay local to a test.
struct Keymap {
    xkb_context* context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
    xkb_keymap* keymap = nullptr;
    explicit Keymap(const char* layouts) {
        xkb_rule_names names{"evdev", "pc105", layouts, "", ""};
        // Gives null when the layouts cannot be compiled, for instance where the keyboard data is
        // not installed; hence the check in the destructor and the ASSERT_NE in the test.
        keymap = xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    }
    ~Keymap() {
        if (keymap) xkb_keymap_unref(keymap);
        xkb_context_unref(context);
    }
};

// X key codes of a standard keyboard.
constexpr uint32_t kKeyA = 38, kKeyY = 29, kKeyZ = 52, kKey1 = 10, kKeyControl = 37, kKeySpace = 65;

}  // namespace

TEST(Categories, KeyCharactersComeFromTheASCIICapableLayout) {
    struct Case {
        const char* layouts;
        // Zero-based position in the comma-separated layouts: for "us,de", 1 means the German one.
        uint32_t active;
        uint32_t keycode;
        std::optional<QString> character;
    };
    // On the German layout Y and Z change places against the US one, which shows that the result
    // follows the layout and not the key's usual label. "ru" alone has no other layout to fall
    // back on, so it gives no character, as does a key that types none.
    const Case cases[] = {
        {"us", 0, kKeyA, "a"},          {"us", 0, kKey1, "1"},
        {"us", 0, kKeySpace, " "},      {"us", 0, kKeyControl, std::nullopt},
        {"de", 0, kKeyY, "z"},          {"de", 0, kKeyZ, "y"},
        {"ru,us", 0, kKeyA, "a"},  // the active layout types no Latin letters: the next one that does
        {"us,de", 1, kKeyY, "z"},  // the active layout when it can
        {"ru", 0, kKeyA, std::nullopt},
    };
    for (const Case& c : cases) {
        Keymap k(c.layouts);
        ASSERT_NE(k.keymap, nullptr) << c.layouts;
        EXPECT_EQ(keyEquivalentForKeycode(c.keycode, k.keymap, c.active), c.character) << c.layouts << " " << c.keycode;
    }
    Keymap us("us");
    EXPECT_TRUE(isASCIICapableLayout(us.keymap, 0));
    // The keymap has a single layout, so index 5 is out of range; the answer is false rather than
    // an error.
    EXPECT_FALSE(isASCIICapableLayout(us.keymap, 5));
    // An event without a key code (synthesised, or from a platform that gives none) has no character.
    QKeyEvent synthetic(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    // The event carries the text "a", yet that is not used as a substitute for the missing key
    // code.
    EXPECT_EQ(keyEquivalent(synthetic), std::nullopt);
}

TEST(Categories, TextMeasuring) {
    const QFont font = OVInterfaceFont(12);
    QTextCharFormat format;
    format.setFont(font);
    EXPECT_EQ(sizeForWidth(OVAttributedString{QString(), format, {}}, 100, 100), QSizeF(0, 0));

    const QString text = "The quick brown fox jumps over the lazy dog";
    // A box 1000 high does not limit the text, so this is its natural width on one line; the
    // wrapping checks below are fractions of it.
    const qreal oneLine = widthForHeight(text, 1000, &font);
    // The height of a single line, the unit for the checks that follow. Comparing with it keeps
    // the test independent of the installed font.
    const qreal lineHeight = heightForWidth(QStringLiteral("x"), 1000, &font);
    EXPECT_GT(oneLine, 100);
    EXPECT_NEAR(heightForWidth(text, 10000, &font), lineHeight, 0.5);
    // Narrower boxes wrap into more lines; a box too low holds only the lines that fit.
    EXPECT_GT(heightForWidth(text, oneLine / 3, &font), 2.5 * lineHeight);
    // The box has room for one and a half lines, and the result is one whole line: neither the
    // box's height nor a cut line is reported.
    EXPECT_NEAR(sizeForWidth(text, oneLine / 3, lineHeight * 1.5, &font).height(), lineHeight, 0.5);
    // A final line break adds no line.
    EXPECT_NEAR(heightForWidth(QStringLiteral("one\n"), 1000, &font), lineHeight, 0.5);
    EXPECT_NEAR(heightForWidth(QStringLiteral("one\ntwo"), 1000, &font), 2 * lineHeight, 0.5);

    // The counter is read before the call because other tests in the process may have logged
    // already.
    const unsigned long logged = OVLogCount();
    const bool quiet = OVLogSetQuiet(true);
    // A null font measures as nothing and logs one entry, which is counted even while the log is
    // quiet. The cast gives the null pointer the font's type for overload resolution.
    EXPECT_EQ(sizeForWidth(text, 100, 100, static_cast<const QFont*>(nullptr)), QSizeF(0, 0));
    OVLogSetQuiet(quiet);
    EXPECT_EQ(OVLogCount(), logged + 1);

    // The setting holds for one measurement only: the call below uses it up and puts it back to
    // -1.
    gNSStringGeometricsTypesetterBehavior = 1;
    (void)widthForHeight(text, 100, &font);
    EXPECT_EQ(gNSStringGeometricsTypesetterBehavior, -1);
}

TEST(Categories, RotationTurnsCounterClockwiseOnTheCanvasThePartsGive) {
    QImage image(4, 2, QImage::Format_ARGB32);
    image.fill(Qt::black);
    image.setPixel(0, 0, qRgb(255, 0, 0));  // red in the top-left corner
    // Equal cache keys mean that the image shares its data with the source, so whole turns in
    // either direction hand it back unpainted.
    for (float zero : {0.0f, 360.0f, -720.0f}) EXPECT_EQ(imageRotated(image, zero).cacheKey(), image.cacheKey());

    struct Case {
        float degrees;
        QSize size;
        QPoint red;  // where the top-left pixel goes
    };
    // Angles count modulo a full turn: -270 and 450 land the pixel where 90 does. A 270 degree
    // turn is a quarter clockwise, which takes the top-left pixel to the top right.
    const Case cases[] = {
        {90, QSize(2, 4), QPoint(0, 3)},  // counter-clockwise: top-left ends bottom-left
        {-270, QSize(2, 4), QPoint(0, 3)}, {270, QSize(2, 4), QPoint(1, 0)},
        {180, QSize(4, 2), QPoint(3, 1)},  {450, QSize(2, 4), QPoint(0, 3)},
    };
    for (const Case& c : cases) {
        const QImage turned = imageRotated(image, c.degrees);
        ASSERT_EQ(turned.size(), c.size) << c.degrees;
        EXPECT_EQ(turned.pixel(c.red), qRgb(255, 0, 0)) << c.degrees;
    }
    QImage wide(40, 10, QImage::Format_ARGB32);
    wide.fill(Qt::white);
    // The expected canvas is larger than the tight bounding box, which would be (40 + 10) * 0.707,
    // about 35 a side. Trimming the canvas to that box would fail here.
    EXPECT_EQ(imageRotated(wide, 45).size(), QSize(60, 60));
    QPixmap pixmap = QPixmap::fromImage(wide);
    EXPECT_EQ(imageRotated(pixmap, 0).cacheKey(), pixmap.cacheKey());
    EXPECT_EQ(imageRotated(pixmap, -90).size(), QSize(10, 40));
}

TEST(Categories, StackingFollowsTheChildList) {
    QWidget root;
    auto* a = new QWidget(&root);
    auto* b = new QWidget(&root);
    auto* inner = new QWidget(a);
    // raise() moves a to the end of the parent's child list, so the siblings now stand as b, a.
    a->raise();  // a now draws above b
    OVFixZPositions(&root);
    QList<QWidget*> order;
    for (QObject* o : root.children())
        if (auto* w = qobject_cast<QWidget*>(o)) order.append(w);
    EXPECT_EQ(order, (QList<QWidget*>{b, a}));
    // Numbering starts after the given 10 and goes depth first: a gets 11, its child 12, b 13, and
    // the next free number 14 is returned. It follows the list passed in, not the sibling order,
    // where b comes first.
    EXPECT_EQ(fixZPositionsForViews({a, b}, 10), 14u);
    EXPECT_EQ(a->property("ovZPosition").toULongLong(), 11u);
    EXPECT_EQ(inner->property("ovZPosition").toULongLong(), 12u);
    EXPECT_EQ(b->property("ovZPosition").toULongLong(), 13u);
    // This one numbers from the root itself and follows the child list, so b now comes directly
    // after the root.
    fixSublayersPositions(&root);
    EXPECT_EQ(root.property("ovZPosition").toULongLong(), 1u);
    EXPECT_EQ(b->property("ovZPosition").toULongLong(), 2u);
}

TEST(Categories, StandardFoldersAreMadeOnDemand) {
    OVError error;
    // Neither "a" nor "b" need exist; both levels are created.
    auto made = findOrCreateDirectory(OVSearchPathDirectory::Caches, OVSearchPathDomain::User, "a/b", &error);
    ASSERT_TRUE(made);
    EXPECT_TRUE(std::filesystem::is_directory(*made));
    EXPECT_EQ(std::filesystem::path(*made), OVPaths::cacheHomeDirectory() / "a/b");
    const auto file = OVPaths::cacheHomeDirectory() / "in-the-way";
    // Creates an empty plain file where the next call wants a directory, to force the error.
    FILE* f = std::fopen(file.c_str(), "w");
    ASSERT_TRUE(f);
    std::fclose(f);
    EXPECT_FALSE(findOrCreateDirectory(OVSearchPathDirectory::Caches, OVSearchPathDomain::User, "in-the-way", &error));
    EXPECT_EQ(error.domain, kOVDirectoryLocationErrorDomain);
    EXPECT_EQ(error.code, OVDirectoryLocationErrorFileExists);
    EXPECT_EQ(error.localizedDescription, "File exists at requested directory location.");
    auto support = applicationSupportDirectory();
    ASSERT_TRUE(support);
    // The folder lies directly inside the data home, whatever its own name is.
    EXPECT_EQ(std::filesystem::path(*support).parent_path(), OVPaths::dataHomeDirectory());
}
