// Golden layouts of the flex layout engine, computed by hand.
#include "Libraries/Flex/FlexLayout.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

using flex::Align;
using flex::Direction;
using flex::Edge;
using flex::FlexDirection;
using flex::Gutter;
using flex::Justify;
using flex::Node;
using flex::Style;
using flex::Value;

using Styler = std::function<void(Style&)>;

// A node with its children, each with its own style.
struct NodeShape {
    // May be empty: Build tests it before the call, so a node without a styler keeps the defaults
    // of a new Node.
    Styler style;
    // Order matters here: Build inserts the children in this order, and the paths of the expected
    // boxes count on it.
    std::vector<NodeShape> children;
};

// Makes the live tree depth first. Each child is built with its whole subtree and then inserted at
// index ChildCount(), which appends it. The nodes are plain allocations, so the caller has to
// release the returned root, as the tests do with Node::DeleteRecursive.
Node* Build(const NodeShape& shape) {
    Node* node = new Node();
    if (shape.style) shape.style(node->GetStyle());
    for (const NodeShape& child : shape.children)
        node->InsertChild(Build(child), node->ChildCount());
    return node;
}

// One expected result. The left and top are measured from the owner's corner, not the root's: in
// "content size" the node {1, 0} is expected at 5, 5 although its owner stands at 30, 0.
struct Box {
    // An empty path means the root itself; {1, 0} is the first child of the root's second child.
    std::vector<size_t> path; // child indices from the root
    float left, top, width, height;
};

// One tree together with the arguments of its CalculateLayout call and the boxes to check
// afterwards. Nodes that no box names are laid out but not compared.
struct Case {
    std::string name;
    NodeShape tree;
    // The space offered to the root, apart from any size in the root's own style. In "root limits
    // and margins" 200 is offered while the style asks for 50. flex::kUndefined leaves that
    // dimension open.
    float width, height;
    Direction direction;
    std::vector<Box> boxes;
};

// A negative w or h leaves that dimension unset, which the stretching and content-sized cases
// need; 0 would be a real size. The extra styler runs last, so it can override what was set here.
// All is captured by value because the styler is called long after this function has returned.
Styler Size(float w, float h, Styler more = nullptr) {
    return [=](Style& s) {
        if (w >= 0) s.width = Value::Points(w);
        if (h >= 0) s.height = Value::Points(h);
        if (more) more(s);
    };
}
// The direction is set inside the styler handed to Size, before the caller's own runs, so that
// "row reverse" can still replace Row by RowReverse.
Styler Row(float w, float h, Styler more = nullptr) {
    return Size(w, h, [=](Style& s) {
        s.flexDirection = FlexDirection::Row;
        if (more) more(s);
    });
}

NodeShape Item(Styler style) {
    return {std::move(style), {}};
}

// Builds the whole table. Trees whose root uses Size instead of Row keep the default direction,
// and their expected boxes stack the children as a column. Items without a size across the main
// axis are expected to fill it, since stretching is the default.
std::vector<Case> Cases() {
    std::vector<Case> cases;
    // Growing: the free 250 split 1:2.
    cases.push_back(
        {"grow",
         {Row(300, 100), {Item(Size(50, -1)), Item([](Style& s) { s.flexGrow = 1; }), Item([](Style& s) {
                              s.flexGrow = 2;
                          })}},
         300,
         100,
         Direction::LTR,
         {{{0}, 0, 0, 50, 100}, {{1}, 50, 0, 250.0f / 3, 100}, {{2}, 50 + 250.0f / 3, 0, 500.0f / 3, 100}}});
    // Shrinking by basis: A would reach 100, below its min of 120, so it is
    // frozen there and B takes the rest of the shortfall.
    cases.push_back({"shrink clamps to min",
                     {Row(200, 50),
                      {Item([](Style& s) {
                           s.flexBasis = Value::Points(150);
                           s.flexShrink = 1;
                           // The bases add up to 300 in a width of 200, so 100 has to go. Equal
                           // shares of 50 would leave A at 100; held at 120 it gives up only 30,
                           // and B gives up the other 70: 150 - 70 = 80.
                           s.minWidth = Value::Points(120);
                       }),
                       Item([](Style& s) {
                           s.flexBasis = Value::Points(150);
                           s.flexShrink = 1;
                       })}},
                     200,
                     50,
                     Direction::LTR,
                     {{{0}, 0, 0, 120, 50}, {{1}, 120, 0, 80, 50}}});
    // An even split of 300 would give 150 each. The first stops at its maximum of 50 and what it
    // could not take goes to the second, which ends at 250.
    cases.push_back({"grow clamps to max",
                     {Row(300, 50),
                      {Item([](Style& s) {
                           s.flexGrow = 1;
                           s.maxWidth = Value::Points(50);
                       }),
                       Item([](Style& s) { s.flexGrow = 1; })}},
                     300,
                     50,
                     Direction::LTR,
                     {{{0}, 0, 0, 50, 50}, {{1}, 50, 0, 250, 50}}});
    // flex 1 is grow 1 from a basis of 0; shrink is 0 by default.
    cases.push_back({"flex shorthand and no shrink",
                     {Row(100, 20),
                      {Item([](Style& s) {
                           s.flex = 1;
                           // Has no effect on the result, because the basis of 0 from flex takes
                           // its place. The free space is 100 - 0 - 70 = 30, and all of it goes to
                           // this item.
                           s.width = Value::Points(80);
                       }),
                       Item(Size(70, -1))}},
                     100,
                     20,
                     Direction::LTR,
                     {{{0}, 0, 0, 30, 20}, {{1}, 30, 0, 70, 20}}});
    // Two items fill 80 of the 100; a third would need 120, so it starts a new line. The second
    // line follows at 20, directly below the first, so the lines are packed at the top and not
    // spread over the height.
    cases.push_back({"wrap",
                     {Row(100, 100, [](Style& s) { s.flexWrap = flex::Wrap::Wrap; }),
                      {Item(Size(40, 20)), Item(Size(40, 20)), Item(Size(40, 20))}},
                     100,
                     100,
                     Direction::LTR,
                     {{{0}, 0, 0, 40, 20}, {{1}, 40, 0, 40, 20}, {{2}, 0, 20, 40, 20}}});
    // Only the stacking of the lines is turned round: the first line lies at the bottom, at 100 -
    // 20 = 80, and the next above it at 60. Within a line the items still run from left to right.
    cases.push_back({"wrap reverse",
                     {Row(100, 100, [](Style& s) { s.flexWrap = flex::Wrap::WrapReverse; }),
                      {Item(Size(40, 20)), Item(Size(40, 20)), Item(Size(40, 20))}},
                     100,
                     100,
                     Direction::LTR,
                     {{{0}, 0, 80, 40, 20}, {{1}, 40, 80, 40, 20}, {{2}, 0, 60, 40, 20}}});
    // Justification of two 20-wide items with 60 free.
    const struct {
        Justify justify;
        // The left edges expected for the two items. SpaceAround gives each item 60 / 2 = 30, half
        // on either side: 15, then 15 + 20 + 30 = 65. SpaceEvenly makes three equal gaps of 20:
        // 20, then 20 + 20 + 20 = 60.
        float first, second;
    } justifies[] = {{Justify::FlexStart, 0, 20},    {Justify::Center, 30, 50},
                     {Justify::FlexEnd, 60, 80},     {Justify::SpaceBetween, 0, 80},
                     {Justify::SpaceAround, 15, 65}, {Justify::SpaceEvenly, 20, 60}};
    for (const auto& j : justifies) {
        const Justify justify = j.justify;
        // The enum's number goes into the name, since the name is what SCOPED_TRACE prints to tell
        // these cases apart.
        cases.push_back({"justify " + std::to_string(static_cast<int>(justify)),
                         {Row(100, 10, [=](Style& s) { s.justifyContent = justify; }),
                          {Item(Size(20, 10)), Item(Size(20, 10))}},
                         100,
                         10,
                         Direction::LTR,
                         {{{0}, j.first, 0, 20, 10}, {{1}, j.second, 0, 20, 10}}});
    }
    // Alignment across a 50-high row of a 20x10 item (no height: stretch).
    const struct {
        Align align;
        // Centre is (50 - 10) / 2 = 20 and the end 50 - 10 = 40. A lone item has nothing to share
        // a baseline with, so Baseline leaves it at the top.
        float top, height;
    } aligns[] = {{Align::FlexStart, 0, 10},
                  {Align::Center, 20, 10},
                  {Align::FlexEnd, 40, 10},
                  {Align::Stretch, 0, 50},
                  {Align::Baseline, 0, 10}};
    for (const auto& a : aligns) {
        const Align align = a.align;
        // Stretching applies only to an item whose height is not set; with a fixed 10 it would
        // stay 10 high instead of filling the 50.
        const bool stretch = align == Align::Stretch;
        cases.push_back(
            {"align items " + std::to_string(static_cast<int>(align)),
             {Row(100, 50, [=](Style& s) { s.alignItems = align; }), {Item(Size(20, stretch ? -1 : 10))}},
             100,
             50,
             Direction::LTR,
             {{{0}, 0, a.top, 20, a.height}}});
        // The row centres its items, so the item's own alignment has to win over it: FlexStart
        // expects a top of 0, where the row's setting would give 20.
        cases.push_back({"align self " + std::to_string(static_cast<int>(align)),
                         {Row(100, 50, [](Style& s) { s.alignItems = Align::Center; }),
                          {Item(Size(20, stretch ? -1 : 10, [=](Style& s) { s.alignSelf = align; }))}},
                         100,
                         50,
                         Direction::LTR,
                         {{{0}, 0, a.top, 20, a.height}}});
    }
    // Two wrapped lines of 20 in a 100-high box: 60 free across.
    const struct {
        Align align;
        // The tops expected for the two lines. The items are 60 wide, so two do not fit in 100 and
        // each gets its own line. Stretch hands half of the free 60 to each line, making them 50
        // high: the second starts at 50, while the items keep their fixed height of 20.
        float first, second;
    } contents[] = {{Align::FlexStart, 0, 20},    {Align::Center, 30, 50},      {Align::FlexEnd, 60, 80},
                    {Align::SpaceBetween, 0, 80}, {Align::SpaceAround, 15, 65}, {Align::SpaceEvenly, 20, 60},
                    {Align::Stretch, 0, 50}};
    for (const auto& c : contents) {
        const Align align = c.align;
        cases.push_back({"align content " + std::to_string(static_cast<int>(align)),
                         {Row(100, 100,
                              [=](Style& s) {
                                  s.flexWrap = flex::Wrap::Wrap;
                                  s.alignContent = align;
                              }),
                          {Item(Size(60, 20)), Item(Size(60, 20))}},
                         100,
                         100,
                         Direction::LTR,
                         {{{0}, 0, c.first, 60, 20}, {{1}, 0, c.second, 60, 20}}});
    }
    // Percentages of the owner's inner size; margins of its width.
    cases.push_back(
        {"percent",
         {Size(200, 100, [](Style& s) { s.padding[static_cast<int>(Edge::All)] = Value::Points(10); }),
          {Item([](Style& s) {
              s.width = Value::Percent(50);
              s.height = Value::Percent(25);
              // The owner's inner size is 180 by 80 once the padding of 10 is taken off each side.
              // The width is half of 180, the height a quarter of 80, and this margin 10% of 180 =
              // 18, which puts the left edge at 10 + 18 = 28.
              s.margin[static_cast<int>(Edge::Left)] = Value::Percent(10);
          })}},
         200,
         100,
         Direction::LTR,
         {{{0}, 28, 10, 90, 20}}});
    // The ratio is width over height: 80 / 2 = 40 for the height, 30 * 2 = 60 for the width.
    // FlexStart keeps the row from stretching the first item, so its height comes from the ratio
    // alone.
    cases.push_back({"aspect ratio",
                     {Row(300, 100, [](Style& s) { s.alignItems = Align::FlexStart; }),
                      {Item(Size(80, -1, [](Style& s) { s.aspectRatio = 2; })),
                       Item(Size(-1, 30, [](Style& s) { s.aspectRatio = 2; }))}},
                     300,
                     100,
                     Direction::LTR,
                     {{{0}, 0, 0, 80, 40}, {{1}, 80, 0, 60, 30}}});
    // A stretched width gives the height through the ratio.
    cases.push_back({"aspect ratio from stretch",
                     {Size(200, 300), {Item([](Style& s) { s.aspectRatio = 2; })}},
                     200,
                     300,
                     Direction::LTR,
                     {{{0}, 0, 0, 200, 100}}});
    // Gaps stand only between items: two of 10 leave 80 to share, 80 / 3 each. Every start is the
    // sum of the items and gaps before it, so the third is at 2 * 80 / 3 + 20.
    cases.push_back({"column gap",
                     {Row(100, 50, [](Style& s) { s.gap[static_cast<int>(Gutter::Column)] = 10; }),
                      {Item([](Style& s) { s.flexGrow = 1; }), Item([](Style& s) { s.flexGrow = 1; }),
                       Item([](Style& s) { s.flexGrow = 1; })}},
                     100,
                     50,
                     Direction::LTR,
                     {{{0}, 0, 0, 80.0f / 3, 50},
                      {{1}, 10 + 80.0f / 3, 0, 80.0f / 3, 50},
                      {{2}, 20 + 160.0f / 3, 0, 80.0f / 3, 50}}});
    // Two items and one gap fill the line exactly, 45 + 10 + 45 = 100, so an exact fit must not
    // wrap. The third item goes to a line at 20 + 10 = 30, as Gutter::All also sets the gap
    // between lines.
    cases.push_back({"gap between wrapped lines",
                     {Row(100, 100,
                          [](Style& s) {
                              s.flexWrap = flex::Wrap::Wrap;
                              s.gap[static_cast<int>(Gutter::All)] = 10;
                          }),
                      {Item(Size(45, 20)), Item(Size(45, 20)), Item(Size(45, 20))}},
                     100,
                     100,
                     Direction::LTR,
                     {{{0}, 0, 0, 45, 20}, {{1}, 55, 0, 45, 20}, {{2}, 0, 30, 45, 20}}});
    // Right to left: rows run from the right, start is the right edge.
    cases.push_back(
        {"rtl row",
         {Row(100, 50),
          {Item(Size(20, -1, [](Style& s) { s.margin[static_cast<int>(Edge::Start)] = Value::Points(5); })),
           Item(Size(30, -1))}},
         100,
         50,
         Direction::RTL,
         {{{0}, 75, 0, 20, 50}, {{1}, 45, 0, 30, 50}}});
    // Across a column the axis is horizontal, so the direction decides which side is the start:
    // here the right one, and the item's left is 100 - 20 = 80.
    cases.push_back(
        {"rtl column aligns to the right",
         {Size(100, 100, [](Style& s) { s.alignItems = Align::FlexStart; }), {Item(Size(20, 20))}},
         100,
         100,
         Direction::RTL,
         {{{0}, 80, 0, 20, 20}}});
    // The first item touches the right edge, 100 - 20 = 80, and the second is placed to its left,
    // 80 - 30 = 50.
    cases.push_back({"row reverse",
                     {Row(100, 50, [](Style& s) { s.flexDirection = FlexDirection::RowReverse; }),
                      {Item(Size(20, -1)), Item(Size(30, -1))}},
                     100,
                     50,
                     Direction::LTR,
                     {{{0}, 80, 0, 20, 50}, {{1}, 50, 0, 30, 50}}});
    // The same from the bottom edge: 100 - 20 = 80, then 80 - 30 = 50. The widths are unset and
    // stretch to 50.
    cases.push_back({"column reverse",
                     {Size(50, 100, [](Style& s) { s.flexDirection = FlexDirection::ColumnReverse; }),
                      {Item(Size(-1, 20)), Item(Size(-1, 30))}},
                     50,
                     100,
                     Direction::LTR,
                     {{{0}, 0, 80, 50, 20}, {{1}, 0, 50, 50, 30}}});
    // The hidden item gets an empty box in spite of its size of 20 by 20, and takes no room: the
    // next one starts at 0, not at 20.
    cases.push_back(
        {"display none",
         {Row(100, 50),
          {Item(Size(20, 20, [](Style& s) { s.display = flex::Display::None; })), Item(Size(30, -1))}},
         100,
         50,
         Direction::LTR,
         {{{0}, 0, 0, 0, 0}, {{1}, 0, 0, 30, 50}}});
    // Unlike in Size, the styler is called without a test, so it must not be empty: calling an
    // empty std::function throws.
    const auto absolute = [](Styler more) {
        return Item([=](Style& s) {
            s.positionType = flex::PositionType::Absolute;
            more(s);
        });
    };
    // Sets one entry of a style's array of edges, in points; it serves both the positions and the
    // margins below.
    const auto edge = [](Value* edges, Edge e, float v) { edges[static_cast<int>(e)] = Value::Points(v); };
    // Absolute children leave the flow and are placed in the padding box.
    cases.push_back(
        {"absolute",
         {Size(100, 100,
               [](Style& s) {
                   s.padding[static_cast<int>(Edge::All)] = Value::Points(10);
                   // The border moves the padding box in to 2..98, and offsets count from there:
                   // left 5 gives 7 and top 6 gives 8. A right or bottom of 10 gives 98 - 10 - 20
                   // = 68.
                   s.border[static_cast<int>(Edge::All)] = 2;
               }),
          {absolute([=](Style& s) {
               s.width = Value::Points(20);
               s.height = Value::Points(20);
               edge(s.position, Edge::Left, 5);
               edge(s.position, Edge::Top, 6);
           }),
           absolute([=](Style& s) {
               s.width = Value::Points(20);
               s.height = Value::Points(20);
               edge(s.position, Edge::Right, 10);
               edge(s.position, Edge::Bottom, 10);
           }),
           absolute([=](Style& s) {
               s.height = Value::Points(10);
               edge(s.position, Edge::Left, 10);
               // With both sides given and no width, the width follows from them: 96 - 10 - 10 =
               // 76. No top is given, so the item falls back to the start of the content, 2 + 10 =
               // 12. The in-flow item after it is expected at the same 12, as the absolute ones
               // take no room.
               edge(s.position, Edge::Right, 10);
           }),
           Item(Size(-1, 30))}},
         100,
         100,
         Direction::LTR,
         {{{0}, 7, 8, 20, 20}, {{1}, 68, 68, 20, 20}, {{2}, 12, 12, 76, 10}, {{3}, 12, 12, 76, 30}}});
    // Without any offsets the container's justification and alignment place the child: centred at
    // (100 - 20) / 2 = 40 and at the end at 100 - 20 = 80.
    cases.push_back({"absolute placed by justify and align",
                     {Row(100, 100,
                          [](Style& s) {
                              s.justifyContent = Justify::Center;
                              s.alignItems = Align::FlexEnd;
                          }),
                      {absolute([](Style& s) {
                          s.width = Value::Points(20);
                          s.height = Value::Points(20);
                      })}},
                     100,
                     100,
                     Direction::LTR,
                     {{{0}, 40, 80, 20, 20}}});
    // Offsets shift an item after the flow has placed it and do not move its neighbours. The
    // second item keeps its place at 20 although the first has moved by 10, and its own right
    // offset of 4 then takes it to 16.
    cases.push_back({"relative offsets",
                     {Row(100, 50, [](Style& s) { s.alignItems = Align::FlexStart; }),
                      {Item(Size(20, 20,
                                 [=](Style& s) {
                                     edge(s.position, Edge::Left, 10);
                                     edge(s.position, Edge::Top, 5);
                                 })),
                       Item(Size(20, 20, [=](Style& s) { edge(s.position, Edge::Right, 4); }))}},
                     100,
                     50,
                     Direction::LTR,
                     {{{0}, 10, 5, 20, 20}, {{1}, 16, 0, 20, 20}}});
    // Sized from content, nested.
    cases.push_back(
        {"content size",
         {Row(-1, -1),
          {Item(Size(30, 10)),
           {Size(-1, -1, [](Style& s) { s.padding[static_cast<int>(Edge::All)] = Value::Points(5); }),
            {Item(Size(40, 20))}}}},
         flex::kUndefined,
         flex::kUndefined,
         Direction::LTR,
         {{{}, 0, 0, 80, 30}, {{0}, 0, 0, 30, 10}, {{1}, 30, 0, 50, 30}, {{1, 0}, 5, 5, 40, 20}}});
    // Start beats left, horizontal beats all, all fills the rest.
    cases.push_back({"edge precedence",
                     {Row(100, 100, [](Style& s) { s.alignItems = Align::FlexStart; }),
                      {Item(Size(10, 10,
                                 [=](Style& s) {
                                     edge(s.margin, Edge::All, 5);
                                     edge(s.margin, Edge::Left, 7);
                                     edge(s.margin, Edge::Start, 9);
                                     // Set last on purpose of no account: the order of the calls
                                     // does not decide. The left margin is 9 from Start, the right
                                     // 6 from Horizontal, and the top 5 from All, so the second
                                     // item starts at 9 + 10 + 6 = 25.
                                     edge(s.margin, Edge::Horizontal, 6);
                                 })),
                       Item(Size(10, 10))}},
                     100,
                     100,
                     Direction::LTR,
                     {{{0}, 9, 5, 10, 10}, {{1}, 25, 0, 10, 10}}});
    // The minimum of 80 lifts the styled width of 50, and the 200 on offer is not filled. The
    // root's margins show up as its own position, 10 and 20, while the child stays at 0, 0 within
    // it. The open height comes from the child's 15.
    cases.push_back({"root limits and margins",
                     {Size(50, -1,
                           [=](Style& s) {
                               s.minWidth = Value::Points(80);
                               edge(s.margin, Edge::Left, 10);
                               edge(s.margin, Edge::Top, 20);
                           }),
                      {Item(Size(-1, 15))}},
                     200,
                     flex::kUndefined,
                     Direction::LTR,
                     {{{}, 10, 20, 80, 15}, {{0}, 0, 0, 80, 15}}});
    return cases;
}

// Lays out each tree once and compares only the boxes listed. SCOPED_TRACE adds the case and the
// child to any failure message.
TEST(FlexLayoutTest, GoldenLayouts) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        Node* root = Build(c.tree);
        flex::CalculateLayout(root, c.width, c.height, c.direction);
        for (const Box& box : c.boxes) {
            const Node* node = root;
            for (size_t index : box.path)
                node = node->Child(index);
            // Child returns null for an index past the end, so a path that does not match the tree
            // ends the test here instead of being dereferenced below.
            ASSERT_NE(node, nullptr);
            const flex::Layout& layout = node->GetLayout();
            // Names only the last index of the path, so {0} and {1, 0} both read "child 0".
            SCOPED_TRACE(box.path.empty() ? std::string("root") : "child " + std::to_string(box.path.back()));
            // A tolerance is needed because thirds such as 250 / 3 have no exact float and the
            // engine may round them on another path.
            EXPECT_NEAR(layout.left, box.left, 1e-3);
            EXPECT_NEAR(layout.top, box.top, 1e-3);
            EXPECT_NEAR(layout.width, box.width, 1e-3);
            EXPECT_NEAR(layout.height, box.height, 1e-3);
        }
        // Frees the whole tree; the callback runs for each node and has nothing to do here.
        Node::DeleteRecursive(root, [](Node*) {});
    }
}

TEST(FlexLayoutTest, ResultsBesidesTheBox) {
    Node* root = Build(
        {Row(100, 50,
             [](Style& s) {
                 s.padding[static_cast<int>(Edge::Left)] = Value::Points(4);
                 // The root's own direction wins over the LTR passed to CalculateLayout, and the
                 // children inherit it.
                 s.direction = Direction::RTL;
             }),
         {Item(Size(80, -1, [](Style& s) { s.margin[static_cast<int>(Edge::End)] = Value::Points(3); })),
          Item(Size(30, -1))}});
    flex::CalculateLayout(root, 100, 50, Direction::LTR);
    const flex::Layout& first = root->Child(0)->GetLayout();
    // Right to left from the root's own style, without shrinking: 80 + 3 + 30
    // do not fit in 96.
    EXPECT_EQ(root->GetLayout().direction, Direction::RTL);
    EXPECT_EQ(first.direction, Direction::RTL);
    EXPECT_TRUE(root->GetLayout().hadOverflow);
    // The first item ends at the right edge, so its left is 100 - 80 = 20. The right and bottom
    // checked next are distances to the owner's edges, both 0: it touches the right side and is
    // stretched to the full height.
    EXPECT_FLOAT_EQ(first.left, 20);
    EXPECT_FLOAT_EQ(first.right, 0);
    EXPECT_FLOAT_EQ(first.bottom, 0);
    EXPECT_FLOAT_EQ(first.margin[0], 3); // end is the left edge
    EXPECT_FLOAT_EQ(root->GetLayout().padding[0], 4);
    // Going on leftwards from 20: the margin of 3 leads to 17, and an item 30 wide then starts at
    // 17 - 30 = -13, outside the root. That is the overflow reported above.
    EXPECT_FLOAT_EQ(root->Child(1)->GetLayout().left, -13);
    Node::DeleteRecursive(root, [](Node*) {});
}

TEST(FlexLayoutTest, TreeOwnership) {
    Node* root = new Node();
    Node* a = new Node();
    Node* b = new Node();
    root->InsertChild(a, 0);
    // Inserted at 0 again, so b goes in front of a and moves it to index 1.
    root->InsertChild(b, 0);
    EXPECT_EQ(root->Child(0), b);
    EXPECT_EQ(a->Owner(), root);
    EXPECT_EQ(root->Child(2), nullptr);
    // Detaches b without freeing it, which is why it can be inserted again further down.
    root->RemoveChild(b);
    EXPECT_EQ(b->Owner(), nullptr);
    EXPECT_EQ(root->ChildCount(), 1u);
    // A deleted child leaves its owner; a deleted owner frees its children
    // of it.
    Node* grandchild = new Node();
    a->InsertChild(grandchild, 0);
    // Deleting a node frees that node alone: the grandchild loses its owner but lives on, and is
    // put under the root next.
    delete a;
    EXPECT_EQ(root->ChildCount(), 0u);
    EXPECT_EQ(grandchild->Owner(), nullptr);
    root->InsertChild(grandchild, 0);
    root->InsertChild(b, 1);
    std::vector<Node*> visited;
    Node::DeleteRecursive(root, [&](Node* node) { visited.push_back(node); });
    // The children are visited from last to first and the owner after them. Only the addresses are
    // compared here, since the nodes themselves are gone.
    EXPECT_EQ(visited, (std::vector<Node*>{b, grandchild, root}));
}

} // namespace
