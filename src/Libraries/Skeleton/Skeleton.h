// The skeletal animation runtime: texture atlases, skeleton data read from
// JSON, posed skeletons with bone world transforms, attachments, skins,
// bounds, animations with their timelines, an animation state with tracks
// and mixing, events and clipping. A library of its own (target skelanim):
// it depends on nothing of the runner but json-c. README.md beside this file
// describes the atlas text and the JSON layout it reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace skel {

struct Color {
    float r = 1, g = 1, b = 1, a = 1;
    void Set(float nr, float ng, float nb, float na) { r = nr, g = ng, b = nb, a = na; }
    bool operator==(const Color&) const = default;
};

// ---------------------------------------------------------------- atlas

struct AtlasPage {
    std::string name;
    int width = 0, height = 0;
    std::string format = "RGBA8888";
    std::string minFilter = "Linear", magFilter = "Linear";
    std::string repeat = "none";
    bool pma = false;
    void* rendererObject = nullptr; // the texture the caller gave the page
};

struct AtlasRegion {
    std::string name;
    int page = 0;                         // index into Atlas::pages
    const AtlasPage* atlasPage = nullptr; // that page (pages never move), for its renderer object
    int x = 0, y = 0, width = 0, height = 0;
    float u = 0, v = 0, u2 = 0, v2 = 0;
    float offsetX = 0, offsetY = 0;
    int originalWidth = 0, originalHeight = 0;
    int degrees = 0; // 0 or 90 (packed rotated)
    int index = -1;
};

class Atlas;

// Called once per page while an atlas is read, after the page's header
// lines and before its regions: the loader may set the page's renderer
// object and change its width and height (regions divide by those).
struct AtlasTextureLoader {
    virtual ~AtlasTextureLoader() = default;
    virtual void Load(Atlas& atlas, AtlasPage& page, const std::string& path) = 0;
    virtual void Unload(Atlas& atlas, AtlasPage& page) = 0;
};

class Atlas {
public:
    // Reads an atlas text of `length` bytes (not terminated). Page paths are
    // `directory` + the page name. Null on a malformed text (error()).
    static std::unique_ptr<Atlas> Read(const char* text, size_t length, const std::string& directory,
                                       AtlasTextureLoader* loader, void* rendererObject, std::string* error);
    ~Atlas(); // unloads every page through the loader

    const AtlasRegion* FindRegion(const std::string& name) const;

    std::deque<AtlasPage> pages; // pages never move: loaders may keep pointers to them
    std::vector<AtlasRegion> regions;
    void* rendererObject = nullptr;
    AtlasTextureLoader* loader = nullptr;
};

// ---------------------------------------------------------------- data

enum class Inherit : uint8_t {
    Normal,
    OnlyTranslation,
    NoRotationOrReflection,
    NoScale,
    NoScaleOrReflection
};
enum class BlendMode : uint8_t { Normal, Additive, Multiply, Screen };

struct BoneData {
    int index = 0;
    std::string name;
    int parent = -1;
    float length = 0, x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
    Inherit inherit = Inherit::Normal;
    Color color{0.61f, 0.61f, 0.61f, 1};
};

struct SlotData {
    int index = 0;
    std::string name;
    int bone = 0;
    Color color;
    bool hasDark = false;
    Color dark{0, 0, 0, 1};
    std::string attachmentName; // empty: none
    BlendMode blend = BlendMode::Normal;
};

struct EventData {
    std::string name;
    int intValue = 0;
    float floatValue = 0;
    std::string stringValue;
    std::string audioPath;
    float volume = 1, balance = 0;
};

enum class AttachmentType : uint8_t { Region, Mesh, BoundingBox, Clipping, Point, Path };

class Slot;
class Bone;
class Skeleton;

struct Attachment {
    explicit Attachment(AttachmentType t, std::string n) : type(t), name(std::move(n)) {}
    virtual ~Attachment() = default;
    AttachmentType type;
    std::string name;
};

// Vertices in the slot bone's space (unweighted: x, y pairs) or weighted:
// per vertex a bone count, then per bone its index, x, y and weight; `bones`
// then holds that stream's counts and indices and `vertices` the x, y,
// weight triples.
struct VertexAttachment : Attachment {
    using Attachment::Attachment;
    std::vector<int> bones;
    std::vector<float> vertices;
    int worldVerticesLength = 0; // floats: 2 per vertex
    int id = 0;                  // unique per attachment, for deform keys
    VertexAttachment* timelineAttachment = this;

    // Writes `count` floats of world vertices, starting with float `start`,
    // into out[offset], out[offset + stride], ... using the slot's deform.
    void ComputeWorldVertices(const Skeleton& skeleton, const Slot& slot, int start, int count, float* out,
                              int offset, int stride) const;
};

struct RegionAttachment : Attachment {
    explicit RegionAttachment(std::string n) : Attachment(AttachmentType::Region, std::move(n)) {}
    std::string path;
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, width = 32, height = 32;
    Color color;
    const AtlasRegion* region = nullptr;
    float offset[8] = {};
    float uvs[8] = {};
    void UpdateRegion(); // offsets and uvs from the region and the transform
    // Four corners (bottom-left, top-left, top-right, bottom-right).
    void ComputeWorldVertices(const Bone& bone, float* out, int offset, int stride) const;
};

struct MeshAttachment : VertexAttachment {
    explicit MeshAttachment(std::string n) : VertexAttachment(AttachmentType::Mesh, std::move(n)) {}
    std::string path;
    Color color;
    const AtlasRegion* region = nullptr;
    std::vector<float> regionUVs, uvs;
    std::vector<uint16_t> triangles;
    std::vector<int> edges;
    int hullLength = 0;
    float width = 0, height = 0;
    void UpdateRegion(); // uvs from the region uvs
};

struct BoundingBoxAttachment : VertexAttachment {
    explicit BoundingBoxAttachment(std::string n)
        : VertexAttachment(AttachmentType::BoundingBox, std::move(n)) {}
    Color color{0.38f, 0.94f, 0, 1};
};

struct ClippingAttachment : VertexAttachment {
    explicit ClippingAttachment(std::string n) : VertexAttachment(AttachmentType::Clipping, std::move(n)) {}
    int endSlot = -1; // slot index that ends the clipping; -1: to the end
    Color color{0.81f, 0.81f, 0.81f, 1};
};

struct PointAttachment : Attachment {
    explicit PointAttachment(std::string n) : Attachment(AttachmentType::Point, std::move(n)) {}
    float x = 0, y = 0, rotation = 0;
};

struct PathAttachment : VertexAttachment {
    explicit PathAttachment(std::string n) : VertexAttachment(AttachmentType::Path, std::move(n)) {}
    std::vector<float> lengths;
    bool closed = false, constantSpeed = true;
};

class Skin {
public:
    explicit Skin(std::string n) : name(std::move(n)) {}
    void SetAttachment(int slotIndex, const std::string& name, std::shared_ptr<Attachment> attachment);
    Attachment* GetAttachment(int slotIndex, const std::string& name) const;
    // Adds every attachment of `other` (sharing them), replacing same keys.
    void AddSkin(const Skin& other);
    // Every (slot, name, attachment) in key order.
    const std::map<std::pair<int, std::string>, std::shared_ptr<Attachment>>& Entries() const {
        return entries;
    }
    // Sets the skeleton's attachments from `old` skin keys to this skin's.
    void AttachAll(Skeleton& skeleton, const Skin& old) const;

    std::string name;
    std::vector<int> bones; // skin-only bones (kept for the readers)

private:
    std::map<std::pair<int, std::string>, std::shared_ptr<Attachment>> entries;
};

struct Event {
    const EventData* data = nullptr;
    float time = 0;
    int intValue = 0;
    float floatValue = 0;
    std::string stringValue;
    float volume = 1, balance = 0;
};

enum class MixBlend : uint8_t { Setup, First, Replace, Add };
enum class MixDirection : uint8_t { In, Out };
enum class TimelineType : uint8_t {
    Rotate,
    Translate,
    Scale,
    Shear,
    Attachment,
    Color,
    Deform,
    DrawOrder,
    Event
};

// A keyed property of a skeleton: the timeline type and its bone or slot
// (and for deform the attachment). Two timelines with one id fight over one
// value.
using PropertyId = uint64_t;

class Timeline {
public:
    Timeline(TimelineType t, int frameCount, int entries) : type(t), channels(entries) {
        frames.reserve(frameCount);
    }
    virtual ~Timeline() = default;
    virtual void Apply(Skeleton& skeleton, float lastTime, float time, std::vector<Event>* events,
                       float alpha, MixBlend blend, MixDirection direction) const = 0;
    virtual PropertyId Id() const = 0;
    int FrameCount() const { return static_cast<int>(frames.size()); }
    float Duration() const { return frames.empty() ? 0 : frames.back(); }

    TimelineType type;
    int channels;              // values per frame (curve timelines)
    std::vector<float> frames; // frame times
    std::vector<float> values; // channels per frame (curve timelines)
    // Per frame the curve to the next frame: 0 linear, 1 stepped, 2 bezier
    // with four control floats per channel in `bezier` (cx1, cy1, cx2, cy2,
    // absolute time and value).
    std::vector<uint8_t> curves;
    std::vector<float> bezier;

    // The index of the last frame at or before `time` (time >= frames[0]).
    int Search(float time) const;
    // The value of `channel` at `time` (time >= frames[0]).
    float CurveValue(int channel, float time) const;
    void AddFrame(float time, const float* v, uint8_t curve, const float* controls);
    // Samples every bezier segment once the frames are in, so evaluating a
    // curve is a short search instead of solving the cubic.
    void Finish();
    static constexpr int kBezierSamples = 12;
    std::vector<float> samples; // per frame and channel: kBezierSamples (x, y) points
};

struct BoneTimeline : Timeline {
    BoneTimeline(TimelineType t, int frameCount, int entries, int bone)
        : Timeline(t, frameCount, entries), boneIndex(bone) {}
    int boneIndex;
    PropertyId Id() const override {
        return (static_cast<uint64_t>(type) << 56) | static_cast<uint32_t>(boneIndex);
    }
    void Apply(Skeleton& skeleton, float lastTime, float time, std::vector<Event>* events, float alpha,
               MixBlend blend, MixDirection direction) const override;
};

struct ColorTimeline : Timeline {
    ColorTimeline(int frameCount, int slot) : Timeline(TimelineType::Color, frameCount, 4), slotIndex(slot) {}
    int slotIndex;
    PropertyId Id() const override {
        return (static_cast<uint64_t>(type) << 56) | static_cast<uint32_t>(slotIndex);
    }
    void Apply(Skeleton& skeleton, float lastTime, float time, std::vector<Event>* events, float alpha,
               MixBlend blend, MixDirection direction) const override;
};

struct AttachmentTimeline : Timeline {
    AttachmentTimeline(int frameCount, int slot)
        : Timeline(TimelineType::Attachment, frameCount, 0), slotIndex(slot) {}
    int slotIndex;
    std::vector<std::string> names; // per frame; empty: no attachment
    PropertyId Id() const override {
        return (static_cast<uint64_t>(type) << 56) | static_cast<uint32_t>(slotIndex);
    }
    void Apply(Skeleton& skeleton, float lastTime, float time, std::vector<Event>* events, float alpha,
               MixBlend blend, MixDirection direction) const override;
};

struct DeformTimeline : Timeline {
    DeformTimeline(int frameCount, int slot, VertexAttachment* a)
        : Timeline(TimelineType::Deform, frameCount, 1), slotIndex(slot), attachment(a) {}
    int slotIndex;
    VertexAttachment* attachment;
    std::vector<std::vector<float>> vertices; // per frame, the attachment's length
    PropertyId Id() const override {
        return (static_cast<uint64_t>(type) << 56) | (static_cast<uint64_t>(attachment->id) << 24) |
               static_cast<uint32_t>(slotIndex);
    }
    void Apply(Skeleton& skeleton, float lastTime, float time, std::vector<Event>* events, float alpha,
               MixBlend blend, MixDirection direction) const override;
};

struct DrawOrderTimeline : Timeline {
    explicit DrawOrderTimeline(int frameCount) : Timeline(TimelineType::DrawOrder, frameCount, 0) {}
    std::vector<std::vector<int>> drawOrders; // per frame; empty: the setup order
    PropertyId Id() const override { return static_cast<uint64_t>(type) << 56; }
    void Apply(Skeleton& skeleton, float lastTime, float time, std::vector<Event>* events, float alpha,
               MixBlend blend, MixDirection direction) const override;
};

struct EventTimeline : Timeline {
    explicit EventTimeline(int frameCount) : Timeline(TimelineType::Event, frameCount, 0) {}
    std::vector<Event> events; // per frame
    PropertyId Id() const override { return static_cast<uint64_t>(type) << 56; }
    // Fires the events after lastTime up to and including time; a lastTime
    // beyond time (a loop's wrap) fires to the end and then from the start.
    void Apply(Skeleton& skeleton, float lastTime, float time, std::vector<Event>* events, float alpha,
               MixBlend blend, MixDirection direction) const override;
};

struct Animation {
    std::string name;
    float duration = 0;
    std::vector<std::unique_ptr<Timeline>> timelines;
    bool HasTimeline(PropertyId id) const;
    // Applies every timeline at `time` (wrapped when looping).
    void Apply(Skeleton& skeleton, float lastTime, float time, bool loop, std::vector<Event>* events,
               float alpha, MixBlend blend, MixDirection direction) const;
};

struct SkeletonData {
    std::string name, hash, version, imagesPath;
    float x = 0, y = 0, width = 0, height = 0, fps = 30;
    std::vector<BoneData> bones;
    std::vector<SlotData> slots;
    std::vector<std::unique_ptr<Skin>> skins;
    Skin* defaultSkin = nullptr;
    std::vector<std::unique_ptr<EventData>> events;
    std::vector<std::unique_ptr<Animation>> animations;

    const BoneData* FindBone(const std::string& name) const;
    int FindBoneIndex(const std::string& name) const;
    int FindSlotIndex(const std::string& name) const;
    Skin* FindSkin(const std::string& name) const;
    const EventData* FindEvent(const std::string& name) const;
    Animation* FindAnimation(const std::string& name) const;
};

// Reads skeleton JSON. Regions come from the atlas (null: attachments get
// no region). The text is read by length and parsing stops at the end of
// its first JSON value.
class SkeletonJson {
public:
    explicit SkeletonJson(const Atlas* atlas) : atlas_(atlas) {}
    std::unique_ptr<SkeletonData> ReadSkeletonData(const char* text, size_t length);
    std::unique_ptr<SkeletonData> ReadSkeletonData(const std::string& text) {
        return ReadSkeletonData(text.data(), text.size());
    }
    const std::string& Error() const { return error_; }

private:
    const Atlas* atlas_;
    std::string error_;
};

// ---------------------------------------------------------------- pose

// Process-wide: world y grows downwards (screen space) when set.
void SetYDown(bool yDown);

class Bone {
public:
    const BoneData* data = nullptr;
    int parent = -1;
    float x = 0, y = 0, rotation = 0, scaleX = 1, scaleY = 1, shearX = 0, shearY = 0;
    // The world transform: a b / c d and the world position.
    float a = 1, b = 0, c = 0, d = 1, worldX = 0, worldY = 0;
    void SetToSetupPose();
    float WorldRotationX() const;
    float WorldRotationY() const; // of the bone's local y axis, degrees
    float WorldScaleX() const;
    float WorldScaleY() const;
    void WorldToLocal(float wx, float wy, float& lx, float& ly) const;
};

class Slot {
public:
    const SlotData* data = nullptr;
    int bone = 0;
    Color color;
    bool hasDark = false;
    Color dark;
    std::vector<float> deform;
    // Changing the attachment clears the deform unless both share a
    // timeline attachment.
    void SetAttachment(Attachment* a);
    Attachment* GetAttachment() const { return attachment_; }
    void SetToSetupPose(const Skeleton& skeleton);

private:
    Attachment* attachment_ = nullptr;
};

struct Bounds {
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
};

class Skeleton {
public:
    explicit Skeleton(const SkeletonData* data);

    void UpdateWorldTransform();
    void SetToSetupPose();
    void SetBonesToSetupPose();
    void SetSlotsToSetupPose();

    Bone* FindBone(const std::string& name);
    Slot* FindSlot(const std::string& name);
    // The skin's attachment, else the default skin's.
    Attachment* GetAttachment(int slotIndex, const std::string& name) const;
    // False when the slot or (for a non-empty name) the attachment is unknown.
    bool SetAttachment(const std::string& slotName, const std::string& attachmentName);
    // Changing skins keeps attachments of the old skin whose keys the new
    // one has; without an old skin the setup attachments are looked up.
    void SetSkin(const Skin* skin);
    bool SetSkinByName(const std::string& name); // false when unknown
    const Skin* GetSkin() const { return skin_; }

    // The box of every region and mesh attachment's world vertices; false
    // when nothing is attached.
    bool GetBounds(Bounds& out, std::vector<float>& scratch) const;

    const SkeletonData* data;
    std::vector<Bone> bones;
    std::vector<Slot> slots;
    std::vector<int> drawOrder; // slot indices, back to front
    Color color;
    float x = 0, y = 0, scaleX = 1, scaleY = 1;

private:
    const Skin* skin_ = nullptr;
};

// The bounding-box attachments of a posed skeleton as world polygons.
class SkeletonBounds {
public:
    void Update(const Skeleton& skeleton, bool updateAabb);
    // The first bounding box whose polygon holds the point, or null.
    const BoundingBoxAttachment* ContainsPoint(float px, float py) const;
    static bool PolygonContainsPoint(const std::vector<float>& polygon, float px, float py);
    // The first bounding box one of whose edges the segment meets, or null.
    const BoundingBoxAttachment* IntersectsSegment(float x1, float y1, float x2, float y2) const;
    static bool PolygonIntersectsSegment(const std::vector<float>& polygon, float x1, float y1, float x2,
                                         float y2);

    std::vector<const BoundingBoxAttachment*> boundingBoxes;
    std::vector<std::vector<float>> polygons;
    int count = 0;
    float minX = 2147483648.0f, minY = 2147483648.0f, maxX = -2147483648.0f, maxY = -2147483648.0f;
};

// ---------------------------------------------------------------- animation state

struct AnimationStateData {
    explicit AnimationStateData(const SkeletonData* d) : data(d) {}
    void SetMix(const Animation* from, const Animation* to, float duration);
    bool SetMixByName(const std::string& from, const std::string& to, float duration);
    float GetMix(const Animation* from, const Animation* to) const;
    const SkeletonData* data;
    float defaultMix = 0;
    std::map<std::pair<const Animation*, const Animation*>, float> mixes;
};

enum class EventType : uint8_t { Start, Interrupt, End, Complete, Dispose, Event };

struct TrackEntry {
    const Animation* animation = nullptr;
    TrackEntry* next = nullptr;
    TrackEntry* mixingFrom = nullptr;
    TrackEntry* mixingTo = nullptr;
    int trackIndex = 0;
    bool loop = false, reverse = false;
    float eventThreshold = 0, attachmentThreshold = 0, drawOrderThreshold = 0;
    float animationStart = 0, animationEnd = 0, animationLast = -1, nextAnimationLast = -1;
    float delay = 0, trackTime = 0, trackLast = -1, nextTrackLast = -1, trackEnd = 0, timeScale = 1;
    float alpha = 1, mixTime = 0, mixDuration = 0, interruptAlpha = 1, totalAlpha = 0;
    MixBlend mixBlend = MixBlend::Replace;
    std::vector<uint8_t> timelineMode; // per timeline, set when the tracks change
    void* rendererObject = nullptr;

    float AnimationTime() const;
    bool IsComplete() const { return trackTime >= animationEnd - animationStart; }
};

class AnimationState;
using AnimationStateListener =
    std::function<void(AnimationState& state, EventType type, TrackEntry* entry, const Event* event)>;

class AnimationState {
public:
    // Tracks are numbered 0 .. kMaxTracks - 1; the track list grows to the
    // highest one used, so a higher number is refused (null) rather than
    // growing it without bound.
    static constexpr int kMaxTracks = 1024;

    explicit AnimationState(const AnimationStateData* data);
    ~AnimationState();
    AnimationState(const AnimationState&) = delete;
    AnimationState& operator=(const AnimationState&) = delete;

    void Update(float delta);
    // Poses the skeleton from every track; false when no track applied.
    bool Apply(Skeleton& skeleton);

    TrackEntry* SetAnimation(int track, const Animation* animation, bool loop);
    TrackEntry* SetAnimationByName(int track, const std::string& name, bool loop); // null when unknown
    TrackEntry* AddAnimation(int track, const Animation* animation, bool loop, float delay);
    TrackEntry* SetEmptyAnimation(int track, float mixDuration);
    void SetEmptyAnimations(float mixDuration);
    void ClearTrack(int track);
    TrackEntry* GetCurrent(int track) const;
    int TrackCount() const { return static_cast<int>(tracks.size()); }

    const AnimationStateData* data;
    std::vector<TrackEntry*> tracks;
    float timeScale = 1;
    AnimationStateListener listener;
    void* rendererObject = nullptr;

    static const Animation* EmptyAnimation();

private:
    struct Queued {
        EventType type;
        TrackEntry* entry;
        Event event;
    };
    TrackEntry* ExpandToIndex(int index);
    TrackEntry* NewEntry(int track, const Animation* animation, bool loop, TrackEntry* last);
    void SetCurrent(int index, TrackEntry* current, bool interrupt);
    void DisposeNext(TrackEntry* entry);
    bool UpdateMixingFrom(TrackEntry* to, float delta);
    float ApplyMixingFrom(TrackEntry* to, Skeleton& skeleton, MixBlend blend);
    void QueueEvents(TrackEntry* entry, float animationTime);
    void AnimationsChanged();
    void ComputeHold(TrackEntry* entry);
    void Queue(EventType type, TrackEntry* entry, const Event* event = nullptr);
    void Drain();

    std::vector<Event> events_;
    std::vector<Queued> queue_;
    bool draining_ = false, animationsChanged_ = false;
    std::vector<PropertyId> propertyIds_;
};

// ---------------------------------------------------------------- clipping

// Clips triangles against a clipping attachment's polygon between its slot
// and its end slot. Concave polygons are cut into triangles first, so any
// simple polygon clips.
class SkeletonClipping {
public:
    // Starts clipping with the slot's clipping attachment; the number of
    // convex pieces (0 when the polygon has fewer than 3 vertices).
    int ClipStart(const Skeleton& skeleton, const Slot& slot, const ClippingAttachment& clip);
    void ClipEnd(const Slot& slot); // ends when `slot` is the end slot
    void ClipEnd();
    bool IsClipping() const { return active_; }
    // Sets the clipping polygon directly (world coordinates, x y pairs).
    void SetPolygon(const std::vector<float>& polygon);

    // Clips triangles (vertices x y with `stride` floats per vertex, uvs u v
    // pairs, may be null) into clippedVertices / clippedUVs /
    // clippedTriangles.
    void ClipTriangles(const float* vertices, int vertexCount, int stride, const uint16_t* triangles,
                       int triangleCount, const float* uvs);

    std::vector<float> clippedVertices, clippedUVs;
    std::vector<uint16_t> clippedTriangles;

    // Sutherland-Hodgman clip of a polygon against one convex polygon
    // (either winding); returns false when nothing is left.
    static bool ClipConvex(const std::vector<float>& input, const std::vector<float>& clip,
                           std::vector<float>& out);
    // Ear-clipping triangulation of a simple polygon: index triples.
    static std::vector<int> Triangulate(const std::vector<float>& polygon);

private:
    bool active_ = false;
    int endSlot_ = -1;
    std::vector<std::vector<float>> pieces_;
    std::vector<float> scratch_, work_;
};

} // namespace skel
