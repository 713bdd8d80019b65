// The spatial index of instance boxes: an R-tree with the quadratic split,
// float boxes in two dimensions, at most 6 and at least 2 entries a node.
//
// Invariants, between calls:
// - every leaf is at level 0 and every node's children are one level lower;
// - every node but the root holds 2 to 6 entries; the root holds 0 to 6 and,
//   when it is not a leaf, at least 2;
// - the box of an internal node's entry covers every box below it.
// Boxes are closed intervals: boxes that touch overlap. The tree never reads
// through the instance pointers it holds.
//
// Nodes come from a pool of fixed-size blocks with a free list threaded
// through freed nodes, so inserts and removals allocate only when a block is
// used up, and a query allocates nothing. Destroying the tree frees the
// blocks at once. Main thread only; the busy flag is set while a query walks
// the tree, so that boxes changed from inside a query wait for their next
// change instead of reshaping the tree under the walk.
//
// This header is the collision module's interface for the queries of other
// areas and for the tests.
#pragma once

#include "Platform/MemoryManager.h"

#include <cstdint>

class CInstance;

inline constexpr int32_t kRTreeMaxEntries = 6;
inline constexpr int32_t kRTreeMinEntries = 2;
// Nodes per pool block of the instance trees.
inline constexpr int32_t kRTreeNodesPerBlock = 1024;

struct RTreeRect {
    float minX;
    float minY;
    float maxX;
    float maxY;

    // Neither lies wholly left, right, above or below the other.
    bool Overlaps(const RTreeRect& other) const {
        return minX <= other.maxX && other.minX <= maxX && minY <= other.maxY && other.minY <= maxY;
    }
    // The box two corners span, in any order (a mirrored box normalised).
    static RTreeRect Spanning(float x1, float y1, float x2, float y2) {
        return RTreeRect{x1 < x2 ? x1 : x2, y1 < y2 ? y1 : y2, x1 < x2 ? x2 : x1, y1 < y2 ? y2 : y1};
    }
};

struct RTreeNode;

struct RTreeBranch {
    RTreeRect rect;
    union {
        RTreeNode* child;    // internal nodes
        CInstance* instance; // leaves
    };
};

struct RTreeNode {
    int32_t count;
    // 0 for a leaf, one more for each level towards the root; -1 in a
    // freshly allocated node until its user sets it.
    int32_t level;
    RTreeBranch branches[kRTreeMaxEntries];

    bool IsLeaf() const { return level == 0; }
};

// Fixed-size blocks of nodes. A freed node goes on the free list; blocks are
// only freed all together, by the destructor.
class RTreeNodePool {
public:
    explicit RTreeNodePool(int32_t nodesPerBlock);
    ~RTreeNodePool();
    RTreeNodePool(const RTreeNodePool&) = delete;
    RTreeNodePool& operator=(const RTreeNodePool&) = delete;

    // A node with count 0 and level -1.
    RTreeNode* Allocate();
    void Free(RTreeNode* node);
    int32_t BlockCount() const { return m_blockCount; }

private:
    int32_t m_nodesPerBlock;
    RTreeNode** m_blocks = nullptr;
    int32_t m_blockCount = 0;
    // Nodes handed out from the last block.
    int32_t m_usedInLastBlock = 0;
    RTreeNode* m_freeList = nullptr;
};

class RTree : public MemoryManaged {
public:
    // Returns false to end the search.
    using Callback = bool (*)(CInstance* instance, void* context);

    explicit RTree(int32_t nodesPerBlock);
    virtual ~RTree();
    RTree(const RTree&) = delete;
    RTree& operator=(const RTree&) = delete;

    // Adds the instance's box to a leaf, splitting nodes up to the root.
    void InsertBox(const RTreeRect& rect, CInstance* instance);
    // Removes the instance's entry, searching only the branches that meet
    // the box (the leaf entry is matched by instance alone). True when the
    // instance was not found (nothing changed), false when it was removed.
    bool RemoveBox(const RTreeRect& rect, CInstance* instance);
    // Calls callback(instance, context) for every entry whose box meets the
    // query box until a callback returns false; the number of entries met.
    int32_t QueryBox(float minX, float minY, float maxX, float maxY, Callback callback, void* context);
    // The same walk with a visitor the compiler can inline: visit(instance)
    // returns false to end it.
    template <class Visit>
    int32_t Query(const RTreeRect& rect, Visit&& visit);
    // A walk that descends into every branch whose box passes enter(rect)
    // and visits every leaf entry whose box passes it, in order.
    template <class Enter, class Visit>
    int32_t Search(Enter&& enter, Visit&& visit);

    bool IsBusy() const { return m_busy; }
    const RTreeNode* Root() const { return m_root; }
    // The union of the root's entries (an empty tree gives an inverted box
    // that meets nothing).
    RTreeRect RootCover() const;
    const RTreeNodePool& Pool() const { return m_pool; }

private:
    struct BusyScope {
        explicit BusyScope(bool& flag) : m_flag(flag) { m_flag = true; }
        ~BusyScope() { m_flag = false; }
        bool& m_flag;
    };
    template <class Enter, class Visit>
    static bool SearchNode(const RTreeNode* node, Enter& enter, Visit& visit, int32_t& count);

    void InsertEntry(const RTreeBranch& branch, int32_t level);
    bool InsertInto(const RTreeBranch& branch, RTreeNode* node, RTreeNode** split, int32_t level);
    bool AddBranch(const RTreeBranch& branch, RTreeNode* node, RTreeNode** split);
    void SplitNode(RTreeNode* node, const RTreeBranch& branch, RTreeNode** split);
    bool RemoveFrom(const RTreeRect& rect, CInstance* instance, RTreeNode* node);

    bool m_busy = false;
    RTreeNodePool m_pool;
    RTreeNode* m_root;
    // Nodes that fell below the minimum during one removal; at most one a
    // level, and a tree of 2^32 entries has fewer than 33 levels.
    static constexpr int32_t kMaxReinsert = 64;
    RTreeNode* m_reinsert[kMaxReinsert];
    int32_t m_reinsertCount = 0;
};

template <class Enter, class Visit>
bool RTree::SearchNode(const RTreeNode* node, Enter& enter, Visit& visit, int32_t& count) {
    const int32_t n = node->count;
    if (node->level > 0) {
        for (int32_t i = 0; i < n; ++i)
            if (enter(node->branches[i].rect) && !SearchNode(node->branches[i].child, enter, visit, count))
                return false;
        return true;
    }
    for (int32_t i = 0; i < n; ++i) {
        if (!enter(node->branches[i].rect)) continue;
        ++count;
        if (!visit(node->branches[i].instance)) return false;
    }
    return true;
}

template <class Enter, class Visit>
int32_t RTree::Search(Enter&& enter, Visit&& visit) {
    BusyScope busy(m_busy);
    int32_t count = 0;
    SearchNode(m_root, enter, visit, count);
    return count;
}

template <class Visit>
int32_t RTree::Query(const RTreeRect& rect, Visit&& visit) {
    return Search([&rect](const RTreeRect& box) { return rect.Overlaps(box); }, visit);
}
