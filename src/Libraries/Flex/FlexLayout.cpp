/*
 * Computes flexbox layouts for a tree of nodes: each node's size, its position in its parent and
 * its resolved margins, borders and paddings. CalculateLayout settles the root's size and starts a
 * LayoutPass, whose Compute calls itself for the children, first to measure them and then, with
 * perform set, to write their layouts. Undefined lengths are NaN throughout and mean that the size
 * comes from content or that no limit applies. Measurements are kept in the nodes and are valid
 * for one generation, so nothing has to be cleared between passes. The generation counter is a
 * plain variable shared by all calls, so calls must not overlap on different threads.
 */
#include "Libraries/Flex/FlexLayout.h"

#include <algorithm>

namespace flex {

// Nodes refer to each other without owning each other: destroying one unlinks it from its owner
// and leaves its children alive without an owner.
Node::~Node() {
    if (m_owner != nullptr) m_owner->RemoveChild(this);
    for (Node* child : m_children)
        child->m_owner = nullptr;
}

// An index past the end appends. Only this node's list and the child's owner pointer change, so
// the child must have been removed from an earlier owner beforehand.
void Node::InsertChild(Node* child, size_t index) {
    if (index > m_children.size()) index = m_children.size();
    m_children.insert(m_children.begin() + static_cast<std::ptrdiff_t>(index), child);
    child->m_owner = this;
}

// A node that is not in the list is left untouched, owner pointer included.
void Node::RemoveChild(Node* child) {
    auto found = std::find(m_children.begin(), m_children.end(), child);
    if (found == m_children.end()) return;
    m_children.erase(found);
    child->m_owner = nullptr;
}

void Node::RemoveAllChildren() {
    for (Node* child : m_children)
        child->m_owner = nullptr;
    m_children.clear();
}

namespace {

// The order matters: an axis is 0 for horizontal and 1 for vertical, its leading edge has the
// axis's own number and its trailing edge that number plus 2. Loops over k with v[k] and v[k + 2]
// rely on it.
constexpr int kLeft = 0;
constexpr int kTop = 1;
constexpr int kRight = 2;
constexpr int kBottom = 3;
// Sizes compared with this slack so that rounding in sums does not break a
// line or report an overflow.
constexpr float kSlack = 0.001f;

// Raised by each CalculateLayout. A node's stored measurements count only while they carry the
// current number, so style changes between two layouts cannot bring back old sizes.
uint32_t g_layoutGeneration = 0;

// A percentage of an unknown length stays undefined, so it behaves like an unset size: 50 percent
// of 200 gives 100, while 50 percent of NaN gives NaN and the caller falls back to content or
// zero.
float ResolveValue(const Value& value, float reference) {
    if (value.unit == Unit::Point) return value.value;
    if (value.unit == Unit::Percent)
        return IsDefined(reference) ? value.value * reference * 0.01f : kUndefined;
    return kUndefined;
}

bool IsSet(const Value& value) {
    return value.IsSet();
}
bool IsSet(float value) {
    return IsDefined(value);
}

// The logical edge that gives a physical edge (see the header), null when
// none of them is set.
template <typename T>
const T* EdgeEntry(const T* edges, int physical, Direction direction) {
    // The most specific setting wins: Start or End, then the physical edge, then Horizontal, then
    // All. Left is the start side in LTR and the end side in RTL, so in RTL a set End decides the
    // left edge even when Left is set too. Vertical edges have no logical form.
    if (physical == kLeft || physical == kRight) {
        const bool startSide = (physical == kLeft) == (direction != Direction::RTL);
        const T& logical = edges[static_cast<int>(startSide ? Edge::Start : Edge::End)];
        if (IsSet(logical)) return &logical;
        if (IsSet(edges[physical])) return &edges[physical];
        if (IsSet(edges[static_cast<int>(Edge::Horizontal)]))
            return &edges[static_cast<int>(Edge::Horizontal)];
    } else {
        if (IsSet(edges[physical])) return &edges[physical];
        if (IsSet(edges[static_cast<int>(Edge::Vertical)])) return &edges[static_cast<int>(Edge::Vertical)];
    }
    if (IsSet(edges[static_cast<int>(Edge::All)])) return &edges[static_cast<int>(Edge::All)];
    return nullptr;
}

// NaN when no edge gives it.
float EdgeLength(const Value* edges, int physical, Direction direction, float reference) {
    const Value* entry = EdgeEntry(edges, physical, direction);
    return entry != nullptr ? ResolveValue(*entry, reference) : kUndefined;
}

float OrZero(float value) {
    return IsDefined(value) ? value : 0.0f;
}

// Four physical edges in the order left, top, right, bottom. Axis(0) is left plus right and
// Axis(1) top plus bottom.
struct Edges {
    float v[4] = {0, 0, 0, 0};
    float Axis(int axis) const { return v[axis] + v[axis + 2]; }
};

// Percentages on all four edges resolve against the width, top and bottom included, as in CSS.
// Margins may be negative, unlike paddings and borders, which are held at zero or more.
Edges Margins(const Style& style, Direction direction, float referenceWidth) {
    Edges edges;
    for (int e = 0; e < 4; ++e)
        edges.v[e] = OrZero(EdgeLength(style.margin, e, direction, referenceWidth));
    return edges;
}

Edges Paddings(const Style& style, Direction direction, float referenceWidth) {
    Edges edges;
    for (int e = 0; e < 4; ++e)
        edges.v[e] = std::max(0.0f, OrZero(EdgeLength(style.padding, e, direction, referenceWidth)));
    return edges;
}

Edges Borders(const Style& style, Direction direction) {
    Edges edges;
    for (int e = 0; e < 4; ++e) {
        const float* entry = EdgeEntry(style.border, e, direction);
        edges.v[e] = entry != nullptr ? std::max(0.0f, *entry) : 0.0f;
    }
    return edges;
}

// Max first, so that a min above the max wins.
float Clamp(float value, float min, float max) {
    // With a value of 40, max 30 and min 50, the value drops to 30 and then rises to 50. An
    // undefined limit is skipped.
    if (IsDefined(max) && value > max) value = max;
    if (IsDefined(min) && value < min) value = min;
    return value;
}

// A size from content: at most the available space, then within the limits,
// never below the padding and border.
float BoundContent(float content, float min, float max, float available, float paddingBorder) {
    // A content size of 120 with 100 available and a minimum of 110 becomes 100 and then 110: the
    // limits may push the result past the available space again.
    if (IsDefined(available) && content > available) content = available;
    return std::max(Clamp(content, min, max), paddingBorder);
}

// A gap set for this gutter replaces the one for both gutters; with neither set there is no gap.
float Gap(const Style& style, Gutter gutter) {
    const float own = style.gap[static_cast<int>(gutter)];
    if (IsDefined(own)) return own;
    return OrZero(style.gap[static_cast<int>(Gutter::All)]);
}

// Inherit left over at the top of the tree, where there is nothing to inherit from, becomes LTR.
Direction ResolveDirection(Direction own, Direction inherited) {
    if (own != Direction::Inherit) return own;
    return inherited == Direction::Inherit ? Direction::LTR : inherited;
}

// NaN never equals itself, so undefined inputs need their own test. Without it a measurement with
// an automatic size would never be found again.
bool SameInput(float a, float b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

// Where free space puts a box along an axis: the offset before the first
// box and the space added between boxes.
void Distribute(Justify justify, float free, size_t count, float* start, float* between) {
    *start = 0;
    *between = 0;
    // With 90 free and three boxes, SpaceBetween puts 45 between them, SpaceAround 30 with 15
    // before the first, and SpaceEvenly 22.5 everywhere. When free is negative, Center and FlexEnd
    // still shift the boxes, past the start edge, while the spacing modes keep them packed at the
    // start.
    switch (justify) {
    case Justify::Center:
        *start = free / 2;
        break;
    case Justify::FlexEnd:
        *start = free;
        break;
    case Justify::SpaceBetween:
        if (free > 0 && count > 1) *between = free / static_cast<float>(count - 1);
        break;
    case Justify::SpaceAround:
        if (free > 0 && count > 0) {
            *between = free / static_cast<float>(count);
            *start = *between / 2;
        }
        break;
    case Justify::SpaceEvenly:
        if (free > 0) {
            *between = free / static_cast<float>(count + 1);
            *start = *between;
        }
        break;
    case Justify::FlexStart:
        break;
    }
}

// One box's offset within a space on the cross axis.
float AlignOffset(Align align, float free) {
    // Stretch and the remaining values place the box at the start. A negative free space gives a
    // negative offset, so an oversized box sticks out on both sides when centred.
    if (align == Align::Center) return free / 2;
    if (align == Align::FlexEnd) return free;
    return 0;
}

} // namespace

// State of one layout run, shared by the whole recursion. Both vectors work as stacks: a Compute
// call appends its own range, nested calls append above it, and each call cuts the vectors back to
// their former length before it returns. Growth can move the elements, so references into items
// must not be used across a nested Compute.
struct LayoutPass {
    struct Item {
        Node* node;
        Direction direction;
        Align align;
        // Set when the cross size was only measured from content and is to be replaced by the
        // line's size once that is known.
        bool stretch;
        bool frozen;
        float marginLead[2], marginTrail[2]; // physical: left/top, right/bottom
        float paddingBorder[2];
        float size[2]; // the style's size, NaN for auto
        float minSize[2], maxSize[2];
        float grow, shrink;
        // The main size in stages: base is the starting size, hypothetical the base within the
        // limits, and target the result after growing or shrinking. violation is how far the
        // limits moved the last wanted size.
        float base, hypothetical, target, violation;
        float cross;
        // Distances of the box, margins excluded, from the container's leading outer edge. On a
        // reversed axis that is the right or bottom edge, and they are mirrored only when the
        // child's layout is written.
        float mainPos, crossPos;

        float MarginAxis(int axis) const { return marginLead[axis] + marginTrail[axis]; }
        // A size on the axis within the item's limits and at least its
        // padding and border.
        float Bounded(int axis, float value) const {
            return std::max(Clamp(value, minSize[axis], maxSize[axis]), paddingBorder[axis]);
        }
    };
    struct Line {
        size_t first, end; // items [first, end)
        float mainUsed;    // outer sizes and gaps
        float cross;
        float crossPos;
    };

    uint32_t generation = 0;
    std::vector<Item> items; // a stack: each container uses a range above its caller's
    std::vector<Line> lines;

    // A hidden node and its subtree.
    static void ZeroLayout(Node* node) {
        // Resets the whole subtree so that no position or size from a time when the node was
        // visible is left behind.
        node->m_layout = Layout();
        for (Node* child : node->m_children)
            ZeroLayout(child);
    }

    static void SetChildLayout(Node* child, float x, float y, float width, float height, float parentWidth,
                               float parentHeight, const float margin[4]) {
        Layout& layout = child->m_layout;
        layout.left = x;
        layout.top = y;
        layout.width = width;
        layout.height = height;
        // right and bottom are distances from the parent's far edges: in a parent 300 wide, a
        // child at 20 with a width of 100 gets a right of 180.
        layout.right = parentWidth - x - width;
        layout.bottom = parentHeight - y - height;
        for (int e = 0; e < 4; ++e)
            layout.margin[e] = margin[e];
    }

    bool FindMeasure(Node* node, const float in[7], float* outWidth, float* outHeight) const {
        // Entries from an earlier generation are ignored as a whole, since the styles may have
        // changed since then.
        if (node->m_measureGeneration != generation) return false;
        for (uint8_t i = 0; i < node->m_measureCount; ++i) {
            const Node::MeasureEntry& entry = node->m_measures[i];
            bool same = true;
            for (int k = 0; k < 7 && same; ++k)
                same = SameInput(entry.in[k], in[k]);
            if (same) {
                *outWidth = entry.outWidth;
                *outHeight = entry.outHeight;
                return true;
            }
        }
        return false;
    }

    // Keeps the last four measurements of a node in a ring; a fifth set of inputs overwrites the
    // oldest. The first store in a new generation empties the ring, which is why FindMeasure never
    // has to clear it.
    void StoreMeasure(Node* node, const float in[7], float width, float height) const {
        if (node->m_measureGeneration != generation) {
            node->m_measureGeneration = generation;
            node->m_measureCount = 0;
            node->m_measureNext = 0;
        }
        Node::MeasureEntry& entry = node->m_measures[node->m_measureNext];
        for (int k = 0; k < 7; ++k)
            entry.in[k] = in[k];
        entry.outWidth = width;
        entry.outHeight = height;
        node->m_measureNext = static_cast<uint8_t>((node->m_measureNext + 1) % 4);
        if (node->m_measureCount < 4) ++node->m_measureCount;
    }

    // Lengths of the items [first, end) on a line of available main size
    // `available`: the flex base sizes grow or shrink by their factors to
    // fill it, items that reach a limit are frozen there, and the rest share
    // what remains again.
    void ResolveFlexible(size_t first, size_t end, int mainAxis, float available, float gaps) {
        // The limited sizes decide once whether the line grows or shrinks, and this direction
        // holds for every round. With 300 available and two items of base 100 with grow factors 1
        // and 2, the free 100 is split into 33.3 and 66.7, giving 133.3 and 166.7.
        float hypotheticalSum = gaps;
        for (size_t i = first; i < end; ++i)
            hypotheticalSum += items[i].hypothetical + items[i].MarginAxis(mainAxis);
        const bool growing = hypotheticalSum < available;
        for (size_t i = first; i < end; ++i) {
            Item& item = items[i];
            const float factor = growing ? item.grow : item.shrink;
            // Items that cannot move in the chosen direction are fixed from the start at their
            // limited size: those without a factor, those already cut by their maximum when
            // growing, and those already raised by their minimum when shrinking.
            item.frozen = !(factor > 0) || (growing && item.base > item.hypothetical) ||
                          (!growing && item.base < item.hypothetical);
            item.target = item.hypothetical;
        }
        // Each round freezes at least one item, so one round more than there are items is enough:
        // the last one finds no factors and returns.
        for (size_t round = first; round <= end; ++round) {
            float used = gaps;
            float factors = 0;
            float weights = 0;
            for (size_t i = first; i < end; ++i) {
                const Item& item = items[i];
                used += item.MarginAxis(mainAxis) + (item.frozen ? item.target : item.base);
                if (item.frozen) continue;
                factors += growing ? item.grow : item.shrink;
                // Shrinking is weighted by base size, so large items give up more. Bases 100 and
                // 200 with shrink 1 on a line of 200 have to lose 100; they lose 33.3 and 66.7 and
                // keep the same proportion.
                weights += growing ? item.grow : item.shrink * item.base;
            }
            if (factors == 0) return;
            float free = available - used;
            // Factors that add up to less than one take only that part of the space.
            if (factors < 1) free *= factors;
            float violation = 0;
            for (size_t i = first; i < end; ++i) {
                Item& item = items[i];
                if (item.frozen) continue;
                const float weight = growing ? item.grow : item.shrink * item.base;
                // The weights can add up to zero when shrinking items have a base of 0. They then
                // stay at their base, and the division is avoided.
                const float wanted = item.base + (weights > 0 ? free * weight / weights : 0);
                const float clamped = item.Bounded(mainAxis, wanted);
                item.target = clamped;
                item.violation = clamped - wanted;
                violation += item.violation;
            }
            for (size_t i = first; i < end; ++i) {
                Item& item = items[i];
                if (item.frozen) continue;
                // Only items on the side of the total are fixed, as they free or use up space for
                // the others. Two items of base 0 and grow 1 on a line of 200 want 100 each; if
                // one has a maximum of 50, the total is -50, that item freezes at 50 and the next
                // round gives the other 150.
                if (violation == 0 || (violation > 0 && item.violation > 0) ||
                    (violation < 0 && item.violation < 0))
                    item.frozen = true;
            }
        }
    }

    // The node's border-box size, and with perform its children's layouts.
    // width/height: the size its owner decided (NaN: from its content, at
    // most availableWidth/Height when given). ownerWidth/Height: the owner's
    // inner size, against which the node's percentages resolve.
    void Compute(Node* node, float width, float height, float availableWidth, float availableHeight,
                 float ownerWidth, float ownerHeight, Direction direction, bool perform, float* outWidth,
                 float* outHeight);

    void PlaceAbsolute(Node* node, Node* child, const float final[2], const float inner[2],
                       const Edges& border, const float leadPB[2], const bool reversed[2], int mainAxis,
                       Direction direction);
};

// Works in stages: flex base sizes of the children, division into lines, main and cross sizes per
// line, then the node's own size. A measuring call stores that size and stops there. With perform
// it goes on to place lines and items, runs the children with their decided sizes and finally
// places the absolute ones.
void LayoutPass::Compute(Node* node, float width, float height, float availableWidth, float availableHeight,
                         float ownerWidth, float ownerHeight, Direction direction, bool perform,
                         float* outWidth, float* outHeight) {
    // Holds every input that can change the result, so two calls with equal keys may share a
    // measurement. The direction is turned into a float to be compared like the others.
    const float key[7] = {width,
                          height,
                          availableWidth,
                          availableHeight,
                          ownerWidth,
                          ownerHeight,
                          static_cast<float>(static_cast<int>(direction))};
    // A stored size is no use to a performing call, which has to write the layouts of the subtree.
    if (!perform && FindMeasure(node, key, outWidth, outHeight)) return;

    const Style& style = node->m_style;
    const Edges padding = Paddings(style, direction, ownerWidth);
    const Edges border = Borders(style, direction);
    const float pb[2] = {padding.Axis(0) + border.Axis(0), padding.Axis(1) + border.Axis(1)};
    const float given[2] = {width, height};
    const float available[2] = {availableWidth, availableHeight};
    const float minSize[2] = {ResolveValue(style.minWidth, ownerWidth),
                              ResolveValue(style.minHeight, ownerHeight)};
    const float maxSize[2] = {ResolveValue(style.maxWidth, ownerWidth),
                              ResolveValue(style.maxHeight, ownerHeight)};
    if (perform) {
        Layout& layout = node->m_layout;
        layout.direction = direction;
        layout.hadOverflow = false;
        for (int e = 0; e < 4; ++e) {
            layout.padding[e] = padding.v[e];
            layout.border[e] = border.v[e];
        }
    }

    const bool row =
        style.flexDirection == FlexDirection::Row || style.flexDirection == FlexDirection::RowReverse;
    const int mainAxis = row ? 0 : 1;
    const int crossAxis = 1 - mainAxis;
    const bool wraps = style.flexWrap != Wrap::NoWrap;
    float inner[2];
    float availableInner[2];
    for (int k = 0; k < 2; ++k) {
        // inner is defined only when the owner decided the size, since percentages of the children
        // resolve against it. availableInner is just an upper bound: with 300 available, a maximum
        // of 200 and 20 of padding and border, it is 180 while inner stays undefined.
        inner[k] = IsDefined(given[k]) ? std::max(0.0f, given[k] - pb[k]) : kUndefined;
        float limit = IsDefined(given[k]) ? given[k] : available[k];
        if (!IsDefined(given[k]) && IsDefined(maxSize[k]))
            limit = IsDefined(limit) ? std::min(limit, maxSize[k]) : maxSize[k];
        availableInner[k] = IsDefined(limit) ? std::max(0.0f, limit - pb[k]) : kUndefined;
    }
    // The column gutter separates items side by side, so it is the main gap of a row and the gap
    // between the lines of a column.
    const float gapMain = Gap(style, row ? Gutter::Column : Gutter::Row);
    const float gapCross = Gap(style, row ? Gutter::Row : Gutter::Column);

    // The children in the flow, with their flex base sizes.
    const size_t itemBase = items.size();
    bool hasAbsolute = false;
    for (Node* child : node->m_children) {
        const Style& cs = child->m_style;
        if (cs.display == Display::None) {
            if (perform) ZeroLayout(child);
            continue;
        }
        if (cs.positionType == PositionType::Absolute) {
            // Left for the end, because offsets and percentages of an absolute child need this
            // node's final size.
            hasAbsolute = true;
            continue;
        }
        Item item{};
        item.node = child;
        item.direction = ResolveDirection(cs.direction, direction);
        item.align = cs.alignSelf == Align::Auto ? style.alignItems : cs.alignSelf;
        // Percentage margins and paddings resolve against the container's inner width and count as
        // zero while that is unknown.
        const Edges margin = Margins(cs, item.direction, inner[0]);
        const Edges childPadding = Paddings(cs, item.direction, inner[0]);
        const Edges childBorder = Borders(cs, item.direction);
        for (int k = 0; k < 2; ++k) {
            item.marginLead[k] = margin.v[k];
            item.marginTrail[k] = margin.v[k + 2];
            item.paddingBorder[k] = childPadding.Axis(k) + childBorder.Axis(k);
        }
        item.size[0] = ResolveValue(cs.width, inner[0]);
        item.size[1] = ResolveValue(cs.height, inner[1]);
        item.minSize[0] = ResolveValue(cs.minWidth, inner[0]);
        item.minSize[1] = ResolveValue(cs.minHeight, inner[1]);
        item.maxSize[0] = ResolveValue(cs.maxWidth, inner[0]);
        item.maxSize[1] = ResolveValue(cs.maxHeight, inner[1]);
        const float ratio = cs.aspectRatio > 0 ? cs.aspectRatio : kUndefined;
        // The ratio is width over height: with a ratio of 2, a width of 100 gives a height of 50.
        // It only fills in a missing size and never replaces one when both are set.
        if (IsDefined(ratio)) {
            if (IsDefined(item.size[0]) && !IsDefined(item.size[1]))
                item.size[1] = item.size[0] / ratio;
            else if (IsDefined(item.size[1]) && !IsDefined(item.size[0]))
                item.size[0] = item.size[1] * ratio;
        }
        for (int k = 0; k < 2; ++k)
            if (IsDefined(item.size[k])) item.size[k] = item.Bounded(k, item.size[k]);
        const bool positiveFlex = IsDefined(cs.flex) && cs.flex > 0;
        // flex is a shorthand behind the explicit factors: a positive value is the grow factor,
        // and a negative one, with its sign turned, the shrink factor. An unset factor is 0, so by
        // default an item does not shrink.
        item.grow = IsDefined(cs.flexGrow) ? cs.flexGrow : (positiveFlex ? cs.flex : 0.0f);
        item.shrink =
            IsDefined(cs.flexShrink) ? cs.flexShrink : (IsDefined(cs.flex) && cs.flex < 0 ? -cs.flex : 0.0f);

        // The starting size is looked for in order: flexBasis, zero for a positive flex, the main
        // size from the style, and then the aspect ratio or the content. A flexBasis that is set
        // but cannot be resolved, such as a percentage of an unknown length, skips the zero and
        // goes on to the size.
        float basis = ResolveValue(cs.flexBasis, inner[mainAxis]);
        if (!IsDefined(basis) && !cs.flexBasis.IsSet() && positiveFlex) basis = 0;
        if (!IsDefined(basis)) basis = item.size[mainAxis];
        if (!IsDefined(basis)) {
            float cross = item.size[crossAxis];
            // In a container without wrapping whose cross size is known, a stretched item's cross
            // size is known too. Using it here makes the main size fit it, for instance the height
            // of content that is laid out at that width.
            if (!IsDefined(cross) && item.align == Align::Stretch && !wraps && IsDefined(inner[crossAxis]))
                cross = item.Bounded(crossAxis, inner[crossAxis] - item.MarginAxis(crossAxis));
            if (IsDefined(cross) && IsDefined(ratio)) {
                // A known cross size and an aspect ratio give the main size.
                basis = row ? cross * ratio : cross / ratio;
            } else {
                const float crossAvailable =
                    IsDefined(cross) ? kUndefined : availableInner[crossAxis] - item.MarginAxis(crossAxis);
                float measured[2];
                // The main axis is left without any bound, so the result is the full content
                // length; fitting it to the line is the job of ResolveFlexible.
                Compute(child, row ? kUndefined : cross, row ? cross : kUndefined,
                        row ? kUndefined : crossAvailable, row ? crossAvailable : kUndefined, inner[0],
                        inner[1], item.direction, false, &measured[0], &measured[1]);
                basis = measured[mainAxis];
            }
        }
        item.base = std::max(basis, item.paddingBorder[mainAxis]);
        item.hypothetical = item.Bounded(mainAxis, item.base);
        // Added only now that the child has been measured: the nested call uses the same vector,
        // and the items of this container must stay one unbroken range.
        items.push_back(item);
    }
    const size_t itemEnd = items.size();

    // Lines.
    const size_t lineBase = lines.size();
    // With no decided main size, lines break at the available space; with neither known,
    // everything stays on one line.
    const float lineLimit = IsDefined(inner[mainAxis]) ? inner[mainAxis] : availableInner[mainAxis];
    {
        size_t first = itemBase;
        float used = 0;
        for (size_t i = itemBase; i < itemEnd; ++i) {
            const float outer = items[i].hypothetical + items[i].MarginAxis(mainAxis);
            // i > first guarantees that each line has at least one item, even one longer than the
            // limit. With a limit of 300, a gap of 10 and items of 100, two items use 210, the
            // third would need 320, and so it starts a new line.
            if (wraps && i > first && IsDefined(lineLimit) && used + gapMain + outer > lineLimit + kSlack) {
                lines.push_back({first, i, used, 0, 0});
                first = i;
                used = 0;
            }
            used += (i > first ? gapMain : 0) + outer;
        }
        // Closes the last line. A container without items in the flow has no lines, so its content
        // size is zero.
        if (itemEnd > itemBase) lines.push_back({first, itemEnd, used, 0, 0});
    }
    const size_t lineEnd = lines.size();

    // Main sizes, then cross sizes, line by line.
    bool overflow = false;
    float contentMain = 0;
    float contentCross = 0;
    for (size_t l = lineBase; l < lineEnd; ++l) {
        const size_t first = lines[l].first;
        const size_t end = lines[l].end;
        // Lines are never empty, so the unsigned subtraction cannot go below zero.
        const float gaps = gapMain * static_cast<float>(end - first - 1);
        // When the main size comes from content, items do not grow into space that is merely
        // available; the available length is used only if the line exceeds it, so that its items
        // can shrink. Otherwise the items keep their hypothetical sizes.
        float lineAvailable = inner[mainAxis];
        if (!IsDefined(lineAvailable) && IsDefined(availableInner[mainAxis]) &&
            lines[l].mainUsed > availableInner[mainAxis])
            lineAvailable = availableInner[mainAxis];
        if (IsDefined(lineAvailable)) {
            ResolveFlexible(first, end, mainAxis, lineAvailable, gaps);
        } else {
            for (size_t i = first; i < end; ++i)
                items[i].target = items[i].hypothetical;
        }
        float used = gaps;
        float lineCross = 0;
        for (size_t i = first; i < end; ++i) {
            Item& item = items[i];
            used += item.target + item.MarginAxis(mainAxis);
            float cross = item.size[crossAxis];
            const float ratio =
                item.node->m_style.aspectRatio > 0 ? item.node->m_style.aspectRatio : kUndefined;
            // The ratio is applied to the size after growing or shrinking, not to the base.
            if (!IsDefined(cross) && IsDefined(ratio))
                cross = item.Bounded(crossAxis, row ? item.target / ratio : item.target * ratio);
            item.stretch = false;
            if (!IsDefined(cross)) {
                if (item.align == Align::Stretch && !wraps && IsDefined(inner[crossAxis])) {
                    cross = item.Bounded(crossAxis, inner[crossAxis] - item.MarginAxis(crossAxis));
                } else {
                    const float crossAvailable =
                        (IsDefined(inner[crossAxis]) ? inner[crossAxis] : availableInner[crossAxis]) -
                        item.MarginAxis(crossAxis);
                    float measured[2];
                    // Measured at the final main size, because the cross size can depend on it.
                    // This may differ from the size the first measurement assumed, so the item is
                    // asked again.
                    Compute(item.node, row ? item.target : kUndefined, row ? kUndefined : item.target,
                            row ? kUndefined : crossAvailable, row ? crossAvailable : kUndefined, inner[0],
                            inner[1], item.direction, false, &measured[0], &measured[1]);
                    cross = measured[crossAxis];
                    // Written through the index: the nested Compute may have moved the vector's
                    // storage, and the reference taken at the top of the loop would then be stale.
                    items[i].stretch = items[i].align == Align::Stretch;
                }
            }
            items[i].cross = cross;
            lineCross = std::max(lineCross, cross + items[i].MarginAxis(crossAxis));
        }
        // Overflow is judged after shrinking, and only for a line that had a length to fit into.
        if (IsDefined(lineAvailable) && used > lineAvailable + kSlack) overflow = true;
        lines[l].mainUsed = used;
        lines[l].cross = lineCross;
        contentMain = std::max(contentMain, used);
        contentCross += lineCross + (l > lineBase ? gapCross : 0);
    }

    float final[2];
    // A size decided by the owner is taken as it is; the node's own limits apply here only to a
    // size that comes from content.
    final[mainAxis] = IsDefined(given[mainAxis])
                          ? given[mainAxis]
                          : BoundContent(contentMain + pb[mainAxis], minSize[mainAxis], maxSize[mainAxis],
                                         available[mainAxis], pb[mainAxis]);
    final[crossAxis] = IsDefined(given[crossAxis])
                           ? given[crossAxis]
                           : BoundContent(contentCross + pb[crossAxis], minSize[crossAxis],
                                          maxSize[crossAxis], available[crossAxis], pb[crossAxis]);
    const float innerFinal[2] = {std::max(0.0f, final[0] - pb[0]), std::max(0.0f, final[1] - pb[1])};
    // A single line is as wide across as the container.
    if (!wraps && lineEnd > lineBase) lines[lineBase].cross = innerFinal[crossAxis];

    *outWidth = final[0];
    *outHeight = final[1];
    if (!perform) {
        StoreMeasure(node, key, final[0], final[1]);
        // Cuts the stacks back to where the caller left them, so that the indexes the caller holds
        // stay valid.
        items.resize(itemBase);
        lines.resize(lineBase);
        return;
    }

    // Says for x and y whether positions are counted from the right or bottom edge. RowReverse and
    // RTL cancel each other out, so a reversed row in RTL runs from left to right again. In a
    // column, RTL and WrapReverse act on the horizontal axis in the same way.
    const bool reversed[2] = {
        row ? ((style.flexDirection == FlexDirection::RowReverse) != (direction == Direction::RTL))
            : ((direction == Direction::RTL) != (style.flexWrap == Wrap::WrapReverse)),
        row ? (style.flexWrap == Wrap::WrapReverse) : (style.flexDirection == FlexDirection::ColumnReverse),
    };
    const float pbLead[2] = {padding.v[kLeft] + border.v[kLeft], padding.v[kTop] + border.v[kTop]};
    const float pbTrail[2] = {padding.v[kRight] + border.v[kRight], padding.v[kBottom] + border.v[kBottom]};
    // Counting starts at the leading edge, so on a reversed axis the first space to skip is the
    // right or bottom padding and border.
    const float leadPB[2] = {reversed[0] ? pbTrail[0] : pbLead[0], reversed[1] ? pbTrail[1] : pbLead[1]};

    // Lines across the container.
    {
        const size_t count = lineEnd - lineBase;
        float linesCross = gapCross * static_cast<float>(count > 0 ? count - 1 : 0);
        for (size_t l = lineBase; l < lineEnd; ++l)
            linesCross += lines[l].cross;
        const float free = innerFinal[crossAxis] - linesCross;
        float start = 0;
        float between = 0;
        // align-content applies only to wrapping containers; the single line of any other
        // container already fills the cross axis.
        if (wraps) {
            switch (style.alignContent) {
            case Align::FlexEnd:
                Distribute(Justify::FlexEnd, free, count, &start, &between);
                break;
            case Align::Center:
                Distribute(Justify::Center, free, count, &start, &between);
                break;
            case Align::SpaceBetween:
                Distribute(Justify::SpaceBetween, free, count, &start, &between);
                break;
            case Align::SpaceAround:
                Distribute(Justify::SpaceAround, free, count, &start, &between);
                break;
            case Align::SpaceEvenly:
                Distribute(Justify::SpaceEvenly, free, count, &start, &between);
                break;
            case Align::Stretch:
                // The free space is shared equally: 60 over three lines makes each 20 larger.
                // Lines are not made smaller when there is too little room.
                if (free > 0 && count > 0)
                    for (size_t l = lineBase; l < lineEnd; ++l)
                        lines[l].cross += free / static_cast<float>(count);
                break;
            default:
                break;
            }
        }
        float position = leadPB[crossAxis] + start;
        for (size_t l = lineBase; l < lineEnd; ++l) {
            lines[l].crossPos = position;
            position += lines[l].cross + gapCross + between;
        }
    }

    // Along each line, and across it.
    for (size_t l = lineBase; l < lineEnd; ++l) {
        const Line line = lines[l];
        float start = 0;
        float between = 0;
        // mainUsed already contains the gaps, so the spacing found here comes on top of them.
        Distribute(style.justifyContent, innerFinal[mainAxis] - line.mainUsed, line.end - line.first, &start,
                   &between);
        float position = leadPB[mainAxis] + start;
        for (size_t i = line.first; i < line.end; ++i) {
            Item& item = items[i];
            const bool rm = reversed[mainAxis];
            // On a reversed axis the walk meets the physical right or bottom margin first, so the
            // two margins swap roles.
            position += rm ? item.marginTrail[mainAxis] : item.marginLead[mainAxis];
            item.mainPos = position;
            position += item.target + (rm ? item.marginLead[mainAxis] : item.marginTrail[mainAxis]) +
                        gapMain + between;
            // Stretching happens here because a line's cross size is known only after all its
            // items have been measured and the lines have been enlarged. Items with a cross size
            // of their own or an aspect ratio keep theirs.
            if (item.stretch || (!IsDefined(item.size[crossAxis]) && item.align == Align::Stretch && !wraps &&
                                 !(item.node->m_style.aspectRatio > 0)))
                item.cross = item.Bounded(crossAxis, line.cross - item.MarginAxis(crossAxis));
            const bool rc = reversed[crossAxis];
            item.crossPos = line.crossPos +
                            AlignOffset(item.align, line.cross - item.cross - item.MarginAxis(crossAxis)) +
                            (rc ? item.marginTrail[crossAxis] : item.marginLead[crossAxis]);
        }
    }

    // The children's own layouts.
    bool childOverflow = false;
    for (size_t i = itemBase; i < itemEnd; ++i) {
        // A copy, not a reference, since the Compute below adds to the same vector and can move
        // it.
        const Item item = items[i];
        float pos[2];
        float size[2];
        size[mainAxis] = item.target;
        size[crossAxis] = item.cross;
        // Turns the distance from the leading edge into a left or top coordinate: in a container
        // of 300, an item of 100 placed 20 from the right edge gets 300 - 20 - 100 = 180.
        pos[mainAxis] = reversed[mainAxis] ? final[mainAxis] - item.mainPos - item.target : item.mainPos;
        pos[crossAxis] = reversed[crossAxis] ? final[crossAxis] - item.crossPos - item.cross : item.crossPos;
        const Style& cs = item.node->m_style;
        // Relative offsets are applied after the flow, so they move this box without affecting its
        // siblings. When both edges of an axis are set, the left or top one wins.
        if (cs.positionType == PositionType::Relative) {
            for (int k = 0; k < 2; ++k) {
                const float lead = EdgeLength(cs.position, k, item.direction, innerFinal[k]);
                const float trail = EdgeLength(cs.position, k + 2, item.direction, innerFinal[k]);
                if (IsDefined(lead))
                    pos[k] += lead;
                else if (IsDefined(trail))
                    pos[k] -= trail;
            }
        }
        float done[2];
        // Both sizes are passed as decided, so the child keeps them exactly and spends this call
        // on its own content.
        Compute(item.node, size[0], size[1], kUndefined, kUndefined, innerFinal[0], innerFinal[1],
                item.direction, true, &done[0], &done[1]);
        const float margin[4] = {item.marginLead[0], item.marginLead[1], item.marginTrail[0],
                                 item.marginTrail[1]};
        SetChildLayout(item.node, pos[0], pos[1], done[0], done[1], final[0], final[1], margin);
        // Read after the child's Compute, which resets the flag first. The flag thus climbs from
        // any depth in the flow up to the root.
        childOverflow = childOverflow || item.node->m_layout.hadOverflow;
    }
    items.resize(itemBase);
    lines.resize(lineBase);

    if (hasAbsolute)
        for (Node* child : node->m_children)
            if (child->m_style.display != Display::None &&
                child->m_style.positionType == PositionType::Absolute)
                PlaceAbsolute(node, child, final, innerFinal, border, leadPB, reversed, mainAxis, direction);
    // Takes in the node's own lines and the children in the flow; absolute children do not count.
    node->m_layout.hadOverflow = overflow || childOverflow;
}

// An absolutely placed child: out of the flow, sized and offset within the
// node's padding box; an axis without offsets places it as justify-content
// (main axis) or its alignment (cross axis) place a lone item.
void LayoutPass::PlaceAbsolute(Node* node, Node* child, const float final[2], const float inner[2],
                               const Edges& border, const float leadPB[2], const bool reversed[2],
                               int mainAxis, Direction direction) {
    const Style& cs = child->m_style;
    const Direction childDirection = ResolveDirection(cs.direction, direction);
    // The box is the node's size without its borders. It serves as the reference for percentages
    // and offsets, so padding does not push an absolute child inwards when an offset is set.
    const float box[2] = {final[0] - border.Axis(0), final[1] - border.Axis(1)};
    const Edges margin = Margins(cs, childDirection, box[0]);
    float size[2] = {ResolveValue(cs.width, box[0]), ResolveValue(cs.height, box[1])};
    const float minSize[2] = {ResolveValue(cs.minWidth, box[0]), ResolveValue(cs.minHeight, box[1])};
    const float maxSize[2] = {ResolveValue(cs.maxWidth, box[0]), ResolveValue(cs.maxHeight, box[1])};
    float lead[2];
    float trail[2];
    for (int k = 0; k < 2; ++k) {
        lead[k] = EdgeLength(cs.position, k, childDirection, box[k]);
        trail[k] = EdgeLength(cs.position, k + 2, childDirection, box[k]);
        // Opposite offsets stand in for a missing size: in a box of 300 with left 10, right 20 and
        // no margins, the width is 270. An explicit size takes precedence.
        if (!IsDefined(size[k]) && IsDefined(lead[k]) && IsDefined(trail[k]))
            size[k] = box[k] - lead[k] - trail[k] - margin.Axis(k);
    }
    const float ratio = cs.aspectRatio > 0 ? cs.aspectRatio : kUndefined;
    if (IsDefined(ratio)) {
        if (IsDefined(size[0]) && !IsDefined(size[1]))
            size[1] = size[0] / ratio;
        else if (IsDefined(size[1]) && !IsDefined(size[0]))
            size[0] = size[1] * ratio;
    }
    for (int k = 0; k < 2; ++k)
        if (IsDefined(size[k])) size[k] = std::max(0.0f, Clamp(size[k], minSize[k], maxSize[k]));
    // An axis still undefined is sized from content with no upper bound, while a known one is
    // passed on as decided and comes back unchanged.
    if (!IsDefined(size[0]) || !IsDefined(size[1])) {
        float measured[2];
        Compute(child, size[0], size[1], kUndefined, kUndefined, box[0], box[1], childDirection, false,
                &measured[0], &measured[1]);
        size[0] = measured[0];
        size[1] = measured[1];
    }
    const Style& style = node->GetStyle();
    const Align align = cs.alignSelf == Align::Auto ? style.alignItems : cs.alignSelf;
    float pos[2];
    for (int k = 0; k < 2; ++k) {
        const float marginLead = margin.v[k];
        const float marginTrail = margin.v[k + 2];
        // The left or top offset wins over the opposite one and counts from the inner side of the
        // border. From the far side, a size of 50 with right 10, a border of 2 and no margin in a
        // node of 300 gives 300 - 2 - 10 - 50 = 238.
        if (IsDefined(lead[k])) {
            pos[k] = border.v[k] + lead[k] + marginLead;
        } else if (IsDefined(trail[k])) {
            pos[k] = final[k] - border.v[k + 2] - trail[k] - size[k] - marginTrail;
        } else {
            // Without offsets the child is aligned in the content box, inside the padding. The
            // spacing modes of justify-content have nothing to spread for a single item here and
            // leave it at the start.
            const float free = inner[k] - size[k] - marginLead - marginTrail;
            float offset = 0;
            if (k == mainAxis) {
                if (style.justifyContent == Justify::Center) offset = free / 2;
                if (style.justifyContent == Justify::FlexEnd) offset = free;
            } else {
                offset = AlignOffset(align, free);
            }
            // Worked out from the leading edge as for items in the flow, then mirrored if the axis
            // is reversed.
            const float logical = leadPB[k] + offset + (reversed[k] ? marginTrail : marginLead);
            pos[k] = reversed[k] ? final[k] - logical - size[k] : logical;
        }
    }
    float done[2];
    Compute(child, size[0], size[1], kUndefined, kUndefined, box[0], box[1], childDirection, true, &done[0],
            &done[1]);
    const float margins[4] = {margin.v[0], margin.v[1], margin.v[2], margin.v[3]};
    SetChildLayout(child, pos[0], pos[1], done[0], done[1], final[0], final[1], margins);
}

void CalculateLayout(Node* root, float width, float height, Direction direction) {
    LayoutPass pass;
    // Skips 0 when the counter wraps, so no pass ever runs under generation 0.
    if (++g_layoutGeneration == 0) ++g_layoutGeneration;
    pass.generation = g_layoutGeneration;
    const Style& style = root->GetStyle();
    if (style.display == Display::None) {
        LayoutPass::ZeroLayout(root);
        return;
    }
    const Direction resolved = ResolveDirection(style.direction, direction);
    const Edges margin = Margins(style, resolved, width);
    const Edges padding = Paddings(style, resolved, width);
    const Edges border = Borders(style, resolved);
    const float owner[2] = {width, height};
    float size[2] = {ResolveValue(style.width, width), ResolveValue(style.height, height)};
    // A root without a size of its own fills the space given, less its margins: a width of 320
    // with margins of 10 on both sides gives 300. Where no space is given either, the size stays
    // undefined and comes from the ratio or the content.
    for (int k = 0; k < 2; ++k)
        if (!IsDefined(size[k]) && IsDefined(owner[k])) size[k] = std::max(0.0f, owner[k] - margin.Axis(k));
    const float ratio = style.aspectRatio > 0 ? style.aspectRatio : kUndefined;
    if (IsDefined(ratio)) {
        if (IsDefined(size[0]) && !IsDefined(size[1]))
            size[1] = size[0] / ratio;
        else if (IsDefined(size[1]) && !IsDefined(size[0]))
            size[0] = size[1] * ratio;
    }
    const float minSize[2] = {ResolveValue(style.minWidth, width), ResolveValue(style.minHeight, height)};
    const float maxSize[2] = {ResolveValue(style.maxWidth, width), ResolveValue(style.maxHeight, height)};
    // Compute takes decided sizes as they are, so the root's limits and its minimum of padding
    // plus border have to be applied beforehand.
    for (int k = 0; k < 2; ++k)
        if (IsDefined(size[k]))
            size[k] = std::max(Clamp(size[k], minSize[k], maxSize[k]), padding.Axis(k) + border.Axis(k));
    float done[2];
    pass.Compute(root, size[0], size[1], kUndefined, kUndefined, width, height, resolved, true, &done[0],
                 &done[1]);
    float pos[2];
    for (int k = 0; k < 2; ++k) {
        pos[k] = margin.v[k];
        if (style.positionType != PositionType::Relative) continue;
        const float lead = EdgeLength(style.position, k, resolved, owner[k]);
        const float trail = EdgeLength(style.position, k + 2, resolved, owner[k]);
        if (IsDefined(lead))
            pos[k] += lead;
        else if (IsDefined(trail))
            pos[k] -= trail;
    }
    // With no width given, the parent is taken to end right after the root's trailing margin, so
    // that right comes out as that margin instead of NaN; the same goes for the height.
    const float parent[2] = {IsDefined(width) ? width : pos[0] + done[0] + margin.v[kRight],
                             IsDefined(height) ? height : pos[1] + done[1] + margin.v[kBottom]};
    LayoutPass::SetChildLayout(root, pos[0], pos[1], done[0], done[1], parent[0], parent[1], margin.v);
}

} // namespace flex
