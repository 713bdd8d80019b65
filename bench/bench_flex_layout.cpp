// The flex layout engine laying out whole trees.
//
// FlexLayout/Engine/<nodes>: one CalculateLayout of a tree of 1,000, 10,000
// or 100,000 nodes, six levels deep under the root (each node at a depth
// below six has as many children as the size needs), with a mix of styles:
// wrapping rows of fixed-size items, columns whose children grow, rows
// whose children shrink from a basis within min and max limits, percent
// sizes, gaps, padding and margins. The counters give the layouts per
// second and the time per node (in seconds); the time per node stays flat from size to
// size when the layout is linear in the node count. Every iteration must
// give the same boxes as the first (a sum over every node's box).
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "Libraries/Flex/FlexLayout.h"

namespace {

using flex::Node;
using flex::Style;
using flex::Value;

constexpr int kDepth = 6;

void StyleContainer(Style& s, uint32_t kind) {
    s.padding[static_cast<int>(flex::Edge::All)] = Value::Points(2);
    switch (kind % 3) {
    case 0: // a wrapping row
        s.flexDirection = flex::FlexDirection::Row;
        s.flexWrap = flex::Wrap::Wrap;
        s.gap[static_cast<int>(flex::Gutter::All)] = 3;
        s.alignContent = flex::Align::SpaceBetween;
        break;
    case 1: // a column of growing children
        s.justifyContent = flex::Justify::SpaceAround;
        break;
    default: // a row of shrinking children
        s.flexDirection = flex::FlexDirection::Row;
        s.alignItems = flex::Align::Center;
        break;
    }
}

void StyleItem(Style& s, uint32_t kind, uint32_t seed) {
    switch (kind % 3) {
    case 0:
        s.width = Value::Points(static_cast<float>(20 + seed % 40));
        s.height = Value::Points(static_cast<float>(10 + seed % 15));
        s.margin[static_cast<int>(flex::Edge::Horizontal)] = Value::Points(1);
        break;
    case 1:
        s.flexGrow = static_cast<float>(1 + seed % 3);
        s.minHeight = Value::Points(4);
        s.width = Value::Percent(static_cast<float>(50 + seed % 50));
        break;
    default:
        s.flexBasis = Value::Points(static_cast<float>(60 + seed % 80));
        s.flexShrink = 1;
        s.minWidth = Value::Points(8);
        s.maxHeight = Value::Percent(80);
        break;
    }
}

struct Tree {
    std::vector<Node*> nodes; // the root first, breadth first
    Tree(const Tree&) = delete;
    Tree& operator=(const Tree&) = delete;
    explicit Tree(int32_t count) {
        const auto fanout =
            static_cast<int32_t>(std::ceil(std::pow(static_cast<double>(count), 1.0 / kDepth)));
        std::vector<int32_t> depth;
        nodes.push_back(new Node());
        depth.push_back(0);
        uint32_t seed = 0x9E3779B9u;
        for (size_t parent = 0; static_cast<int32_t>(nodes.size()) < count && parent < nodes.size();
             ++parent) {
            if (depth[parent] == kDepth) break;
            const uint32_t parentKind = static_cast<uint32_t>(parent) % 3;
            StyleContainer(nodes[parent]->GetStyle(), parentKind);
            for (int32_t c = 0; c < fanout && static_cast<int32_t>(nodes.size()) < count; ++c) {
                seed = seed * 1664525u + 1013904223u;
                Node* child = new Node();
                StyleItem(child->GetStyle(), parentKind, seed >> 8);
                nodes[parent]->InsertChild(child, nodes[parent]->ChildCount());
                nodes.push_back(child);
                depth.push_back(depth[parent] + 1);
            }
        }
    }
    ~Tree() {
        Node::DeleteRecursive(nodes[0], [](Node*) {});
    }

    double BoxSum() const {
        double sum = 0;
        for (const Node* node : nodes) {
            const flex::Layout& l = node->GetLayout();
            sum += l.left + 2.0 * l.top + 3.0 * l.width + 5.0 * l.height;
        }
        return sum;
    }
};

void BM_FlexLayout(benchmark::State& state) {
    const auto count = static_cast<int32_t>(state.range(0));
    Tree tree(count);
    flex::CalculateLayout(tree.nodes[0], 1280, 720, flex::Direction::LTR);
    const double expected = tree.BoxSum();
    for (auto _ : state) {
        flex::CalculateLayout(tree.nodes[0], 1280, 720, flex::Direction::LTR);
        benchmark::ClobberMemory();
    }
    if (tree.BoxSum() != expected) {
        state.SkipWithError("a layout gave other boxes than the first");
        return;
    }
    state.counters["layouts_per_second"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Seconds per node (printed with its SI prefix, "n" for nanoseconds).
    state.counters["time_per_node"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(count),
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_FlexLayout)
    ->Name("FlexLayout/Engine")
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(100000)
    ->Unit(benchmark::kMicrosecond);

} // namespace
