// The flex layout engine: trees of boxes laid out by the flexible box rules
// (main and cross axes, wrapping into lines, growing and shrinking within
// min and max limits, justification and alignment, gaps, percentages,
// aspect ratios, right-to-left direction, hidden and absolutely placed
// children). A library of its own: it depends on nothing of the runner.
//
// The defaults are those of a native layout: a column main axis, children
// stretched across it, no shrinking (shrink 0) and relative placement.
//
// Edges of margin, padding, border and position offsets are set on nine
// logical edges; the physical edge uses, in order of precedence: start or end
// (as the direction maps them onto left and right), the edge itself,
// horizontal or vertical, and all. A node's layout is computed by
// CalculateLayout on its tree's root and holds exact (unrounded) values.
//
// Not thread-safe: one tree is used by one thread at a time.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace flex {

inline constexpr float kUndefined = std::numeric_limits<float>::quiet_NaN();
inline bool IsDefined(float value) {
    return !std::isnan(value);
}

// The numbers of the enumerations are part of the interface: the flex panel
// built-ins hand them to scripts unchanged.
enum class Align : uint8_t {
    Auto = 0,
    FlexStart = 1,
    Center = 2,
    FlexEnd = 3,
    Stretch = 4,
    Baseline = 5, // no text here: placed as flex-start
    SpaceBetween = 6,
    SpaceAround = 7,
    SpaceEvenly = 8,
};
inline constexpr int kAlignCount = 9;
enum class Display : uint8_t { Flex = 0, None = 1 };
inline constexpr int kDisplayCount = 2;
enum class FlexDirection : uint8_t { Column = 0, ColumnReverse = 1, Row = 2, RowReverse = 3 };
inline constexpr int kFlexDirectionCount = 4;
enum class Wrap : uint8_t { NoWrap = 0, Wrap = 1, WrapReverse = 2 };
inline constexpr int kWrapCount = 3;
enum class Justify : uint8_t {
    FlexStart = 0,
    Center = 1,
    FlexEnd = 2,
    SpaceBetween = 3,
    SpaceAround = 4,
    SpaceEvenly = 5,
};
inline constexpr int kJustifyCount = 6;
enum class Direction : uint8_t { Inherit = 0, LTR = 1, RTL = 2 };
inline constexpr int kDirectionCount = 3;
// Static: placed in the flow as relative, but position offsets are ignored.
enum class PositionType : uint8_t { Static = 0, Relative = 1, Absolute = 2 };
inline constexpr int kPositionTypeCount = 3;
enum class Edge : uint8_t {
    Left = 0,
    Top = 1,
    Right = 2,
    Bottom = 3,
    Start = 4,
    End = 5,
    Horizontal = 6,
    Vertical = 7,
    All = 8
};
inline constexpr int kEdgeCount = 9;
enum class Gutter : uint8_t { Column = 0, Row = 1, All = 2 };
inline constexpr int kGutterCount = 3;
enum class Unit : uint8_t { Undefined = 0, Point = 1, Percent = 2, Auto = 3 };

// A length: NaN for undefined and auto.
struct Value {
    float value = kUndefined;
    Unit unit = Unit::Undefined;

    static Value Points(float v) { return {v, Unit::Point}; }
    static Value Percent(float v) { return {v, Unit::Percent}; }
    static Value AutoValue() { return {kUndefined, Unit::Auto}; }
    bool IsSet() const { return unit == Unit::Point || unit == Unit::Percent; }
};

struct Style {
    Direction direction = Direction::Inherit;
    FlexDirection flexDirection = FlexDirection::Column;
    Justify justifyContent = Justify::FlexStart;
    Align alignContent = Align::FlexStart;
    Align alignItems = Align::Stretch;
    Align alignSelf = Align::Auto;
    PositionType positionType = PositionType::Relative;
    Wrap flexWrap = Wrap::NoWrap;
    Display display = Display::Flex;
    float flex = kUndefined;        // shorthand: > 0 grows (basis 0), < 0 shrinks
    float flexGrow = kUndefined;    // unset reads as 0
    float flexShrink = kUndefined;  // unset reads as 0
    float aspectRatio = kUndefined; // width / height
    Value flexBasis = Value::AutoValue();
    Value width = Value::AutoValue();
    Value height = Value::AutoValue();
    Value minWidth, maxWidth, minHeight, maxHeight;
    Value margin[kEdgeCount];
    Value padding[kEdgeCount];
    Value position[kEdgeCount];
    float border[kEdgeCount] = {kUndefined, kUndefined, kUndefined, kUndefined, kUndefined,
                                kUndefined, kUndefined, kUndefined, kUndefined};
    float gap[kGutterCount] = {kUndefined, kUndefined, kUndefined};
};

// Physical edges of the computed margin, padding and border: left, top,
// right, bottom.
struct Layout {
    float left = 0, top = 0, right = 0, bottom = 0;
    float width = 0, height = 0;
    Direction direction = Direction::Inherit;
    bool hadOverflow = false;
    float margin[4] = {0, 0, 0, 0};
    float padding[4] = {0, 0, 0, 0};
    float border[4] = {0, 0, 0, 0};
};

class Node {
public:
    Node() = default;
    // Leaves the owner's children; the children are left without an owner.
    ~Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;

    // Deletes the node and every descendant it owns, calling visit (when
    // given) for each node before it is deleted, descendants first.
    template <typename Visit>
    static void DeleteRecursive(Node* node, Visit&& visit) {
        while (!node->m_children.empty()) {
            Node* child = node->m_children.back();
            node->m_children.pop_back();
            child->m_owner = nullptr;
            DeleteRecursive(child, visit);
        }
        visit(node);
        delete node;
    }

    Node* Owner() const { return m_owner; }
    size_t ChildCount() const { return m_children.size(); }
    // Null past the last child.
    Node* Child(size_t index) const { return index < m_children.size() ? m_children[index] : nullptr; }
    // The child must have no owner; index <= ChildCount().
    void InsertChild(Node* child, size_t index);
    // Nothing when child is not a child of this node.
    void RemoveChild(Node* child);
    void RemoveAllChildren();

    Style& GetStyle() { return m_style; }
    const Style& GetStyle() const { return m_style; }
    const Layout& GetLayout() const { return m_layout; }

    // What the node's user attaches to it (not touched by the engine).
    void* context = nullptr;

private:
    friend struct LayoutPass;
    struct MeasureEntry {
        float in[7];
        float outWidth, outHeight;
    };

    Node* m_owner = nullptr;
    std::vector<Node*> m_children;
    Style m_style;
    Layout m_layout;
    // Measurements of the last layout pass (pass number m_measureGeneration),
    // reused when a node is measured again under the same constraints.
    uint32_t m_measureGeneration = 0;
    uint8_t m_measureCount = 0;
    uint8_t m_measureNext = 0;
    MeasureEntry m_measures[4];
};

// Lays out the tree below root within the given size (NaN: the root sizes to
// its content on that axis) and direction (Inherit reads as left to right).
// Every node that is not hidden gets its layout, positions relative to its
// owner's border box; hidden nodes and their subtrees get zeros.
void CalculateLayout(Node* root, float width, float height, Direction direction);

} // namespace flex
