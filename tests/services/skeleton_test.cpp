// The interface skeleton: main-queue blocks and delayed calls run on the GUI thread through the Qt event loop;
// views are built by name; interface images load at the ratio asked for; colours map from 0-255 components.
#include <gtest/gtest.h>

#include <QLabel>
#include <QThread>
#include <atomic>
#include <thread>

#include "foundation/OVQueue.h"
#include "services/OVImages.h"
#include "services/OVInterfaceStyle.h"
#include "services/OVViewFactory.h"
#include "support/OVQtTestSupport.h"

using namespace ov;
using namespace std::chrono_literals;

TEST(QtMainQueue, BlocksFromOtherThreadsRunOnTheGuiThreadInOrder) {
    // Only the GUI thread touches this vector, in the blocks and in the checks below, so it needs
    // no lock.
    std::vector<int> order;
    std::atomic<bool> wrongThread{false};
    QThread* gui = QThread::currentThread();
    std::thread worker([&] {
        // The block takes i by value because it runs after the loop has ended.
        for (int i = 0; i < 5; ++i)
            OVMainQueue::async([&, i] {
                if (QThread::currentThread() != gui || !OVMainQueue::isMainThread()) wrongThread = true;
                order.push_back(i);
            });
    });
    // Joining keeps the GUI thread out of its event loop, so all five blocks are queued before any
    // runs; runUntil() then turns the loop until they have.
    worker.join();
    ASSERT_TRUE(ovtest::runUntil([&] { return order.size() == 5; }));
    EXPECT_FALSE(wrongThread);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST(QtMainQueue, DelayedCallsFireOnceUnlessCancelled) {
    int fired = 0, cancelledFired = 0;
    auto call = dispatchAfterOnMain(20ms, [&] { ++fired; });
    auto cancelled = dispatchAfterOnMain(20ms, [&] { ++cancelledFired; });
    cancelled->cancel();
    ASSERT_TRUE(ovtest::runUntil([&] { return fired == 1; }));
    // Three times the delay, so that a second firing or the cancelled call would have had time to
    // show up.
    ovtest::spin(60ms);
    EXPECT_EQ(fired, 1);
    EXPECT_EQ(cancelledFired, 0);
}

TEST(ViewFactory, BuildsRegisteredViewsByNameAndAnswersNullOtherwise) {
    OVViewFactory::registerBuilder("OVSkeletonTestView", [](QObject*, QWidget* parent) {
        // The view becomes a child of the caller's parent, here a widget on the stack that deletes
        // it when the test ends.
        auto* label = new QLabel("built", parent);
        label->setObjectName("OVSkeletonTestView");
        return label;
    });
    QWidget parent;
    QWidget* view = OVViewFactory::loadView("OVSkeletonTestView", nullptr, &parent);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->parent(), &parent);
    EXPECT_EQ(view->objectName(), "OVSkeletonTestView");
    EXPECT_FALSE(OVViewFactory::hasBuilder("OVNoSuchView"));
    EXPECT_EQ(OVViewFactory::loadView("OVNoSuchView", nullptr, &parent), nullptr);
}

TEST(InterfaceImages, PickTheFileForTheRatioAndMissingNamesAreNull) {
    ASSERT_TRUE(OVHasImageNamed("back_dark_grey"));
    const QPixmap one = OVImageNamed("back_dark_grey", 1.0);
    const QPixmap two = OVImageNamed("back_dark_grey", 2.0);
    ASSERT_FALSE(one.isNull());
    ASSERT_FALSE(two.isNull());
    EXPECT_EQ(one.devicePixelRatio(), 1.0);
    EXPECT_EQ(two.devicePixelRatio(), 2.0);
    // The same image in points: the 2x file has twice the pixels.
    EXPECT_EQ(two.width(), 2 * one.width());
    // This size is pixels divided by ratio: 24 pixels at 1.0 and 48 at 2.0 would both measure 24.
    EXPECT_EQ(two.deviceIndependentSize(), one.deviceIndependentSize());
    EXPECT_TRUE(OVImageNamed("no_such_image_anywhere", 1.0).isNull());
}

TEST(InterfaceStyle, ColoursFromComponentsAndFontsInLayoutPoints) {
    const QColor c = ovColorWithRed(255, 128, 0, 0.5);
    EXPECT_EQ(c.red(), 255);
    EXPECT_EQ(c.green(), 128);
    EXPECT_EQ(c.blue(), 0);
    // Tight enough to notice an alpha rounded to 8 bits: 128 / 255 is 0.502, about 0.002 off.
    EXPECT_NEAR(c.alphaF(), 0.5, 1e-3);
    // Out-of-range components are held to the range rather than wrapping.
    EXPECT_EQ(ovColorWithRed(300, -5, 0).red(), 255);
    // Wrapped to a byte, -5 would read 251 and the 300 above 44.
    EXPECT_EQ(ovColorWithRed(300, -5, 0).green(), 0);
    // pixelSize() is -1 for a font sized in points, so this holds only if the size was set in
    // pixels.
    EXPECT_EQ(OVInterfaceFont(12).pixelSize(), 12);
}
