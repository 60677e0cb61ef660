// The binding helper on the foundation's observation: a header's "checked" follows its group's "enabled" and a
// row's "enabled" its parameter's, through rebinding, unbinding, models that go away and other threads; and the
// frame coalescer that keeps mask thumbnails to one a frame.
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <thread>

#include "controls/OVBinding.h"
#include "controls/OVFrameCoalescer.h"
#include "panels/right_panel_fixtures.h"
#include "support/OVQtTestSupport.h"

namespace {

using namespace rightpaneltest;

class Binding : public PanelFixture {};

TEST_F(Binding, AHeaderFollowsItsGroupUntilRebound) {
    OVGroupPtr tone = groupOf(layer(), "OVToneGroup");
    OVGroupPtr vignette = groupOf(layer(), "OVVignetteGroup");
    bool checked = false;
    int applied = 0;
    OVBinding binding;
    binding.bind(tone, "enabled", [&, weak = std::weak_ptr<OVGroup>(tone)] {
        ++applied;
        if (auto g = weak.lock()) checked = g->enabled();
    });
    EXPECT_TRUE(checked);  // applied at once
    tone->setEnabled(false);
    EXPECT_FALSE(checked);
    tone->setEnabled(true);
    EXPECT_TRUE(checked);

    // Rebinding moves the observation: the old group no longer reaches the view.
    binding.bind(vignette, "enabled", [&] { checked = vignette->enabled(); });
    EXPECT_EQ(tone->observerCount("enabled"), 0u);
    tone->setEnabled(false);
    EXPECT_TRUE(checked);
    vignette->setEnabled(false);
    EXPECT_FALSE(checked);
    binding.unbind();
    EXPECT_FALSE(binding.isBound());
    vignette->setEnabled(true);
    EXPECT_FALSE(checked);
    EXPECT_EQ(vignette->observerCount("enabled"), 0u);
}

TEST_F(Binding, ARowFollowsItsParameterAndTheModelMayGoFirst) {
    auto p = OVParameter::parameterWithName("X", 0, 100, 0, "X");
    bool enabled = true;
    {
        OVBinding binding;
        binding.bind(p, "enabled", [&] { enabled = p->enabled(); });
        EXPECT_FALSE(enabled);
        p->setEnabled(true);
        EXPECT_TRUE(enabled);
    }
    EXPECT_EQ(p->observerCount("enabled"), 0u);  // the binding's end removed it

    OVBinding outlived;
    {
        auto q = OVParameter::parameterWithName("Y", 0, 100, 0, "Y");
        outlived.bind(q, "enabled", [] {});
    }
    outlived.unbind();  // the model is gone: nothing to remove, no crash
    EXPECT_FALSE(outlived.isBound());
}

TEST_F(Binding, ChangesOnOtherThreadsArriveOnTheMainThread) {
    auto p = OVParameter::parameterWithName("X", 0, 100, 0, "X");
    std::thread::id appliedOn;
    int applied = 0;
    OVBinding binding;
    binding.bind(p, "enabled", [&] {
        appliedOn = std::this_thread::get_id();
        ++applied;
    });
    std::thread([&] { p->setEnabled(true); }).join();
    EXPECT_EQ(applied, 1);
    ASSERT_TRUE(ovtest::runUntil([&] { return applied == 2; }));
    EXPECT_EQ(appliedOn, std::this_thread::get_id());

    // A hand-over still queued when the binding ends is dropped.
    std::thread([&] { p->setEnabled(false); }).join();
    binding.unbind();
    ovtest::spin(std::chrono::milliseconds(30));
    EXPECT_EQ(applied, 2);
}

TEST_F(Binding, PushingToTheModelDoesNotEchoBack) {
    OVGroupPtr tone = groupOf(layer(), "OVToneGroup");
    int applied = 0;
    OVBinding binding;
    binding.bind(tone, "enabled", [&] { ++applied; });
    binding.pushToModel([&] { tone->setEnabled(false); });
    EXPECT_FALSE(tone->enabled());
    EXPECT_EQ(applied, 1);
    tone->setEnabled(true);
    EXPECT_EQ(applied, 2);
}

TEST(ObservableProperty, AnnouncesOnlyChanges) {
    OVObservableProperty<bool> checked("checked", false);
    int told = 0;
    checked.addObserver("checked", [&](const OVObservedChange&) { ++told; });
    EXPECT_TRUE(checked.set(true));
    EXPECT_FALSE(checked.set(true));
    EXPECT_EQ(told, 1);
    EXPECT_TRUE(checked.get());
}

TEST(FrameCoalescer, AtMostOneRunAFrameAndNoRequestLost) {
    int runs = 0;
    std::vector<qint64> times;
    QElapsedTimer clock;
    clock.start();
    OVFrameCoalescer coalescer([&] {
        ++runs;
        times.push_back(clock.elapsed());
    });
    // 200 requests as fast as they come: folded into a handful of runs a frame apart.
    for (int i = 0; i < 200; ++i) coalescer.request();
    ASSERT_TRUE(ovtest::runUntil([&] { return !coalescer.isPending(); }));
    EXPECT_EQ(runs, 1);
    // Requests at 120 a second for a quarter second: at most one run a frame, and a run after the last request.
    QElapsedTimer burst;
    burst.start();
    int requests = 0;
    qint64 lastRequest = 0;
    while (burst.elapsed() < 250) {
        lastRequest = clock.elapsed();
        coalescer.request();
        ++requests;
        ovtest::spin(std::chrono::milliseconds(8));
    }
    ASSERT_TRUE(ovtest::runUntil([&] { return !coalescer.isPending(); }));
    EXPECT_GE(times.back(), lastRequest);
    EXPECT_LT(runs - 1, requests);
    for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 15) << i;
    // flush runs what is pending at once.
    coalescer.request();
    coalescer.request();
    const int before = coalescer.runCount();
    coalescer.flush();
    EXPECT_EQ(coalescer.runCount(), before + 1);
    EXPECT_FALSE(coalescer.isPending());
}

}  // namespace
