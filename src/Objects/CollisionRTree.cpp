// The R-tree of CollisionRTree.h: insertion by least enlargement, the
// quadratic split, removal with reinsertion of underfull nodes, and the
// node pool.
#include "Objects/CollisionRTree.h"

#include "Platform/MemoryManager.h"

#include <cstring>

namespace {

// A box without width or height has area 0, so growth between such boxes often ties and the later
// tie rules decide.
float Area(const RTreeRect& r) {
    return (r.maxX - r.minX) * (r.maxY - r.minY);
}

RTreeRect Combine(const RTreeRect& a, const RTreeRect& b) {
    return RTreeRect{a.minX < b.minX ? a.minX : b.minX, a.minY < b.minY ? a.minY : b.minY,
                     a.maxX > b.maxX ? a.maxX : b.maxX, a.maxY > b.maxY ? a.maxY : b.maxY};
}

// Starts from entry 0 without looking at the count, so the node must hold at least one entry.
// RootCover tests for an empty root first, and RemoveFrom calls this only on a child that still
// has the minimum.
RTreeRect NodeCover(const RTreeNode* node) {
    RTreeRect cover = node->branches[0].rect;
    for (int32_t i = 1; i < node->count; ++i)
        cover = Combine(cover, node->branches[i].rect);
    return cover;
}

// The branch whose box grows least to take the box; the smaller box on
// equal growth; the first on equal area.
int32_t PickBranch(const RTreeRect& rect, const RTreeNode* node) {
    int32_t best = 0;
    float bestGrowth = 0.0f;
    float bestArea = 0.0f;
    for (int32_t i = 0; i < node->count; ++i) {
        const RTreeRect& box = node->branches[i].rect;
        const float area = Area(box);
        // With a 10 by 10 box at 0..10, taking in 10..12 by 0..1 gives 12 * 10 - 100 = 20. A box
        // 12..14 by 0..2 grows from 4 to only 8, so its growth of 4 wins although it is not the
        // nearer one.
        const float growth = Area(Combine(rect, box)) - area;
        if (i == 0 || growth < bestGrowth || (growth == bestGrowth && area < bestArea)) {
            best = i;
            bestGrowth = growth;
            bestArea = area;
        }
    }
    return best;
}

// Takes entry index out of the node: the last entry moves into its place.
void DisconnectBranch(RTreeNode* node, int32_t index) {
    // The order of entries is not kept, and slot index now holds a different entry, so a loop over
    // the node must not step on past it. RemoveFrom returns straight after the call.
    node->branches[index] = node->branches[node->count - 1];
    --node->count;
}

} // namespace

// ---------------------------------------------------------------------------
// The pool.

RTreeNodePool::RTreeNodePool(int32_t nodesPerBlock) : m_nodesPerBlock(nodesPerBlock) {}

// Nodes are never freed one by one: those in use and those on the free list all lie inside the
// blocks.
RTreeNodePool::~RTreeNodePool() {
    for (int32_t i = 0; i < m_blockCount; ++i)
        MEMORY_FREE(m_blocks[i]);
    MEMORY_FREE(m_blocks);
}

RTreeNode* RTreeNodePool::Allocate() {
    RTreeNode* node = m_freeList;
    if (node != nullptr) {
        // The free list is threaded through the first branch's pointer.
        m_freeList = node->branches[0].child;
    } else {
        // The block count is tested as well because m_usedInLastBlock is 0 before the first block
        // exists and would look like free room.
        if (m_blockCount == 0 || m_usedInLastBlock == m_nodesPerBlock) {
            // Only the array of block pointers may move here. The blocks themselves stay put, so
            // node pointers held by the tree remain valid.
            m_blocks = static_cast<RTreeNode**>(
                MEMORY_REALLOC(m_blocks, sizeof(RTreeNode*) * static_cast<uint64_t>(m_blockCount + 1)));
            m_blocks[m_blockCount++] = static_cast<RTreeNode*>(
                MEMORY_ALLOC(sizeof(RTreeNode) * static_cast<uint64_t>(m_nodesPerBlock)));
            m_usedInLastBlock = 0;
        }
        node = m_blocks[m_blockCount - 1] + m_usedInLastBlock++;
    }
    // A recycled node still carries its old count and level. Its branches are left as they were,
    // so nothing past count may be read.
    node->count = 0;
    node->level = -1;
    return node;
}

void RTreeNodePool::Free(RTreeNode* node) {
    // The link overwrites the first entry, so a caller must have read the node's branches before
    // freeing it, as RemoveBox does.
    node->branches[0].child = m_freeList;
    m_freeList = node;
}

// ---------------------------------------------------------------------------
// The tree.

RTree::RTree(int32_t nodesPerBlock) : m_pool(nodesPerBlock), m_root(m_pool.Allocate()) {
    // An empty tree is one leaf with no entries, so insertion has a node to start from. The pool
    // is declared before m_root in the class and is therefore ready when the root is allocated.
    m_root->level = 0;
}

RTree::~RTree() = default;

RTreeRect RTree::RootCover() const {
    if (m_root->count == 0) return RTreeRect{1.0f, 1.0f, 0.0f, 0.0f};
    return NodeCover(m_root);
}

int32_t RTree::QueryBox(float minX, float minY, float maxX, float maxY, Callback callback, void* context) {
    return Query(RTreeRect{minX, minY, maxX, maxY},
                 [callback, context](CInstance* instance) { return callback(instance, context); });
}

// No check is made for an instance that is already present: a second insert adds a second entry,
// and RemoveBox takes out one entry a call.
void RTree::InsertBox(const RTreeRect& rect, CInstance* instance) {
    RTreeBranch branch;
    branch.rect = rect;
    branch.instance = instance;
    InsertEntry(branch, 0);
}

// Level 0 adds an instance's box to a leaf. RemoveBox also passes higher levels, where the branch
// carries a whole subtree that must hang at its old height.
void RTree::InsertEntry(const RTreeBranch& branch, int32_t level) {
    RTreeNode* sibling = nullptr;
    if (!InsertInto(branch, m_root, &sibling, level)) return;
    // The root split: a new root one level higher holds both halves.
    RTreeNode* root = m_pool.Allocate();
    // The tree gains height only here, above everything else, which keeps all leaves at the same
    // depth.
    root->level = m_root->level + 1;
    RTreeBranch half;
    half.rect = NodeCover(m_root);
    half.child = m_root;
    root->branches[0] = half;
    half.rect = NodeCover(sibling);
    half.child = sibling;
    root->branches[1] = half;
    root->count = 2;
    m_root = root;
}

// True when the node split; *split is then its new sibling.
bool RTree::InsertInto(const RTreeBranch& branch, RTreeNode* node, RTreeNode** split, int32_t level) {
    if (node->level == level) return AddBranch(branch, node, split);
    const int32_t index = PickBranch(branch.rect, node);
    RTreeBranch& chosen = node->branches[index];
    RTreeNode* childSplit = nullptr;
    if (!InsertInto(branch, chosen.child, &childSplit, level)) {
        // Without a split the child only gained the new box, so widening the entry is enough and
        // the child need not be scanned.
        chosen.rect = Combine(branch.rect, chosen.rect);
        return false;
    }
    // After a split the child has lost entries to its sibling, so its box is worked out afresh.
    // This comes before AddBranch, which may split this node too and move the entry that chosen
    // refers to.
    chosen.rect = NodeCover(chosen.child);
    RTreeBranch added;
    added.rect = NodeCover(childSplit);
    added.child = childSplit;
    return AddBranch(added, node, split);
}

bool RTree::AddBranch(const RTreeBranch& branch, RTreeNode* node, RTreeNode** split) {
    if (node->count < kRTreeMaxEntries) {
        node->branches[node->count++] = branch;
        return false;
    }
    SplitNode(node, branch, split);
    return true;
}

// The quadratic split of a full node and one more entry between the node and
// a new sibling of the same level.
void RTree::SplitNode(RTreeNode* node, const RTreeBranch& branch, RTreeNode** split) {
    constexpr int32_t kTotal = kRTreeMaxEntries + 1;
    // 7 - 2 = 5: a group that reaches 5 leaves exactly the 2 entries the other one needs.
    constexpr int32_t kGroupLimit = kTotal - kRTreeMinEntries;
    RTreeBranch entries[kTotal];
    // The split works on a copy because the node's own array is refilled at the end.
    std::memcpy(entries, node->branches, sizeof(node->branches));
    entries[kRTreeMaxEntries] = branch;
    float areas[kTotal];
    for (int32_t i = 0; i < kTotal; ++i)
        areas[i] = Area(entries[i].rect);

    // Seeds: the pair whose union wastes the most area; the first on ties.
    int32_t seed0 = 0;
    int32_t seed1 = 1;
    float worst = 0.0f;
    bool first = true;
    for (int32_t i = 0; i < kTotal - 1; ++i) {
        for (int32_t j = i + 1; j < kTotal; ++j) {
            // Unit squares at 0..1 and 9..10 in one row waste 10 - 1 - 1 = 8. Overlapping boxes
            // can give a negative value (two equal boxes of area 4 give -4), which is why the
            // first pair is taken by flag and not by comparison with 0.
            const float waste = Area(Combine(entries[i].rect, entries[j].rect)) - areas[i] - areas[j];
            if (first || waste > worst) {
                first = false;
                worst = waste;
                seed0 = i;
                seed1 = j;
            }
        }
    }

    int32_t group[kTotal];
    for (int32_t i = 0; i < kTotal; ++i)
        group[i] = -1;
    RTreeRect cover[2] = {entries[seed0].rect, entries[seed1].rect};
    float coverArea[2] = {areas[seed0], areas[seed1]};
    int32_t groupCount[2] = {1, 1};
    group[seed0] = 0;
    group[seed1] = 1;
    int32_t assigned = 2;

    // Each round places the entry that has most to lose from the wrong group. The covers grow as
    // entries join, so the growths are computed again every round.
    while (assigned < kTotal && groupCount[0] < kGroupLimit && groupCount[1] < kGroupLimit) {
        int32_t chosen = -1;
        int32_t chosenGroup = 0;
        float biggestDiff = 0.0f;
        for (int32_t i = 0; i < kTotal; ++i) {
            if (group[i] >= 0) continue;
            const float growth0 = Area(Combine(entries[i].rect, cover[0])) - coverArea[0];
            const float growth1 = Area(Combine(entries[i].rect, cover[1])) - coverArea[1];
            // Growths of 3 and 10 give a difference of 7 for group 0; growths of 8 and 2 give 6
            // for group 1, so the former entry is placed first. Equal growths prefer group 0.
            float diff = growth1 - growth0;
            int32_t preferred = 0;
            if (diff < 0.0f) {
                preferred = 1;
                diff = -diff;
            }
            if (chosen < 0 || diff > biggestDiff ||
                (diff == biggestDiff && groupCount[preferred] < groupCount[chosenGroup])) {
                chosen = i;
                chosenGroup = preferred;
                biggestDiff = diff;
            }
        }
        group[chosen] = chosenGroup;
        cover[chosenGroup] = Combine(entries[chosen].rect, cover[chosenGroup]);
        coverArea[chosenGroup] = Area(cover[chosenGroup]);
        ++groupCount[chosenGroup];
        ++assigned;
    }
    if (assigned < kTotal) {
        // One group is full: the rest go to the other.
        const int32_t rest = groupCount[0] >= kGroupLimit ? 1 : 0;
        for (int32_t i = 0; i < kTotal; ++i)
            if (group[i] < 0) group[i] = rest;
    }

    RTreeNode* sibling = m_pool.Allocate();
    sibling->level = node->level;
    // The node keeps its address and takes group 0, so its parent's pointer stays good; only the
    // sibling needs a new entry above.
    node->count = 0;
    for (int32_t i = 0; i < kTotal; ++i) {
        RTreeNode* target = group[i] == 0 ? node : sibling;
        target->branches[target->count++] = entries[i];
    }
    *split = sibling;
}

bool RTree::RemoveBox(const RTreeRect& rect, CInstance* instance) {
    m_reinsertCount = 0;
    if (RemoveFrom(rect, instance, m_root)) return true;
    // Entries of underfull nodes go back in at their node's level.
    for (int32_t n = 0; n < m_reinsertCount; ++n) {
        // The reinsertion runs before the root is lowered, so the tree is still tall enough to
        // have a node of this level.
        RTreeNode* node = m_reinsert[n];
        for (int32_t i = 0; i < node->count; ++i)
            InsertEntry(node->branches[i], node->level);
        m_pool.Free(node);
    }
    m_reinsertCount = 0;
    // A root left with one child only adds a step to each walk, so the child takes its place. The
    // child pointer is read before the old root goes back to the pool.
    if (m_root->count == 1 && !m_root->IsLeaf()) {
        RTreeNode* old = m_root;
        m_root = old->branches[0].child;
        m_pool.Free(old);
    }
    return false;
}

// True when not found below the node.
bool RTree::RemoveFrom(const RTreeRect& rect, CInstance* instance, RTreeNode* node) {
    if (node->IsLeaf()) {
        for (int32_t i = 0; i < node->count; ++i) {
            if (node->branches[i].instance == instance) {
                DisconnectBranch(node, i);
                return false;
            }
        }
        return true;
    }
    for (int32_t i = 0; i < node->count; ++i) {
        RTreeBranch& branch = node->branches[i];
        // A stored box that does not meet rect hides its subtree, so the caller must pass the box
        // the instance was inserted with, not its new one. A miss below one branch moves on to the
        // next, since sibling boxes may overlap.
        if (!rect.Overlaps(branch.rect) || RemoveFrom(rect, instance, branch.child)) continue;
        RTreeNode* child = branch.child;
        // The child's box may have shrunk. A child that falls from 2 entries to 1 is unhooked
        // instead, and RemoveBox puts its remaining entry back.
        if (child->count >= kRTreeMinEntries) {
            branch.rect = NodeCover(child);
        } else {
            if (m_reinsertCount < kMaxReinsert) m_reinsert[m_reinsertCount++] = child;
            DisconnectBranch(node, i);
        }
        return false;
    }
    return true;
}
