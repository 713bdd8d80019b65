/*
 * Keeps animation curves as collected script objects: a curve lists channels, a channel lists
 * points, and a channel turns its points into a list of samples for lookups to search. An edit
 * does not notify the owners. It takes a stamp from one global counter, and channels and curves
 * compare stamps downwards when next asked, rebuilding samples where needed. Script properties,
 * the embedded reader and the chunk reader all fill these same objects, so a lookup must refresh
 * its channel first. Curves in the table are roots; other objects live as long as something marks
 * them.
 */
#include "Sequences/AnimCurve.h"

#include "Sequences/AssetTable.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/GC.h"
#include "Core/Main.h"
#include "Core/VVObjectKinds.h"
#include "Core/ValueArray.h"
#include "GameData/GameFileChunk.h"
#include "GameData/GameFileTags.h"
#include "Platform/GameDataCursor.h"
#include "Platform/MemoryManager.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>

// Holds the next stamp to hand out, so every stamp already taken is smaller than the counter. Any
// change raises it, which is how an object learns cheaply that something, somewhere, may have
// changed.
int64_t g_SequenceChangeCounter = 1;

// ---------------------------------------------------------------------------
// Change stamps.

CSequenceBaseClass::CSequenceBaseClass(int32_t kind) : VVObjectBase(0, VALUE_UNSET) {
    RegisterWithCollector();
    // SelfOfKind and ObjectOfKind go by this number when they hand out a typed pointer, so it must
    // match the class being constructed.
    m_kind = kind;
    // A new object counts as changed after every stamp taken before it.
    changeStamp = refreshStamp = g_SequenceChangeCounter++;
}

// The walk over the children runs only when some stamp was taken since the last one. With the
// counter and refreshStamp both at 10 it is skipped; one edit anywhere makes the counter 11 and
// the next call walks again. The final comparison is strict, so asking with the object's own
// current stamp answers false unless the walk found something newer.
bool CSequenceBaseClass::HasChangedSince(int64_t stamp) {
    if (refreshStamp < g_SequenceChangeCounter) {
        UpdateChangeStamp();
        refreshStamp = g_SequenceChangeCounter;
    }
    return stamp < changeStamp;
}

void CSequenceBaseClass::MarkChanged() {
    // Leaves refreshStamp alone. The counter has now moved past it, so the next HasChangedSince
    // still looks at the children.
    changeStamp = g_SequenceChangeCounter++;
}

void CSequenceBaseClass::Free(bool flag) {
    // The properties have to go while the object is still whole. After the delete the pointer is
    // dead, so a caller must not use it again.
    FreeProperties(flag, nullptr);
    delete this;
}

void CSequenceBaseClass::FreeOnThread(bool flag, GCDeferralList* list) {
    // Same order as Free, but the deferral list is passed along so that the property release can
    // put off work that must not run on this thread.
    FreeProperties(flag, list);
    delete this;
}

namespace {

char* CopyText(const char* text) {
    // The copy comes from strdup and so has to be released with std::free, as the destructors and
    // ReplaceText do. A null text stays null and is later read as an empty name.
    return text != nullptr ? strdup(text) : nullptr;
}

void ReplaceText(char** slot, const char* text) {
    // The old text is gone before the new one is copied, so the new text must not point into the
    // slot's own string.
    std::free(*slot);
    *slot = CopyText(text);
}

using animcurve::ObjectOfKind;

// Checks the kind before the cast and answers null for a null or foreign self. The property
// functions then return quietly, with the result left as it was.
template <typename T>
T* SelfOfKind(CInstance* self, int32_t kind) {
    VVObjectBase* object = AsObject(self);
    if (object == nullptr || object->m_kind != kind) return nullptr;
    return static_cast<T*>(object);
}

// ---------------------------------------------------------------------------
// Script properties. A getter's argument 0 and a setter's argument 1 is the
// array index of the access (kArrayNoIndex without one).

bool ScalarIndexOk(int32_t index) {
    // An access without an index passes. One with an index, such as name[2] on a curve, raises the
    // error, and the false makes the property function stop before it reads or changes anything.
    if (index == kArrayNoIndex) return true;
    RaiseRuntimeError("trying to index a property which is not an array");
    return false;
}

int32_t GetterIndex(int argc, RValue* args) {
    // A getter may be called with no arguments at all, so the count is tested before args[0] is
    // touched.
    return argc > 0 ? PropertyIndexArgument(args[0]) : kArrayNoIndex;
}

// The whole list as an array of the objects, or the one entry the index names.
template <typename T>
void GetListProperty(RValue& result, const std::vector<T*>& list, int32_t index) {
    const int32_t count = static_cast<int32_t>(list.size());
    if (index == kArrayNoIndex) {
        ValueArray* array = MakeArrayResult(result);
        ResizeArray(array, count);
        for (int32_t i = 0; i < count; ++i) {
            // A null entry is skipped but keeps its place, so array positions still match list
            // positions.
            if (list[static_cast<size_t>(i)] == nullptr) continue;
            array->items[i].pObject = list[static_cast<size_t>(i)];
            array->items[i].flags = 0;
            array->items[i].kind = VALUE_OBJECT;
        }
        return;
    }
    // With 3 entries the indices 0 to 2 pass, and 3 or a negative index raises the error without
    // writing a result.
    if (index < 0 || index >= count) {
        RaiseRuntimeError("Trying to access entry %d in an array with %d elements", index, count);
        return;
    }
    if (list[static_cast<size_t>(index)] != nullptr)
        animcurve::SetObject(result, list[static_cast<size_t>(index)]);
}

// Replaces the list by the objects of an array value. False when nothing
// changed: not an array (quietly), or an item of another kind (raised).
template <typename T>
bool SetListProperty(VVObjectBase* owner, std::vector<T*>& list, const RValue* args, int32_t kind,
                     const char* property, const char* entryError) {
    if (PropertyIndexArgument(args[1]) != kArrayNoIndex) {
        RaiseRuntimeError("Can't currently set an individual element of the %s property", property);
        return false;
    }
    if ((args[0].kind & KIND_MASK) != VALUE_ARRAY || args[0].pArray == nullptr) return false;
    const ValueArray* array = args[0].pArray;
    if (array->length > 0 && array->items == nullptr) {
        RaiseRuntimeError("Invalid array passed to %s property", property);
        return false;
    }
    // All items are checked before the list is touched. If item 2 is of the wrong kind, the error
    // names it and the old list stays complete.
    for (int32_t i = 0; i < array->length; ++i) {
        if (ObjectOfKind<T>(array->items[i], kind) == nullptr) {
            RaiseRuntimeError(entryError, i);
            return false;
        }
    }
    // An empty array is accepted and empties the list. Dropped objects are not deleted here, since
    // they belong to the collector and may have other holders. The cast relies on the check above,
    // and the write barrier tells the collector about each new link from the owner.
    list.resize(static_cast<size_t>(array->length));
    for (int32_t i = 0; i < array->length; ++i) {
        T* item = static_cast<T*>(array->items[i].pObject);
        list[static_cast<size_t>(i)] = item;
        GCWriteBarrier(owner, item);
    }
    return true;
}

template <typename T>
void GetName(RValue& result, CInstance* self, CInstance*, int argc, RValue* args, int32_t kind) {
    T* object = SelfOfKind<T>(self, kind);
    if (object == nullptr || !ScalarIndexOk(GetterIndex(argc, args))) return;
    SetStringValue(&result, object->name != nullptr ? object->name : "");
}

void CurveGetName(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    GetName<CAnimCurve>(result, self, other, argc, args, kObjectKindAnimCurve);
}

void CurveSetName(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CAnimCurve* curve = SelfOfKind<CAnimCurve>(self, kObjectKindAnimCurve);
    if (curve == nullptr || !ScalarIndexOk(PropertyIndexArgument(args[1]))) return;
    ReplaceText(&curve->name, GetArgString(args, 0));
    // Called for its effect and not for its answer: pending edits in the channels and points are
    // taken in, with samples rebuilt where needed, before the curve receives its own newer stamp.
    curve->HasChangedSince(curve->changeStamp);
    curve->MarkChanged();
}

void CurveGetChannels(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    if (CAnimCurve* curve = SelfOfKind<CAnimCurve>(self, kObjectKindAnimCurve))
        GetListProperty(result, curve->channels, GetterIndex(argc, args));
}

void CurveSetChannels(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    CAnimCurve* curve = SelfOfKind<CAnimCurve>(self, kObjectKindAnimCurve);
    // A failed assignment returns before the stamps, so observers do not see a change that did not
    // happen.
    if (curve == nullptr ||
        !SetListProperty(curve, curve->channels, args, kObjectKindAnimCurveChannel, "channels",
                         "Entry %d in array passed to channels property is not an animation curve channel"))
        return;
    curve->HasChangedSince(curve->changeStamp);
    curve->MarkChanged();
}

void ChannelGetName(RValue& result, CInstance* self, CInstance* other, int argc, RValue* args) {
    GetName<CAnimCurveChannel>(result, self, other, argc, args, kObjectKindAnimCurveChannel);
}

void ChannelSetName(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    auto* channel = SelfOfKind<CAnimCurveChannel>(self, kObjectKindAnimCurveChannel);
    if (channel == nullptr || !ScalarIndexOk(PropertyIndexArgument(args[1]))) return;
    ReplaceText(&channel->name, GetArgString(args, 0));
    // Has to happen before MarkChanged. Suppose a point was edited at stamp 10 while the channel
    // is at 5: renaming first would lift the channel to 11, the point would then look older, and
    // the samples would keep the old shape.
    if (channel->NeedsRebuild()) channel->BuildSamples();
    channel->MarkChanged();
}

template <int32_t CAnimCurveChannel::*Field>
void ChannelGetNumber(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    auto* channel = SelfOfKind<CAnimCurveChannel>(self, kObjectKindAnimCurveChannel);
    if (channel == nullptr || !ScalarIndexOk(GetterIndex(argc, args))) return;
    animcurve::SetReal(result, channel->*Field);
}

// The type and the sample count invalidate the samples at once.
template <int32_t CAnimCurveChannel::*Field>
void ChannelSetNumber(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    auto* channel = SelfOfKind<CAnimCurveChannel>(self, kObjectKindAnimCurveChannel);
    if (channel == nullptr || !ScalarIndexOk(PropertyIndexArgument(args[1]))) return;
    const int32_t value = RValueToInt32(&args[0]);
    // The limit is compiled in only for the iterations field; the type shares this template and
    // has no such bound. The refused value is not stored, so the channel keeps its samples.
    if constexpr (Field == &CAnimCurveChannel::iterations) {
        if (value > kMaxCurveIterations) {
            RaiseRuntimeError("AnimationCurveChannel iterations %d are past the limit of %d", value,
                              kMaxCurveIterations);
            return;
        }
    }
    channel->*Field = value;
    // Empty samples make NeedsRebuild answer true whatever the stamps say. That is needed because
    // MarkChanged makes the channel newer than its points, and a comparison of stamps would find
    // nothing to do.
    channel->samples.clear();
    channel->MarkChanged();
}

void ChannelGetPoints(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    if (auto* channel = SelfOfKind<CAnimCurveChannel>(self, kObjectKindAnimCurveChannel))
        GetListProperty(result, channel->points, GetterIndex(argc, args));
}

void ChannelSetPoints(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    auto* channel = SelfOfKind<CAnimCurveChannel>(self, kObjectKindAnimCurveChannel);
    if (channel == nullptr ||
        !SetListProperty(channel, channel->points, args, kObjectKindCurvePoint, "points",
                         "Entry %d in array passed to points property is not a point"))
        return;
    // The samples came from the previous list. Clearing them forces a rebuild even when all the
    // new points carry stamps older than the channel's.
    channel->samples.clear();
    channel->MarkChanged();
}

template <float CCurvePoint::*Field>
void PointGet(RValue& result, CInstance* self, CInstance*, int argc, RValue* args) {
    auto* point = SelfOfKind<CCurvePoint>(self, kObjectKindCurvePoint);
    if (point == nullptr || !ScalarIndexOk(GetterIndex(argc, args))) return;
    animcurve::SetReal(result, point->*Field);
}

template <float CCurvePoint::*Field>
void PointSet(RValue&, CInstance* self, CInstance*, int, RValue* args) {
    auto* point = SelfOfKind<CCurvePoint>(self, kObjectKindCurvePoint);
    if (point == nullptr || !ScalarIndexOk(PropertyIndexArgument(args[1]))) return;
    // Stored as a float, so 0.1 reads back as about 0.1000000015. Only the point is stamped; its
    // channel notices when it next compares stamps, since a point has no link to its owners.
    point->*Field = static_cast<float>(RValueToReal(&args[0]));
    point->MarkChanged();
}

constexpr ClassPropertyEntry kCurveProperties[] = {
    {"name", CurveGetName, CurveSetName},
    {"channels", CurveGetChannels, CurveSetChannels},
};
constexpr ClassPropertyEntry kChannelProperties[] = {
    {"name", ChannelGetName, ChannelSetName},
    {"type", ChannelGetNumber<&CAnimCurveChannel::type>, ChannelSetNumber<&CAnimCurveChannel::type>},
    {"iterations", ChannelGetNumber<&CAnimCurveChannel::iterations>,
     ChannelSetNumber<&CAnimCurveChannel::iterations>},
    {"points", ChannelGetPoints, ChannelSetPoints},
};
// The handle offsets used by the bezier builder have no rows, so these properties expose only the
// position and the value.
constexpr ClassPropertyEntry kPointProperties[] = {
    {"posx", PointGet<&CCurvePoint::posx>, PointSet<&CCurvePoint::posx>},
    {"value", PointGet<&CCurvePoint::value>, PointSet<&CCurvePoint::value>},
};

// One shared prototype per class. Each constructor passes the address of its pointer both to
// ForgetWithRoots and to BindClassPrototype.
VVObjectBase* s_curvePrototype = nullptr;
VVObjectBase* s_channelPrototype = nullptr;
VVObjectBase* s_pointPrototype = nullptr;

// The table of curve assets.
SequenceAssetTable<CAnimCurve> g_curves;

// Clears the curve's slot and drops its root; false when it has none.
bool TakeOutOfTable(CAnimCurve* curve) {
    return g_curves.Remove(curve);
}

// The catmull-rom builder's scratch points, grown to the largest point count
// + 2 and kept.
std::vector<CurveSample> g_catmullRomScratch;

} // namespace

// ---------------------------------------------------------------------------
// Points, channels and curves.

CCurvePoint::CCurvePoint() : CSequenceBaseClass(kObjectKindCurvePoint) {
    // The static initialiser runs once per process, so the pointer is enrolled with
    // ForgetWithRoots a single time, while the prototype is bound for each new object. The comma
    // expression only serves to give the static a value.
    [[maybe_unused]] static const bool kForgotten = (ForgetWithRoots(&s_pointPrototype), true);
    BindClassPrototype(&s_pointPrototype, "CurvePoint", "CurvePointPrototype", kPointProperties,
                       static_cast<int>(std::size(kPointProperties)));
}

void CCurvePoint::Free(bool flag) {
    FreeProperties(flag, nullptr);
    delete this;
}

void CCurvePoint::FreeOnThread(bool flag, GCDeferralList* list) {
    FreeProperties(flag, list);
    delete this;
}

CAnimCurveChannel::CAnimCurveChannel() : CSequenceBaseClass(kObjectKindAnimCurveChannel) {
    [[maybe_unused]] static const bool kForgotten = (ForgetWithRoots(&s_channelPrototype), true);
    BindClassPrototype(&s_channelPrototype, "AnimationCurveChannel", "AnimationCurveChannelPrototype",
                       kChannelProperties, static_cast<int>(std::size(kChannelProperties)));
}

// Frees just the name. The points are shared objects owned by the collector, so deleting them here
// could destroy points that another channel or a script still holds.
CAnimCurveChannel::~CAnimCurveChannel() {
    std::free(name);
}

bool CAnimCurveChannel::GCMark(uint32_t* bits, int bitCount) {
    // When the base answers false the points are not visited. Otherwise each is marked, because
    // the channel holds them by raw pointer and the collector learns of the link only from here.
    if (!MarkBase(bits, bitCount)) return false;
    for (CCurvePoint* point : points)
        if (point != nullptr) GCMarkObject(point, false, this);
    return true;
}

void CAnimCurveChannel::Free(bool flag) {
    FreeProperties(flag, nullptr);
    delete this;
}

void CAnimCurveChannel::FreeOnThread(bool flag, GCDeferralList* list) {
    FreeProperties(flag, list);
    delete this;
}

// Raises the channel's stamp to that of its newest point and never lowers it: a channel at 5 with
// points at 3, 9 and 7 ends at 9. Afterwards none of the points counts as changed since the
// channel's stamp.
void CAnimCurveChannel::TakeNewestPointStamp() {
    for (const CCurvePoint* point : points)
        if (point != nullptr && point->changeStamp > changeStamp) changeStamp = point->changeStamp;
}

void CAnimCurveChannel::UpdateChangeStamp() {
    for (CCurvePoint* point : points) {
        // One newer point is enough to stop at: BuildSamples reads all the points again and takes
        // the newest stamp among them, so the remaining ones need no look of their own.
        if (point == nullptr || !point->HasChangedSince(changeStamp)) continue;
        BuildSamples();
        return;
    }
}

// Asks the cheap questions first: no samples always means a rebuild, and an unmoved counter means
// none. The refresh stamp is set even when the answer is true, so a second call may answer false;
// whoever gets true has to call BuildSamples straight away.
bool CAnimCurveChannel::NeedsRebuild() {
    if (samples.empty()) return true;
    if (refreshStamp >= g_SequenceChangeCounter) return false;
    bool changed = false;
    for (CCurvePoint* point : points) {
        if (point != nullptr && point->HasChangedSince(changeStamp)) {
            changed = true;
            break;
        }
    }
    refreshStamp = g_SequenceChangeCounter;
    return changed;
}

void CAnimCurveChannel::BuildSamples() {
    // A type that is neither catmull-rom nor bezier is treated as linear. A builder may leave the
    // list empty, for example with too few points, in which case the next NeedsRebuild asks for
    // another attempt. The buckets come after the samples because they index into them.
    samples.clear();
    if (type == kCurveCatmullRom)
        BuildCatmullRomSamples();
    else if (type == kCurveBezier)
        BuildBezierSamples();
    else
        BuildLinearSamples();
    BuildSampleBuckets();
    TakeNewestPointStamp();
}

// Two buckets per sample: a search rarely walks past the sample after its
// bucket's first. The table has one entry more for an x just below the last
// sample that rounds into the bucket past the end; with at most 2^21
// buckets the rounding never reaches further (longer lists bisect).
void CAnimCurveChannel::BuildSampleBuckets() {
    // Cleared before the tests, so each early return leaves a channel without buckets and not with
    // those of an earlier sample list.
    sampleBuckets.clear();
    const auto count = static_cast<int32_t>(samples.size());
    if (count < 2 || count > (1 << 20)) return;
    // The comparison is written as a negated >= so that a NaN also ends the attempt. Equal
    // neighbours are allowed; an x that goes back is not, as the buckets need ordered samples.
    for (int32_t i = 1; i < count; ++i)
        if (!(samples[static_cast<size_t>(i)].x >= samples[static_cast<size_t>(i - 1)].x)) return;
    // With samples at x 0, 0.25, 0.5 and 1 there are 8 buckets, a range of 1 and a scale of 8.
    // When all x are equal the range is 0, and the test below stops before the scale is used.
    const int32_t buckets = 2 * count;
    const float origin = samples.front().x;
    const float range = samples.back().x - origin;
    const float scale = static_cast<float>(buckets) / range;
    // An x range too wide for a float (points near both ends of the float
    // range) would make the bucket of the last sample inf x 0.
    if (!(range > 0.0f) || !std::isfinite(range) || !std::isfinite(scale) || !std::isfinite(origin)) return;
    bucketOrigin = origin;
    bucketScale = scale;
    sampleBuckets.resize(static_cast<size_t>(buckets) + 1);
    // The index only moves forward, so filling the table takes one pass over samples and buckets
    // together. Each entry gets the first sample that does not lie in an earlier bucket, along
    // with its x; past the last sample the x is infinity.
    int32_t first = 0;
    for (int32_t b = 0; b <= buckets; ++b) {
        while (first < count && BucketOf(samples[static_cast<size_t>(first)].x) < b)
            ++first;
        sampleBuckets[static_cast<size_t>(b)] = {first, first < count
                                                            ? samples[static_cast<size_t>(first)].x
                                                            : std::numeric_limits<float>::infinity()};
    }
}

// Halves the range until lo and hi are neighbours and returns the lower one, the start of the
// segment. For x 0.3 in 0, 0.25, 0.5, 1 the middle goes 1, 2, 1 and the answer is 1. An x before
// the first sample gives 0, and one past the last gives the last segment. The list must not be
// empty.
int32_t CAnimCurveChannel::BisectSamples(float x) const {
    const CurveSample* s = samples.data();
    int32_t lo = 0;
    int32_t hi = static_cast<int32_t>(samples.size()) - 1;
    int32_t mid = hi >> 1;
    while (mid != lo) {
        if (s[mid].x > x)
            hi = mid;
        else
            lo = mid;
        mid = (lo + hi) >> 1;
    }
    return mid;
}

int32_t CAnimCurveChannel::SampleSegment(float x) const {
    return FindSegment(x);
}

void CAnimCurveChannel::RefreshSamples() {
    // Call this before searching: an edited point leaves the samples of its channel as they were
    // until a rebuild.
    if (NeedsRebuild()) BuildSamples();
}

namespace {

// Room for the samples a smooth channel builds: (points - 1) x per segment
// + 1, through the out-of-memory path. False when it cannot be had.
bool ReserveSamples(std::vector<CurveSample>& samples, size_t points, int64_t perSegment) {
    // Three points with 8 samples per segment need 2 x 8 + 1 = 17. The callers have already turned
    // away fewer than two points, so the subtraction cannot wrap, and a negative number per
    // segment counts as 0.
    const uint64_t count = (points - 1) * static_cast<uint64_t>(std::max<int64_t>(perSegment, 0)) + 1;
    return MemoryManager_GrowOrReport(count * sizeof(CurveSample), [&] { samples.reserve(count); });
}

} // namespace

void CAnimCurveChannel::BuildLinearSamples() {
    // The samples are the points themselves in list order, and null entries are left out. A single
    // point is enough here, unlike in the two smooth builders.
    for (const CCurvePoint* point : points)
        if (point != nullptr) samples.push_back({point->posx, point->value});
}

void CAnimCurveChannel::BuildCatmullRomSamples() {
    const size_t n = points.size();
    if (n < 2) {
        ConsolePrintf("Cannot evaluate catmull-rom animation curve, a minimum of 2 points is required\n");
        return;
    }
    // The spline needs neighbours on both sides, so one null point gives up on the whole channel
    // and leaves the samples empty.
    for (const CCurvePoint* point : points)
        if (point == nullptr) return;
    // Values are normalised to at most 0..1 before the spline is formed. The
    // maximum starts at the smallest normal float, so an all-negative curve
    // keeps it.
    float low = 3.4028235e38f;
    float high = 1.1754944e-38f;
    for (const CCurvePoint* point : points) {
        const float v = point->value;
        if (!(v > low)) low = v;
        if (!(high > v)) high = v;
    }
    const float range = high - low;
    // Only ranges above 1 are scaled. Values from 10 to 30 give low 10 and scale 20, so 20 becomes
    // 0.5; values from 0 to 0.5 keep their size. Each sample is turned back with scale and low
    // when it is stored.
    const float scale = range > 1.0f ? range : 1.0f;
    const float inverse = 1.0f / scale;
    if (g_catmullRomScratch.size() < n + 2) g_catmullRomScratch.resize(n + 2);
    CurveSample* p = g_catmullRomScratch.data();
    for (size_t i = 0; i < n; ++i)
        p[i + 1] = {points[i]->posx, (points[i]->value - low) * inverse};
    // The first and last points are doubled, so that the outer segments also have the four points
    // the formula takes.
    p[0] = p[1];
    p[n + 1] = p[n];

    auto interval = [](const CurveSample& a, const CurveSample& b) {
        const float dx = b.x - a.x;
        const float dy = b.y - a.y;
        double squared = static_cast<double>(dx * dx + dy * dy);
        // Coinciding points, which the doubled ends always are, would give a zero interval and
        // later a division by zero. The substitute gives an interval of 0.1.
        if (squared == 0.0) squared = 0.0001;
        // The square root of the distance, as in a centripetal catmull-rom spline: points 4 apart
        // get an interval of 2.
        return std::pow(std::sqrt(squared), 0.5);
    };
    auto blend = [](double wa, const CurveSample& a, double wb, const CurveSample& b) {
        return CurveSample{static_cast<float>(wa * a.x + wb * b.x), static_cast<float>(wa * a.y + wb * b.y)};
    };
    const int32_t k = iterations;
    if (!ReserveSamples(samples, n, k)) return;
    for (size_t s = 0; s + 1 < n; ++s) {
        const CurveSample& p0 = p[s];
        const CurveSample& p1 = p[s + 1];
        const CurveSample& p2 = p[s + 2];
        const CurveSample& p3 = p[s + 3];
        const double t1 = interval(p0, p1);
        const double t2 = t1 + interval(p1, p2);
        const double t3 = t2 + interval(p2, p3);
        float previous = p1.x;
        // Each segment covers t1 up to but not including t2. The point at t2 is the first sample
        // of the next segment, so joints are not stored twice.
        for (int32_t j = 0; j < k; ++j) {
            const double t = j * ((t2 - t1) / k) + t1;
            // Blends neighbouring points in three rounds, from three results to two to one. At j =
            // 0, t equals t1 and the blends reduce to p1, so the curve starts each segment on its
            // point.
            const CurveSample a1 = blend((t1 - t) / t1, p0, t / t1, p1);
            const CurveSample a2 = blend((t2 - t) / (t2 - t1), p1, (t - t1) / (t2 - t1), p2);
            const CurveSample a3 = blend((t3 - t) / (t3 - t2), p2, (t - t2) / (t3 - t2), p3);
            const CurveSample b1 = blend((t2 - t) / t2, a1, t / t2, a2);
            const CurveSample b2 = blend((t3 - t) / (t3 - t1), a2, (t - t1) / (t3 - t1), a3);
            CurveSample r = blend((t2 - t) / (t2 - t1), b1, (t - t1) / (t2 - t1), b2);
            // x stays inside the segment and never moves back.
            if (!(r.x > previous)) r.x = previous;
            if (!(p2.x > r.x)) r.x = p2.x;
            previous = r.x;
            samples.push_back({r.x, r.y * scale + low});
        }
    }
    // The last point was left out by the loop and is added from the original values, so it does
    // not pass through the scaling.
    samples.push_back({points[n - 1]->posx, points[n - 1]->value});
}

void CAnimCurveChannel::BuildBezierSamples() {
    const size_t n = points.size();
    if (n < 2) {
        ConsolePrintf("Cannot evaluate bezier animation curve, a minimum of 2 points is required\n");
        return;
    }
    for (const CCurvePoint* point : points)
        if (point == nullptr) return;
    // Twice as many samples per segment as a catmull-rom channel with the same iterations: 16
    // gives 32. The product is formed in 64 bits so it cannot overflow.
    const int64_t m = 2 * static_cast<int64_t>(iterations);
    if (!ReserveSamples(samples, n, m)) return;
    const float step = 1.0f / static_cast<float>(m);
    for (size_t s = 0; s + 1 < n; ++s) {
        const CCurvePoint& a = *points[s];
        const CCurvePoint& b = *points[s + 1];
        // Handles are offsets from their point, so the control points are a plus its outgoing
        // handle and b plus its incoming one. The factor 3 of the cubic formula is applied here
        // once; at t = 0.5 the four weights are 0.125, 0.375, 0.375 and 0.125.
        const float c1x = (a.posx + a.handleOutX) * 3.0f;
        const float c1y = (a.value + a.handleOutY) * 3.0f;
        const float c2x = (b.posx + b.handleInX) * 3.0f;
        const float c2y = (b.value + b.handleInY) * 3.0f;
        for (int64_t j = 0; j < m; ++j) {
            const float t = static_cast<float>(j) * step;
            const float u = 1.0f - t;
            const float u2 = u * u;
            const float u3 = u2 * u;
            const float t2 = t * t;
            const float t3 = t2 * t;
            // The x is not held back as in the catmull-rom builder, so strong handles can make it
            // run backwards. BuildSampleBuckets then makes no table for the channel.
            samples.push_back({((c1x * u2 * t + u3 * a.posx) + c2x * u * t2) + t3 * b.posx,
                               ((c1y * u2 * t + u3 * a.value) + c2y * u * t2) + t3 * b.value});
        }
    }
    samples.push_back({points[n - 1]->posx, points[n - 1]->value});
}

CAnimCurve::CAnimCurve() : CSequenceBaseClass(kObjectKindAnimCurve) {
    [[maybe_unused]] static const bool kForgotten = (ForgetWithRoots(&s_curvePrototype), true);
    BindClassPrototype(&s_curvePrototype, "AnimationCurve", "AnimationCurvePrototype", kCurveProperties,
                       static_cast<int>(std::size(kCurveProperties)));
}

CAnimCurve::~CAnimCurve() {
    std::free(name);
}

bool CAnimCurve::GCMark(uint32_t* bits, int bitCount) {
    if (!MarkBase(bits, bitCount)) return false;
    for (CAnimCurveChannel* channel : channels)
        if (channel != nullptr) GCMarkObject(channel, false, this);
    return true;
}

void CAnimCurve::Free(bool flag) {
    // Leaves the table first, while the object still exists; otherwise the slot would keep a
    // pointer to deleted memory.
    TakeOutOfTable(this);
    FreeProperties(flag, nullptr);
    delete this;
}

// Curves in the table are roots, so the collector thread only frees curves
// that have already left it.
void CAnimCurve::FreeOnThread(bool flag, GCDeferralList* list) {
    FreeProperties(flag, list);
    delete this;
}

void CAnimCurve::UpdateChangeStamp() {
    // All channels are asked against the stamp held on entry, while the curve's own stamp rises to
    // the newest found. Asking a channel also makes it look at its points, so an edited point
    // reaches the curve through this one call.
    const int64_t since = changeStamp;
    for (CAnimCurveChannel* channel : channels)
        if (channel != nullptr && channel->HasChangedSince(since) && channel->changeStamp > changeStamp)
            changeStamp = channel->changeStamp;
}

// ---------------------------------------------------------------------------
// The curve table.

namespace AnimCurveManager {

CAnimCurve* CreateCurve() {
    // Being in the table makes the curve a root, so it stays alive without a script holding it
    // until it is destroyed or the table is cleared.
    return g_curves.Add(new CAnimCurve());
}

CAnimCurve* GetCurve(int32_t index) {
    return g_curves.Get(index);
}

void DestroyCurve(CAnimCurve* curve) {
    // Ends the curve's place in the table but does not delete it. A script that still refers to
    // the object keeps it alive, and the collector takes it once nothing does.
    TakeOutOfTable(curve);
}

bool CurveExists(int32_t index) {
    return GetCurve(index) != nullptr;
}

bool ContainsCurve(const CAnimCurve* curve) {
    return g_curves.Contains(curve);
}

int32_t FindCurveByName(const char* name) {
    return g_curves.FindByName(name);
}

void ListCurveIds(std::vector<int32_t>* ids) {
    g_curves.ListIds(ids);
}

const char* GetCurveName(int32_t index) {
    return g_curves.NameOf(index);
}

void Clear() {
    g_curves.Clear();
}

} // namespace AnimCurveManager

// ---------------------------------------------------------------------------
// Readers.

namespace {

// Channel records into the curve: name, type, iterations, point count and
// the points (six floats each). Reads through the checked cursor; the
// caller tests block.Ok() afterwards.
void ReadChannels(GameDataCursor& block, uint64_t* at, CAnimCurve* curve) {
    const int32_t channelCount = block.S32(*at);
    *at += 4;
    // Every channel record takes at least 16 bytes, so the count is checked against the data
    // before memory is reserved for it. The product is formed in 64 bits to keep a large count
    // from wrapping. A count of 0 is a valid curve without channels; a negative one fails the
    // block.
    if (channelCount <= 0 || !block.Has(*at, uint64_t(uint32_t(channelCount)) * 16)) {
        if (channelCount != 0) block.Fail();
        return;
    }
    curve->channels.reserve(static_cast<size_t>(channelCount));
    for (int32_t c = 0; c < channelCount && block.Ok(); ++c) {
        auto* channel = new CAnimCurveChannel();
        // The channel joins the curve before it is filled, so it is already reachable from the
        // curve while its points are being created.
        curve->channels.push_back(channel);
        channel->name = CopyText(block.Text(block.U32(*at)));
        channel->type = block.S32(*at + 4);
        channel->iterations = block.S32(*at + 8);
        const int32_t pointCount = block.S32(*at + 12);
        *at += 16;
        channel->MarkChanged();
        // Applies the same iterations limit as the script property, and checks the room for all
        // points at once: six floats of 4 bytes each make 24. On failure the caller has to discard
        // the partly filled curve.
        if (pointCount < 0 || channel->iterations > kMaxCurveIterations ||
            !block.Has(*at, uint64_t(uint32_t(pointCount)) * 24)) {
            block.Fail();
            return;
        }
        channel->points.reserve(static_cast<size_t>(pointCount));
        for (int32_t p = 0; p < pointCount; ++p) {
            auto* point = new CCurvePoint();
            point->posx = block.F32(*at);
            point->value = block.F32(*at + 4);
            point->handleInX = block.F32(*at + 8);
            point->handleInY = block.F32(*at + 12);
            point->handleOutX = block.F32(*at + 16);
            point->handleOutY = block.F32(*at + 20);
            *at += 24;
            point->MarkChanged();
            channel->points.push_back(point);
            GCWriteBarrier(channel, point);
        }
        GCWriteBarrier(curve, channel);
    }
}

} // namespace

CAnimCurve* LoadEmbeddedCurve(GameDataCursor& block, uint64_t* at, bool registered) {
    CAnimCurve* curve = registered ? AnimCurveManager::CreateCurve() : new CAnimCurve();
    curve->MarkChanged();
    *at += 4; // not interpreted
    ReadChannels(block, at, curve);
    if (!block.Ok()) {
        // The objects are left to the collector.
        curve->channels.clear();
        AnimCurveManager::DestroyCurve(curve);
        return nullptr;
    }
    return curve;
}

bool ReadACRVChunk(GameDataCursor& body, GameDataCursor& block) {
    AnimCurveManager::Clear();
    // An empty chunk is a valid game without curves; the table has already been emptied above, so
    // none from an earlier load remain.
    if (body.Size() == 0) return true;
    GameDataCursor listed(body.Data() + 4, body.Size() >= 4 ? body.Size() - 4 : 0);
    std::vector<uint32_t> offsets;
    if (body.Size() < 4 || !gamefile::ReadCountedWords(listed, "ACRV", &offsets)) {
        if (body.Size() < 4) gamefile::Malformed("ACRV", "count past the chunk");
        return false;
    }
    for (size_t i = 0; i < offsets.size(); ++i) {
        // The curve is created before its offset is looked at, so a zero entry also adds one and
        // the curves after it do not move up. The offset list comes from the chunk body, but the
        // offsets themselves are applied to the block.
        CAnimCurve* curve = AnimCurveManager::CreateCurve();
        uint64_t at = offsets[i];
        if (at == 0) continue;
        curve->name = CopyText(block.Text(block.U32(at)));
        curve->MarkChanged();
        at += 8; // the name and a word not interpreted
        ReadChannels(block, &at, curve);
        // One bad record empties the whole table, so a failed load does not leave a partial set of
        // curves behind.
        if (!block.Ok()) {
            AnimCurveManager::Clear();
            return gamefile::Malformed("ACRV", "curve record past the file or iterations past the limit");
        }
        curve->index = static_cast<int32_t>(i);
        curve->loadedFromFile = true;
    }
    return true;
}

CAnimCurve* GetAnimCurveFromValue(const RValue* args, int n) {
    // An object is taken as the curve itself, whether or not it is in the table; an object of
    // another kind gives null. Other values are resolved to an index and looked up in the table,
    // so callers must be ready for null in both cases.
    if ((args[n].kind & KIND_MASK) == VALUE_OBJECT) {
        CAnimCurve* curve = ObjectOfKind<CAnimCurve>(args[n], kObjectKindAnimCurve);
        return curve;
    }
    const int32_t index = GetArgRefIndex(args, n, static_cast<int32_t>(kRefTypeObject) + kAssetAnimCurve, 0,
                                         nullptr, true, false);
    return AnimCurveManager::GetCurve(index);
}

// The loader gets the chunk body for the offset list and a cursor of its own over the block for
// the records, so a failed read there is noted on this local cursor.
const ChunkRow kAnimCurvesChunk{chunktag::kACRV, nullptr, [](const GameFileLoad& load, GameDataCursor& body) {
                                    GameDataCursor block = load.Block();
                                    return ReadACRVChunk(body, block);
                                }};
