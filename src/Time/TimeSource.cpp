// The time-source tree, its manager and the step's pass over it.
//
// Each step (HandleTimeSources) hands every root's waiting delta to its
// children, which count it (seconds) or count one (frames) while active and
// hand it on to their own children whatever their state; then each root
// processes its children: a child that is due expires (its callback runs),
// its children are processed, and a child marked for destruction goes.
// Roots 0 and 2 receive the real time of every frame (TimeSource_AddFrameTime);
// root 1 receives only the time of the steps that ran.
#include "Time/TimeSource.h"

#include "Core/Error.h"
#include "Core/GC.h"
#include "Core/Method.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "Events/References.h"
#include "Events/ReferencesNull.h"
#include "Objects/EventPasses.h"
#include "Platform/Console.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <memory>
#include <optional>
#include <unordered_map>

namespace {

// Indices 0, 1 and 2 belong to the three roots, so created sources are numbered from here. Delayed
// calls draw on the same counter, which keeps an index unique across both the map and the delayed
// tree.
constexpr int32_t kFirstSourceIndex = 3;
constexpr double kMicrosPerSecond = 1000000.0;
constexpr double kMinSecondsPeriod = 0.000001;
// Periods of this many units and more are stored as the largest multiple of
// 1024 an int64 holds, the value the double converts to at that edge.
constexpr double kPeriodLimit = 9.223372036854775e18;
constexpr int64_t kLargestPeriod = 0x7ffffffffffffc00;

constexpr const char* kUnknownIndex = "Error: Index %d does not correspond to an existing time source\n";
constexpr const char* kBuiltInDestroy = "Error: Cannot destroy a built-in time source\n";
constexpr const char* kStatelessState =
    "Error: Cannot change the state of a stateless built-in time source\n";
constexpr const char* kBuiltInReset = "Error: Cannot reset a built-in time source\n";

// Holds the three roots, which are members and so outlive every source below them. Ownership runs
// through m_children: a parent deletes its children, while the map only points at them. A source
// must therefore leave the map no later than the moment it is deleted.
struct TimeSourceManager {
    CTimeSource global{0};
    CStatefulTimeSource game{1};
    // This root is absent from the map, and so are the delayed calls under it. Index lookups do
    // not find them; TimeSource_Cancel searches this tree instead.
    CTimeSource delayed{2};
    std::unordered_map<int32_t, CTimeSource*> map;
    int32_t nextIndex = kFirstSourceIndex;
    // While no reader is installed, the game root receives a delta of 0 at each step: its
    // seconds-based sources stand still, but frame-based ones still count.
    FrameDeltaReader frameDelta = nullptr;
    void* frameDeltaContext = nullptr;

    TimeSourceManager() {
        for (int32_t index = 0; index < 3; ++index)
            InitRoot(index);
        InitIndexMap();
    }
    CTimeSource& Root(int32_t index) { return index == 0 ? global : index == 1 ? game : delayed; }
    // The root with no children and no delta (root 1 active).
    void InitRoot(int32_t index) {
        CTimeSource& root = Root(index);
        // A root passed to its own RemoveChild means "delete all children". The map is not touched
        // here, so its entries for deleted sources stay until InitIndexMap clears them, which is
        // why the roots are set up before the map.
        root.RemoveChild(&root);
        root.m_delta = 0;
        if (index == 1) game.m_state = kTimeSourceActive;
    }
    // The map holding roots 0 and 1; new sources count from 3.
    void InitIndexMap() {
        map.clear();
        map.emplace(0, &global);
        map.emplace(1, &game);
        nextIndex = kFirstSourceIndex;
    }
};

// Never destroyed: deleting sources at process exit would reach the
// collector after it is gone (shutdown clears them first).
TimeSourceManager& Manager() {
    // The constructor must not call Manager() itself, because this static is still being
    // initialised while it runs; it works on the members directly.
    static TimeSourceManager* const manager = new TimeSourceManager();
    return *manager;
}

bool IsConfigurableKind(int32_t kind) {
    return kind == kTimeSourceConfigurable || kind == kTimeSourceSelfDestructing;
}
bool IsStatefulKind(int32_t kind) {
    return kind == kTimeSourceStateful || kind == kTimeSourceConfigurable;
}
CConfigurableTimeSource* AsConfigurable(CTimeSource* source) {
    // Tests the kind field before the downcast. Self-destructing sources pass too, as their class
    // derives from the configurable one.
    return source != nullptr && IsConfigurableKind(source->m_kind)
               ? static_cast<CConfigurableTimeSource*>(source)
               : nullptr;
}

// The mapped source of an index; an unknown one prints the message.
CTimeSource* Lookup(int32_t index) {
    CTimeSource* source = TimeSource_Find(index);
    if (source == nullptr) DebugConsole->Output(kUnknownIndex, index);
    return source;
}

// Visits the source first and then its descendants, iterating over the live child lists. The
// visitor may change fields of a source but must not add or remove children, which would
// invalidate the iteration.
template <typename F>
void ForEachInTree(CTimeSource* source, F&& visit) {
    visit(source);
    for (CTimeSource* child : source->m_children)
        ForEachInTree(child, visit);
}

// Every stateful source of the subtree.
template <typename F>
void ForEachStateful(CTimeSource* source, F&& visit) {
    ForEachInTree(source, [&](CTimeSource* s) {
        if (s->m_kind != kTimeSourcePlain) visit(*static_cast<CStatefulTimeSource*>(s));
    });
}

// Takes the source and its descendants out of the map, depth first; 0 and 1
// stay.
void Unmap(CTimeSource* source) {
    for (CTimeSource* child : source->m_children)
        Unmap(child);
    // Root 2 has no entry, so erasing its index does nothing. Keeping 0 and 1 lets the roots be
    // looked up again after their trees are cleared, and TimeSource_Count relies on both being
    // present.
    if (source->m_index >= 2) Manager().map.erase(source->m_index);
}

// A callback is a script function object, a reference whose upper 32 bits hold the script type, or
// a plain number. A number is accepted without checking that it names an existing function.
bool IsMethodOrFunction(const RValue* value) {
    switch (value->kind & KIND_MASK) {
    case VALUE_OBJECT:
        return value->pObject != nullptr && value->pObject->m_kind == OBJECT_KIND_SCRIPTREF;
    case VALUE_REF:
        return static_cast<int32_t>(static_cast<uint64_t>(value->v64) >> 32) == kRefTypeScript;
    case VALUE_REAL:
    case VALUE_INT32:
    case VALUE_INT64:
        return true;
    default:
        return false;
    }
}

bool IsArgumentArray(const RValue* value) {
    if ((value->kind & KIND_MASK) != VALUE_ARRAY) return false;
    const ValueArray* array = value->pArray;
    // An array value with a null array pointer counts as valid and is later treated as no
    // arguments. Missing item storage is accepted only when the length says there are no items to
    // read.
    return array == nullptr || array->items != nullptr || array->length <= 0;
}

// Converts a period to microseconds or whole frames: 0.5 seconds becomes 500000, 2.7 frames
// becomes 2 and 0.5 frames becomes 1. fmax returns the other operand for a NaN, so that also ends
// at the minimum. The result is at least 1, which Expire needs because it takes a remainder by the
// period.
int64_t PeriodInUnits(double period, int32_t units) {
    const double value = units == kTimeSourceSeconds ? std::fmax(period, kMinSecondsPeriod) * kMicrosPerSecond
                                                     : std::fmax(period, 1.0);
    // Must come before the cast, since converting a double outside the int64 range is undefined
    // behaviour.
    if (value >= kPeriodLimit) return kLargestPeriod;
    return static_cast<int64_t>(value);
}

double InUnits(int64_t value, int32_t units) {
    return units == kTimeSourceSeconds ? static_cast<double>(value) / kMicrosPerSecond
                                       : static_cast<double>(value);
}

void SetUndefinedValue(RValue* value) {
    // Overwrites the value without releasing what it held, so it suits fresh storage or a value
    // whose reference has already been given up.
    value->v64 = 0;
    value->flags = 0;
    value->kind = VALUE_UNDEFINED;
}

// Clears the callback-running flag when the call returns or unwinds.
class CallbackRunning {
public:
    explicit CallbackRunning(bool& flag) : m_flag(flag) { m_flag = true; }
    ~CallbackRunning() { m_flag = false; }
    CallbackRunning(const CallbackRunning&) = delete;
    CallbackRunning& operator=(const CallbackRunning&) = delete;

private:
    bool& m_flag;
};

// The last link of the chain: what the time sources do not answer, the null
// back end does.
class TimeSourceReferenceServices final : public ReferenceServicesLink {
public:
    TimeSourceReferenceServices() : ReferenceServicesLink(GetNullReferenceServices()) {}

    // Answers from the map, so a delayed call's index does not count as an existing time source.
    bool TimeSourceExists(int32_t index) override { return TimeSource_IsMapped(index); }
};

} // namespace

// ---------------------------------------------------------------------------
// CTimeSource

CTimeSource::~CTimeSource() {
    // Deletes the whole subtree, since each child's destructor does the same. The map is not
    // updated here, so callers take the indices out first.
    for (CTimeSource* child : m_children)
        delete child;
}

void CTimeSource::RemoveChild(CTimeSource* child) {
    if (child != this) {
        DeleteChild(child);
        return;
    }
    // The list is emptied before the deletions start, so m_children does not expose half-deleted
    // sources while the destructors run.
    std::vector<CTimeSource*> children;
    children.swap(m_children);
    for (CTimeSource* each : children)
        delete each;
}

void CTimeSource::DeleteChild(CTimeSource* child) {
    auto found = std::find(m_children.begin(), m_children.end(), child);
    if (found == m_children.end()) return;
    // The child leaves the list before it is deleted. A pointer that is not a child is ignored and
    // not deleted.
    m_children.erase(found);
    delete child;
}

CTimeSource* CTimeSource::GetParent() {
    // A root is its own parent. Together with RemoveChild's self case this lets
    // source->GetParent()->RemoveChild(source) delete an ordinary source but merely empty a root.
    return this;
}

void CTimeSource::Tick(int64_t delta) {
    // A root only accumulates time. PassDelta later hands the sum down, so several frames between
    // two steps arrive as one delta.
    m_delta += delta;
}

CTimeSource* CTimeSource::FindRunningCallback() {
    for (CTimeSource* child : m_children)
        if (CTimeSource* running = child->FindRunningCallback()) return running;
    return nullptr;
}

void CTimeSource::MarkForDestruction(bool recursive) {
    // A root has no pending flag and cannot be destroyed, so only its descendants are marked.
    if (!recursive) return;
    for (CTimeSource* child : m_children)
        child->MarkForDestruction(true);
}

void CTimeSource::Start() {}
void CTimeSource::Expire() {}

void CTimeSource::ProcessChildren() {
    // A callback can delete siblings and make new sources, so each child of
    // the copy is looked for again by address and index before it is handled.
    struct Entry {
        CTimeSource* source;
        int32_t index;
    };
    // Only the children present at the start are walked. A sibling created by a callback in this
    // loop first gets its turn in a later step.
    std::vector<Entry> copy;
    copy.reserve(m_children.size());
    for (CTimeSource* child : m_children)
        copy.push_back({child, child->m_index});
    for (const Entry& entry : copy) {
        // The address alone is not enough, because a new source may be allocated where a deleted
        // one stood. Indices count upwards, so a reused address shows a different index and the
        // entry is skipped.
        if (std::find(m_children.begin(), m_children.end(), entry.source) == m_children.end() ||
            entry.source->m_index != entry.index)
            continue;
        // The cast holds because MakeSource is what attaches children, and it builds configurable
        // sources or the class derived from them.
        CConfigurableTimeSource* child = static_cast<CConfigurableTimeSource*>(entry.source);
        if (!child->m_destroyPending) {
            if (child->m_state == kTimeSourceActive && child->IsDue()) child->Expire();
            child->ProcessChildren();
        }
        // The flag is read again because Expire or a descendant's callback may have set it.
        // Deleting here, once those calls have returned, is what makes it possible for a callback
        // to ask for its own source's destruction.
        if (child->m_destroyPending) DeleteChild(child);
    }
}

// ---------------------------------------------------------------------------
// CStatefulTimeSource

void CStatefulTimeSource::Start() {
    SetStateOfTree(kTimeSourceActive);
}

void CStatefulTimeSource::SetStateOfTree(int32_t state) {
    ForEachStateful(this, [state](CStatefulTimeSource& source) { source.m_state = state; });
}

// ---------------------------------------------------------------------------
// CConfigurableTimeSource

CConfigurableTimeSource::CConfigurableTimeSource(int32_t index, CTimeSource* parent)
    : CStatefulTimeSource(index, kTimeSourceConfigurable), m_parent(parent) {
    SetUndefinedValue(&m_callback);
    SetUndefinedValue(&m_args);
}

CConfigurableTimeSource::~CConfigurableTimeSource() {
    ReleaseCallback();
}

void CConfigurableTimeSource::ReleaseCallback() {
    // The keeper is only taken out of the root container, not deleted; its memory is the
    // collector's to free. A call in progress can therefore still hold it through a GCRootScope.
    if (m_keeper != nullptr) {
        RemoveFromRootContainer(m_keeper);
        m_keeper = nullptr;
    }
    m_callback.ReleaseIfCounted();
    SetUndefinedValue(&m_callback);
    m_args.ReleaseIfCounted();
    SetUndefinedValue(&m_args);
    m_argValues.clear();
    m_argCount = 0;
}

void CConfigurableTimeSource::RemoveChild(CTimeSource* child) {
    DeleteChild(child);
}

CTimeSource* CConfigurableTimeSource::GetParent() {
    return m_parent;
}

void CConfigurableTimeSource::Tick(int64_t delta) {
    // Stores the latest delta rather than adding it up as a root does, because IsDue uses it as
    // the estimate for the next tick's length. It is stored, and passed on to the children, even
    // while this source is not active.
    m_delta = delta;
    if (m_state == kTimeSourceActive) m_elapsed += m_units == kTimeSourceSeconds ? delta : 1;
    for (CTimeSource* child : m_children)
        child->Tick(delta);
}

CTimeSource* CConfigurableTimeSource::FindRunningCallback() {
    return m_callbackRunning ? this : CTimeSource::FindRunningCallback();
}

void CConfigurableTimeSource::MarkForDestruction(bool recursive) {
    m_destroyPending = true;
    CTimeSource::MarkForDestruction(recursive);
}

void CConfigurableTimeSource::Start() {
    // Zero remaining means the last run finished, so a new one begins with the full count.
    // Otherwise the source carries on with the repetitions and elapsed time it has; after
    // TimeSource_Stop that is the old count with a fresh period. m_completed is not reset here.
    if (m_remaining == 0) {
        m_remaining = m_repetitions;
        m_elapsed = 0;
    }
    SetStateOfTree(kTimeSourceActive);
}

bool CConfigurableTimeSource::IsDue() const {
    // Reaching the period is enough for either expiry type; only the nearest type in seconds can
    // also fire early.
    if (m_elapsed >= m_period) return true;
    if (m_expiryType != kTimeSourceExpireNearest || m_units != kTimeSourceSeconds) return false;
    // Nearest: fire now when firing at the next tick of the same length would
    // be later than firing now is early.
    const int64_t left = m_period - m_elapsed;
    // With a period of 100 and ticks of 16, elapsed 96 is 4 early now and would be 12 late next
    // time, so it fires. At 90 it is 10 early against 6 late, so it waits. The first test rules
    // out firing when the next tick would still fall short of the period.
    return m_delta >= left && left < m_elapsed + m_delta - m_period;
}

void CConfigurableTimeSource::OnLastRepetition() {
    m_state = kTimeSourceStopped;
}

void CConfigurableTimeSource::Expire() {
    // All counters and the state are settled before the callback runs, so the callback sees the
    // finished repetition, and anything it does to its own source, such as starting or
    // reconfiguring it, is not overwritten afterwards.
    ++m_completed;
    // Endless sources hold -1 here, which is neither decremented nor equal to 0, so they do not
    // reach the last repetition.
    if (m_remaining > 0) --m_remaining;
    if (m_remaining == 0) {
        OnLastRepetition();
        // Pins the elapsed time to the period so that a finished source reports 0 time remaining.
        m_elapsed = m_period;
    } else if (m_elapsed < m_period) {
        // An early firing leaves a debt: firing at 96 of 100 sets elapsed to -4, so the next
        // period lasts 104 and the average rate is kept.
        m_elapsed -= m_period;
    } else {
        // Carries the excess over but fires once however many periods went by: 250 elapsed with a
        // period of 100 gives one call and leaves 50.
        m_elapsed %= m_period;
    }
    // The call runs on its own shares of the callback and the argument list,
    // with the keeper protected, so reconfiguring the source inside its own
    // callback frees nothing the call still uses.
    RValueHolder callee;
    SetUndefinedValue(&callee);
    callee.AssignFrom(m_callback);
    // Copies the pointers, not the values. The elements belong to the keeper's array, so they stay
    // valid only because the scope below protects the keeper during the call.
    std::vector<RValue*> values = m_argValues;
    std::optional<GCRootScope> keep;
    if (m_keeper != nullptr) keep.emplace(m_keeper);
    RValueHolder result;
    SetUndefinedValue(&result);
    CInstance* global = AsInstance(g_pGlobalObject);
    // While this flag is set, the destroy functions mark the source instead of deleting it, so the
    // object is still there when the call returns.
    CallbackRunning running(m_callbackRunning);
    CallMethodValue(global, global, result, m_argCount, &callee, values.empty() ? nullptr : values.data());
}

// Checks every argument before changing a field, so a refused reconfiguration leaves the source
// with its old settings and callback. Too short or fractional periods only print warnings and are
// adjusted by PeriodInUnits.
bool CConfigurableTimeSource::Configure(double period, int32_t units, const RValue* callback,
                                        const RValue* args, int64_t reps, int32_t expiry) {
    if (units != kTimeSourceSeconds && units != kTimeSourceFrames) {
        RaiseRuntimeError("Illegal time source unit type: %d", units);
        return false;
    }
    if (units == kTimeSourceFrames) {
        // The two warnings are independent: 0.5 is both too low and not whole.
        if (period < 1.0)
            DebugConsole->Output(
                "Warning: Frame-based time source period was too low and will be clipped (min: 1).\n");
        if (period != std::trunc(period))
            DebugConsole->Output("Warning: Non-integral period for a frame-based time source will be "
                                 "converted to an integer.\n");
    } else if (period < kMinSecondsPeriod) {
        DebugConsole->Output(
            "Warning: Second-based time source period was too low and will be clipped (min: 1e-6).\n");
    }
    if (!IsMethodOrFunction(callback)) {
        RaiseRuntimeError("Time source callback must be a method or function");
        return false;
    }
    if (args != nullptr && !IsArgumentArray(args)) {
        RaiseRuntimeError("Time source callback arguments must be an array");
        return false;
    }
    if (reps == 0 || reps < -1) {
        RaiseRuntimeError("Illegal time source repetition value: %" PRId64, reps);
        return false;
    }
    if (expiry != kTimeSourceExpireNearest && expiry != kTimeSourceExpireAfter) {
        RaiseRuntimeError("Illegal time source expiry type: %d", expiry);
        return false;
    }

    m_period = PeriodInUnits(period, units);
    m_units = units;
    m_repetitions = reps;
    m_expiryType = expiry;

    // The new keeper takes the new values before the old ones are released:
    // the callback or the arguments given may be values of the old copy.
    const bool hasArgs = args != nullptr && args->pArray != nullptr;
    TSCallback_GCProxy* keeper = nullptr;
    // A keeper is needed for callback objects and argument lists, which the collector must be able
    // to reach. A number or script reference without arguments is held directly in m_callback.
    if ((callback->kind & KIND_MASK) == VALUE_OBJECT || hasArgs)
        keeper = new TSCallback_GCProxy(callback, args);
    RValueHolder plain;
    SetUndefinedValue(&plain);
    if (keeper == nullptr) plain.AssignFrom(*callback);
    ReleaseCallback();
    m_keeper = keeper;
    m_callback.AssignFrom(keeper != nullptr ? keeper->m_callback : plain);
    if (keeper != nullptr) m_args.AssignFrom(keeper->m_args);
    if ((m_args.kind & KIND_MASK) == VALUE_ARRAY && m_args.pArray != nullptr) {
        ValueArray* copy = m_args.pArray;
        m_argCount = copy->length;
        m_argValues.reserve(static_cast<size_t>(copy->length));
        // The pointers lead into the private array copy, so they hold as long as that array is
        // neither resized nor freed.
        for (int32_t i = 0; i < copy->length; ++i)
            m_argValues.push_back(&copy->items[i]);
    }

    // The whole subtree becomes inactive, but only this source's counters are reset. A newly
    // created source therefore stays idle until it is started.
    SetStateOfTree(kTimeSourceInactive);
    m_elapsed = 0;
    m_completed = 0;
    m_remaining = reps;
    return true;
}

void CSelfDestructingTimeSource::OnLastRepetition() {
    // The source is not stopped but flagged, before its final callback runs. The parent's
    // ProcessChildren deletes it after that callback returns.
    m_destroyPending = true;
}

// ---------------------------------------------------------------------------
// TSCallback_GCProxy

TSCallback_GCProxy::TSCallback_GCProxy(const RValue* callback, const RValue* args)
    : VVObjectBase(0, VALUE_UNSET) {
    SetUndefinedValue(&m_callback);
    SetUndefinedValue(&m_args);
    RegisterWithCollector();
    m_kind = OBJECT_KIND_CONTAINER;
    AddToRootContainer(this);
    m_callback.AssignFrom(*callback);
    if (args == nullptr || args->pArray == nullptr) return;
    // A private copy of every element.
    const ValueArray* source = args->pArray;
    const int32_t length = source->length;
    // Later changes to the elements of the caller's own array do not alter the arguments stored
    // for the call.
    ValueArray* copy = CreateArray();
    m_args.pArray = copy;
    m_args.kind = VALUE_ARRAY;
    ResizeArray(copy, length);
    for (int32_t i = 0; i < length; ++i)
        copy->items[i].AssignFrom(source->items[i]);
}

TSCallback_GCProxy::~TSCallback_GCProxy() = default;

bool TSCallback_GCProxy::GCMark(uint32_t* bits, int bitCount) {
    const bool newlyMarked = MarkBase(bits, bitCount);
    // An object already marked in this pass is not walked again, which ends the recursion when the
    // callback's object graph leads back to this keeper.
    if (!newlyMarked) return newlyMarked;
    GCMarkValue(&m_callback, this);
    GCMarkValue(&m_args, this);
    return newlyMarked;
}

// The two values are collector objects whose holders may die in the same
// sweep: they are dropped, not released.
void TSCallback_GCProxy::Free(bool flag) {
    FreeProperties(flag, nullptr);
    delete this;
}

void TSCallback_GCProxy::FreeOnThread(bool flag, GCDeferralList* list) {
    FreeProperties(flag, list);
    delete this;
}

// ---------------------------------------------------------------------------
// The manager.

CTimeSource* TimeSource_Root(int32_t index) {
    TimeSourceManager& m = Manager();
    switch (index) {
    case 0:
        return &m.global;
    case 1:
        return &m.game;
    case 2:
        return &m.delayed;
    default:
        return nullptr;
    }
}

CTimeSource* TimeSource_Find(int32_t index) {
    const auto& map = Manager().map;
    auto found = map.find(index);
    return found != map.end() ? found->second : nullptr;
}

bool TimeSource_IsMapped(int32_t index) {
    return TimeSource_Find(index) != nullptr;
}

namespace {

// Constructs, configures and attaches a source under the parent; null when
// the configuration is refused (the source is deleted again).
template <typename Source>
Source* MakeSource(CTimeSource* parent, double period, int32_t units, const RValue* callback,
                   const RValue* args, int64_t reps, int32_t expiry) {
    // The index is used up even if the configuration is refused, so indices can have gaps. Until
    // the source is attached the unique_ptr owns it; after that the parent does.
    auto source = std::make_unique<Source>(Manager().nextIndex++, parent);
    if (!source->Configure(period, units, callback, args, reps, expiry)) {
        DebugConsole->Output("Error: Failed to create the time source\n");
        return nullptr;
    }
    parent->m_children.push_back(source.get());
    return source.release();
}

// Deletes the source now, or marks it when its callback runs.
void RemoveOrMark(CConfigurableTimeSource* source) {
    // Deleting a source inside its own callback would free the object whose Expire is still on the
    // stack. Marking leaves the deletion to the parent's ProcessChildren.
    if (source->m_callbackRunning)
        source->MarkForDestruction(false);
    else
        source->GetParent()->RemoveChild(source);
}

CTimeSource* FindInTree(CTimeSource* source, int32_t index) {
    for (CTimeSource* child : source->m_children) {
        if (child->m_index == index) return child;
        if (CTimeSource* found = FindInTree(child, index)) return found;
    }
    return nullptr;
}

// The mapped stateful source (kinds 1 and 2) of a state change.
CTimeSource* LookupForState(int32_t index) {
    CTimeSource* source = Lookup(index);
    if (source == nullptr) return nullptr;
    if (!IsStatefulKind(source->m_kind)) {
        DebugConsole->Output("%s", kStatelessState);
        return nullptr;
    }
    return source;
}

// The mapped configurable source (kinds 2 and 3); other kinds print message.
CConfigurableTimeSource* LookupConfigurable(int32_t index, const char* message) {
    CTimeSource* source = Lookup(index);
    if (source == nullptr) return nullptr;
    if (!IsConfigurableKind(source->m_kind)) {
        DebugConsole->Output("%s", message);
        return nullptr;
    }
    return static_cast<CConfigurableTimeSource*>(source);
}

// The configurable source a getter answers for; -1 stands for none.
CConfigurableTimeSource* GetterSource(int32_t index) {
    return AsConfigurable(Lookup(index));
}

} // namespace

int32_t TimeSource_Create(int32_t parentIndex, double period, int32_t units, const RValue* callback,
                          const RValue* args, int64_t reps, int32_t expiry) {
    // The parent must be in the map: root 0, root 1 or another created source. A delayed call is
    // not, so it cannot become a parent.
    CTimeSource* parent = Lookup(parentIndex);
    if (parent == nullptr) return -1;
    CConfigurableTimeSource* source =
        MakeSource<CConfigurableTimeSource>(parent, period, units, callback, args, reps, expiry);
    if (source == nullptr) return -1;
    Manager().map.emplace(source->m_index, source);
    return source->m_index;
}

int32_t TimeSource_CreateDelayed(double period, int32_t units, const RValue* callback, bool loop) {
    CTimeSource* root = &Manager().delayed;
    CSelfDestructingTimeSource* source = MakeSource<CSelfDestructingTimeSource>(
        root, period, units, callback, nullptr, loop ? -1 : 1, kTimeSourceExpireAfter);
    if (source == nullptr) return -1;
    // The constructor sets the configurable kind, so it is changed here. Configure leaves the
    // source inactive, and a delayed call has to run without being started, so it is activated by
    // hand. It is not put in the map.
    source->m_kind = kTimeSourceSelfDestructing;
    source->m_state = kTimeSourceActive;
    return source->m_index;
}

void TimeSource_Cancel(int32_t index) {
    CTimeSource* source = FindInTree(&Manager().delayed, index);
    if (source == nullptr) {
        DebugConsole->Output(kUnknownIndex, index);
        return;
    }
    CConfigurableTimeSource* configurable = AsConfigurable(source);
    if (configurable == nullptr) {
        DebugConsole->Output("%s", kBuiltInDestroy);
        return;
    }
    RemoveOrMark(configurable);
}

void TimeSource_Destroy(int32_t index) {
    CConfigurableTimeSource* source = LookupConfigurable(index, kBuiltInDestroy);
    if (source == nullptr) return;
    if (!source->m_children.empty()) {
        DebugConsole->Output(
            "Error: Cannot destroy the time source (index %d) until its children have been destroyed\n",
            index);
        return;
    }
    // The index stops being valid at once, even when the source itself lives on until its running
    // callback has returned.
    Manager().map.erase(index);
    RemoveOrMark(source);
}

void TimeSource_DestroyTree(int32_t index) {
    CTimeSource* source = Lookup(index);
    if (source == nullptr) return;
    Unmap(source);
    // Any running callback in the subtree delays the deletion of all of it, because deleting an
    // ancestor would also free the source being called. For a root this removes the descendants
    // and keeps the root.
    if (source->FindRunningCallback() != nullptr)
        source->MarkForDestruction(true);
    else
        source->GetParent()->RemoveChild(source);
}

void TimeSource_Start(int32_t index) {
    if (CTimeSource* source = LookupForState(index)) source->Start();
}

void TimeSource_Pause(int32_t index) {
    if (CTimeSource* source = LookupForState(index))
        ForEachStateful(source, [](CStatefulTimeSource& s) {
            // Only active sources are paused, so inactive and stopped ones keep their state and a
            // later resume does not set them running.
            if (s.m_state == kTimeSourceActive) s.m_state = kTimeSourcePaused;
        });
}

void TimeSource_Resume(int32_t index) {
    if (CTimeSource* source = LookupForState(index))
        ForEachStateful(source, [](CStatefulTimeSource& s) {
            if (s.m_state == kTimeSourcePaused) s.m_state = kTimeSourceActive;
        });
}

void TimeSource_Stop(int32_t index) {
    CConfigurableTimeSource* source =
        LookupConfigurable(index, "Error: Cannot stop a built-in time source\n");
    if (source == nullptr) return;
    ForEachInTree(source, [](CTimeSource* s) {
        CConfigurableTimeSource* each = AsConfigurable(s);
        // Sources that were not started or have no repetitions left are passed over; a finished
        // one thus keeps its pinned elapsed time.
        if (each == nullptr || each->m_state == kTimeSourceInactive || each->m_remaining == 0) return;
        each->m_state = kTimeSourceStopped;
        each->m_elapsed = 0;
    });
}

void TimeSource_Reset(int32_t index) {
    CConfigurableTimeSource* source = LookupConfigurable(index, kBuiltInReset);
    if (source == nullptr) return;
    // Descendants become inactive too, but their repetitions and elapsed time are left as they
    // are; the lines below apply to this source alone.
    source->SetStateOfTree(kTimeSourceInactive);
    source->m_remaining = source->m_repetitions;
    source->m_elapsed = 0;
    source->m_completed = 0;
}

void TimeSource_Reconfigure(int32_t index, double period, int32_t units, const RValue* callback,
                            const RValue* args, int64_t reps, int32_t expiry) {
    CConfigurableTimeSource* source = LookupConfigurable(index, kBuiltInReset);
    if (source != nullptr) source->Configure(period, units, callback, args, reps, expiry);
}

const std::vector<CTimeSource*>* TimeSource_GetChildren(int32_t index) {
    CTimeSource* source = Lookup(index);
    // This is the live list, not a copy: creating or destroying children changes it, and it is
    // gone once the source is deleted.
    return source != nullptr ? &source->m_children : nullptr;
}

int32_t TimeSource_Count() {
    TimeSourceManager& m = Manager();
    // Subtracts the map entries of roots 0 and 1. Delayed calls are added separately because they
    // are not in the map; with two created sources and one delayed call this is 1 + 4 - 2 = 3.
    return static_cast<int32_t>(m.delayed.m_children.size() + m.map.size()) - 2;
}

int32_t TimeSource_CountTable(int32_t* highestIndex, int32_t* slotCount) {
    TimeSourceManager& m = Manager();
    int32_t highest = -1;
    for (const auto& [index, source] : m.map)
        highest = std::max(highest, index >= kFirstSourceIndex ? index : -1);
    for (const CTimeSource* source : m.delayed.m_children)
        highest = std::max(highest, source->m_index);
    const int32_t count = TimeSource_Count();
    if (highestIndex != nullptr) *highestIndex = highest;
    if (slotCount != nullptr) *slotCount = count;
    return count;
}

int32_t TimeSource_GetParent(int32_t index) {
    CConfigurableTimeSource* source = GetterSource(index);
    return source != nullptr ? source->m_parent->m_index : -1;
}

double TimeSource_GetPeriod(int32_t index) {
    CConfigurableTimeSource* source = GetterSource(index);
    return source != nullptr ? InUnits(source->m_period, source->m_units) : -1.0;
}

int64_t TimeSource_GetRepsCompleted(int32_t index) {
    CConfigurableTimeSource* source = GetterSource(index);
    return source != nullptr ? source->m_completed : -1;
}

int64_t TimeSource_GetRepsRemaining(int32_t index) {
    CConfigurableTimeSource* source = GetterSource(index);
    return source != nullptr ? source->m_remaining : -1;
}

double TimeSource_GetTimeRemaining(int32_t index) {
    CConfigurableTimeSource* source = GetterSource(index);
    if (source == nullptr) return -1.0;
    // Clamped at 0 when elapsed has passed the period. After an early firing elapsed is negative,
    // so the answer can exceed the period: 1000000 with elapsed -4000 gives 1.004 seconds.
    return InUnits(std::max<int64_t>(source->m_period - source->m_elapsed, 0), source->m_units);
}

int32_t TimeSource_GetUnits(int32_t index) {
    CConfigurableTimeSource* source = GetterSource(index);
    return source != nullptr ? source->m_units : -1;
}

int32_t TimeSource_GetState(int32_t index) {
    CTimeSource* source = Lookup(index);
    if (source == nullptr || !IsStatefulKind(source->m_kind)) return -1;
    return static_cast<CStatefulTimeSource*>(source)->m_state;
}

void TimeSource_ClearAll() {
    TimeSourceManager& m = Manager();
    for (CTimeSource* root : {static_cast<CTimeSource*>(&m.global), static_cast<CTimeSource*>(&m.game),
                              static_cast<CTimeSource*>(&m.delayed)}) {
        // The indices go first, while the tree can still be walked. Unlike InitRoot, this leaves
        // waiting deltas, the game root's state and the index counter unchanged.
        Unmap(root);
        root->RemoveChild(root);
    }
}

void TimeSource_FreeGlobalChildren() {
    TimeSource_DestroyTree(0);
}

void TimeSource_AddFrameTime(int64_t micros) {
    TimeSourceManager& m = Manager();
    m.global.m_delta += micros;
    m.delayed.m_delta += micros;
}

void TimeSource_SetFrameDeltaReader(FrameDeltaReader reader, void* context) {
    Manager().frameDelta = reader;
    Manager().frameDeltaContext = context;
}

void TimeSource_InitRoot(int32_t index) {
    if (index >= 0 && index < 3) Manager().InitRoot(index);
}

void TimeSource_InitIndexMap() {
    Manager().InitIndexMap();
}

void TimeSource_ResetState() {
    // Deletes the sources before clearing the map that points at them; no lookup may happen
    // between the two steps.
    for (int32_t index = 0; index < 3; ++index)
        TimeSource_InitRoot(index);
    TimeSource_InitIndexMap();
}

// The process entry makes the roots as a restart does: the global source,
// the game source (active) and the parent of the delayed calls, then the
// index map, which answers the indices of roots 0 and 1.
const RunStateRow kTimeSourcesRunState{"time sources", &TimeSource_ResetState, &TimeSource_ResetState};

IReferenceServices& GetTimeSourceReferenceServices() {
    static TimeSourceReferenceServices services;
    return services;
}

double SecondsToBpm(double seconds) {
    // Half a second per beat gives 120. Zero, negative and NaN input fail the comparison and give
    // HUGE_VAL instead of a division result; BpmToSeconds works the same way in reverse.
    return seconds > 0.0 ? 60.0 / seconds : HUGE_VAL;
}

double BpmToSeconds(double bpm) {
    return bpm > 0.0 ? 60.0 / bpm : HUGE_VAL;
}

namespace {

// Hands the root's waiting delta to its children and clears it.
void PassDelta(CTimeSource& root) {
    const int64_t delta = root.m_delta;
    root.m_delta = 0;
    for (CTimeSource* child : root.m_children)
        child->Tick(delta);
}

} // namespace

void HandleTimeSources() {
    TimeSourceManager& m = Manager();
    // All three trees receive their time before any callback runs, so a source created or started
    // by a callback does not count the step it was made in. The processing order, global, delayed,
    // then game, also sets the order in which callbacks due in the same step are called.
    PassDelta(m.global);
    PassDelta(m.delayed);
    m.game.m_delta += m.frameDelta != nullptr ? m.frameDelta(m.frameDeltaContext) : 0;
    PassDelta(m.game);
    m.global.ProcessChildren();
    m.delayed.ProcessChildren();
    m.game.ProcessChildren();
}
