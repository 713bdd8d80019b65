/*
 * Script functions that create, delete, draw, read and tune the particles of the running room's
 * physics world, listed by name in one table at the end. Each call looks the world up afresh
 * through World and gives up when there is none, then converts its arguments and hands them to the
 * world's PhysicsParticles. Scripts work in pixels and degrees, the solver in metres and radians,
 * so lengths and velocities are multiplied by the world's scale on the way in and divided by it on
 * the way out. A group is built over several calls: begin fills a pending definition, a shape call
 * fills a pending shape, and end creates the group from both. Bulk reads share WriteParticleData,
 * which puts the chosen values into a script buffer.
 */
#include "Physics/PhysicsParticlesBuiltins.h"

#include "Base/BufferTable.h"
#include "Base/IBuffer.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Core/RValue.h"
#include "Core/RunState.h"
#include "Data/DSContainers.h"
#include "Data/DSHandles.h"
#include "Objects/Physics.h"
#include "Physics/PhysicsParticleDraw.h"
#include "Physics/PhysicsParticles.h"
#include "Physics/PhysicsWorld.h"
#include "Room/RoomMain.h"

#include <cmath>

namespace {

constexpr float kPi = 3.1415927f;
// Type codes handed to the buffer's typed write; they must match the numbers the buffer code uses.
constexpr int32_t kBufferU32 = 5, kBufferS32 = 6, kBufferF32 = 8;

// The running room's world; null with "<name>() The current room does not
// have a physics world representation" raised (and -1 as the result).
CPhysicsWorld* World(const char* name, RValue& result) {
    CPhysicsWorld* world = Run_Room != nullptr ? Run_Room->physicsWorld : nullptr;
    if (world == nullptr) {
        RaiseRuntimeError("%s() The current room does not have a physics world representation", name);
        SetReal(result, -1.0);
    }
    return world;
}

// Takes red from the low byte, then green, then blue, so 0x0000FF is pure red. Alpha is cut to a
// whole number, not rounded: 0.5 gives 127. Only its low byte is kept, so an alpha above 1 wraps
// instead of saturating: 2.0 gives 510, stored as 254.
ParticleColour Colour(int32_t colour, float alpha) {
    return ParticleColour{static_cast<uint8_t>(colour & 0xFF), static_cast<uint8_t>((colour >> 8) & 0xFF),
                          static_cast<uint8_t>((colour >> 16) & 0xFF),
                          static_cast<uint8_t>(static_cast<int32_t>(alpha * 255.0f) & 0xFF)};
}

// Position and velocity take the same scale, since both are lengths to the solver: at 0.1 metres a
// pixel, x 320 becomes 32 metres and a speed of 50 pixels a second becomes 5 metres a second. The
// script gets back whatever index Create returns.
void F_Create(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CPhysicsWorld* world = World("physics_particle_create", result);
    if (world == nullptr) return;
    const float s = world->GetPixelToMetreScale();
    SetReal(result, static_cast<double>(PhysicsWorldParticles(world).Create(
                        GetArgUInt32(args, 0), GetArgFloat(args, 1) * s, GetArgFloat(args, 2) * s,
                        GetArgFloat(args, 3) * s, GetArgFloat(args, 4) * s,
                        Colour(GetArgInt32(args, 5), GetArgFloat(args, 6)), GetArgInt32(args, 7))));
}

// The result is written only when there is no world; a successful call leaves it as it came in.
void F_Delete(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    // An index that is no particle changes nothing.
    if (CPhysicsWorld* world = World("physics_particle_delete", result))
        PhysicsWorldParticles(world).Delete(GetArgInt32(args, 0));
}

// The circle is built about its own origin and placed by the position handed to DeleteInShape. At
// 0.1 metres a pixel, a centre of (100, 50) and radius 20 become (10, 5) and 2.
void F_DeleteCircle(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CPhysicsWorld* world = World("physics_particle_delete_region_circle", result);
    if (world == nullptr) return;
    const float s = world->GetPixelToMetreScale();
    ParticleShape shape;
    shape.SetCircle(GetArgFloat(args, 2) * s);
    PhysicsWorldParticles(world).DeleteInShape(shape, GetArgFloat(args, 0) * s, GetArgFloat(args, 1) * s,
                                               0.0f);
}

// The sizes go to the same SetBox as those of a group's box, so they are half sizes measured from
// the centre: 20 and 10 cover a region 40 pixels wide and 20 high.
void F_DeleteBox(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CPhysicsWorld* world = World("physics_particle_delete_region_box", result);
    if (world == nullptr) return;
    const float s = world->GetPixelToMetreScale();
    ParticleShape shape;
    shape.SetBox(GetArgFloat(args, 2) * s, GetArgFloat(args, 3) * s);
    PhysicsWorldParticles(world).DeleteInShape(shape, GetArgFloat(args, 0) * s, GetArgFloat(args, 1) * s,
                                               0.0f);
}

// The %s takes the name of the built-in that was called; the region delete and the group end share
// the text.
constexpr char kTooFewVertices[] = "Too few vertices in polygon shape for %s";

// Reads the outline from a list laid out as x0, y0, x1, y1 and so on. A list that does not exist
// or is empty ends the call quietly, while a list whose points make no valid shape raises an
// error.
void F_DeletePoly(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CPhysicsWorld* world = World("physics_particle_delete_region_poly", result);
    if (world == nullptr) return;
    CDS_List* list = FindDsList(GetArgInt32(args, 0));
    if (list == nullptr || list->GetCount() <= 0) return;
    const float s = world->GetPixelToMetreScale();
    ParticleShape shape;
    shape.SetPolygon();
    // Halving drops an unpaired last value: 7 items give 3 points. Points beyond kMaxPoints are
    // left out, so the shape is never offered more than it can hold.
    const int32_t points = std::min(list->GetCount() / 2, ParticleShape::kMaxPoints);
    for (int32_t i = 0; i < points; ++i)
        shape.AddPoint(static_cast<float>(RValueToReal(list->GetItem(2 * i))) * s,
                       static_cast<float>(RValueToReal(list->GetItem(2 * i + 1))) * s);
    if (!shape.Valid()) {
        RaiseRuntimeError(kTooFewVertices, "physics_particle_delete_region_poly");
        return;
    }
    // The points are already room positions turned into metres, so the shape is placed at the
    // origin without rotation.
    PhysicsWorldParticles(world).DeleteInShape(shape, 0.0f, 0.0f, 0.0f);
}

void F_SetFlags(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    if (CPhysicsWorld* world = World("physics_particle_set_flags", result))
        PhysicsWorldParticles(world).SetFlags(GetArgInt32(args, 0), GetArgUInt32(args, 1));
}

// Works on particles by category instead of by index, so one call can change many of them.
void F_SetCategoryFlags(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    if (CPhysicsWorld* world = World("physics_particle_set_category_flags", result))
        PhysicsWorldParticles(world).SetFlagsByCategory(GetArgInt32(args, 0), GetArgUInt32(args, 1));
}

// The draw scale is the reciprocal of the world's: at 0.1 metres a pixel each metre covers 10
// pixels. Passing no ext makes the particles draw unscaled, in their own colours.
void F_Draw(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    if (CPhysicsWorld* world = World("physics_particles_draw", result))
        DrawPhysicsParticles(PhysicsWorldParticles(world), 1.0f / world->GetPixelToMetreScale(),
                             GetArgUInt32(args, 0), GetArgInt32(args, 1), GetArgInt32(args, 2),
                             GetArgInt32(args, 3), nullptr);
}

void F_DrawExt(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CPhysicsWorld* world = World("physics_particles_draw", result);
    if (world == nullptr) return;
    // The script's angle is in degrees and the draw struct holds radians, so 90 becomes about
    // 1.5708. The one colour and alpha given here replace the particles' own.
    const ParticleDrawExt ext{GetArgFloat(args, 4), GetArgFloat(args, 5), GetArgFloat(args, 6) * kPi / 180.0f,
                              GetArgUInt32(args, 7), GetArgFloat(args, 8)};
    DrawPhysicsParticles(PhysicsWorldParticles(world), 1.0f / world->GetPixelToMetreScale(),
                         GetArgUInt32(args, 0), GetArgInt32(args, 1), GetArgInt32(args, 2),
                         GetArgInt32(args, 3), &ext);
}

void F_Count(RValue& result, CInstance*, CInstance*, int, RValue*) {
    if (CPhysicsWorld* world = World("physics_particle_count", result))
        SetReal(result, static_cast<double>(PhysicsWorldParticles(world).Count()));
}

// Writes the selected items of particles [first, end) at the buffer's seek
// position, which is put back afterwards. Each write is the buffer's own
// typed write, which keeps within the buffer. The range is wide enough for
// the end of any int32 index.
void WriteParticleData(CPhysicsWorld* world, int32_t bufferIndex, uint32_t flags, int64_t first,
                       int64_t end) {
    // Checked before the range, so a bad buffer index raises the error even when there are no
    // particles to write.
    IBuffer* buffer = GetBufferByIndex(bufferIndex);
    if (buffer == nullptr) {
        RaiseRuntimeError("Illegal Buffer Index");
        return;
    }
    const PhysicsParticles& p = PhysicsWorldParticles(world);
    // All or nothing: a range that reaches outside the live particles writes nothing at all
    // instead of being cut short. With 10 particles, [9, 10) is accepted and [10, 11) is not. In a
    // world without particles even [0, 0) stops here.
    if (first < 0 || first >= p.Count() || end < first || end > p.Count()) return;
    const float toPixels = 1.0f / world->GetPixelToMetreScale();
    const int32_t at = buffer->GetPosition();
    RValue value;
    // Every value passes through a double, which holds any 32-bit integer exactly, so flag words
    // and packed colours arrive unchanged.
    auto put = [&](int32_t type, double v) {
        value = MakeRealValue(v);
        buffer->Write(type, &value);
    };
    // Values are interleaved particle by particle in the fixed order below, whatever the flags: 3
    // writes a flags word, x and y for one particle before moving to the next, and 31 writes seven
    // values each. Scripts read the buffer by this order, so changing it breaks them.
    for (auto i = static_cast<int32_t>(first); i < end; ++i) {
        if ((flags & 1) != 0) put(kBufferU32, p.Flags()[i]);
        if ((flags & 2) != 0) {
            put(kBufferF32, p.X()[i] * toPixels);
            put(kBufferF32, p.Y()[i] * toPixels);
        }
        if ((flags & 4) != 0) {
            put(kBufferF32, p.VX()[i] * toPixels);
            put(kBufferF32, p.VY()[i] * toPixels);
        }
        if ((flags & 8) != 0) {
            const ParticleColour& c = p.Colours()[i];
            // Red sits in bits 16 to 23 and blue in the low byte, the reverse of the packing that
            // drawing uses. Opaque pure red is written as 0xFFFF0000.
            put(kBufferU32, static_cast<uint32_t>(c.a) << 24 | static_cast<uint32_t>(c.r) << 16 |
                                static_cast<uint32_t>(c.g) << 8 | c.b);
        }
        if ((flags & 16) != 0) put(kBufferS32, static_cast<int32_t>(p.UserData()[i]));
    }
    buffer->Seek(0, at);
}

// Covers the whole system by passing [0, Count). The result is -1 whether or not anything was
// written.
void F_GetData(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CPhysicsWorld* world = World("physics_particle_data", result);
    if (world == nullptr) return;
    WriteParticleData(world, GetArgInt32(args, 0), GetArgUInt32(args, 1), 0,
                      PhysicsWorldParticles(world).Count());
    SetReal(result, -1.0);
}

void F_GetDataParticle(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    CPhysicsWorld* world = World("physics_particle_get_data_particle", result);
    if (world == nullptr) return;
    // The end is computed in 64 bits, so the largest int32 index does not overflow when one is
    // added; the range check then turns it away like any other index past the end.
    const int32_t i = GetArgInt32(args, 0);
    // Registered for two arguments: the flags are read only when passed.
    WriteParticleData(world, GetArgInt32(args, 1), argc > 2 ? GetArgUInt32(args, 2) : 0u, i, int64_t{i} + 1);
    SetReal(result, -1.0);
}

// Fills only the pending definition. The pending shape is separate and stays as the last shape
// call left it, so begin and the shape call may come in either order, but both must come before
// the group end.
void F_GroupBegin(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CPhysicsWorld* world = World("physics_particle_group_begin", result);
    if (world == nullptr) return;
    const float s = world->GetPixelToMetreScale();
    ParticleGroupDef& def = PhysicsWorldParticles(world).pendingDef;
    def.particleFlags = GetArgUInt32(args, 0);
    def.groupFlags = GetArgUInt32(args, 1);
    def.x = GetArgFloat(args, 2) * s;
    def.y = GetArgFloat(args, 3) * s;
    // The angle changes sign as well as unit: 90 degrees is stored as about -1.5708 radians. The
    // angular velocity below keeps its sign.
    def.angle = -GetArgFloat(args, 4) * kPi / 180.0f;
    def.vx = GetArgFloat(args, 5) * s;
    def.vy = GetArgFloat(args, 6) * s;
    def.angularVelocity = GetArgFloat(args, 7) * kPi / 180.0f;
    def.colour = Colour(GetArgInt32(args, 8), GetArgFloat(args, 9));
    def.strength = GetArgFloat(args, 10);
    // This is the value that drawing compares with its category argument.
    def.userData = GetArgInt32(args, 11);
}

// Replaces the pending shape, so the last shape call before the group end decides the group's
// form.
void F_GroupCircle(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    if (CPhysicsWorld* world = World("physics_particle_group_circle", result))
        PhysicsWorldParticles(world).pendingShape.SetCircle(GetArgFloat(args, 0) *
                                                            world->GetPixelToMetreScale());
}

void F_GroupBox(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CPhysicsWorld* world = World("physics_particle_group_box", result);
    if (world == nullptr) return;
    const float s = world->GetPixelToMetreScale();
    // A half size of exactly 0 counts as one pixel.
    float hw = GetArgFloat(args, 0), hh = GetArgFloat(args, 1);
    if (hw == 0.0f) hw = 1.0f;
    if (hh == 0.0f) hh = 1.0f;
    PhysicsWorldParticles(world).pendingShape.SetBox(hw * s, hh * s);
}

// Starts a polygon that the add-point calls then fill, so it has to come before them.
void F_GroupPolygon(RValue& result, CInstance*, CInstance*, int, RValue*) {
    if (CPhysicsWorld* world = World("physics_particle_group_polygon", result))
        PhysicsWorldParticles(world).pendingShape.SetPolygon();
}

// The coordinates are scaled but not moved to the group's position, which the definition carries
// separately.
void F_GroupAddPoint(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CPhysicsWorld* world = World("physics_particle_group_add_point", result);
    if (world == nullptr) return;
    const float s = world->GetPixelToMetreScale();
    PhysicsWorldParticles(world).pendingShape.AddPoint(GetArgFloat(args, 0) * s, GetArgFloat(args, 1) * s);
}

// Creates the group from the pending definition and shape and gives the script its index. Neither
// is reset here, so a second call without new ones works from the same values.
void F_GroupEnd(RValue& result, CInstance*, CInstance*, int, RValue*) {
    CPhysicsWorld* world = World("physics_particle_group_end", result);
    if (world == nullptr) return;
    PhysicsParticles& p = PhysicsWorldParticles(world);
    // Tested before the group is made, so a polygon left with too few points creates nothing and
    // gives -1.
    if (!p.pendingShape.Valid()) {
        RaiseRuntimeError(kTooFewVertices, "physics_particle_group_end");
        SetReal(result, -1.0);
        return;
    }
    const int32_t group = p.CreateGroup(p.pendingDef, p.pendingShape);
    // A negative index means the group did not fit. The error is raised and the negative value is
    // still handed to the script.
    if (group < 0)
        RaiseRuntimeError("physics_particle_group_end: a physics world holds at most %d particles",
                          PhysicsParticles::kMaxParticles);
    SetReal(result, static_cast<double>(group));
}

void F_GroupJoin(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    if (CPhysicsWorld* world = World("physics_particle_group_join", result))
        PhysicsWorldParticles(world).JoinGroups(GetArgInt32(args, 0), GetArgInt32(args, 1));
}

void F_GroupDelete(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    if (CPhysicsWorld* world = World("physics_particle_group_delete", result))
        PhysicsWorldParticles(world).DestroyGroup(GetArgInt32(args, 0));
}

void F_GroupGetData(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CPhysicsWorld* world = World("physics_particle_group_get_data", result);
    if (world == nullptr) return;
    ParticleGroupInfo info;
    // info.first and info.last form a half-open range, as WriteParticleData expects: 5 and 8 mean
    // particles 5, 6 and 7. An index that names no group skips the write, and with it the check of
    // the buffer index.
    if (PhysicsWorldParticles(world).GetGroupInfo(GetArgInt32(args, 0), &info))
        WriteParticleData(world, GetArgInt32(args, 1), GetArgUInt32(args, 2), info.first, info.last);
    SetReal(result, -1.0);
}

// A group getter: the value the reader takes from the group's summary (0
// for an index that names no group).
enum GroupValue {
    // The order is shared with kGroupNames and with the values array in F_GroupGet, both indexed
    // by these numbers, so an entry added here needs its place in both.
    kGroupCount,
    kGroupMass,
    kGroupInertia,
    kGroupCentreX,
    kGroupCentreY,
    kGroupVelX,
    kGroupVelY,
    kGroupAngVel,
    kGroupX,
    kGroupY,
    kGroupAngle,
    kGroupFlags
};

constexpr const char* kGroupNames[] = {
    "physics_particle_group_count",        "physics_particle_group_get_mass",
    "physics_particle_group_get_inertia",  "physics_particle_group_get_centre_x",
    "physics_particle_group_get_centre_y", "physics_particle_group_get_vel_x",
    "physics_particle_group_get_vel_y",    "physics_particle_group_get_ang_vel",
    "physics_particle_group_get_x",        "physics_particle_group_get_y",
    "physics_particle_group_get_angle",    "physics_particle_get_group_flags"};

// One body serves all the group getters: the template argument picks the name used in errors and
// the value returned. Adding a getter takes an enumerator, a name, a value and a row in kRows.
template <GroupValue kWhich>
void F_GroupGet(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CPhysicsWorld* world = World(kGroupNames[kWhich], result);
    if (world == nullptr) return;
    ParticleGroupInfo g;
    double value = 0.0;
    if (PhysicsWorldParticles(world).GetGroupInfo(GetArgInt32(args, 0), &g)) {
        const float toPixels = 1.0f / world->GetPixelToMetreScale();
        constexpr float kDegrees = 180.0f / kPi;
        // Laid out in the order of GroupValue. Positions and velocities return to pixels and
        // angles to degrees, while mass and inertia stay in the solver's units. The last 0 only
        // fills the place of the flags, which are taken separately below.
        const float values[] = {static_cast<float>(g.last - g.first),
                                g.mass,
                                g.inertia,
                                g.centreX * toPixels,
                                g.centreY * toPixels,
                                g.vx * toPixels,
                                g.vy * toPixels,
                                g.angularVelocity * kDegrees,
                                g.x * toPixels,
                                g.y * toPixels,
                                g.angle * kDegrees,
                                0.0f};
        // Flags go straight from integer to double, because a float holds whole numbers exactly
        // only up to 16777216: a word of 16777217 would lose its lowest bit on the way through the
        // array.
        value = kWhich == kGroupFlags ? static_cast<double>(g.flags) : static_cast<double>(values[kWhich]);
    }
    SetReal(result, value);
}

void F_SetGroupFlags(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    if (CPhysicsWorld* world = World("physics_particle_set_group_flags", result))
        PhysicsWorldParticles(world).SetGroupFlags(GetArgInt32(args, 0), GetArgUInt32(args, 1));
}

// The system's parameters: the radius in pixels, the rest as they are.
enum Parameter { kMaxCount, kRadius, kDensity, kDamping, kGravityScale };

// Both name tables are indexed by Parameter and follow its order. The names appear in the error
// for a room without a world.
constexpr const char* kGetNames[] = {"physics_particle_max_count", "physics_particle_radius",
                                     "physics_particle_density", "physics_particle_damping",
                                     "physics_particle_gravity_scale"};
constexpr const char* kSetNames[] = {"physics_particle_set_max_count", "physics_particle_set_radius",
                                     "physics_particle_set_density", "physics_particle_set_damping",
                                     "physics_particle_set_gravity_scale"};

template <Parameter kWhich>
void F_GetParameter(RValue& result, CInstance*, CInstance*, int, RValue*) {
    CPhysicsWorld* world = World(kGetNames[kWhich], result);
    if (world == nullptr) return;
    const PhysicsParticles& p = PhysicsWorldParticles(world);
    // Listed in the order of Parameter. The radius is kept in metres, so it is divided by the
    // scale: 0.2 at 0.1 metres a pixel reads back as 2. If the world's scale changes later, the
    // same stored radius reads as a different number of pixels.
    const double values[] = {static_cast<double>(p.maxCount), p.radius / world->GetPixelToMetreScale(),
                             p.density, p.damping, p.gravityScale};
    SetReal(result, values[kWhich]);
}

template <Parameter kWhich>
void F_SetParameter(RValue& result, CInstance*, CInstance*, int, RValue* args) {
    CPhysicsWorld* world = World(kSetNames[kWhich], result);
    if (world == nullptr) return;
    PhysicsParticles& p = PhysicsWorldParticles(world);
    // kWhich is fixed for each instantiation, so each setter has just one live case.
    switch (kWhich) {
    case kMaxCount:
        p.maxCount = GetArgInt32(args, 0);
        break;
    case kRadius:
        // The inverse of the conversion in F_GetParameter; the two must change together or a
        // radius would not read back as it was set.
        p.radius = GetArgFloat(args, 0) * world->GetPixelToMetreScale();
        break;
    case kDensity:
        p.density = GetArgFloat(args, 0);
        break;
    case kDamping:
        p.damping = GetArgFloat(args, 0);
        break;
    case kGravityScale:
        p.gravityScale = GetArgFloat(args, 0);
        break;
    }
}

// Name, function and argument count of each built-in. Each count covers the arguments its function
// reads without looking at argc: physics_particle_create reads 0 to 7 and is listed with 8. A
// function that reads more than its count must test argc first, as F_GetDataParticle does for its
// flags.
constexpr BuiltinRow kRows[] = {
    BuiltinRow{"physics_particle_create", F_Create, 8},
    BuiltinRow{"physics_particle_delete", F_Delete, 1},
    BuiltinRow{"physics_particle_delete_region_circle", F_DeleteCircle, 3},
    BuiltinRow{"physics_particle_delete_region_box", F_DeleteBox, 4},
    BuiltinRow{"physics_particle_delete_region_poly", F_DeletePoly, 1},
    BuiltinRow{"physics_particle_set_flags", F_SetFlags, 2},
    BuiltinRow{"physics_particle_set_category_flags", F_SetCategoryFlags, 2},
    BuiltinRow{"physics_particle_draw", F_Draw, 4},
    BuiltinRow{"physics_particle_draw_ext", F_DrawExt, 9},
    BuiltinRow{"physics_particle_count", F_Count, 0},
    BuiltinRow{"physics_particle_get_data", F_GetData, 2},
    BuiltinRow{"physics_particle_get_data_particle", F_GetDataParticle, 2},
    BuiltinRow{"physics_particle_group_begin", F_GroupBegin, 12},
    BuiltinRow{"physics_particle_group_circle", F_GroupCircle, 2},
    BuiltinRow{"physics_particle_group_box", F_GroupBox, 3},
    BuiltinRow{"physics_particle_group_polygon", F_GroupPolygon, 1},
    BuiltinRow{"physics_particle_group_add_point", F_GroupAddPoint, 3},
    BuiltinRow{"physics_particle_group_end", F_GroupEnd, 0},
    BuiltinRow{"physics_particle_group_join", F_GroupJoin, 2},
    BuiltinRow{"physics_particle_group_delete", F_GroupDelete, 1},
    BuiltinRow{"physics_particle_group_count", F_GroupGet<kGroupCount>, 1},
    BuiltinRow{"physics_particle_group_get_data", F_GroupGetData, 3},
    BuiltinRow{"physics_particle_group_get_mass", F_GroupGet<kGroupMass>, 1},
    BuiltinRow{"physics_particle_group_get_inertia", F_GroupGet<kGroupInertia>, 1},
    BuiltinRow{"physics_particle_group_get_centre_x", F_GroupGet<kGroupCentreX>, 1},
    BuiltinRow{"physics_particle_group_get_centre_y", F_GroupGet<kGroupCentreY>, 1},
    BuiltinRow{"physics_particle_group_get_vel_x", F_GroupGet<kGroupVelX>, 1},
    BuiltinRow{"physics_particle_group_get_vel_y", F_GroupGet<kGroupVelY>, 1},
    BuiltinRow{"physics_particle_group_get_ang_vel", F_GroupGet<kGroupAngVel>, 1},
    BuiltinRow{"physics_particle_group_get_x", F_GroupGet<kGroupX>, 1},
    BuiltinRow{"physics_particle_group_get_y", F_GroupGet<kGroupY>, 1},
    BuiltinRow{"physics_particle_group_get_angle", F_GroupGet<kGroupAngle>, 1},
    BuiltinRow{"physics_particle_set_group_flags", F_SetGroupFlags, 2},
    BuiltinRow{"physics_particle_get_group_flags", F_GroupGet<kGroupFlags>, 1},
    BuiltinRow{"physics_particle_get_max_count", F_GetParameter<kMaxCount>, 0},
    BuiltinRow{"physics_particle_get_radius", F_GetParameter<kRadius>, 0},
    BuiltinRow{"physics_particle_get_density", F_GetParameter<kDensity>, 0},
    BuiltinRow{"physics_particle_get_damping", F_GetParameter<kDamping>, 0},
    BuiltinRow{"physics_particle_get_gravity_scale", F_GetParameter<kGravityScale>, 0},
    BuiltinRow{"physics_particle_set_max_count", F_SetParameter<kMaxCount>, 1},
    BuiltinRow{"physics_particle_set_radius", F_SetParameter<kRadius>, 1},
    BuiltinRow{"physics_particle_set_density", F_SetParameter<kDensity>, 1},
    BuiltinRow{"physics_particle_set_damping", F_SetParameter<kDamping>, 1},
    BuiltinRow{"physics_particle_set_gravity_scale", F_SetParameter<kGravityScale>, 1},
};

} // namespace

// A const object at namespace scope is private to its source file by default; the extern
// declaration in the included header is what makes this one visible elsewhere.
const BuiltinRows kPhysicsParticleBuiltins{kRows};
