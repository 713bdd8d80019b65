// Animation curves: a curve (script class "AnimationCurve") holds named
// channels ("AnimationCurveChannel"), a channel holds control points
// ("CurvePoint"), an interpolation type and a sample count per segment, and
// answers evaluations from a cache of (x, y) samples rebuilt when its points
// change. The curve assets sit in one table whose slot is the asset index;
// a curve in the table is a collector root.
//
// Change stamps: every object carries the stamp of its last change
// (MarkChanged takes the global counter and advances it) and the counter
// value at its last refresh; a point's change reaches its channel, and the
// channel's its curve, the next time they are asked HasChangedSince.
//
// Main thread only; the collector thread only frees memory.
#pragma once

#include "Core/VVObject.h"

#include <cstdint>
#include <vector>

class GameDataCursor;
struct ChunkRow;

// Collector object kinds of the three classes.
inline constexpr int32_t kObjectKindAnimCurve = 11;
inline constexpr int32_t kObjectKindAnimCurveChannel = 12;
inline constexpr int32_t kObjectKindCurvePoint = 13;

// Channel interpolation types; any other value samples as linear.
inline constexpr int32_t kCurveLinear = 0;
inline constexpr int32_t kCurveCatmullRom = 1;
inline constexpr int32_t kCurveBezier = 2;

// The most samples per segment a channel takes (iterations above it are
// refused where they are set and read): far past any visible smoothness, and
// a channel's samples stay (points - 1) x 2 x this at most.
inline constexpr int32_t kMaxCurveIterations = 65536;

// The global change counter.
extern int64_t g_SequenceChangeCounter;

// What every sequence-area object shares: the change stamps.
class CSequenceBaseClass : public VVObjectBase {
public:
    explicit CSequenceBaseClass(int32_t kind);

    // Brings changeStamp up to date with what the object holds.
    virtual void UpdateChangeStamp() {}
    // Refreshes once per counter value, then whether the object changed
    // after the stamp.
    virtual bool HasChangedSince(int64_t stamp);
    virtual void MarkChanged();
    // Frees the property values, then deletes the object.
    void Free(bool flag) override;
    void FreeOnThread(bool flag, GCDeferralList* list) override;

protected:
    // Raises changeStamp to the dependency's when that changed after `old`.
    void TakeStampIfChanged(CSequenceBaseClass* dependency, int64_t old) {
        if (dependency != nullptr && dependency->HasChangedSince(old) &&
            dependency->changeStamp > changeStamp)
            changeStamp = dependency->changeStamp;
    }

public:
    int64_t changeStamp = 0;
    int64_t refreshStamp = 0;
};

class CCurvePoint : public CSequenceBaseClass {
public:
    CCurvePoint();
    void Free(bool flag) override;
    void FreeOnThread(bool flag, GCDeferralList* list) override;

    float posx = 0.0f;
    float value = 0.0f;
    float handleInX = 0.0f;
    float handleInY = 0.0f;
    float handleOutX = 0.0f;
    float handleOutY = 0.0f;
};

struct CurveSample {
    float x;
    float y;
};

class CAnimCurveChannel : public CSequenceBaseClass {
public:
    CAnimCurveChannel();
    ~CAnimCurveChannel() override;
    bool GCMark(uint32_t* bits, int bitCount) override;
    void Free(bool flag) override;
    void FreeOnThread(bool flag, GCDeferralList* list) override;
    void UpdateChangeStamp() override;

    // Whether the samples must be built again: none built, or a point
    // changed after the channel's stamp.
    bool NeedsRebuild();
    // Rebuilds the samples by type and takes the newest point stamp.
    void BuildSamples();
    void BuildLinearSamples();
    void BuildCatmullRomSamples();
    void BuildBezierSamples();
    // The value at x, clamped to [0, 1], from the samples (rebuilt first when
    // needed). With fewer than two samples: the one sample's value, or 0.
    // Inline: scripts evaluate channels in their inner loops.
    float Evaluate(float x) {
        // The channel keeps the stamp BuildSamples leaves (the newest of its
        // own and its points'), so a point changed right after this is
        // newer still.
        if (samples.empty() || refreshStamp < g_SequenceChangeCounter) [[unlikely]]
            RefreshSamples();
        const auto count = static_cast<int32_t>(samples.size());
        if (count < 2) return count == 1 ? samples[0].y : 0.0f;
        if (x < 0.0f) x = 0.0f;
        if (x > 1.0f) x = 1.0f;
        const int32_t mid = FindSegment(x);
        const CurveSample& a = samples[static_cast<size_t>(mid)];
        const CurveSample& b = samples[static_cast<size_t>(mid) + 1];
        if (a.x == b.x) return a.y;
        return (x - a.x) / (b.x - a.x) * (b.y - a.y) + a.y;
    }

    // The segment of the samples an evaluation at x reads: the last sample
    // at or before x, no further than the last but one (0 before the first).
    int32_t SampleSegment(float x) const;

    char* name = nullptr;
    int32_t type = kCurveLinear;
    int32_t iterations = 16;
    std::vector<CCurvePoint*> points;
    std::vector<CurveSample> samples;

private:
    void TakeNewestPointStamp();
    // Rebuilds the samples when they are missing or a point changed.
    void RefreshSamples();
    // Sorted samples: a sample of an earlier bucket than x's is at or before
    // x, so the first sample past x is at or after x's bucket entry, and x
    // below the last sample stops the walk before the end.
    int32_t FindSegment(float x) const {
        if (sampleBuckets.empty()) return BisectSamples(x);
        const CurveSample* s = samples.data();
        const auto count = static_cast<int32_t>(samples.size());
        if (!(x < s[count - 1].x)) return count - 2;
        if (x < s[0].x) return 0;
        const SampleBucket& bucket = sampleBuckets[static_cast<size_t>(BucketOf(x))];
        int32_t past = bucket.first + (bucket.firstX <= x ? 1 : 0);
        while (s[past].x <= x)
            ++past;
        return past - 1;
    }
    int32_t BisectSamples(float x) const;
    // Builds the bucket table when the samples are sorted by x (otherwise
    // clears it and the search bisects the whole list).
    void BuildSampleBuckets();
    // Below the last sample, rounding keeps the bucket at most the one past
    // the end, which the table holds too.
    int32_t BucketOf(float x) const { return static_cast<int32_t>((x - bucketOrigin) * bucketScale); }

    // The samples' x range cut in equal buckets; entry b is the first sample
    // whose bucket is b or later (and its x), where a search for an x of
    // bucket b starts.
    struct SampleBucket {
        int32_t first;
        float firstX;
    };
    std::vector<SampleBucket> sampleBuckets;
    float bucketOrigin = 0.0f;
    float bucketScale = 0.0f;
};

class CAnimCurve : public CSequenceBaseClass {
public:
    CAnimCurve();
    ~CAnimCurve() override;
    bool GCMark(uint32_t* bits, int bitCount) override;
    void Free(bool flag) override;
    void FreeOnThread(bool flag, GCDeferralList* list) override;
    void UpdateChangeStamp() override;

    int32_t index = -1;
    char* name = nullptr;
    std::vector<CAnimCurveChannel*> channels;
    bool loadedFromFile = false;
};

// The curve table.
namespace AnimCurveManager {
CAnimCurve* CreateCurve();
// Null for an index outside the table or an empty slot.
CAnimCurve* GetCurve(int32_t index);
// Takes the curve out of the table and drops its root; a curve not in the
// table is left alone.
void DestroyCurve(CAnimCurve* curve);
bool CurveExists(int32_t index);
bool ContainsCurve(const CAnimCurve* curve);
int32_t FindCurveByName(const char* name);
void ListCurveIds(std::vector<int32_t>* ids);
const char* GetCurveName(int32_t index);
// Drops every curve's root and empties the table.
void Clear();
} // namespace AnimCurveManager

// Reads the ACRV chunk body into the (emptied) table; block is the whole
// data file. False, with the malformed-chunk message, for records past the
// file.
bool ReadACRVChunk(GameDataCursor& body, GameDataCursor& block);
// Reads a nameless curve record at *at and moves *at past it; registered
// curves go into the table. Null (nothing kept) for a record past the file.
CAnimCurve* LoadEmbeddedCurve(GameDataCursor& block, uint64_t* at, bool registered);

// The curve of a value: a struct holding a curve, or an "animcurve"
// reference or number naming a table slot. Null when none.
CAnimCurve* GetAnimCurveFromValue(const RValue* args, int n);

extern const ChunkRow kAnimCurvesChunk;

// Result and argument helpers of the curve properties and built-ins.
namespace animcurve {

inline void SetReal(RValue& result, double value) {
    result.ReleaseIfCounted();
    result.val = value;
    result.flags = 0;
    result.kind = VALUE_REAL;
}

inline void SetObject(RValue& result, VVObjectBase* object) {
    result.ReleaseIfCounted();
    result.pObject = object;
    result.flags = 0;
    result.kind = VALUE_OBJECT;
}

// The object of a struct value when it is of the kind; null otherwise.
template <typename T>
T* ObjectOfKind(const RValue& value, int32_t kind) {
    if ((value.kind & KIND_MASK) != VALUE_OBJECT || value.pObject == nullptr || value.pObject->m_kind != kind)
        return nullptr;
    return static_cast<T*>(value.pObject);
}

} // namespace animcurve
