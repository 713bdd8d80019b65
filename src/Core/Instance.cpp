// The core's side of instances: the two phase arrays, the slots of the
// instance directory and the room view with their null implementations, and
// the iterator over the instances a target number designates, which reads
// instances only through those slots.
#include "Core/Instance.h"

#include "Core/GC.h"

CInstanceArray PendingInstanceArray = {nullptr, 0, 0};
CInstanceArray ActivationChangeArray = {nullptr, 0, 0};

namespace {

// At the process entry both lists report no entries (their blocks of 32 are
// made on first use). No reset: the flush after each phase of a step empties
// them.
void EmptyChangeLists() {
    // Only the counts are cleared; the item blocks and capacities stay as they are for the next
    // phase to fill.
    ActivationChangeArray.m_count = 0;
    PendingInstanceArray.m_count = 0;
}

} // namespace

const RunStateRow kInstanceChangeListsRunState{"instance change lists", &EmptyChangeLists, nullptr};

namespace {

// Before the object area installs its directory: no instance, no object.
class NullInstanceDirectory final : public IInstanceDirectory {
public:
    constexpr NullInstanceDirectory() = default;
    CInstance* FindInstanceById(int32_t) override { return nullptr; }
    bool ObjectIndexExists(int32_t) override { return false; }
    const char* GetObjectName(int32_t) override { return "<undefined>"; }
    const CInstanceListNode* GetObjectInstanceList(int32_t) override { return nullptr; }
    int32_t GetObjectIndex(const CInstanceCore*) override { return -1; }
    bool MatchesObject(const CInstanceCore*, int32_t) override { return false; }
    const char* GetObjectRecordName(const CInstanceCore*) override { return nullptr; }
    bool ObjectIsManaged(const CInstanceCore*) override { return false; }
    void InstanceLeavesRoot(CInstanceCore*) override {}
};

// Before the room area installs its view: no room.
class NullRoomInstanceView final : public IRoomInstanceView {
public:
    constexpr NullRoomInstanceView() = default;
    bool IsCurrent() override { return false; }
    CInstance* FirstActive() override { return nullptr; }
    CInstance* FirstDeactivated() override { return nullptr; }
};

// Constant-initialised, so the areas may install theirs during the
// program's static initialisation in any order.
constinit NullInstanceDirectory g_nullInstanceDirectory;
constinit NullRoomInstanceView g_nullRoomInstanceView;

} // namespace

constinit IInstanceDirectory* g_pInstanceDirectory = &g_nullInstanceDirectory;
constinit IRoomInstanceView* g_pRoomInstanceView = &g_nullRoomInstanceView;

void SetInstanceDirectory(IInstanceDirectory* directory) {
    // A null argument falls back to the null object, so InstanceDirectory() can dereference the
    // pointer without a test.
    g_pInstanceDirectory = directory != nullptr ? directory : &g_nullInstanceDirectory;
}

void SetRoomInstanceView(IRoomInstanceView* view) {
    g_pRoomInstanceView = view != nullptr ? view : &g_nullRoomInstanceView;
}

// Chooses the starting state from the target number and resolves single targets at once. Target
// 100000 is looked up as an instance id, 99999 as an object index. A target that yields nothing
// leaves a state in which Current returns null, which callers take as the end.
void CInstanceIterator::Begin(int32_t target, CInstance* self, CInstance* other, bool includeDeactivated) {
    *this = CInstanceIterator();
    m_target = target;
    m_includeDeactivated = includeDeactivated;
    if (target == kTargetSelf || target == kTargetOther) {
        m_pSingle = target == kTargetSelf ? self : other;
        m_state = kSingle;
    } else if (target == kTargetAll) {
        const bool room = RoomInstanceView().IsCurrent();
        m_pRoomInstance = room ? RoomInstanceView().FirstActive() : nullptr;
        // Without a running room the state is kSingle with m_pSingle still null, so the iteration
        // is empty.
        m_state = room ? kRoom : kSingle;
    } else if (target == kTargetGlobal) {
        m_pSingle = AsInstance(g_pGlobalObject);
        m_state = kSingle;
    } else if (target >= kFirstInstanceId) {
        m_pSingle = InstanceDirectory().FindInstanceById(target);
        m_state = kSingle;
    } else {
        // Numbers that match no earlier case land here too, such as -4. If the directory knows no
        // such object, the node stays null and Current ends the iteration before either array is
        // scanned.
        m_state = kList;
        if (InstanceDirectory().ObjectIndexExists(target)) {
            m_pNode = InstanceDirectory().GetObjectInstanceList(target);
            // An empty list must not stay in kList, where Current would return null and hide
            // matching entries of the arrays.
            if (m_pNode == nullptr || m_pNode->m_pInstance == nullptr) m_state = kObjectChange;
        }
    }
}

// Leaves m_index on the entry it returns, so calling Current again gives the same instance until
// Next steps past it. With items {null, A} and A matching, it returns A with m_index 1; Next makes
// it 2 and the next scan finds the array exhausted.
CInstance* CInstanceIterator::ScanArray(const CInstanceArray& array, uint32_t requiredFlags) {
    for (; m_index < array.m_count; ++m_index) {
        CInstance* instance = array.m_pItems[m_index];
        if (instance == nullptr) continue;
        const CInstanceCore* core = AsInstanceCore(instance);
        if ((core->m_flags & requiredFlags) == requiredFlags && core->MatchesObject(m_target))
            return instance;
    }
    return nullptr;
}

// Besides reading the position, this moves on to the next phase when one runs dry, so null comes
// back only after the last phase has been tried.
CInstance* CInstanceIterator::Current() {
    switch (m_state) {
    case kSingle:
        return m_pSingle;
    case kRoom:
        return m_pRoomInstance;
    case kList:
        return m_pNode != nullptr ? m_pNode->m_pInstance : nullptr;
    case kObjectChange:
        if (CInstance* found = ScanArray(PendingInstanceArray, 0)) return found;
        m_state = kActivation;
        // Both arrays are walked with the same index, so it restarts at 0 for the second.
        m_index = 0;
        [[fallthrough]];
    case kActivation:
        if (CInstance* found = ScanArray(ActivationChangeArray, INSTANCE_FLAG_IN_DEACTIVATED_LIST))
            return found;
        m_state = kDeactivated;
        m_pDeactivated = m_includeDeactivated ? RoomInstanceView().FirstDeactivated() : nullptr;
        [[fallthrough]];
    case kDeactivated:
        // The deactivated list is linked through m_pNextActive, as the active list is. The cursor
        // stops on the match, so Next continues from there.
        while (m_pDeactivated != nullptr && !AsInstanceCore(m_pDeactivated)->MatchesObject(m_target))
            m_pDeactivated = AsInstanceCore(m_pDeactivated)->m_pNextActive;
        return m_pDeactivated;
    default:
        return nullptr;
    }
}

// Steps over the instance Current last returned. For the room lists it reads that instance's link,
// so the instance must still exist and be linked when Next is called.
void CInstanceIterator::Next() {
    switch (m_state) {
    case kSingle:
        m_pSingle = nullptr;
        break;
    case kRoom:
        if (m_pRoomInstance != nullptr) m_pRoomInstance = AsInstanceCore(m_pRoomInstance)->m_pNextActive;
        break;
    case kList:
        m_pNode = m_pNode != nullptr ? m_pNode->m_pNext : nullptr;
        // A node without an instance ends the list phase just as a null node does; Begin applies
        // the same test to the first node.
        if (m_pNode == nullptr || m_pNode->m_pInstance == nullptr) {
            m_state = kObjectChange;
            m_index = 0;
        }
        break;
    case kObjectChange:
    case kActivation:
        // Counts on Current having placed m_index on a returned entry; calling Next twice in a row
        // would skip an entry untested.
        ++m_index;
        break;
    case kDeactivated:
        if (m_pDeactivated != nullptr) m_pDeactivated = AsInstanceCore(m_pDeactivated)->m_pNextActive;
        break;
    default:
        break;
    }
}
