// Time sources: sources that call a script method or function after a
// period, once or repeatedly, counted in microseconds of real time or in
// steps, and the manager the time built-ins work through.
//
// This is the time area's interface (the built-ins, the frame and the run
// state include it).
//
// The sources form a tree under three roots that always exist: index 0, a
// plain source counting real time (the global source); index 1, a stateful
// source counting the time of frames whose step ran (the game source,
// active from the start); index 2, a plain source that is the parent of
// every delayed call. Every other source is configurable and gets the next
// value of one counter that starts at 3; a source owns its children and
// deleting it deletes them.
//
// Invariants: the index map holds 0, 1 and every source made by
// TimeSource_Create that still exists, nothing else (delayed calls are never
// in it); a source whose callback is running is never deleted before the
// callback returns (it is marked and the processing pass deletes it).
//
// Main thread only.
#pragma once

#include "Core/RValue.h"
#include "Core/VVObject.h"
#include "Platform/MemoryManager.h"
#include "Platform/RunStateRow.h"

#include <cstdint>
#include <vector>

class IReferenceServices;
class TSCallback_GCProxy;

enum TimeSourceKind : int32_t {
    kTimeSourcePlain = 0,
    kTimeSourceStateful = 1,
    kTimeSourceConfigurable = 2,
    kTimeSourceSelfDestructing = 3,
};
enum TimeSourceState : int32_t {
    kTimeSourceInactive = 0,
    kTimeSourceActive = 1,
    kTimeSourcePaused = 2,
    kTimeSourceStopped = 3,
};
enum TimeSourceUnits : int32_t {
    kTimeSourceSeconds = 0,
    kTimeSourceFrames = 1,
};
enum TimeSourceExpiry : int32_t {
    kTimeSourceExpireNearest = 0,
    kTimeSourceExpireAfter = 1,
};

// A plain source: a delta waiting for its children (roots) and the children.
class CTimeSource : public MemoryManaged {
public:
    CTimeSource(int32_t index, int32_t kind = kTimeSourcePlain) : m_kind(kind), m_index(index) {}
    // Deletes the children.
    virtual ~CTimeSource();
    CTimeSource(const CTimeSource&) = delete;
    CTimeSource& operator=(const CTimeSource&) = delete;

    // Deletes the child and takes it out of the children; given itself,
    // deletes all its children.
    virtual void RemoveChild(CTimeSource* child);
    // The parent: a root is its own.
    virtual CTimeSource* GetParent();
    // Adds the delta to the source's delta.
    virtual void Tick(int64_t delta);
    // The source of the subtree whose callback is running, null when none.
    virtual CTimeSource* FindRunningCallback();
    // When recursive, marks every descendant for destruction.
    virtual void MarkForDestruction(bool recursive);
    virtual void Start();
    virtual void Expire();

    // After the tick: expires the children that are due, processes their
    // children, and deletes the children marked for destruction.
    void ProcessChildren();
    // Takes the child out of the children and deletes it (no-op when it is
    // not a child).
    void DeleteChild(CTimeSource* child);

    int64_t m_delta = 0;
    std::vector<CTimeSource*> m_children;
    int32_t m_kind;
    int32_t m_index;
};

// A source with a state (root 1).
class CStatefulTimeSource : public CTimeSource {
public:
    CStatefulTimeSource(int32_t index, int32_t kind = kTimeSourceStateful) : CTimeSource(index, kind) {}
    // Active; every descendant takes the state.
    void Start() override;
    // The state of the source and of every descendant.
    void SetStateOfTree(int32_t state);

    int32_t m_state = kTimeSourceInactive;
};

// A source that calls its callback every period, a number of repetitions.
class CConfigurableTimeSource : public CStatefulTimeSource {
public:
    CConfigurableTimeSource(int32_t index, CTimeSource* parent);
    ~CConfigurableTimeSource() override;

    void RemoveChild(CTimeSource* child) override;
    CTimeSource* GetParent() override;
    // Remembers the delta; while active, elapsed grows by it (seconds) or by
    // 1 (frames); then ticks every child with it.
    void Tick(int64_t delta) override;
    CTimeSource* FindRunningCallback() override;
    void MarkForDestruction(bool recursive) override;
    void Start() override;
    void Expire() override;

    // Checks and stores the configuration (period in its units; args an
    // array value or null; reps -1 for endless); the source and its
    // descendants become inactive. Raises the configuration's runtime error
    // and returns false (nothing changed) when a value is refused.
    bool Configure(double period, int32_t units, const RValue* callback, const RValue* args, int64_t reps,
                   int32_t expiry);
    // Whether the source expires after the tick just applied.
    bool IsDue() const;

    int64_t m_elapsed = 0;
    int64_t m_period = 0;
    bool m_destroyPending = false;
    CTimeSource* m_parent;
    // Keeps an object callback and the argument copy reachable.
    TSCallback_GCProxy* m_keeper = nullptr;
    RValue m_callback{};
    // The argument copy (an array value, or undefined) and its values.
    RValue m_args{};
    std::vector<RValue*> m_argValues;
    int32_t m_argCount = 0;
    int32_t m_units = kTimeSourceSeconds;
    int64_t m_repetitions = 1;
    int64_t m_remaining = 1;
    int64_t m_completed = 0;
    int32_t m_expiryType = kTimeSourceExpireAfter;
    bool m_callbackRunning = false;

protected:
    // The last repetition: stopped (configurable) or marked (self-destructing).
    virtual void OnLastRepetition();

private:
    void ReleaseCallback();
};

// What a delayed call makes: it goes once its repetitions are done.
class CSelfDestructingTimeSource : public CConfigurableTimeSource {
public:
    using CConfigurableTimeSource::CConfigurableTimeSource;

protected:
    void OnLastRepetition() override;
};

// The collector object (object kind 7) that keeps a source's callback and
// argument copy alive: marking it marks both. It holds its own shares of
// the two values, so a callback that is running stays valid while the source
// is reconfigured.
class TSCallback_GCProxy : public VVObjectBase {
public:
    TSCallback_GCProxy(const RValue* callback, const RValue* args);
    ~TSCallback_GCProxy() override;

    bool GCMark(uint32_t* bits, int bitCount) override;
    void Free(bool flag) override;
    void FreeOnThread(bool flag, GCDeferralList* list) override;

    RValue m_callback{};
    RValue m_args{};
};

// ---------------------------------------------------------------------------
// The manager. An unknown index is one not in the index map: it prints
// "Error: Index %d does not correspond to an existing time source\n" on the
// debug console and the operation returns -1 or nothing.

// The roots (0, 1, 2) and the source of an index in the map (null when none).
CTimeSource* TimeSource_Root(int32_t index);
CTimeSource* TimeSource_Find(int32_t index);

// A new configurable source under the parent, configured; its index, or -1.
int32_t TimeSource_Create(int32_t parentIndex, double period, int32_t units, const RValue* callback,
                          const RValue* args, int64_t reps, int32_t expiry);
// A delayed call under root 2, running at once (reps -1 when looping, else
// 1; expiry after); its index, or -1.
int32_t TimeSource_CreateDelayed(double period, int32_t units, const RValue* callback, bool loop);
void TimeSource_Cancel(int32_t index);
void TimeSource_Destroy(int32_t index);
void TimeSource_DestroyTree(int32_t index);
void TimeSource_Start(int32_t index);
void TimeSource_Pause(int32_t index);
void TimeSource_Resume(int32_t index);
void TimeSource_Stop(int32_t index);
void TimeSource_Reset(int32_t index);
void TimeSource_Reconfigure(int32_t index, double period, int32_t units, const RValue* callback,
                            const RValue* args, int64_t reps, int32_t expiry);

// Whether the index is in the map (no message).
bool TimeSource_IsMapped(int32_t index);
// The children of a mapped source; null for an unknown one.
const std::vector<CTimeSource*>* TimeSource_GetChildren(int32_t index);
// Children of root 2 plus mapped sources, less 2.
int32_t TimeSource_Count();
// The count for the debug resource report, with the highest index of a
// source beyond the roots (-1 when none) and the count again as the slots.
int32_t TimeSource_CountTable(int32_t* highestIndex, int32_t* slotCount);
// The getters answer -1 for an unknown index and for kinds that do not
// answer (state: kinds 1 and 2; the others: kinds 2 and 3).
int32_t TimeSource_GetParent(int32_t index);
double TimeSource_GetPeriod(int32_t index);
int64_t TimeSource_GetRepsCompleted(int32_t index);
int64_t TimeSource_GetRepsRemaining(int32_t index);
double TimeSource_GetTimeRemaining(int32_t index);
int32_t TimeSource_GetUnits(int32_t index);
int32_t TimeSource_GetState(int32_t index);

// Deletes every child of the three roots (shutdown).
void TimeSource_ClearAll();
// Deletes the children of the global source (root 0) at game end, as
// destroying its tree does (sources whose callback runs go after it).
void TimeSource_FreeGlobalChildren();
// Adds the real time since the previous frame to roots 0 and 2 (the frame
// calls it at the start of every frame).
void TimeSource_AddFrameTime(int64_t micros);
// The step's frame delta (microseconds since the previous step), which
// HandleTimeSources adds to root 1. The frame installs its reader, called
// with the context given with it; null reads 0.
using FrameDeltaReader = int64_t (*)(void* context);
void TimeSource_SetFrameDeltaReader(FrameDeltaReader reader, void* context);

// The start states: root 0, 1 or 2 without children or a delta (root 1
// active); the index map holding 0 and 1, the next index 3. The sources
// they held are deleted.
void TimeSource_InitRoot(int32_t index);
void TimeSource_InitIndexMap();
// The time area's part of the run state: both of the above, the roots
// first (the map refers to roots 0 and 1), at the process entry and after
// each game.
void TimeSource_ResetState();
extern const RunStateRow kTimeSourcesRunState;

// The reference services with the time sources' answer (a time_source
// reference exists when its index is mapped); the asset and particle
// answers stay the null back end's until their modules land.
IReferenceServices& GetTimeSourceReferenceServices();

// Beat conversions: 60 / x for x above 0, else infinity.
double SecondsToBpm(double seconds);
double BpmToSeconds(double bpm);
