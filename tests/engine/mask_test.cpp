// OVMask: creation, first-layer mode, strokes and their undo, invert, clear, dirty boxes, gradients, change
// notifications, the colour-aware brush, snapshots and copies. Small masks (8 x 6 unless the case needs more).
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "engine/OVImage.h"
#include "engine/OVMask.h"
#include "foundation/OVLog.h"
#include "foundation/OVQueue.h"
#include "foundation/OVUndoManager.h"

using namespace ov;

namespace {

// Fixture for masks that work asynchronously. Masks from make() share one undo manager and one
// list of received notifications, so a test that uses several masks must clear the undo stack
// itself when their steps should not mix. Results count as final after settle().
class MaskTest : public ::testing::Test {
protected:
    void SetUp() override {
        OVMainQueue::setExecutor({});
        // Runs whatever an earlier test left on the main queue, so that it cannot land in this
        // test's counts.
        OVMainQueue::runUntilIdle();
        // OVLogSetQuiet returns the former setting, which TearDown puts back.
        quiet_ = OVLogSetQuiet(true);
    }
    void TearDown() override {
        // Pending notifications go out while the observers and `posted` still exist. The tokens
        // are removed next because the observer lambdas capture this fixture, which is destroyed
        // right after TearDown.
        settle();
        for (auto t : tokens_) OVNotificationCenter::defaultCenter().removeObserver(t);
        OVLogSetQuiet(quiet_);
    }

    // A mask whose undo goes to `undo` and whose change notifications are counted in `posted`.
    OVMaskRef make(double w = 8, double h = 6) {
        OVMaskRef m = OVMask::initWithSize(OVSize{w, h});
        // A refused size gives null; it is passed on before the lines below dereference it.
        if (!m) return m;
        m->setUndoManagerProvider([this] { return &undo; });
        // The observer is bound to this one mask, so changes to a copy or to a mask made directly
        // with initWithSize are not counted.
        tokens_.push_back(OVNotificationCenter::defaultCenter().addObserver(
            OVMaskDidChangeNotification, m.get(), [this](const OVNotification& n) { posted.push_back(n); }));
        return m;
    }

    // Lets queued brush updates run, then one main-queue turn: notifications arrive, event undo groups close.
    static void settle() {
        // The order matters: work on the image queue can hand notifications to the main queue.
        // Running the main queue first would leave those waiting until the next settle().
        imageProcessingQueue().drain();
        OVMainQueue::runUntilIdle();
    }

    // `plane` is a pointer to one of the mask's plane accessors, the shown plane by default. The
    // bytes are copied out on the image processing queue, where the brush updates run, so the
    // result is a snapshot that later strokes do not alter.
    static std::vector<uint8_t> read(const OVMaskRef& m, const uint8_t* (OVMask::*plane)() const = &OVMask::data) {
        std::vector<uint8_t> out;
        runSynchronouslyOnImageProcessingQueue([&] {
            const uint8_t* p = ((*m).*plane)();
            out.assign(p, p + m->width() * m->height());
        });
        return out;
    }

    static std::vector<uint8_t> filled(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

    // A hard one-pixel brush: the dot lands on (col, row), rows from the top, of an 8 x 6 mask.
    static void paintDot(const OVMaskRef& m, int col, int row) {
        m->setBrushRadius(1);
        m->setSoftness(0);
        m->beginGrouping();
        // For col 3, row 4 this gives P = (2, 3), with y counted from the bottom. Adding 0.5 aims
        // at the middle of the pixel: scaled back by 8 and 6 the point is (2.5, 3.5), far enough
        // from a pixel edge that rounding cannot move it to a neighbour.
        const double px = col - 1, py = 7 - row;  // the stamp centre sits one pixel right of and below P
        m->updateAtRelativePoint(OVPoint{(px + 0.5) / 8.0, (py + 0.5) / 6.0}, 1.0, 1.0);
        // The queued stamp is carried out while the group is still open. The settle() after
        // endGrouping() then closes the event's undo group, so that one dot is one undo step.
        settle();
        m->endGrouping();
        settle();
    }

    OVUndoManager undo;
    std::vector<OVNotification> posted;

private:
    std::vector<OVNotificationToken> tokens_;
    bool quiet_ = false;
};

}  // namespace

TEST_F(MaskTest, CreationRefusesSizesItCannotHold) {
    struct Case {
        double w, h;
        bool ok;
    };
    // The refused sizes fail for different reasons: sides of zero or less, NaN (for which every
    // ordered comparison is false), a side beyond the 32-bit int range (3e9 is above 2147483647),
    // and 1e6 x 1e6, where both sides fit an int but the area is 10^12 bytes. Fractions are
    // accepted as long as a whole pixel remains.
    const Case cases[] = {{0, 0, false},   {0, 5, false},        {NAN, 4, false}, {-3, 4, false},   {1e6, 1e6, false},
                          {3e9, 1, false}, {INFINITY, 1, false}, {8, 6, true},    {8.9, 6.2, true}, {1, 1, true}};
    for (const Case& c : cases) EXPECT_EQ(OVMask::initWithSize(OVSize{c.w, c.h}) != nullptr, c.ok) << c.w << "x" << c.h;

    auto m = OVMask::initWithSize(OVSize{8.9, 6.2});
    // Fractional sides are cut, not rounded: 8.9 becomes 8, which is why the plane below has 48
    // bytes.
    EXPECT_EQ(m->size(), (OVSize{8, 6}));
    EXPECT_EQ(m->brushRadius(), 125);
    EXPECT_EQ(m->opacity(), 1.0);
    EXPECT_EQ(m->softness(), 0.5);
    EXPECT_TRUE(m->prepareUndo());
    EXPECT_FALSE(m->firstLayerMode() || m->eraseMode() || m->smartMode() || m->isGrouping());
    EXPECT_EQ(read(m), filled(48, 0));
}

// A picture-sized mask's planes are filled in bands of 1 MiB: every byte of each plane, the last partial band too,
// starts at 0, and first-layer mode makes every byte of the shown and committed planes 255.
TEST_F(MaskTest, LargePlanesAreFilledWholeAcrossTheirBands) {
    // The sizes sit around the band length of 1048576 bytes: 1024 x 1024 is exactly one band, 1100
    // x 1000 is one band and a rest of 51424 bytes, and 1023 x 1 is less than one band.
    for (OVSize size : {OVSize{1024, 1024}, OVSize{1100, 1000}, OVSize{1023, 1}}) {
        auto m = OVMask::initWithSize(size);
        ASSERT_TRUE(m);
        const size_t n = size_t(size.width) * size_t(size.height);
        EXPECT_EQ(read(m), filled(n, 0)) << size.width << "x" << size.height;
        EXPECT_EQ(read(m, &OVMask::committedData), filled(n, 0));
        EXPECT_EQ(read(m, &OVMask::sessionData), filled(n, 0));
        m->setFirstLayerMode(true);
        settle();
        EXPECT_EQ(read(m), filled(n, 255)) << size.width << "x" << size.height;
        EXPECT_EQ(read(m, &OVMask::committedData), filled(n, 255));
        // The session plane belongs to the stroke in progress, so filling the mask must leave it
        // at 0.
        EXPECT_EQ(read(m, &OVMask::sessionData), filled(n, 0));
    }
}

TEST_F(MaskTest, FirstLayerStrokeStartsFromEmptyOrFullAndUndoFillsAgain) {
    // The first stroke replaces the full mask instead of adding to it. A painting stroke starts
    // from an empty plane and leaves a single 255; an erasing stroke starts from the full plane
    // and leaves a single 0.
    for (bool erase : {false, true}) {
        auto m = make();
        m->setFirstLayerMode(true);
        settle();
        EXPECT_EQ(read(m), filled(48, 255));
        m->setEraseMode(erase);
        paintDot(m, 3, 4);

        std::vector<uint8_t> expected = filled(48, erase ? 255 : 0);
        // Row 4, column 3 is byte 4 * 8 + 3 = 35.
        expected[4 * 8 + 3] = erase ? 0 : 255;
        EXPECT_EQ(read(m), expected) << "erase " << erase;
        EXPECT_EQ(read(m, &OVMask::committedData), expected);
        EXPECT_FALSE(m->firstLayerMode());

        undo.undo();
        settle();
        EXPECT_EQ(read(m), filled(48, 255));
        // The mode flag has to travel with the pixels. If undo restored the bytes alone, the next
        // stroke would start from the full plane instead of from an empty one.
        EXPECT_TRUE(m->firstLayerMode());
        undo.redo();
        settle();
        EXPECT_EQ(read(m), expected);
        EXPECT_FALSE(m->firstLayerMode());
        // The undo manager outlives this pass's mask, so its steps are dropped before the next
        // pass makes another.
        undo.removeAllActions();
    }
}

// A mask made straight from archived bytes behaves as a zeroed mask given the same bytes: same planes, and the
// same result under a stroke and its undo (its session plane starts clear).
TEST_F(MaskTest, ArchivedMaskMatchesAMaskGivenItsBytes) {
    std::vector<uint8_t> bytes(48);
    // Values 100 to 147: all different and neither 0 nor 255, so a shifted, cleared or painted
    // byte shows up in the comparison.
    std::iota(bytes.begin(), bytes.end(), 100);
    auto given = make();
    ASSERT_TRUE(given->setArchivedData(bytes));
    auto archived = OVMask::initWithArchivedData(OVSize{8, 6}, bytes);
    ASSERT_TRUE(archived);
    // This mask did not come from make(), so it needs the undo manager set by hand, and its
    // notifications are not counted.
    archived->setUndoManagerProvider([this] { return &undo; });
    for (const auto& m : {given, archived}) {
        EXPECT_EQ(read(m), bytes);
        EXPECT_EQ(read(m, &OVMask::nonGradientData), bytes);
    }
    paintDot(given, 5, 2);
    paintDot(archived, 5, 2);
    EXPECT_EQ(read(archived), read(given));
    EXPECT_EQ(read(archived, &OVMask::nonGradientData), read(given, &OVMask::nonGradientData));
    // Both strokes are on the shared undo stack. The one on `archived` came last, so a single undo
    // takes back that one and leaves `given` painted.
    undo.undo();
    settle();
    EXPECT_EQ(read(archived), bytes);
    // Sizes and lengths that do not fit make no mask.
    EXPECT_FALSE(OVMask::initWithArchivedData(OVSize{8, 6}, std::vector<uint8_t>(47)));
    // A width of 0.5 is cut to 0. The empty vector would match an area of 0, so it is the size
    // that has to be refused here.
    EXPECT_FALSE(OVMask::initWithArchivedData(OVSize{0.5, 6}, std::vector<uint8_t>(0)));
    EXPECT_FALSE(OVMask::initWithArchivedData(OVSize{std::nan(""), 6}, std::vector<uint8_t>(48)));
}

TEST_F(MaskTest, StrokeUndoRestoresTheTouchedRectangleAndRedoRepaints) {
    auto m = make();
    std::vector<uint8_t> before(48);
    std::iota(before.begin(), before.end(), 100);
    ASSERT_TRUE(m->setArchivedData(before));
    paintDot(m, 5, 2);
    auto after = read(m);
    // Byte 21 held 121 before the stroke. The hard one-pixel brush sets it to 255, and the loop
    // below checks that the other 47 bytes of the window and beyond keep their values.
    EXPECT_EQ(after[2 * 8 + 5], 255);
    for (size_t i = 0; i < 48; ++i) {
        if (i != 2 * 8 + 5) {
            EXPECT_EQ(after[i], before[i]) << i;
        }
    }
    undo.undo();
    settle();
    EXPECT_EQ(read(m), before);
    undo.redo();
    settle();
    EXPECT_EQ(read(m), after);
}

TEST_F(MaskTest, BrushUpdatesPostTheirDirtyRectangle) {
    auto m = make();
    m->setBrushRadius(1);
    m->setSoftness(0);
    m->beginGrouping();
    const OVPoint p{(2 + 0.5) / 8.0, (3 + 0.5) / 6.0};
    m->updateAtRelativePoint(p, 1.0, 1.0);
    m->updateAtRelativePoint(p, 1.0, 1.0);  // no move: no stamp, no notification
    settle();
    ASSERT_EQ(posted.size(), 1u);
    // P = (2, 3); the 3 x 3 window starts at column 1 and row 6 - 3 - 1 = 2.
    EXPECT_EQ(OVMaskChangedRect(posted[0]), OVRect(1, 2, 3, 3));
    // The mask counts as drawing from the stamp until endGrouping(), even though no update is
    // waiting.
    EXPECT_TRUE(m->isDrawing());
    // P is now (6, 3), whose window covers columns 5 to 7. Joined with the first window, columns 1
    // to 3, the box runs from column 1 to 7: width 7, and still rows 2 to 4.
    m->updateAtRelativePoint(OVPoint{(6 + 0.5) / 8.0, (3 + 0.5) / 6.0}, 1.0, 1.0);
    settle();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(OVMaskChangedRect(posted[1]), OVRect(1, 2, 7, 3));  // the box grows over the whole segment
    m->endGrouping();
    settle();
    EXPECT_EQ(posted.size(), 2u);  // grouping posts nothing
    EXPECT_FALSE(m->isDrawing());

    // A zero radius is ignored at the entry.
    m->beginGrouping();
    // The infinite second argument is what brings the radius down to zero. The group opens and
    // closes around it without a notification.
    m->updateAtRelativePoint(p, INFINITY, 1.0);
    m->endGrouping();
    settle();
    EXPECT_EQ(posted.size(), 2u);
}

TEST_F(MaskTest, StrokeWhollyOutsideTheImageChangesNothing) {
    auto m = make();
    // A constant other than 0 or 255 lets a stray painted or erased pixel show.
    std::vector<uint8_t> c(48, 9);
    m->setArchivedData(c);
    m->setBrushRadius(1);
    m->beginGrouping();
    // On a width of 8, x = 3.0 is pixel 24, so the whole window of a radius 1 brush lies beyond
    // the right edge, and so does the segment to the next point.
    m->updateAtRelativePoint(OVPoint{3.0, 0.5}, 1.0, 1.0);  // far right of the image
    m->updateAtRelativePoint(OVPoint{3.0, -2.0}, 1.0, 1.0);  // and below it
    settle();
    m->endGrouping();
    settle();
    EXPECT_EQ(read(m), c);
    // Both updates still announce themselves, but with an empty rectangle: clipping to the image
    // leaves nothing.
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(OVMaskChangedRect(posted[1]), OVRect());
    EXPECT_TRUE(m->dirtyBox().isEmpty());
    undo.undo();  // restores an empty box
    settle();
    EXPECT_EQ(read(m), c);
}

TEST_F(MaskTest, PenPressureCapsTheStrokeStrength) {
    auto m = make(16, 12);
    m->setBrushRadius(3);
    m->setPenAdjustOpacity(true);
    m->beginGrouping();
    // Six points 0.1 apart are 1.6 pixels apart on a width of 16, so the radius 3 stamps overlap
    // heavily. Pixels under several stamps would exceed the cap if the strengths were added up.
    for (int i = 0; i < 6; ++i) m->updateAtRelativePoint(OVPoint{0.2 + 0.1 * i, 0.5}, 1.0, 0.5);
    settle();
    m->endGrouping();
    auto data = read(m);
    // Pressure 0.5 of 255 is 127.5, cut to 127. The exact match also shows that the cap is
    // reached.
    EXPECT_EQ(*std::max_element(data.begin(), data.end()), 127);
}

TEST_F(MaskTest, InvertTwiceReturnsAndEachUndoes) {
    auto m = make();
    std::vector<uint8_t> c(48);
    // The largest value is 47 * 5 = 235, so nothing wraps around at 256.
    for (size_t i = 0; i < 48; ++i) c[i] = uint8_t(i * 5);
    m->setArchivedData(c);
    std::vector<uint8_t> inv(48);
    for (size_t i = 0; i < 48; ++i) inv[i] = uint8_t(255 - c[i]);

    m->invert();
    // Settling between the two inverts closes the first undo group. Without it both could fall
    // into one step, and the two undos below would not return by one invert at a time.
    settle();
    EXPECT_EQ(read(m), inv);
    m->invert();
    settle();
    EXPECT_EQ(read(m), c);
    EXPECT_EQ(posted.size(), 2u);
    undo.undo();
    settle();
    EXPECT_EQ(read(m), inv);
    undo.undo();
    settle();
    EXPECT_EQ(read(m), c);
    // Two inverts made exactly two steps; loading the archived bytes registered none.
    EXPECT_FALSE(undo.canUndo());
}

TEST_F(MaskTest, InvertOfAFirstLayerMaskEmptiesItAndUndoFills) {
    auto m = make();
    m->setFirstLayerMode(true);
    // Inverting comes straight after the mode is set, without a settle(), so it must already see
    // the full plane: 255 turns to 0.
    m->invert();
    settle();
    EXPECT_EQ(read(m), filled(48, 0));
    EXPECT_FALSE(m->firstLayerMode());
    undo.undo();
    settle();
    EXPECT_EQ(read(m), filled(48, 255));
    // The step has to restore the mode as well as the bytes, as after a first stroke.
    EXPECT_TRUE(m->firstLayerMode());
}

TEST_F(MaskTest, ClearUndoRestoresOnlyTheFormerNonZeroArea) {
    // Empty mask: an undo step that restores nothing.
    auto empty = make();
    empty->clear();
    settle();
    // Clearing an empty mask still registers a step, and undoing it must cope with an empty box.
    EXPECT_TRUE(undo.canUndo());
    undo.undo();
    settle();
    EXPECT_EQ(read(empty), filled(48, 0));
    // Drops the redo step of `empty`, so that what follows concerns `m` alone.
    undo.removeAllActions();

    // Only the bottom-right pixel set: the box is that pixel, and undo brings it back.
    auto m = make();
    std::vector<uint8_t> corner = filled(48, 0);
    // Byte 47 is the last one, row 5 and column 7, where a scan that stops one row or column early
    // would miss it.
    corner[47] = 77;
    m->setArchivedData(corner);
    m->clear();
    settle();
    EXPECT_EQ(read(m), filled(48, 0));
    // Box order is minX, minY, maxX, maxY, with the maxima exclusive: one pixel at (7, 5) ends at
    // (8, 6).
    EXPECT_EQ(m->dirtyBox(), (OVMaskBox{7, 5, 8, 6}));
    undo.undo();
    settle();
    EXPECT_EQ(read(m), corner);
}

TEST_F(MaskTest, FindMinMaxRectBoundsTheNonZeroPixels) {
    auto m = make();
    struct Case {
        std::vector<int> set;
        OVMaskBox box;
    };
    // In the last case the pixels are (6, 2), (1, 4) and (3, 3), deliberately out of row order.
    // Columns 1 to 6 and rows 2 to 4 give the box {1, 2, 7, 5}.
    const Case cases[] = {
        {{}, OVMaskBox{}},
        {{0}, OVMaskBox{0, 0, 1, 1}},
        {{47}, OVMaskBox{7, 5, 8, 6}},
        {{2 * 8 + 6, 4 * 8 + 1, 3 * 8 + 3}, OVMaskBox{1, 2, 7, 5}},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> plane = filled(48, 0);
        // The smallest non-zero value, so the search may not use a higher threshold.
        for (int i : c.set) plane[size_t(i)] = 1;
        m->setArchivedData(plane);
        m->findMinMaxRect();
        EXPECT_EQ(m->dirtyBox(), c.box) << c.set.size();
        // An empty box is handled apart, because its coordinates need not subtract to zero. The
        // last case gives 6 * 3 = 18 bytes, one for each pixel inside the box.
        const size_t area = c.box.isEmpty() ? 0u : size_t(c.box.maxX - c.box.minX) * size_t(c.box.maxY - c.box.minY);
        EXPECT_EQ(m->getUndoData().size(), area);
    }
}

TEST_F(MaskTest, GradientShowsUntilAppliedOrDiscarded) {
    auto m = make();
    std::vector<uint8_t> c0(48);
    // Values run from 10 to 151, so there is room above each byte for the ramp to add to.
    for (size_t i = 0; i < 48; ++i) c0[i] = uint8_t(3 * i + 10);  // last row and column non-zero
    m->setArchivedData(c0);

    m->generateGradientAtRelativePoint(OVPoint{0.5, 0.5}, 0.0, 0.25, 1.0);
    settle();
    EXPECT_TRUE(m->gradientMode());
    EXPECT_FALSE(m->isDrawing());
    const auto shownWithGradient = read(m);
    EXPECT_NE(shownWithGradient, c0);
    // While the gradient is pending it exists in the shown plane, and the plane without it still
    // holds the old bytes. Discarding relies on that.
    EXPECT_EQ(read(m, &OVMask::nonGradientData), c0);
    for (size_t i = 0; i < 48; ++i) EXPECT_GE(shownWithGradient[i], c0[i]);  // the ramp only adds

    const size_t before = posted.size();
    m->discardGradient();
    settle();
    EXPECT_EQ(read(m), c0);
    // Neither generating nor discarding a gradient leaves an undo step; applying does, as shown
    // further down.
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(posted.size(), before + 1);
    m->discardGradient();  // nothing pending: nothing happens
    settle();
    EXPECT_EQ(posted.size(), before + 1);

    m->generateGradientAtRelativePoint(OVPoint{0.5, 0.5}, 0.0, 0.25, 1.0);
    m->generateGradientAtRelativePoint(OVPoint{0.3, 0.6}, 1.0, 0.25, 1.0);  // replaces, does not add
    // Taken before applying, this holds what the user sees. Applying must commit exactly these
    // bytes, without computing the ramp anew from a different base or adding the first gradient.
    const auto pending = read(m);
    m->applyGradient();
    settle();
    EXPECT_FALSE(m->gradientMode());
    EXPECT_EQ(read(m, &OVMask::committedData), pending);
    undo.undo();
    settle();
    EXPECT_EQ(read(m), c0);

    // Applying with nothing pending leaves the mask alone.
    m->applyGradient();
    EXPECT_EQ(read(m, &OVMask::committedData), c0);
}

TEST_F(MaskTest, DiscardedGradientOnAFirstLayerMaskLeavesItFull) {
    auto m = make();
    m->setFirstLayerMode(true);
    settle();
    m->generateGradientAtRelativePoint(OVPoint{0.5, 0.5}, 0.0, 0.25, 1.0);
    settle();
    // Counted after a settle(), so the notifications from the mode change and the gradient are
    // already in and the discard accounts for exactly one more.
    const size_t before = posted.size();
    m->discardGradient();
    settle();
    EXPECT_EQ(read(m), filled(48, 255));
    EXPECT_TRUE(m->firstLayerMode());
    EXPECT_FALSE(undo.canUndo());
    EXPECT_EQ(posted.size(), before + 1);
}

TEST_F(MaskTest, UndoGoesToTheProvidersManagerOrNowhere) {
    // Made directly, since make() would install a provider.
    auto m = OVMask::initWithSize(OVSize{8, 6});
    m->invert();  // no provider: no undo, no trouble
    settle();
    EXPECT_EQ(m->undoManager(), nullptr);
    OVUndoManager other;
    OVUndoManager* current = &undo;
    // The provider captures `current` by reference and is asked again for each change: the second
    // invert registers with `undo`, and after the switch the third registers with `other`.
    m->setUndoManagerProvider([&] { return current; });
    m->invert();
    settle();
    current = &other;
    m->invert();
    settle();
    EXPECT_TRUE(undo.canUndo());
    EXPECT_TRUE(other.canUndo());
    m->setUndoManagerProvider({});
    // Three inverts took the empty mask to 255, to 0 and to 255 again. Undoing the last one gives
    // 0, although the mask has no provider any more.
    EXPECT_EQ(read(m), filled(48, 255));
    other.undo();  // the action still reaches the mask
    EXPECT_EQ(read(m), filled(48, 0));
}

TEST_F(MaskTest, ColourAwareBrushPaintsOnlyTheCentreColourAndCopesWithoutASource) {
    auto m = make();
    auto image = std::make_shared<OVImage>();
    // A row is 8 pixels of 16 bytes, four floats of 4 bytes each.
    image->setGeometry(8, 6, 8 * 16);
    auto pixels = OVAlignedAlloc<float>(8 * 6 * 4);
    for (int i = 0; i < 48; ++i) {
        float* p = pixels.get() + i * 4;
        const bool red = i % 8 < 4;
        // Channel order is alpha, red, green, blue. Columns 0 to 3 are red and columns 4 to 7
        // blue, both opaque.
        p[0] = 1, p[1] = red ? 0.9f : 0.1f, p[2] = 0.1f, p[3] = red ? 0.1f : 0.9f;
    }
    image->adoptData(std::move(pixels));
    m->setOriginalImage(image);
    m->setSmartMode(true);
    // A radius of 3 around column 3 reaches past the colour edge at column 4. With a smaller disc
    // the blue count could be 0 without any colour test.
    m->setBrushRadius(3);
    m->setSoftness(0);
    const OVPoint centre{(2 + 0.5) / 8.0, (3 + 0.5) / 6.0};  // colour read at column 2 (red), disc at column 3

    auto stroke = [&](const OVMaskRef& mask) {
        mask->beginGrouping();
        mask->updateAtRelativePoint(centre, 1.0, 1.0);
        settle();
        mask->endGrouping();
        return read(mask);
    };
    auto data = stroke(m);
    int redPainted = 0, bluePainted = 0;
    // The conditional picks which of the two counters is increased.
    for (int i = 0; i < 48; ++i) (i % 8 < 4 ? redPainted : bluePainted) += data[size_t(i)] != 0;
    EXPECT_GT(redPainted, 0);
    EXPECT_EQ(bluePainted, 0);

    // A pasted copy has no source: it paints the disc without the colour test.
    auto copy = m->copy();
    ASSERT_TRUE(copy);
    // The brush settings are not carried over by copy(), so they are set again to match the first
    // stroke.
    copy->setSmartMode(true);
    copy->setBrushRadius(3);
    copy->setSoftness(0);
    auto copied = stroke(copy);
    int blueOnCopy = 0;
    // The copy starts with the red pixels already painted in `m`, so only blue ones prove that the
    // new stroke painted without the test.
    for (int i = 0; i < 48; ++i) blueOnCopy += (i % 8 >= 4) && copied[size_t(i)] != 0;
    EXPECT_GT(blueOnCopy, 0);
}

TEST_F(MaskTest, CopyKeepsPlanesAndFirstLayerModeButNotBrushSettings) {
    auto m = make();
    std::vector<uint8_t> c(48);
    std::iota(c.begin(), c.end(), 1);
    m->setArchivedData(c);
    m->setFirstLayerMode(true);
    // These settings all differ from the defaults, so a copied one would be noticed below.
    m->setBrushRadius(40);
    m->setOpacity(0.3);
    m->setSoftness(0.9);
    m->setEraseMode(true);
    m->setSmartMode(true);
    m->setOriginalImage(std::make_shared<OVImage>());
    auto c2 = m->copy();
    ASSERT_TRUE(c2);
    EXPECT_EQ(read(c2), read(m));
    EXPECT_EQ(read(c2, &OVMask::committedData), read(m, &OVMask::committedData));
    EXPECT_TRUE(c2->firstLayerMode());
    EXPECT_EQ(c2->brushRadius(), 125);
    EXPECT_EQ(c2->opacity(), 1.0);
    EXPECT_EQ(c2->softness(), 0.5);
    EXPECT_FALSE(c2->eraseMode() || c2->smartMode());
    EXPECT_EQ(c2->originalImage(), nullptr);
    EXPECT_EQ(c2->undoManager(), nullptr);
    // A byte count other than width * height is refused; here 47 instead of 48.
    EXPECT_FALSE(m->setArchivedData(std::vector<uint8_t>(47)));
}

TEST_F(MaskTest, SnapshotSamplesNearestAndTurns) {
    auto m = make();
    std::vector<uint8_t> c(48);
    std::iota(c.begin(), c.end(), 0);
    m->setArchivedData(c);
    // The scale is the smaller of 4 / 8 and 4 / 6, so the proportions hold and the result is 4 x
    // 3, not 4 x 4.
    auto s = m->snapshotScaledToSize(OVSize{4, 4}, 0);  // k = 0.5: 4 x 3
    ASSERT_EQ(s.width, 4);
    ASSERT_EQ(s.height, 3);
    // Nearest sampling at half size takes source row 2i and column 2j, without averaging. Pixel (i
    // 1, j 3) reads byte 2 * 8 + 6 = 22.
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 4; ++j) EXPECT_EQ(s.pixels[size_t(i * 4 + j)], c[size_t(2 * i * 8 + 2 * j)]);

    auto turned = m->snapshotScaledToSize(OVSize{4, 4}, 90);  // counter-clockwise: 3 x 4
    ASSERT_EQ(turned.width, 3);
    ASSERT_EQ(turned.height, 4);
    // Column x becomes row 3 - x and row y becomes column y. The top-right pixel (x 3, y 0)
    // therefore lands in the top-left corner, which is a counter-clockwise turn.
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) EXPECT_EQ(turned.pixels[size_t((3 - x) * 3 + y)], s.pixels[size_t(y * 4 + x)]);
    // -270 and 90 degrees are the same turn, so negative angles must be brought to the same case.
    auto back = m->snapshotScaledToSize(OVSize{4, 4}, -270);
    EXPECT_EQ(back.pixels, turned.pixels);

    m->setFirstLayerMode(true);
    // In first-layer mode the snapshot is a drawn tile, not the plane, which would give 255
    // everywhere.
    auto tile = m->snapshotScaledToSize(OVSize{4, 4}, 0);
    const std::vector<uint8_t> expected = {0, 0, 0, 0, 0, 107, 107, 0, 0, 0, 0, 0};
    EXPECT_EQ(tile.pixels, expected);

    // 40 / 400 = 0.1 is smaller than 40 / 300, so the width decides: 40 x 30.
    auto big = OVMask::initWithSize(OVSize{400, 300});
    auto small = big->snapshotScaledToSize(OVSize{40, 40}, 0);
    EXPECT_EQ(small.width, 40);
    EXPECT_EQ(small.height, 30);
}
