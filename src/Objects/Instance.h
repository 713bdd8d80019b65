// The instance record: one live instance of an object in the current room
// (its identity, the copy of its object's settings it may change, sprite and
// animation state, position and motion, bounding box, alarms, path and
// timeline state, its links into the room, object and collision lists, and
// its script variables as a collected script object), with the instance
// table and the phase lists that carry changes to the end of a phase. The
// object records are ObjectClass.h, their table ObjectMain.h.
//
// The part the script core reads (id, flags, the active-list link, the target
// numbers, the lookup interface and the iterator) is the core's, Core/Instance.h;
// the record here derives from it. The flag bits are defined there, once.
//
// The record's construction, copies, deferred change of object and
// activation are Instance.cpp; motion, paths and the setters
// InstanceMotion.cpp; the saved-game record InstanceSave.cpp. Paths and
// physics are reached through their modules' interfaces (Path.h, Physics.h);
// the sprite table and the skeleton rig here are the least the record needs
// until the sprite module provides them. The running room and its active
// list are reached through the room services, Objects/RoomServices.h.
// Everything here belongs to the main thread.
#pragma once

#include "Core/Instance.h"
#include "Objects/Events.h"
#include "Platform/RunStateRow.h"

#include <cstddef>
#include <cstdint>

class CCode;
class CObjectResource;
class CPhysicsObject;
class CSequenceInstance;
class IValueStream;
class CSkeleton;
struct CollisionRect;
class CDS_List;
struct OrientedBox;

// Number of alarm counters of an instance (numbered 0 to 11).
inline constexpr int32_t kInstanceAlarmCount = 12;

// The path and timeline state of an instance: plain data, owning nothing
// (freed without a destructor). Made by the first setter that needs it, with
// path_index and timeline_index -1, timeline_speed 1 and every other field 0.
struct CInstancePathState {
    int32_t m_pathIndex;
    float m_position;
    float m_previousPosition;
    float m_speed;
    float m_scale;
    float m_orientation; // degrees
    int32_t m_endAction;
    // Where the path's first point sits in the room.
    float m_originX;
    float m_originY;
    int32_t m_timelineIndex;
    float m_timelinePreviousPosition;
    float m_timelinePosition;
    float m_timelineSpeed;
};

// One membership link of an intrusive circular list of instances (the list
// of instances whose object has collision events, the list of instances whose
// collision-tree entry must be refreshed). An unlinked link points at itself
// and has no list; a list is a head link of the same shape.
struct CInstanceLink {
    CInstanceLink* m_pNext;
    CInstanceLink* m_pPrev;
    // The head of the list that holds the link; null when in none.
    CInstanceLink* m_pList;

    void Reset() {
        m_pNext = this;
        m_pPrev = this;
        m_pList = nullptr;
    }
    bool IsLinked() const { return m_pList != nullptr; }
    // Takes the link out of its list (nothing when in none).
    void Unlink() {
        m_pPrev->m_pNext = m_pNext;
        m_pNext->m_pPrev = m_pPrev;
        Reset();
    }
    // Appends the link at the end of the list whose head is given (after
    // leaving the list it was in).
    void LinkBefore(CInstanceLink* head) {
        if (m_pList != nullptr) Unlink();
        m_pNext = head;
        m_pPrev = head->m_pPrev;
        head->m_pPrev->m_pNext = this;
        head->m_pPrev = this;
        m_pList = head;
    }
    // Puts the link first in the list whose head is given (after leaving
    // the list it was in).
    void LinkAtHead(CInstanceLink* head) {
        if (m_pList != nullptr) Unlink();
        m_pPrev = head;
        m_pNext = head->m_pNext;
        head->m_pNext->m_pPrev = this;
        head->m_pNext = this;
        m_pList = head;
    }
};

// A skeleton animation rig: one posed copy of a sprite's skeleton with its
// animation state and bounding polygons (SkeletonRig.cpp). Release frees
// everything the rig owns; the rig's own block is freed by its owner,
// without a destructor.
struct SkeletonRigState;
class CSprite;
class CSkeletonSkin;
namespace skel {
struct Attachment;
struct Color;
} // namespace skel
class CSkeletonRig : public MemoryManaged {
public:
    // Builds the rig's skeleton and state from the asset (an invalid asset
    // gives an empty rig) and starts the first animation.
    explicit CSkeletonRig(CSkeleton* skeleton);
    CSkeletonRig(const CSkeletonRig&) = delete;
    CSkeletonRig& operator=(const CSkeletonRig&) = delete;
    virtual void Release();
    // Makes the rig a copy of source (what it held is released first): the
    // track-0 animation, the skin (a script-made skin is shared), the custom
    // attachments made again, the slots' attachments, the mixes and the
    // outline flag, posed once at the source's frame, place and angle.
    void CopyFrom(const CSkeletonRig& source);

    // Skins made by scripts (SkeletonRigParts.cpp). Wearing a skin object
    // holds it; the one worn before is released.
    void SetSkinObject(CSkeletonSkin* skin);
    // A new skin object combining the named skins in order (unknown names
    // are reported on the console and skipped); no rig wears it yet.
    CSkeletonSkin* CreateSkin(const char* name, const char* const* names, int32_t count);

    // Attachments. A null name empties the slot; otherwise the first match
    // of the current skin, the other skins in data order, then the custom
    // attachments (only those when customOnly) is shown.
    void SetAttachment(const char* slot, const char* name, bool customOnly);
    // The name of the slot's attachment; "" for an unknown or empty slot.
    const char* GetAttachmentName(const char* slot) const;
    // The name when the lookup above finds it, else null.
    const char* FindAttachment(const char* slot, const char* name, bool customOnly) const;
    // A custom attachment from the frame of a sprite (colour 24-bit with red
    // in the low byte; origin in sprite pixels).
    void CreateSpriteAttachment(const char* name, const CSprite* sprite, int32_t frame, float xOrigin,
                                float yOrigin, float xscale, float yscale, float rotation, uint32_t colour,
                                float alpha, bool replace);
    // A custom region attachment over (u, v)-(u2, v2) of the texture; a name
    // in use raises an error unless replacing, which swaps it in every slot.
    void AddCustomAttachment(const char* name, const char* pageName, int32_t texture, int32_t width,
                             int32_t height, float u, float v, float u2, float v2, float x, float y,
                             float xscale, float yscale, float rotation, const skel::Color& colour,
                             bool replace);
    // Takes the first custom attachment of that name out of every slot and
    // frees it; false when there is none.
    bool DestroyCustomAttachment(const char* name);
    // Every slot showing `from` shows `to` (null: nothing) instead.
    void ReplaceSlotAttachment(const skel::Attachment* from, skel::Attachment* to);

    // Bones through ds_maps (the DsMutex held); false for an unknown bone or
    // map. Bone states place world positions turned by the instance's
    // image_angle about the skeleton's place.
    bool GetBoneData(const char* bone, int32_t map);
    bool SetBoneData(const char* bone, int32_t map);
    bool GetBoneState(const CInstance* instance, const char* bone, int32_t map);
    bool SetBoneState(const CInstance* instance, const char* bone, int32_t map);

    // Slot colours: 0xFF000000 | blue << 16 | green << 8 | red, 0xFFFFFFFF
    // for an unknown slot; alpha 0..1 (1 for an unknown slot).
    uint32_t GetSlotColour(const char* slot) const;
    void SetSlotColour(const char* slot, uint32_t colour);
    float GetSlotAlpha(const char* slot) const;
    void SetSlotAlpha(const char* slot, float alpha);
    // Appends a map {"name", "bone", "attachment"} per slot, in slot order.
    void ListSlotStates(CDS_List* list) const;

    // Frames of the animation on the track at the game speed; 0 when there
    // is none.
    virtual int32_t GetAnimationFrameCount(int32_t track) const;
    // The same at the sprite's frame rate (its frame_speed unless its
    // frame_type is 1; the game speed without a sprite), as a float; a rig
    // without skeleton answers the count above.
    float GetAnimationFrameCount(const CSprite* sprite, int32_t track) const;

    // Poses the rig at frame `frame` (the animation time is the frame at
    // the sprite's frame rate, stepping across the animation's end in the
    // direction of the last step), placed, scaled and rotated (degrees);
    // false when nothing changed. With an instance, its Animation Update
    // event runs after a pose.
    bool Update(float frame, float x, float y, float xscale, float yscale, float angle, CInstance* instance,
                const CSprite* sprite);
    // Update from the instance's image index, place and transform, with the
    // instance as the current skeleton instance for the events.
    bool UpdateForInstance(CInstance* instance);

    bool SetAnimation(const char* name, bool loop, CInstance* instance);
    // Tracks 0 .. kMaxTracks - 1 take animations (the skeleton runtime's
    // limit); others change nothing.
    static constexpr int32_t kMaxTracks = 1024;
    bool SetAnimationOnTrack(const char* name, int32_t track, bool loop, CInstance* instance);
    void ClearTrack(int32_t track, bool mix, float duration);
    void SetMix(const char* from, const char* to, float duration);
    const char* GetTrackAnimationName(int32_t track) const;
    float GetTrackFrame(int32_t track) const;
    void SetTrackFrame(int32_t track, float frame);
    bool IsTrackFinished(int32_t track) const;
    bool IsTrackLooping(int32_t track) const;
    float GetAnimationDuration(const char* name) const;
    int32_t GetAnimationFrames(const char* name) const;
    // The frames (event time x game speed) of the events named `event` in
    // the animation; false with a warning when there is none.
    bool GetEventFrames(const char* animation, const char* event, float** frames, int32_t* count) const;
    void SetSkin(const char* name);
    // Lets go of a worn script skin: the skeleton shows no skin until
    // another is set (it stops pointing at the skin before the object may
    // go). Nothing when none is worn.
    void DropSkinObject();
    const char* GetSkinName() const;

    // Bounds and hit tests on the bounding polygons (SkeletonRigBounds.cpp).
    // World transforms and bounding polygons (turned by the last angle about
    // the skeleton's place) again from the skeleton's current pose.
    void UpdateWorldAndBounds();
    // Poses the rig (with the current skeleton instance's sprite, when one
    // is set) and gives {left, top, right, bottom} of its polygons; false
    // without any.
    bool GetBoundingBox(float frame, float x, float y, float xscale, float yscale, float angle, float* out);
    bool GetMinMax(float* minX, float* minY, float* maxX, float* maxY);
    int32_t GetBoundsCount();
    // The k-th bounding polygon: its attachment's name, vertex count and x, y
    // pairs (the rig's storage, valid until the next pose).
    bool GetBoundsPolygon(int32_t index, const char** name, int32_t* vertexCount, const float** vertices);
    // Each poses the rig at frame, place, scales and angle first.
    bool CollidePoint(float frame, float x, float y, float xscale, float yscale, float angle, float px,
                      float py);
    bool CollideLine(float frame, float x, float y, float xscale, float yscale, float angle, float x1,
                     float y1, float x2, float y2);
    // The diagonal and the four sides: a polygon wholly inside the rectangle
    // and clear of its diagonal does not collide.
    bool CollideRectangle(float frame, float x, float y, float xscale, float yscale, float angle, float x1,
                          float y1, float x2, float y2);
    // box: {left, top, right, bottom} of the ellipse.
    bool CollideEllipse(float frame, float x, float y, float xscale, float yscale, float angle,
                        const float* box);
    // An edge of one of the other rig's polygons crosses one of ours.
    bool CollideRig(float frame, float x, float y, float xscale, float yscale, float angle,
                    CSkeletonRig* other, float otherFrame, float ox, float oy, float oxscale, float oyscale,
                    float oangle);
    // box: the sprite's placed {left, top, right, bottom}; the mask of frame
    // `maskFrame` placed at (sx, sy) with its scales and angle.
    bool CollideSpriteMask(float frame, float x, float y, float xscale, float yscale, float angle,
                           const CSprite* sprite, const float* box, int32_t maskFrame, float sx, float sy,
                           float sxscale, float syscale, float sangle);

    // The skeleton the rig was made from; not owned.
    CSkeleton* m_pSkeleton;
    // The animation frame the rig last posed, wrapped into the animation.
    float m_frame = 0.0f;
    int32_t m_stepDirection = 0;
    float m_lastAngle = 0.0f;
    bool m_dirty = false;
    bool m_drawCollision = false;
    // The posed skeleton, its state and bounds; null for an empty rig.
    SkeletonRigState* m_state = nullptr;
    // The script-made skin the rig wears (held while worn), or null.
    CSkeletonSkin* m_skinObject = nullptr;

protected:
    // Not deleted: the block is freed after Release.
    ~CSkeletonRig() = default;

private:
    float FrameCountAt(const CSprite* sprite, int32_t track) const;
    // The skeleton, state and bounds of the asset, the first animation
    // started and the default skin worn; nothing for an invalid asset.
    void Build(CSkeleton* skeleton);
};

// The instance whose skeleton is being posed or drawn now, which receives
// the skeleton's events (Sprites/SpriteData.h).
extern CInstance* CurrentSkeletonInstance;

class CInstance : public CInstanceCore {
public:
    // A new instance of the object index at (x, y) with the given id: the
    // record's defaults, then the object's settings (SetObjectIndex; linked
    // into the object's lists when asked); it registers with the collector
    // and shares the "[[Instance]]" prototype. Creation enters no table and
    // no room list.
    CInstance(float x, float y, int32_t id, int32_t objectIndex, bool linkToObjectLists);
    // Set-up form: an instance at (0, 0) of the object (null for none), not
    // linked into its lists, as the creation paths leave it before the
    // Create event (created flag set).
    CInstance(int32_t id, CObjectResource* object);
    // Takes the instance out of every structure that still points at it (the
    // instance table, the room's active list, the pending instance arrays,
    // the collision tree and lists, the object's instance lists), destroys
    // what it owns (physics body, path state, skeleton rigs) and gives the
    // collector registry index back.
    ~CInstance() override;

    // Instances begin on a cache line, so that the fields every step reads
    // (the flags and stamp, then the record's hot block below) always lie in
    // the same two lines of each instance. Zero-filled, as MemoryManaged's.
    static void* operator new(std::size_t size);
    static void operator delete(void* pointer);

    // Enters the instance in the instance-id table under its id (after any
    // instance already there with that id), or takes this instance's entry
    // out of it (nothing when it has none).
    void RegisterId();
    void UnregisterId();
    // Takes the instance out of the three phase lists, its collision tree
    // and its object's lists (the object pointer becomes null); the room
    // calls it before deleting an instance.
    void Unlink();
    // The unlinking steps of the destructor (instance table, room list,
    // phase lists, physics body, collision tree, object lists, both rigs),
    // then every weak reference to the instance loses its target. After it
    // the destructor touches nothing but the instance's own memory.
    void PreFree();
    // The collector's step before it frees an instance it found dead: the
    // sweep runs it on the main thread, before the instance may be handed to
    // the collector's thread, so PreFree.
    void ClearWeakRefs() override;
    // Makes the instance a copy of source: its fields, box, object (linked
    // into the object's lists when asked), alarms, a copy of every variable,
    // its flags, path and timeline state (through their setters; the path
    // origin is not copied), creation code, copies of both rigs and the
    // layer.
    void CopyFrom(const CInstance* source, bool linkToObjectLists);
    // The change of object that takes effect in the object lists at the end
    // of the phase: the instance joins the object-change list, keeps the
    // first object it leaves as the previous object, takes the new object's
    // mask, solid, visible and persistent settings and sprite (depth and
    // managed keep their values) and a new physics body.
    void ChangeObjectDeferred(int32_t objectIndex);
    // At the end of the phase: leaves the previous object's lists, forgets
    // the previous object, joins the current object's lists and clears the
    // object-changed flag.
    void RelinkObjectLists();

    // Deactivation and activation: the instance joins the activation-change
    // list unless it already sits in the list the room will move it to; a
    // change of flags raises both activation-changed marks.
    void Deactivate();
    void Activate();
    // Sets or clears the deactivated flag only (the caller manages the
    // activation-change list); reactivating marks the collision data stale.
    void SetDeactivated(bool deactivate);

    // Keeps the sprite rig only while sprite_index names a skeleton sprite;
    // true when one remains.
    bool ValidateSpriteSkeleton();
    // The image index collision tests use: 0 when the mask sprite collides
    // by its skeleton; else image_index, plus the skeleton frame carry when
    // asked (the carry is then cleared).
    float GetCollisionImageIndex(bool addCarry);
    // image_index; for a skeleton sprite whose animation's length changed,
    // image_index and the rig's frame are first scaled to the new length.
    float GetImageIndex();
    // Frames of the sprite (0 without one; a skeleton sprite's animation
    // length).
    int32_t GetImageNumber();
    // The step's animation advance: image_index moves by image_speed (scaled
    // by the sprite's speed; per-second speeds divided by the game speed)
    // and wraps at most once into [0, image number), sending Animation End
    // on a wrap. A sprite whose frames a sequence drives moves the sequence
    // head instead (first to the frame the game set, when it set one).
    void UpdateImageIndex();
    // Moves the head of the sequence that drives the sprite: the play mode
    // applied, image_index from the frames track, the message keys crossed
    // gathered unless noEvents, Animation End when the head wrapped.
    void SetSequenceHeadPosition(float position, bool noEvents);

    // The save record (see the file's save format) written to the stream;
    // false when the stream refused a write.
    bool Serialise(IValueStream* stream);
    // Reads a save record into the instance. False, with a message on the
    // debug console, for a short or malformed record: every count and size
    // is checked against the bytes the stream still holds, nothing is read
    // past its end, and the instance is left as far as the record was read.
    static bool Deserialise(CInstance* instance, IValueStream* stream, bool linkToObjectLists);

    // Alarm counter number index (0 to 11); -1 for any other index.
    int32_t GetAlarm(int32_t index) const {
        return static_cast<uint32_t>(index) < static_cast<uint32_t>(kInstanceAlarmCount) ? m_alarms[index]
                                                                                         : -1;
    }
    // Sets alarm counter number index (0 to 11); other indices change nothing.
    void SetAlarm(int32_t index, int32_t value) {
        if (static_cast<uint32_t>(index) < static_cast<uint32_t>(kInstanceAlarmCount))
            m_alarms[index] = value;
    }

    // The collision space: 2 with INSTANCE_FLAG_COLLISION_SPACE_2, else 1
    // with INSTANCE_FLAG_COLLISION_SPACE_1, else 0.
    int32_t GetCollisionSpace() const {
        if ((m_flags & INSTANCE_FLAG_COLLISION_SPACE_2) != 0) return 2;
        return (m_flags & INSTANCE_FLAG_COLLISION_SPACE_1) != 0 ? 1 : 0;
    }
    bool IsBBoxDirty() const { return (m_flags & INSTANCE_FLAG_BBOX_DIRTY) != 0; }
    void MarkBBoxDirty() { m_flags |= INSTANCE_FLAG_BBOX_DIRTY; }

    // Stores the object index; leaves the current object's lists; takes the
    // record of the index (none: nothing more) and with it, linked into its
    // lists when asked: mask, depth, solid, visible, persistent, the sprite
    // and managed; marks the box dirty and the collision data stale.
    void SetObjectIndex(int32_t index, bool linkToObjectLists);
    // Nothing when equal. Otherwise drops the sprite rig and the last frame
    // count, stores the index (making the rig of a skeleton sprite), puts
    // image_index back to 0 when its integer part is past the new sprite's
    // frames, clears the skeleton frame carry and marks the collision data
    // stale.
    void SetSpriteIndex(int32_t index);

    // Adds the motion vector (direction in degrees, speed) to hspeed and
    // vspeed, then updates direction and speed.
    void AddMotion(float direction, float speed);
    // direction and speed from hspeed and vspeed (both snapped to an integer
    // within 1e-4); marks the collision data stale.
    void UpdateDirectionAndSpeed();

    // The rig that skeleton collision tests use: the mask rig when the
    // instance has a mask sprite, else the sprite rig when the sprite
    // collides by its skeleton; null otherwise.
    CSkeletonRig* GetCollisionSkeleton();
    // The sprite rig: dropped when sprite_index no longer names a skeleton
    // sprite, made on first use when it does.
    CSkeletonRig* GetSkeleton();
    // The mask rig: wanted while mask_index names a sprite that collides by
    // its skeleton; a rig not wanted or made from another skeleton is
    // released, a wanted and missing one made.
    CSkeletonRig* SyncMaskSkeleton();

    // Leaves the collision tree (when in it), the pending tree-update list
    // and the collision-event instance list.
    void RemoveFromCollisionTree();

    // Bounding box and shape tests (InstanceBBox.h for the free functions).
    // Makes the box current: recomputed when dirty, or when the collision
    // skeleton's pose changed; updateTree re-indexes it in the collision tree.
    void RefreshBoundingBox(bool updateTree);
    // The mask sprite collides by its skeleton; without a mask, the drawn
    // sprite does and the instance has a valid sprite skeleton.
    bool UsesSkeletonCollision();
    // The collision sprite's rectangle placed, scaled and rotated like the
    // instance (the instance's position for no collision sprite).
    void GetOrientedBox(OrientedBox* out);
    // The shape meets the instance: the box first, then the rotated
    // rectangle of a sprite of collision kind 2, then, when precise, the
    // mask or skeleton. Corners may come in any order.
    bool CollidePoint(float px, float py, bool precise);
    bool CollideLine(float x1, float y1, float x2, float y2, bool precise);
    bool CollideRectangle(float x1, float y1, float x2, float y2, bool precise);
    bool CollideEllipse(float x1, float y1, float x2, float y2, bool precise);
    // For an instance with a collision skeleton: its skeleton against the
    // other instance's skeleton or mask (box overlap only unless precise).
    bool CollideInstancePrecise(CInstance* other, bool precise);
    // Moves the instance's collision-tree entry from the old box to the
    // current one.
    void UpdateCollisionTree(const CollisionRect& oldBox);
    // Marks the collision data stale: sets the box-dirty flag and hands the
    // instance to the collision-tree bookkeeping.
    void MarkCollisionStale();
    // Re-enters the collision structures after a change of box or motion.
    void RefreshCollisionMembership();
    // When the object takes part in collision events: the instance goes
    // first in the collision-event list, to be queried at the next pass.
    void UpdateCollisionEventList();

    // Destroys the physics body (when there is one) and clears the pointer.
    void DestroyPhysicsBody();
    // Creates the physics body in the running room's world when the object
    // uses physics, the sprite exists and the room has a world.
    void CreatePhysicsBody();
    // At room start, for a carried instance: the old body goes, a new one is
    // made when the object uses physics.
    void RebuildPhysicsAtRoomStart();
    // The path state, made with its defaults on first use.
    CInstancePathState* EnsurePathState();

    // Motion setters. Each compares with the current value first (a NaN
    // counts as different) and keeps speed and direction in step with
    // hspeed and vspeed; values within 1e-4 of an integer snap to it.
    void SetHSpeed(float value);
    void SetVSpeed(float value);
    void SetSpeed(float value);
    // direction = value wrapped into [0, 360), then hspeed and vspeed.
    void SetDirection(float value);
    // hspeed and vspeed from speed and direction.
    void UpdateHVSpeed();
    // Nothing when both coordinates are the current ones (unless the
    // instance shows a skeleton sprite); else stores them and marks the
    // collision data stale.
    void SetPosition(float newX, float newY);
    // Image setters: a NaN or infinite value raises "Attempting to set image
    // angle to NaN" (the scales: "... image xscale/yscale ...") and changes
    // nothing; else the value is stored, the plain-transform flag updated and
    // the collision data marked stale.
    void SetImageAngle(float value);
    // SetPosition and SetImageAngle together, the collision data marked
    // stale once (for the many instances a frame's physics moves).
    void SetPositionAndAngle(float newX, float newY, float angle);
    void SetImageXScale(float value);
    void SetImageYScale(float value);
    // Sets INSTANCE_FLAG_PLAIN_TRANSFORM when the scales are 1, the angle 0,
    // the blend 0xFFFFFF and the alpha 1; clears it otherwise.
    void UpdateDefaultTransformFlag();
    // When different: stores it and marks the collision data stale.
    void SetMaskIndex(int32_t index);

    // Path and timeline setters (the state is made on first use); the two
    // path positions are clamped to [0, 1].
    void SetPathIndex(int32_t value);
    void SetPathPosition(float value);
    void SetPathPositionPrevious(float value);
    void SetPathSpeed(float value);
    void SetPathScale(float value);
    void SetPathOrientation(float value);
    void SetPathEndAction(int32_t value);
    void SetPathOriginX(float value);
    void SetPathOriginY(float value);
    void SetTimelineIndex(int32_t value);
    void SetTimelinePosition(float value);
    void SetTimelinePreviousPosition(float value);
    void SetTimelineSpeed(float value);

    // Once a step, before the path step: friction towards speed 0 (a
    // negative friction accelerates), then gravity.
    void ApplyFrictionAndGravity();
    // Moves the instance along its path for one step; true when the path's
    // start or end was reached with a non-zero path speed (the step then
    // sends End of Path).
    bool AdvancePath();
    // Starts following the path (a negative index ends the path): speed,
    // scale (negative ends the path), orientation in degrees, relative to
    // the current position or from the path's own points, end action.
    void StartPath(int32_t path, float pathSpeed, float scale, float orientation, bool relative,
                   int32_t endAction);

    // The instance commands (InstanceCommands.cpp).
    // Destroy event, Clean Up event, then flagged destroyed and counted for
    // the room's removal pass; nothing once its destruction has begun, so a
    // destroy from inside those events is harmless.
    void Destroy();
    // Into the object of the index: deferred in the object lists; with
    // runEvents the old object's Destroy and Clean Up run first (unless the
    // destruction began) and the new object's Pre-Create and Create after.
    void ChangeObject(int32_t objectIndex, bool runEvents);
    // Bounces off what blocks the next move (againstAll: every instance,
    // else solid ones): simple reverses hspeed and vspeed, advanced searches
    // the nearest free directions.
    void MoveBounce(bool advanced, bool againstAll);
    // From a free place, steps of 1 towards direction while the next place
    // is free (at most maxDistance, or 1000 when it is 0 or less).
    void MoveContact(float direction, float maxDistance, bool againstAll);
    // From a blocked place, steps of 1 towards direction until free.
    void MoveOutside(float direction, float maxDistance, bool againstAll);

    // The place tests (InstanceQueries.cpp): the instance is tried at (px,
    // py) against the instances of its collision space and put back.
    // PlaceInstance: the first instance of the target it would meet (with a
    // list, every one is appended and the result is the first); null without
    // a room, for a self that is not an instance ("current self is not an
    // instance") or a target that matches nothing.
    CInstance* PlaceInstance(float px, float py, int32_t target, CDS_List* list);
    bool PlaceMeeting(int32_t target, float px, float py);
    // No instance of the target would be met (true without a room).
    bool PlaceEmpty(float px, float py, int32_t target);
    // No solid instance would be met.
    bool PlaceFree(float px, float py);
    // The place test against a collision target (CollisionBuiltins.cpp):
    // a number, an instance, object or tilemap reference, or an array of
    // them tried in order. The hit's reference payload (instance or tilemap
    // reference, >= 0), or -1 when nothing would be met.
    int64_t CollideHandle(float px, float py, const RValue& target);
    // Motion towards (px, py) at the speed.
    void MoveTowardsPoint(float px, float py, float speedValue);
    // Onto the grid of the snaps greater than 0.
    void MoveSnap(float hsnap, float vsnap);

private:
    // Leaves the lists of the previous object (after a deferred change) and
    // of the current one; the object pointer becomes null.
    void LeaveObjectLists();
    // The steps of the destructor that reach structures other than the
    // instance itself (all of them belong to the main thread); done once.
    void Detach();
    // A new property map holding a copy of each of the source's variables.
    void CopyVariablesFrom(const CInstance* source);
    // The instance flag follows the object flag.
    void CopyObjectFlag(const CObjectResource* object, uint32_t objectFlag, uint32_t instanceFlag);
    // solid from the object; a non-solid instance whose object has no other
    // reason to be indexed leaves its collision tree.
    void ApplyObjectSolid(const CObjectResource* object);

public:
    // Fields. The id, the flags and the room's next link are the core's
    // (CInstanceCore) and come first; the fields the frame's passes read for
    // every instance (the animation advance, the event passes' skip test, the
    // movement and its collision bookkeeping) follow them together, so that a
    // pass over a large room touches as few cache lines per instance as it
    // can; the fields the step does not read come after them.

    // --- Read by every step.
    // The dispatch pass counter when the instance was made (DispatchStamp,
    // Events.h): a pass skips instances made after it began.
    int64_t m_dispatchStamp;
    CObjectResource* m_pObject = nullptr;       // not owned; null without a record
    CInstancePathState* m_pPathState = nullptr; // owned
    float x = 0.0f;
    float y = 0.0f;
    float xprevious = 0.0f;
    float yprevious = 0.0f;
    float hspeed = 0.0f;
    float vspeed = 0.0f;
    float friction = 0.0f;
    float gravity = 0.0f;
    // Sprite indices, negative for none.
    int32_t sprite_index = -1;
    float image_index = 0.0f;
    float image_speed = 1.0f;
    // Degrees in [0, 360): 90 goes with a negative vspeed, 270 with a
    // positive one.
    float direction = 0.0f;
    float speed = 0.0f;
    float gravity_direction = 270.0f;
    CSkeletonRig* m_pSkeletonRig = nullptr; // owned (sprite rig)
    // Membership of the pending tree-update list and of the collision-event
    // list.
    CInstanceLink m_pendingTreeLink;
    CInstanceLink m_collisionEventLink;

    // --- The rest of the record.
    CPhysicsObject* m_pPhysicsObject = nullptr;       // owned
    CSkeletonRig* m_pMaskSkeletonRig = nullptr;       // owned
    CSequenceInstance* m_pSequenceInstance = nullptr; // not owned
    // The object index as given (-1 stays -1, for no object).
    int32_t object_index = -1;
    int32_t mask_index = -1;
    // Playhead, in frames, of a sprite whose frames a sequence drives; the
    // position before the last advance; the playback step's multiplier.
    float m_sequencePosition = 0.0f;
    float m_sequencePreviousPosition = 0.0f;
    float m_sequenceDirection = 1.0f;
    // Frames by which image_index wrapped since the collision skeleton was
    // last posed.
    float m_skeletonFrameCarry = 0.0f;
    float image_xscale = 1.0f;
    float image_yscale = 1.0f;
    float image_angle = 0.0f; // degrees
    float image_alpha = 1.0f;
    uint32_t image_blend = 0xFFFFFF;
    float xstart = 0.0f;
    float ystart = 0.0f;
    // The bounding box; valid while INSTANCE_FLAG_BBOX_DIRTY is clear.
    float bbox_left = 0.0f;
    float bbox_top = 0.0f;
    float bbox_right = 0.0f;
    float bbox_bottom = 0.0f;
    float depth = 0.0f;
    int32_t m_alarms[kInstanceAlarmCount] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
    // Game frame when the destroy was deferred; -1 for none.
    int64_t m_deferredDestroyFrame = -1;
    // The room's creation and pre-create code for the instance; not owned.
    CCode* m_pCreationCode = nullptr;
    CCode* m_pPreCreateCode = nullptr;
    // The object whose lists still hold the instance after a deferred change
    // of object; not owned.
    CObjectResource* m_pPreviousObject = nullptr;
    // Previous instance of the room's active or deactivated list.
    CInstance* m_pPrevActive = nullptr;
    // The room list that holds the instance (set and cleared by the room's
    // list operations); null in none.
    const void* m_pRoomList = nullptr;
    // The instance's nodes in object instance lists, newest first.
    CObjectListNode* m_pListNodes = nullptr;
    int32_t m_layerId = -1;
    // Frame count of a skeleton sprite seen by the last image_index read.
    float m_lastFrameCount = -1.0f;
    // Number of the last collision-event pass that handled the instance.
    int32_t m_collisionPassStamp = -1;
    // The last mouse-over test: low two bits 1 over or 2 not over; bits 2
    // and 3 mark a change at that test.
    uint16_t m_mouseOverState = 2;
    // Entries of the instance in the instance-id table (RegisterId adds one,
    // UnregisterId takes one out).
    uint16_t m_idEntries = 0;
    // Detach has run: the instance is in no table or list and owns no
    // physics body or rig any more.
    bool m_detached = false;
};

// The instance that holds the link: its collision-event link, or its
// pending-tree link.
enum class InstanceLinkKind { CollisionEvent, PendingTree };
inline CInstance* InstanceOfLink(CInstanceLink* link, InstanceLinkKind kind) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
    const size_t offset = kind == InstanceLinkKind::CollisionEvent ? offsetof(CInstance, m_collisionEventLink)
                                                                   : offsetof(CInstance, m_pendingTreeLink);
#pragma GCC diagnostic pop
    return reinterpret_cast<CInstance*>(reinterpret_cast<char*>(link) - offset);
}

inline bool DispatchPass::Skips(const CInstance* instance) const {
    return instance->m_dispatchStamp > m_stamp;
}

// The movement step of one instance (the step's movement phase runs it for
// every active instance, with the dispatch stamp it took): friction and
// gravity, the path (End of Path goes to the instance when its path ended
// and it was made by the stamp), then the move by hspeed and vspeed.
void Instance_StepMotion(CInstance* instance, int64_t stamp);

// The activation-changed marks: set together whenever an instance is
// activated, deactivated, created or destroyed, or a room ends; true at
// start. The room's list walks clear them.
extern bool ActiveListDirty;
extern bool DeactivatedListDirty;
// Sets both marks.
void RaiseActivationChanged();

// Instances awaiting a depth re-sort.
extern CInstanceArray DepthChangeArray;
// The id the next created instance receives.
extern int32_t NextInstanceId;
// The instance with that id in the instance table, whatever its flags; null
// for a negative or unknown id.
CInstance* FindInstanceById(int32_t id);
// The run-state row: the next instance id back to the first one.
void Instance_ResetState();
extern const RunStateRow kInstanceIdsRunState;

// The index of the instance in the array; appended (the capacity doubled when
// full) unless the array already holds it.
int32_t AppendInstanceUnique(CInstanceArray* array, CInstance* instance);
// Appends the instance (made on first use with room for 32, the capacity
// doubled when full); its index.
int32_t AppendInstance(CInstanceArray* array, CInstance* instance);
// Frees the array's block; the array is empty and unmade again.
void FreeInstanceArray(CInstanceArray* array);
// Removes the instance from the array (the other entries keep their order).
void RemoveInstanceFromArray(CInstanceArray* array, CInstance* instance);
// Removes the instance from the activation-change array (and, while that
// array is not empty, from the room's instance lists), the depth re-sort
// array and the pending array.
void RemoveInstanceFromChangeLists(CInstance* instance);

// ---------------------------------------------------------------------------
// Set-up, until instance creation and the room's lists take these over.
// A new active instance of the object: id NextInstanceId (raised by one) when
// id is negative, entered in the instance table and the object lists.
CInstance* CreateInstance(int32_t objectIndex, int32_t id = -1);
// Removes every instance from the instance table and deletes it; empties the
// pending instance arrays and the room's active list, and raises both
// activation-changed marks.
void DestroyAllInstances();
