// The adjustment outline without a window: splitting a group's list into tabs and the composite row's height,
// the kinds and heights of the outline's rows, and the group single-view mode keeps open.
#include <gtest/gtest.h>

#include "panels/OVPanelMetrics.h"
#include "panels/adjust/OVAdjustOutlineModel.h"
#include "panels/adjust/OVParametersContainer.h"
#include "panels/right_panel_fixtures.h"

namespace {

using namespace rightpaneltest;

// The range runs from -100 to 100 and the value starts at 0. The name is passed twice, so the
// lists below can be checked by name alone.
OVParameterPtr slider(const std::string& name) { return OVParameter::parameterWithName(name, -100, 100, 0, name); }
// The second argument decides the separator's role: true starts a tab, false makes a plain
// separator.
OVParameterPtr tab(const std::string& name) { return OVSepparatorParameter::parameterWithName(name, true); }
OVParameterPtr plain(const std::string& name = "") { return OVSepparatorParameter::parameterWithName(name, false); }

std::vector<std::string> names(const std::vector<OVParameterPtr>& list) {
    std::vector<std::string> out;
    for (const auto& p : list) out.push_back(p->name());
    return out;
}

// Stands in for the owner cell and records, in order, each parameter the container reports to it,
// so a test can check both how many reports came and for which parameter.
class ContainerReceiver : public OVParameterStateReceiver {
public:
    void validateParameterState(const OVParameterPtr& p) override { seen.push_back(p); }
    std::vector<OVParameterPtr> seen;
};

TEST(ParametersContainer, SplitsTheListAtTabsAndPlainSeparators) {
    // A, T1, B, C, separator, D, T2, E -> untabbed [A, D], T1 [B, C], T2 [E].
    OVParametersContainer c({slider("A"), tab("T1"), slider("B"), slider("C"), plain(), slider("D"), tab("T2"),
                             slider("E")},
                            nullptr, false);
    EXPECT_EQ(c.tabNames(), (std::vector<std::string>{"T1", "T2"}));
    ASSERT_TRUE(c.loseParameters());
    // D goes back to the untabbed rows because the plain separator before it closes T1. The
    // separator itself appears in neither list.
    EXPECT_EQ(names(*c.loseParameters()), (std::vector<std::string>{"A", "D"}));
    EXPECT_EQ(names(c.tabParameters().at("T1")), (std::vector<std::string>{"B", "C"}));
    EXPECT_EQ(names(c.tabParameters().at("T2")), (std::vector<std::string>{"E"}));
    // No tab has been selected yet, so the first one, T1, is current.
    EXPECT_EQ(names(c.currentTabParameters()), (std::vector<std::string>{"B", "C"}));
    // 50 for the tab strip, B and C of the current tab, A and D untabbed, 22 for the separator
    // between the two blocks and 7 at the bottom. E does not count while T2 is not current.
    EXPECT_DOUBLE_EQ(c.currentHeight(), 50 + 2 * kOVSliderCellHeight + 2 * kOVSliderCellHeight + 22 + 7);

    // A titled plain separator belongs to the current tab's rows as a separator row; an unnamed tab ends the tab.
    OVParametersContainer d({tab("G"), slider("X"), plain("Sub"), slider("Y"), tab(""), slider("Z")}, nullptr, false);
    EXPECT_EQ(d.tabNames(), (std::vector<std::string>{"G"}));
    // "Sub" closes G although it has a title: X stays in the tab, Y falls to the untabbed rows,
    // and "Sub" is listed in neither.
    EXPECT_EQ(names(d.tabParameters().at("G")), (std::vector<std::string>{"X"}));
    EXPECT_EQ(names(*d.loseParameters()), (std::vector<std::string>{"Y", "Z"}));
}

TEST(ParametersContainer, TabChangesTellTheHeightActionOnlyWhenTheHeightChanges) {
    int actions = 0;
    OVParametersContainer c(
        {tab("One"), slider("A"), tab("Two"), slider("B"), tab("Three"), slider("C"), slider("D")},
        [&](OVParametersContainer*) { ++actions; }, false);
    std::vector<std::string> observed;
    c.addObserver("selectedTabIndex", [&](const OVObservedChange&) { observed.push_back("selectedTabIndex"); });
    c.addObserver("currentHeight", [&](const OVObservedChange&) { observed.push_back("currentHeight"); });
    const double h0 = c.currentHeight();
    c.setSelectedTabIndex(1);  // same height
    EXPECT_EQ(actions, 0);
    EXPECT_EQ(c.currentHeight(), h0);
    // Observers hear both keys even though the height stayed the same, the index first. Only the
    // action depends on a real difference in height.
    EXPECT_EQ(observed, (std::vector<std::string>{"selectedTabIndex", "currentHeight"}));
    // Tab Three holds C and D where Two holds only B, so the height grows by one slider row and
    // the action runs for the first time.
    c.setSelectedTabIndex(2);  // one slider row more
    EXPECT_EQ(actions, 1);
    EXPECT_DOUBLE_EQ(c.currentHeight(), h0 + kOVSliderCellHeight);
    c.setSelectedTabIndex(2);  // unchanged: nothing
    EXPECT_EQ(actions, 1);
    // Two real tab changes gave two reports each. Selecting the current tab again added none.
    EXPECT_EQ(observed.size(), 4u);
}

TEST(ParametersContainer, AllSectionHoldsTheWholeListAndHidesTheUntabbedRows) {
    std::vector<OVParameterPtr> list = {slider("A"), tab("T"), slider("B"), plain("S")};
    // The last argument, true, adds a section after the real tabs that holds the unsplit list.
    // With one tab, T, that section has index 1.
    OVParametersContainer c(list, nullptr, true);
    ASSERT_EQ(c.tabNames().size(), 2u);
    EXPECT_EQ(c.tabNames().back(), OVParametersContainer::allSectionName());
    // The spaces around the word are part of the name, so a comparison with a trimmed title would
    // fail.
    EXPECT_EQ(OVParametersContainer::allSectionName(), "    All    ");
    c.setSelectedTabIndex(1);
    // A is already among the rows of this section, so the untabbed list is withheld to avoid
    // showing it twice.
    EXPECT_FALSE(c.loseParameters());
    EXPECT_EQ(c.currentTabParameters(), list);
    // A and B are the two slider rows, T and S the two separator rows of 22. With no untabbed
    // block there is no further 22 for a line above it.
    EXPECT_DOUBLE_EQ(c.currentHeight(), 50 + 2 * kOVSliderCellHeight + 2 * 22 + 7);  // separators are rows here
}

TEST(ParametersContainer, ForwardsEnabledChangesToItsCellUntilFreed) {
    OVParameterPtr a = slider("A");
    // Declared outside the block so that it outlives the container, which is given only its
    // address, and can still be checked afterwards.
    ContainerReceiver cell;
    {
        OVParametersContainer c({tab("T"), a}, nullptr, false);
        c.setOwnerCell(&cell);
        a->setEnabled(true);
        ASSERT_EQ(cell.seen.size(), 1u);
        EXPECT_EQ(cell.seen[0], a);
    }
    // Destroying the container must take its observer off the parameter, which lives on here.
    // Otherwise the next change would call into a freed container.
    EXPECT_EQ(a->observerCount("enabled"), 0u);
    a->setEnabled(false);
    EXPECT_EQ(cell.seen.size(), 1u);
}

class AdjustOutline : public PanelFixture {};

TEST_F(AdjustOutline, RowHeightsFollowThePartsTable) {
    OVLayerPtr l = layer();
    // Gives 40 for one cell class and 0 for others, so a custom row of another class would fail
    // the check for 40 below.
    const auto customHeight = [](const std::string& cls) { return cls == "OVVignetteControlCell" ? 40.0 : 0.0; };
    // Vibrance/saturation (colour group) has sliders; the opacity group has one slider then a separator? Take the
    // groups as they are and check every row against the rules.
    for (const OVGroupPtr& g : l->groups()) {
        // Stays null for a group without tabs, and the group's parameters then become one row
        // each.
        std::shared_ptr<OVParametersContainer> container;
        if (g->hasTabs()) container = std::make_shared<OVParametersContainer>(g->parameters(), nullptr, false);
        const auto children = OVAdjustChildrenOfGroup(g, container);
        if (container) {
            ASSERT_EQ(children.size(), 1u);
            EXPECT_EQ(children[0].kind, OVAdjustItemKind::Container);
            // The composite row takes the container's height as it is, without the first-row and
            // last-row extras that plain slider rows get.
            EXPECT_EQ(OVAdjustHeightOfItem(children[0], customHeight), container->currentHeight());
            continue;
        }
        const auto& params = g->parameters();
        // Rows and parameters match one to one in the same order, so the loop can use one index
        // for both.
        ASSERT_EQ(children.size(), params.size());
        for (size_t i = 0; i < params.size(); ++i) {
            const double h = OVAdjustHeightOfItem(children[i], customHeight);
            switch (children[i].kind) {
                case OVAdjustItemKind::Separator:
                    EXPECT_EQ(h, 22.0);
                    break;
                case OVAdjustItemKind::CustomCell:
                    EXPECT_EQ(h, 40.0);
                    break;
                case OVAdjustItemKind::Slider:
                    // The first row gets 10 more and the last 7 more, judged by position in the
                    // whole list. If a separator or custom cell stands at an end, no slider gets
                    // that extra.
                    EXPECT_EQ(h, kOVSliderCellHeight + (i == 0 ? 10.0 : 0.0) + (i + 1 == params.size() ? 7.0 : 0.0))
                        << g->className() << " " << i;
                    break;
                // A group without tabs must not produce a group or container row.
                default:
                    ADD_FAILURE();
            }
        }
    }
    EXPECT_EQ(OVAdjustHeightOfItem({OVAdjustItemKind::Group, l->groups()[0], nullptr, nullptr}, customHeight),
              kOVOutlineHeaderHeight);
}

TEST_F(AdjustOutline, AOneSliderGroupIsSeventeenTallerThanAMiddleRow) {
    auto one = std::make_shared<OneSliderGroup>();
    const auto rows = OVAdjustChildrenOfGroup(one, nullptr);
    ASSERT_EQ(rows.size(), 1u);
    // The only row is both first and last, so it gets 10 + 7 = 17. The height function may be null
    // because this is not a custom cell.
    EXPECT_EQ(OVAdjustHeightOfItem(rows[0], nullptr), kOVSliderCellHeight + 17);

    // The tab example as a group: one container row of 50 + 2 + 2 slider rows + 22 + 7.
    auto tabbed = std::make_shared<TabbedGroup>();
    ASSERT_TRUE(tabbed->hasTabs());
    auto container = std::make_shared<OVParametersContainer>(tabbed->parameters(), nullptr, false);
    const auto crows = OVAdjustChildrenOfGroup(tabbed, container);
    ASSERT_EQ(crows.size(), 1u);
    EXPECT_DOUBLE_EQ(OVAdjustHeightOfItem(crows[0], nullptr), 50 + 4 * kOVSliderCellHeight + 22 + 7);
}

// The result is an index from zero: nothing for no groups, 0 for a single group, and 1 from two
// groups on, however many follow.
TEST(AdjustOutlineRules, SingleViewOpensTheSecondGroupOnlyWhenThereIsOne) {
    struct Case {
        size_t groups;
        std::optional<size_t> open;
    } cases[] = {{0, std::nullopt}, {1, 0}, {2, 1}, {8, 1}};
    for (const Case& c : cases) EXPECT_EQ(OVSingleViewGroupIndex(c.groups), c.open) << c.groups;
}

TEST(AdjustOutlineRules, KindsAreReadFromTheExactClass) {
    EXPECT_EQ(OVAdjustKindOfParameter(plain("x")), OVAdjustItemKind::Separator);
    // The tab flag does not change the kind. It matters when a container splits the list.
    EXPECT_EQ(OVAdjustKindOfParameter(tab("x")), OVAdjustItemKind::Separator);
    EXPECT_EQ(OVAdjustKindOfParameter(slider("x")), OVAdjustItemKind::Slider);
    // An amount parameter is a class of its own but is shown as a slider row too.
    EXPECT_EQ(OVAdjustKindOfParameter(OVAmountParameter::parameterWithName("a", 0, 100, 50, "a")),
              OVAdjustItemKind::Slider);
}

}  // namespace
