// The objects chunk: builder-made files loaded through the real loader read
// back as object records (settings, holes, the internal object, parents,
// inherited events, the physics block of each format version); malformed
// chunks and refused parents fail the load with their message.
#include "../Run/GameFileTestSupport.h"

#include "Objects/ObjectMain.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using gamefile_test::ChunkBody;
using gamefile_test::GameFileFixture;
using gamefile_test::Get32;
using gamefile_test::Put32;

// A file of the format version with two compiled code entries and the
// objects (a JSON list).
std::string ObjectManifest(int version, const std::string& objects) {
    // The two code entries take indices 0 and 1 in list order, so an event may name "ev_collide"
    // or give 1 for it. The objects text is pasted in as it stands and has to be a complete JSON
    // list, "[]" when there are none.
    return "{\"version\": " + std::to_string(version) +
           R"(, "code": [{"name": "ev_step"}, {"name": "ev_collide"}], "objects": )" + objects + "}";
}

// The null in the middle makes obj_b object 2, not 1, and the tests below count on that. obj_a
// sets values unlike those obj_b ends up with, so a field that is dropped on the way shows. The
// three events of obj_a cover code given by name, code given by index and no code.
const char* const kObjects = R"([
  {"name": "obj_a", "sprite": "0x80000005", "visible": false, "solid": true, "persistent": true,
   "managed": true, "depth": -7, "mask": "3",
   "physics": {"use": true, "sensor": true, "shape": 2, "density": 0.25, "restitution": 0.5, "group": -2,
               "linear_damping": 0.75, "angular_damping": 1.5, "friction": 0.875, "awake": false,
               "kinematic": true, "points": [[1, 2], [3.5, -4]]},
   "events": [{"type": 3, "number": 0, "code": "ev_step"}, {"type": 4, "number": 2, "code": 1},
              {"type": 0, "number": 0}]},
  null,
  {"name": "obj_b", "sprite": "0xFFFFFFFF", "parent": 0,
   "events": [{"type": 3, "number": 1, "code": "ev_step"}]}
])";

// Adds nothing to the shared fixture; the class gives these tests a suite name of their own.
class GameFileObjectsTest : public GameFileFixture {};

// Builds the same list in three versions. The JSON asks for physics each time, but version 5
// stores no block, version 8 a shorter one and version 15 the full one, so the expectations follow
// the version and not the JSON.
TEST_F(GameFileObjectsTest, ObjectsReadBackInEveryLayout) {
    struct Case {
        int version;
        bool physics;     // the block is stored
        bool fullPhysics; // friction, awake and kinematic are stored
    };
    for (const Case& c : {Case{5, false, false}, Case{8, true, false}, Case{15, true, true}}) {
        SCOPED_TRACE(c.version);
        // A failed build has to end the test here, as the checks below read through the loaded
        // records.
        ASSERT_TRUE(Build(ObjectManifest(c.version, kObjects))) << m_out;
        EXPECT_NE(m_out.find("Collision Event time(microsecs)="), std::string::npos) << m_out;

        // The count takes in the hole: two objects, the null entry and the internal object make 4.
        // The internal object comes after the file's entries, at index 3, and has that index at
        // the end of its name.
        EXPECT_EQ(GetObjectCount(), 4);
        EXPECT_EQ(GetInternalObjectIndex(), 3);
        EXPECT_STREQ(GetObjectName(3), "__VVInternalObject__3");
        EXPECT_FALSE(ObjectIndexExists(1)) << "an entry at offset 0 leaves a hole";
        // The managed flag of obj_a alone is enough for this.
        EXPECT_TRUE(AnyObjectManaged());

        const CObjectResource* a = FindObjectByIndex(0);
        const CObjectResource* b = FindObjectByIndex(2);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_STREQ(a->m_pName, "obj_a");
        EXPECT_EQ(a->m_spriteIndex, 5) << "bit 31 of a stored index is a flag";
        // All bits set is kept as -1, no sprite; clearing bit 31 here as for obj_a would give
        // 0x7FFFFFFF instead.
        EXPECT_EQ(b->m_spriteIndex, -1);
        // Comparing the whole word also proves that the visible bit is clear, as the JSON asks.
        // The collidable and propagated bits are set although the JSON doesn't mention them.
        EXPECT_EQ(a->m_flags, OBJECT_RESOURCE_FLAG_SOLID | OBJECT_RESOURCE_FLAG_PERSISTENT |
                                  OBJECT_RESOURCE_FLAG_MANAGED | OBJECT_RESOURCE_FLAG_COLLIDABLE |
                                  OBJECT_RESOURCE_FLAG_COLLISIONS_PROPAGATED);
        // obj_b says nothing about visibility and comes out visible. The mask leaves its other
        // flags out of the check.
        EXPECT_EQ(b->m_flags & OBJECT_RESOURCE_FLAG_VISIBLE, OBJECT_RESOURCE_FLAG_VISIBLE);
        EXPECT_EQ(a->m_depth, -7);
        EXPECT_EQ(a->m_maskIndex, 3);
        EXPECT_EQ(b->m_maskIndex, -1);
        // The stored parent index has become a pointer to the loaded record, and the parent lists
        // the child under the child's own index, 2.
        EXPECT_EQ(b->m_pParent, a);
        EXPECT_EQ(a->m_children.Find(2)->value, b);

        // Own events with their code entries, and the parent's inherited.
        const CEvent* step = a->FindEvent(3, 0);
        ASSERT_NE(step, nullptr);
        ASSERT_NE(step->m_pCode, nullptr);
        EXPECT_EQ(step->m_pCode->m_index, 0);
        EXPECT_EQ(a->FindEvent(4, 2)->m_pCode->m_index, 1);
        EXPECT_EQ(a->FindEvent(0, 0)->m_pCode, nullptr) << "an action with code index -1 has no code";
        // Inheriting shares the parent's event record and makes no copy, so the pointers are equal
        // and the owner stays 0. The event obj_b defines itself has owner 2.
        EXPECT_EQ(b->FindEvent(3, 0), step);
        EXPECT_EQ(b->FindEvent(3, 0)->m_owner, 0);
        EXPECT_EQ(b->FindEvent(3, 1)->m_owner, 2);
        EXPECT_EQ(b->FindEvent(4, 2), a->FindEvent(4, 2)) << "the parent's collision event";

        EXPECT_EQ(a->m_physicsUse, c.physics);
        EXPECT_EQ(a->m_physicsPointCount, c.physics ? 2 : 0);
        if (c.physics) {
            EXPECT_TRUE(a->m_physicsSensor);
            EXPECT_EQ(a->m_physicsShape, 2);
            // 0.25, 0.5, 0.75, 1.5 and 3.5 have exact float forms, so equality needs no tolerance.
            EXPECT_EQ(a->m_physicsDensity, 0.25f);
            EXPECT_EQ(a->m_physicsRestitution, 0.5f);
            EXPECT_EQ(a->m_physicsGroup, -2);
            EXPECT_EQ(a->m_physicsLinearDamping, 0.75f);
            EXPECT_EQ(a->m_physicsAngularDamping, 1.5f);
            EXPECT_EQ(a->m_pPhysicsPoints[1].x, 3.5f);
            EXPECT_EQ(a->m_pPhysicsPoints[1].y, -4.0f);
            // The JSON's 0.875 is lost in version 8, which doesn't store friction, and the record
            // holds 0.2 instead.
            EXPECT_EQ(a->m_physicsFriction, c.fullPhysics ? 0.875f : 0.2f);
            EXPECT_EQ(a->m_physicsAwake, !c.fullPhysics) << "versions 6 to 8 start awake";
            EXPECT_EQ(a->m_physicsKinematic, c.fullPhysics);
            // obj_b has no physics in its JSON, so 0.2 is its friction in both versions that store
            // the block.
            EXPECT_EQ(b->m_physicsFriction, 0.2f);
        } else {
            EXPECT_EQ(a->m_pPhysicsPoints, nullptr);
        }
        // Freed inside the loop so that the next version loads into an empty table. The count
        // falls from 4 to 0, so the internal object goes too.
        FreeGameData();
        EXPECT_EQ(GetObjectCount(), 0) << "the objects go with the game data";
    }
}

TEST_F(GameFileObjectsTest, AFileWithoutObjectsHasOnlyTheInternalObjectOnceObjectsAreRead) {
    // With no entries before it the internal object takes index 0. It counts as an object, yet the
    // index list collected below leaves it out.
    ASSERT_TRUE(Build(ObjectManifest(15, "[]"))) << m_out;
    EXPECT_EQ(GetObjectCount(), 1);
    EXPECT_EQ(GetInternalObjectIndex(), 0);
    EXPECT_STREQ(GetObjectName(0), "__VVInternalObject__0");
    std::vector<int32_t> indices;
    CollectObjectIndices(&indices);
    EXPECT_TRUE(indices.empty());
}

TEST_F(GameFileObjectsTest, MalformedChunksFailTheLoad) {
    // Each edit makes one count or offset of the chunk lead outside the file.
    const gamefile_test::MalformedEdit cases[] = {
        {"count", [](std::vector<uint8_t>& bytes, size_t body) { Put32(bytes, body, 0x10000000); },
         "object count past the chunk"},
        {"entry offset",
         [](std::vector<uint8_t>& bytes, size_t body) {
             // The offset itself lies inside the file, but only 8 bytes follow it, far fewer than
             // a record takes, so checking just the start of the entry would not be enough.
             Put32(bytes, body + 4, static_cast<uint32_t>(bytes.size() - 8));
         },
         "object entry outside the file"},
        {"point count",
         [](std::vector<uint8_t>& bytes, size_t body) {
             // The first offset after the count leads to object 0, measured from the start of the
             // file. The point count sits 68 bytes into that record.
             Put32(bytes, Get32(bytes, body + 4) + 68, 0x7FFFFFFF);
         },
         "object entry outside the file"},
        {"negative point count",
         [](std::vector<uint8_t>& bytes, size_t body) {
             // The same field with all bits set, which is -1 when read as signed and would slip
             // under a check for an upper limit alone.
             Put32(bytes, Get32(bytes, body + 4) + 68, 0xFFFFFFFF);
         },
         "object entry outside the file"},
        {"event list",
         [](std::vector<uint8_t>& bytes, size_t body) {
             // Object 2 has no points: its event table starts at +84.
             const size_t table = Get32(bytes, body + 12) + 84;
             // The table's first word is skipped, then slot 3 leads to the list for event type 3,
             // whose first word is its count. 0x40000000 entries of four bytes come to 0 in 32-bit
             // arithmetic, so the size has to be worked out in a wider type to be caught.
             Put32(bytes, Get32(bytes, table + 4 + 3 * 4), 0x40000000);
         },
         "object entry outside the file"},
        {"action record",
         [](std::vector<uint8_t>& bytes, size_t body) {
             const size_t table = Get32(bytes, body + 12) + 84;
             // One level deeper than the case above: the word after the list's count is the offset
             // of its first event.
             const size_t entry = Get32(bytes, Get32(bytes, table + 4 + 3 * 4) + 4);
             // The action's offset now points 4 bytes before the end, so the record begins inside
             // the file and runs out of it.
             Put32(bytes, entry + 8, static_cast<uint32_t>(bytes.size() - 4));
         },
         "object entry outside the file"},
        {"name",
         [](std::vector<uint8_t>& bytes, size_t body) { Put32(bytes, Get32(bytes, body + 4), 0xFFFFFFF0); },
         "object name outside the file"},
    };
    // The fixed positions +68 and +84 used by the edits hold for version 15 and for this list;
    // changing either means working them out again.
    ExpectEachEditMalformed(ObjectManifest(15, kObjects), "OBJT", cases);
}

// A parent must name an existing object and the chain of parents must end. The message gives the
// index and name of the object at fault.
TEST_F(GameFileObjectsTest, RefusedParentsFailTheLoad) {
    struct Case {
        const char* objects;
        const char* message;
    };
    // The longer cycle runs 0 to 1 to 2 and back to 0 and is reported for object 0; an object that
    // is its own parent is the shortest cycle and gets the same message.
    const Case cases[] = {
        {R"([{"name": "obj_a", "parent": "4"}])",
         "Game data: object 0 (obj_a) has parent 4, which names no object\n"},
        {R"([{"name": "obj_a", "parent": "100000"}])",
         "Game data: object 0 (obj_a) has parent 100000, which names no object\n"},
        {R"([{"name": "obj_a", "parent": 1}, {"parent": 2}, {"name": "obj_c", "parent": 0}])",
         "Game data: the parents of object 0 (obj_a) form a cycle\n"},
        {R"([{"name": "obj_a", "parent": 0}])", "Game data: the parents of object 0 (obj_a) form a cycle\n"},
        // The missing grandparent is found before any chain is walked.
        {R"([{"name": "obj_a", "parent": 1}, {"name": "obj_b", "parent": "5"}])",
         "Game data: object 1 (obj_b) has parent 5, which names no object\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.objects);
        EXPECT_FALSE(Build(ObjectManifest(15, c.objects)));
        // Searched for as a part of the output, since the load may print other text around it.
        EXPECT_NE(m_out.find(c.message), std::string::npos) << m_out;
        // Needed after a refused load as well, so that nothing of it is left for the next case.
        FreeGameData();
    }
}

} // namespace
