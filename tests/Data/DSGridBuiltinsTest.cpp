// The grid, stack, queue and priority built-ins called through the registry:
// handles and their errors, checked and unchecked grid access, the results
// of the store forms, and the empty-container answers.
#include "DSFunctionsTestSupport.h"

#include "Data/DSGrid.h"
#include "Data/DSGridBuiltins.h"
#include "Platform/Console.h"

#include <string>

namespace {

using namespace ds_functions_test;

class DsGridBuiltinsTest : public DsBuiltinsTest {
protected:
    // The bounds-check setting is global, so it is switched back on here even when a test ends
    // early. The base TearDown has to be called by hand, or the structures and the registry would
    // outlive the test.
    void TearDown() override {
        SelectDsGridBoundsChecks(true);
        DsBuiltinsTest::TearDown();
    }
    RValue* NewGrid(double width, double height) {
        return Keep(Call("ds_grid_create", {Real(width), Real(height)}));
    }
    // The lower 32 bits of a handle are the table index; the cast to a signed type lets a refused
    // handle read as -1.
    static int32_t IndexOf(const RValue& handle) { return static_cast<int32_t>(handle.v64 & 0xFFFFFFFF); }
};

TEST_F(DsGridBuiltinsTest, CreateRejectsNegativeAndOverflowingSizes) {
    // A side of 0 is a valid size, and the other side is still remembered.
    RValue* grid = NewGrid(0, 5);
    EXPECT_EQ(grid->kind, static_cast<uint32_t>(VALUE_REF));
    // Pins the whole handle: the type id in the upper half and index 0, the first slot, in the
    // lower.
    EXPECT_EQ(grid->v64, static_cast<int64_t>(0x0200000400000000));
    EXPECT_TRUE(IsReal(Call("ds_grid_width", {grid}), 0));
    EXPECT_TRUE(IsReal(Call("ds_grid_height", {grid}), 5));

    struct Case {
        double width, height;
        const char* message;
    };
    // Each side of the last case fits an int, but 65536 * 65536 is 2^32 cells, which 32 bits
    // cannot count; the size has to be refused for its product.
    const Case cases[] = {
        {-1, 3, "ds_grid_create :: invalid ds_grid size (-1, 3)"},
        {2, -7, "ds_grid_create :: invalid ds_grid size (2, -7)"},
        {65536, 65536, "ds_grid_create :: invalid ds_grid size (65536, 65536)"},
    };
    for (const Case& c : cases) {
        EXPECT_NE(Raised("ds_grid_create", {Real(c.width), Real(c.height)}).find(c.message),
                  std::string::npos)
            << c.message;
        // Where errors can return to the caller, the built-in runs on after reporting. It must
        // then hand back a grid reference with index -1, which names no slot.
        if (kErrorsCanReturn) {
            ErrorsReturn quiet;
            RValue& failed = Call("ds_grid_create", {Real(c.width), Real(c.height)});
            EXPECT_EQ(failed.kind, static_cast<uint32_t>(VALUE_REF));
            EXPECT_EQ(IndexOf(failed), -1);
        }
    }
    EXPECT_EQ(g_DsGridTable.count, 1) << "refused sizes take no slot";

    // Again the product is too large, 2147483647 * 2. The height of 5 read afterwards shows that
    // the size is refused before the grid is changed.
    EXPECT_NE(Raised("ds_grid_resize", {grid, Real(INT32_MAX), Real(2)})
                  .find("ds_grid_resize :: invalid ds_grid size (2147483647, 2)"),
              std::string::npos);
    EXPECT_TRUE(IsReal(Call("ds_grid_height", {grid}), 5));
}

TEST_F(DsGridBuiltinsTest, CheckedAccessReportsOutsideTheGrid) {
    // Valid positions are x from 0 to 2 and y from 0 to 1, so the calls below step over the right,
    // left and bottom edges, and the last one over two at once.
    RValue* grid = NewGrid(3, 2);
    CaptureConsole console;
    EXPECT_TRUE(IsUndefined(Call("ds_grid_get", {grid, Real(3), Real(0)})));
    Call("ds_grid_set", {grid, Real(-1), Real(1), Real(9)});
    Call("ds_grid_add", {grid, Real(0), Real(2), Real(9)});
    EXPECT_TRUE(IsUndefined(Call("ds_grid_set_pre", {grid, Real(5), Real(5), Real(9)})));
    // One line for each call, in call order. ds_grid_add reads the cell as well as writing it, but
    // reports a single line, as a write.
    EXPECT_EQ(console.text, "Grid 0, index out of bounds reading [3,0] - size is [3,2]\n"
                            "Grid 0, index out of bounds writing [-1,1] - size is [3,2]\n"
                            "Grid 0, index out of bounds writing [0,2] - size is [3,2]\n"
                            "Grid 0, index out of bounds writing [5,5] - size is [3,2]\n");
    // The region includes both corners and so covers all six cells; a sum of 0 shows that none of
    // the refused writes landed in another cell.
    EXPECT_TRUE(IsReal(Call("ds_grid_get_sum", {grid, Real(0), Real(0), Real(2), Real(1)}), 0));
}

TEST_F(DsGridBuiltinsTest, UncheckedAccessIsSilentAndStaysInsideTheGrid) {
    RValue* grid = NewGrid(2, 2);
    SelectDsGridBoundsChecks(false);
    EXPECT_FALSE(GetDsGridRuntimeChecks());
    CaptureConsole console;
    // Checking only the combined offset would not do: if cells lie row by row, (2,0) in a grid 2
    // wide has the offset of (0,1). The huge values would overflow such an offset in 32 bits. Both
    // coordinates therefore have to be tested, even with the reports off.
    for (double x : {-1.0, 2.0, 1e9, -2147483648.0})
        for (double y : {-1.0, 0.0, 2.0, 1e9}) {
            Call("ds_grid_set", {grid, Real(x), Real(y), Real(7)});
            EXPECT_TRUE(IsUndefined(Call("ds_grid_get", {grid, Real(x), Real(y)})));
        }
    Call("ds_grid_set", {grid, Real(1), Real(1), Real(7)});
    EXPECT_TRUE(IsReal(Call("ds_grid_get", {grid, Real(1), Real(1)}), 7));
    EXPECT_EQ(console.text, "");
    // The sum over the whole grid equals the single valid write of 7, so none of the 16 writes
    // outside reached a cell.
    EXPECT_TRUE(IsReal(Call("ds_grid_get_sum", {grid, Real(0), Real(0), Real(1), Real(1)}), 7));

    SelectDsGridBoundsChecks(true);
    EXPECT_TRUE(GetDsGridRuntimeChecks());
    // The setting takes effect on a grid that already exists, and the text still holds just this
    // one line, so the silent calls left nothing behind.
    Call("ds_grid_get", {grid, Real(2), Real(0)});
    EXPECT_EQ(console.text, "Grid 0, index out of bounds reading [2,0] - size is [2,2]\n");
}

TEST_F(DsGridBuiltinsTest, StoreFormsReturnTheOldOrTheNewValue) {
    RValue* grid = NewGrid(2, 2);
    // The post form returns what the cell held before, here the 0 of a new grid.
    EXPECT_TRUE(IsReal(Call("ds_grid_set_post", {grid, Real(0), Real(0), Str("new")}), 0));
    // The old string is returned although its cell has just been overwritten, so the result must
    // not depend on the cell's contents after the store.
    EXPECT_EQ(Text(Call("ds_grid_set_post", {grid, Real(0), Real(0), Real(4)})), "new");
    // The pre form returns the value just stored, while the plain ds_grid_set below returns
    // undefined.
    EXPECT_EQ(Text(Call("ds_grid_set_pre", {grid, Real(1), Real(0), Str("pre")})), "pre");
    EXPECT_EQ(Text(Call("ds_grid_get", {grid, Real(1), Real(0)})), "pre");
    EXPECT_TRUE(IsUndefined(Call("ds_grid_set", {grid, Real(1), Real(1), Real(3)})));
    Call("ds_grid_add", {grid, Real(1), Real(1), Real(2)});
    Call("ds_grid_multiply", {grid, Real(1), Real(1), Real(10)});
    // The cell goes from 3 to 3 + 2 = 5 and then to 5 * 10 = 50.
    EXPECT_TRUE(IsReal(Call("ds_grid_get", {grid, Real(1), Real(1)}), 50));
}

TEST_F(DsGridBuiltinsTest, HandleErrors) {
    RValue* grid = NewGrid(1, 1);
    RValue* list = NewList();
    EXPECT_NE(Raised("ds_grid_width", {list})
                  .find("ds_grid_width argument 1 incorrect type (ds_list) expecting a "
                        "ds_grid"),
              std::string::npos);
    // A plain number is accepted as an index, so 3 gets past the type check and fails on the
    // range, as one grid exists.
    EXPECT_NE(Raised("ds_grid_get", {Real(3), Real(0), Real(0)})
                  .find("ds_grid_get argument 1 invalid reference to (ds_grid) - requested 3 max is 1"),
              std::string::npos);
    Call("ds_grid_destroy", {grid});
    // Destroying a grid empties its slot but leaves the count at 1. Index 0 is still within range,
    // so the lookup has to refuse empty slots too.
    EXPECT_NE(Raised("ds_grid_destroy", {grid}).find("invalid reference to (ds_grid) - requested 0 max is 1"),
              std::string::npos);
    EXPECT_NE(Raised("ds_stack_pop", {Undefined()}).find("incorrect type (undefined) expecting a ds_stack"),
              std::string::npos);
    RValue* source = Keep(Call("ds_queue_create", {}));
    // The first argument is a valid new grid, so the message must name argument 2, the queue.
    EXPECT_NE(Raised("ds_grid_copy", {NewGrid(1, 1), source}).find("ds_grid_copy argument 2 incorrect type"),
              std::string::npos);
    // When errors return, each of these built-ins goes on without a structure and must come back
    // without using it; the read then answers undefined.
    if (kErrorsCanReturn) {
        ErrorsReturn quiet;
        EXPECT_TRUE(IsUndefined(Call("ds_grid_get", {Real(7), Real(0), Real(0)})));
        Call("ds_grid_destroy", {Real(7)});
        Call("ds_stack_push", {Real(9), Real(1)});
        Call("ds_priority_delete_max", {Real(9)});
    }
}

TEST_F(DsGridBuiltinsTest, MotionPlanningConversionWithoutMotionPlanningGrids) {
    RValue* grid = NewGrid(2, 2);
    // No motion-planning grid exists, so index 0 names nothing. Leaving the argument out, as in
    // the next call, ends in the same message and not in a read past the arguments.
    EXPECT_NE(Raised("ds_grid_to_mp_grid", {grid, Real(0)})
                  .find("ds_grid_to_mp_grid :: Invalid source or "
                        "destination grid"),
              std::string::npos);
    EXPECT_NE(Raised("ds_grid_to_mp_grid", {grid}).find("Invalid source or destination grid"),
              std::string::npos);
}

TEST_F(DsGridBuiltinsTest, StacksQueuesAndPrioritiesWhenEmptyAndInOrder) {
    RValue* stack = Keep(Call("ds_stack_create", {}));
    // Several values are pushed in argument order, so the last one, 3, is on top.
    Call("ds_stack_push", {stack, Real(1), Real(2), Real(3)});
    // A push without values is allowed and changes nothing, as the size of 3 shows.
    Call("ds_stack_push", {stack});
    EXPECT_TRUE(IsReal(Call("ds_stack_size", {stack}), 3));
    EXPECT_TRUE(IsReal(Call("ds_stack_top", {stack}), 3));
    for (double expected : {3.0, 2.0, 1.0})
        EXPECT_TRUE(IsReal(Call("ds_stack_pop", {stack}), expected));
    // An empty stack answers undefined to both pop and top, without raising an error.
    EXPECT_TRUE(IsUndefined(Call("ds_stack_pop", {stack})));
    EXPECT_TRUE(IsUndefined(Call("ds_stack_top", {stack})));
    EXPECT_TRUE(IsReal(Call("ds_stack_empty", {stack}), 1));

    RValue* queue = Keep(Call("ds_queue_create", {}));
    Call("ds_queue_enqueue", {queue, Str("first"), Str("second")});
    EXPECT_EQ(Text(Call("ds_queue_head", {queue})), "first");
    EXPECT_EQ(Text(Call("ds_queue_tail", {queue})), "second");
    EXPECT_EQ(Text(Call("ds_queue_dequeue", {queue})), "first");
    EXPECT_TRUE(IsReal(Call("ds_queue_size", {queue}), 1));
    Call("ds_queue_dequeue", {queue});
    EXPECT_TRUE(IsUndefined(Call("ds_queue_dequeue", {queue})));
    EXPECT_TRUE(IsUndefined(Call("ds_queue_head", {queue})));

    RValue* priority = Keep(Call("ds_priority_create", {}));
    // Empty priority queues do not answer alike: the delete returns the number 0, while the find
    // returns undefined.
    EXPECT_TRUE(IsReal(Call("ds_priority_delete_max", {priority}), 0));
    EXPECT_TRUE(IsUndefined(Call("ds_priority_find_max", {priority})));
    EXPECT_TRUE(IsUndefined(Call("ds_priority_find_priority", {priority, Str("x")})));
    Call("ds_priority_add", {priority, Str("low"), Real(1)});
    Call("ds_priority_add", {priority, Str("high"), Real(9)});
    // Raising "low" from 1 to 20 takes it past "high" at 9, so the two swap ends and the names no
    // longer match the order. The later answers follow the new priority.
    Call("ds_priority_change_priority", {priority, Str("low"), Real(20)});
    EXPECT_EQ(Text(Call("ds_priority_find_max", {priority})), "low");
    EXPECT_TRUE(IsReal(Call("ds_priority_find_priority", {priority, Str("high")}), 9));
    EXPECT_EQ(Text(Call("ds_priority_delete_min", {priority})), "high");
    EXPECT_TRUE(IsReal(Call("ds_priority_size", {priority}), 1));
}

TEST_F(DsGridBuiltinsTest, PoppedStructsAreNotKeptByTheStack) {
    RValue* stack = Keep(Call("ds_stack_create", {}));
    VVObjectBase* object = NewStruct();
    CWeakRef* weak = new CWeakRef();
    weak->SetTarget(object);
    object->AddWeakRef(weak);
    AddToRootContainer(weak);
    // Struct adds its value to m_values as the newest entry, and the pop_back below removes just
    // that one. Creating another test value in between would drop the wrong entry and keep the
    // struct alive.
    Call("ds_stack_push", {stack, Struct(object)});
    m_values.pop_back();
    // A plain local value does not count as a root for the collector, so the struct can die while
    // popped still names it; popped must not be used after the collections.
    RValue popped;
    CopyRValue(&popped, &Call("ds_stack_pop", {stack}));
    // The stored result of the pop would hold the struct as well, so the results are cleared
    // before collecting. After that only the stack's old slot could still keep it.
    m_results.clear();
    GCCollectAll();
    GCCollectAll();
    EXPECT_EQ(weak->m_pTarget, nullptr) << "the slot above the count no longer names the struct";
    // Pushing over the old slot must not touch the freed struct.
    Call("ds_stack_push", {stack, Undefined()});
    EXPECT_TRUE(IsUndefined(Call("ds_stack_top", {stack})));
}

} // namespace
