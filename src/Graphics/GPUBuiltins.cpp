// The gpu_* built-ins: each getter reads a wanted value of the render-state
// manager and each setter writes one through its set rule, so nothing reaches
// the device before the next batch flush. Also the whole-state save and
// restore (the state stack and the 106-key state map), the two flushes, the
// drawing depth and the sprite-culling switch.
//
// Common rules: a setter's result is -1 and a getter's its start value (0, or
// -1 where noted) before the argument count is checked; a wrong count raises
// the built-in's own message. Stage built-ins (_ext) take the stage first and
// ignore a stage outside 0..7 silently.
#include "Graphics/GPUBuiltins.h"

#include "Base/ArrayMakers.h"
#include "Base/DebugServices.h"
#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Core/Main.h"
#include "Core/Method.h"
#include "Core/VVObject.h"
#include "Core/ValueArray.h"
#include "Data/DSHandles.h"
#include "Data/DSMap.h"
#include "Graphics/GraphicsBatch.h"
#include "Graphics/GraphicsDrawDepth.h"
#include "Graphics/GraphicsMatrix.h"
#include "Graphics/GraphicsPixelTransfer.h"
#include "Graphics/GraphicsPrimitives.h"
#include "Graphics/GraphicsRenderState.h"
#include "Graphics/GraphicsTexture.h"

#include <bit>
#include <cstring>

namespace {

// Gives the built-ins one short name for the shared render-state manager. It returns a reference,
// so a write made through it changes the wanted state that later getters, the state map and the
// next batch flush see.
RenderStateManager& States() {
    return g_RenderStateManager;
}

// Goes through the unsigned type so that a stored word reads back as 0 or more. A script that
// stores -1 as a stencil mask gets 4294967295 back, not -1. A double holds any 32-bit whole number
// exactly.
void SetUnsigned(RValue& result, uint32_t value) {
    SetReal(result, static_cast<double>(value));
}

// The inverse of ArgFloatBits: the stored word is reinterpreted as a float, not converted as a
// number. The word 1065353216 (0x3F800000) therefore comes back as 1.0.
void SetFloatBits(RValue& result, uint32_t bits) {
    SetReal(result, static_cast<double>(std::bit_cast<float>(bits)));
}

// Negative numbers wrap to large unsigned ones, so -1 becomes 4294967295. The range checks further
// down rely on this: a single upper bound also refuses negatives.
uint32_t ArgWhole(const RValue* args, int n) {
    return static_cast<uint32_t>(GetArgInt32(args, n));
}

// Render and sampler states are stored as 32-bit words, so a real setting is kept as its float bit
// pattern. Whoever reads such a state must turn the bits back with SetFloatBits or StateNumber; a
// plain number conversion would give a huge whole number.
uint32_t ArgFloatBits(const RValue* args, int n) {
    return std::bit_cast<uint32_t>(GetArgFloat(args, n));
}

// The items of an array value, null for any other value.
const ValueArray* ArrayArg(const RValue& value) {
    // The type is compared after masking, because kind can carry other bits beside it. An array
    // value whose pArray is null also gives null, so ListArguments reports it the same way as a
    // value that is no array.
    return (value.kind & KIND_MASK) == VALUE_ARRAY ? value.pArray : nullptr;
}

// The values of a built-in that takes `count` arguments or one array of them:
// the arguments themselves, or the array's items. Null, after raising the
// count message or the array message, for anything else; an array must hold
// exactly `count` items, or at least that many when `atLeast`.
const RValue* ListArguments(int argc, const RValue* args, int32_t count, bool atLeast, const char* countError,
                            const char* arrayError) {
    // The plain form is recognised first, by its count alone. The callers ask for 2 or 4 values,
    // so a single argument never matches here and goes on to the array form.
    if (argc == count) return args;
    // The count is tested before args[0] is read, so a call without arguments doesn't touch the
    // list. Any count other than 1 ends with the count message.
    const ValueArray* array = argc == 1 ? ArrayArg(args[0]) : nullptr;
    if (array == nullptr) {
        RaiseRuntimeError("%s", countError);
        return nullptr;
    }
    // With a count of 4, an array of 3 or 5 items is refused. With atLeast and a count of 2, an
    // array of 3 items passes and its third item is not read by the caller.
    if (atLeast ? array->length < count : array->length != count) {
        RaiseRuntimeError("%s", arrayError);
        return nullptr;
    }
    // The pointer leads straight into the script's array, not to a copy. Callers read it at once
    // and don't keep it.
    return array->items;
}

// Writes the colour and alpha factors together, so a non-separate mode has to pass the same pair
// twice. CurrentBlendMode depends on that: it compares the two pairs to tell a plain mode from a
// separate one.
void SetBlendFactors(uint32_t src, uint32_t dest, uint32_t srcAlpha, uint32_t destAlpha, uint32_t separate) {
    RenderStateManager& s = States();
    s.SetRenderState(RS_SRCBLEND, src);
    s.SetRenderState(RS_DESTBLEND, dest);
    s.SetRenderState(RS_SRCBLENDALPHA, srcAlpha);
    s.SetRenderState(RS_DESTBLENDALPHA, destAlpha);
    // SetBlendEquations writes this same switch, so the later of the two calls decides it. A
    // caller that sets both factors and equations must pass the same value to each.
    s.SetRenderState(RS_SEPALPHAENABLE, separate);
}

// The equation counterpart of SetBlendFactors. It takes stored codes, not script numbers, so
// values from scripts pass through EquationFromScript first.
void SetBlendEquations(uint32_t colour, uint32_t alpha, uint32_t separate) {
    RenderStateManager& s = States();
    s.SetRenderState(RS_BLENDOP, colour);
    s.SetRenderState(RS_BLENDOPALPHA, alpha);
    s.SetRenderState(RS_SEPALPHAENABLE, separate);
}

// Script blend equation numbers and the stored codes (0 add, 1 destination -
// source, 2 source - destination, 3 minimum, 4 maximum).
uint32_t EquationFromScript(int32_t number) {
    // The table is indexed by the script number itself, and place 0 is a filler. Script 2 gives
    // code 4 (maximum) and script 4 gives code 3 (minimum); a number outside 1..5 falls back to 0,
    // which is add.
    constexpr uint32_t kCodes[] = {0, 0, 4, 1, 3, 2}; // script 1..5
    return number >= 1 && number <= 5 ? kCodes[number] : 0;
}

double EquationToScript(uint32_t code) {
    // The exact inverse of kCodes for 1..5, so a set value reads back unchanged: script 3 is
    // stored as 1, and place 1 here gives 3. The two tables have to be changed together. An
    // unknown code reads as 1, the script number for add.
    constexpr double kNumbers[] = {1, 3, 5, 4, 2}; // codes 0..4
    return code <= 4 ? kNumbers[code] : 1;
}

// Raises the getter's message when it is given arguments.
bool NoArguments(int argc, const char* error) {
    // Getters store their start value before calling this, so that value is what remains in the
    // result when the message is raised.
    if (argc == 0) return true;
    RaiseRuntimeError("%s", error);
    return false;
}

// --- One render state each -------------------------------------------------

enum class StateValue : uint8_t {
    Whole,    // GetArgInt32, stored as it comes; read back as unsigned
    Bool,     // GetArgBool as 1 or 0; read back as 1 or 0
    WholeSet, // stored as a whole number, read back as 1 or 0
    Op,       // a stencil operation 1..8
    Func,     // a comparison 1..8
};

// One row describes a setter and getter pair for a single render state. The value kind selects
// conversion, checking and read-back at compile time, so a new simple state needs a row here and a
// registration row, but no new function.
struct RenderStateBuiltin {
    int32_t state;
    StateValue value;
    const char* setCountError;
    const char* getCountError;
};

constexpr RenderStateBuiltin kRenderStateBuiltins[] = {
    {RS_ZTESTENABLE, StateValue::WholeSet,
     "gpu_set_ztestenable() - wrong number of parameters (takes a single true/false parameter)",
     "gpu_get_ztestenable() - shouldn't take any arguments"},
    {RS_ZWRITEENABLE, StateValue::Bool,
     "gpu_set_zwriteenable() - wrong number of parameters (takes a single true/false parameter)",
     "gpu_get_zwriteenable() - shouldn't take any arguments"},
    {RS_ALPHATESTENABLE, StateValue::Bool,
     "gpu_set_alphatestenable() - wrong number of parameters (takes a single true/false parameter)",
     "gpu_get_alphatestenable() - shouldn't take any arguments"},
    {RS_CULLMODE, StateValue::Whole, "gpu_set_cullmode() - should be passed a single parameter",
     "gpu_get_cullmode() - shouldn't take any arguments"},
    {RS_ZFUNC, StateValue::Whole, "gpu_set_zfunc() - should be passed a single parameter",
     "gpu_get_zfunc() - shouldn't take any arguments"},
    {RS_ALPHATESTREF, StateValue::Whole,
     "gpu_set_alphatestref() - wrong number of parameters (takes a single alpha value (0-255) parameter)",
     "gpu_get_alphatestref() - shouldn't take any arguments"},
    {RS_BLENDENABLE, StateValue::WholeSet,
     "gpu_set_blendenable() - wrong number of parameters (takes a single true/false parameter)",
     "gpu_get_blendenable() - shouldn't take any arguments"},
    {RS_STENCILENABLE, StateValue::Bool, "gpu_set_stencil_enable() - should be passed a single parameter",
     "gpu_get_stencil_enable() - shouldn't take any arguments"},
    {RS_STENCILFAIL, StateValue::Op, "gpu_set_stencil_fail() - should be passed a single parameter",
     "gpu_get_stencil_fail() - shouldn't take any arguments"},
    {RS_STENCILZFAIL, StateValue::Op, "gpu_set_stencil_depth_fail() - should be passed a single parameter",
     "gpu_get_stencil_depth_fail() - shouldn't take any arguments"},
    {RS_STENCILPASS, StateValue::Op, "gpu_set_stencil_pass() - should be passed a single parameter",
     "gpu_get_stencil_pass() - shouldn't take any arguments"},
    {RS_STENCILFUNC, StateValue::Func, "gpu_set_stencil_func() - should be given a single parameter",
     "gpu_get_stencil_func() - shouldn't take any arguments"},
    {RS_STENCILREF, StateValue::Whole, "gpu_set_stencil_ref() - should be given a single parameter",
     "gpu_get_stencil_ref() - shouldn't take any arguments"},
    {RS_STENCILREADMASK, StateValue::Whole,
     "gpu_set_stencil_read_mask() - should be given a single parameter",
     "gpu_get_stencil_read_mask() - shouldn't take any arguments"},
    {RS_STENCILWRITEMASK, StateValue::Whole,
     "gpu_set_stencil_write_mask() - should be given a single parameter",
     "gpu_get_stencil_write_mask() - shouldn't take any arguments"},
};

// Each index gives its own function with the common built-in signature. That is needed because a
// built-in isn't told which name it was called by; the index carries that knowledge instead.
template <int I>
void F_SetRenderState(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    constexpr RenderStateBuiltin b = kRenderStateBuiltins[I];
    SetReal(result, -1.0);
    if (argc != 1) {
        RaiseRuntimeError("%s", b.setCountError);
        return;
    }
    uint32_t value = 0;
    // Booleans go through GetArgBool, so what is stored is exactly 1 or 0. WholeSet values take
    // the other branch and keep their number: 5 is stored as 5, though the getter reports it as 1.
    if constexpr (b.value == StateValue::Bool) {
        value = GetArgBool(args, 0) ? 1u : 0u;
    } else {
        value = ArgWhole(args, 0);
        if constexpr (b.value == StateValue::Op || b.value == StateValue::Func) {
            // The value is already unsigned here, so -1 has become 4294967295 and fails the upper
            // bound. A refused value returns before the write and leaves the old state in place.
            if (value < 1 || value > 8) {
                RaiseRuntimeError(
                    b.value == StateValue::Op
                        ? "Invalid argument stencil_op - should be one of the stencilop_* constants"
                        : "Invalid argument cmp_func - should be one of the cmpfunc_* constants");
                return;
            }
        }
    }
    // The manager records the value here, after all checks are done. A getter called straight
    // afterwards sees it, even though nothing has been flushed.
    States().SetRenderState(b.state, value);
}

template <int I>
void F_GetRenderState(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    constexpr RenderStateBuiltin b = kRenderStateBuiltins[I];
    SetReal(result, 0.0);
    if (!NoArguments(argc, b.getCountError)) return;
    const uint32_t value = States().GetRenderState(b.state);
    // Both truth kinds are reduced to 1 or 0, whatever non-zero word is stored. The other kinds,
    // stencil operations and comparisons included, come back as the stored number.
    if constexpr (b.value == StateValue::Bool || b.value == StateValue::WholeSet)
        SetReal(result, value != 0 ? 1.0 : 0.0);
    else
        SetUnsigned(result, value);
}

// --- Blend modes and equations ---------------------------------------------

void F_SetBlendMode(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1.0);
    if (argc != 1) {
        RaiseRuntimeError("gpu_set_blendmode() - should be passed a single parameter");
        return;
    }
    // A mode is a pair of blend factors and one stored equation code, not a script equation
    // number. Mode 5 is {5, 2, 2}: source factor 5, destination factor 2, equation source -
    // destination.
    struct Mode {
        uint32_t src, dest, equation;
    };
    // Modes 0..5 (0 for any other number).
    constexpr Mode kModes[] = {{5, 6, 0}, {5, 2, 0}, {5, 4, 0}, {1, 4, 0}, {2, 2, 3}, {5, 2, 2}};
    const int32_t mode = GetArgInt32(args, 0);
    // Out-of-range numbers are replaced by mode 0 without a message, which also keeps the table
    // access within its six rows.
    const Mode m = kModes[mode >= 0 && mode <= 5 ? mode : 0];
    // Factors and equations are both written for every mode, so choosing mode 0 after mode 5 also
    // puts the equation back to add. Writing the factors alone would leave the earlier equation in
    // force.
    SetBlendFactors(m.src, m.dest, m.src, m.dest, 0);
    SetBlendEquations(m.equation, m.equation, 0);
}

void F_SetBlendModeExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1.0);
    const RValue* v =
        ListArguments(argc, args, 2, true, "gpu_set_blendmode_ext() - should be passed two parameters",
                      "gpu_set_blendmode_ext() - invalid array (must be 2 values)");
    if (v == nullptr) return;
    // Both values are read before the first state is written. The equations are left alone here,
    // unlike in gpu_set_blendmode, so an equation chosen earlier stays in effect.
    const uint32_t src = ArgWhole(v, 0), dest = ArgWhole(v, 1);
    SetBlendFactors(src, dest, src, dest, 0);
}

void F_SetBlendModeExtSepAlpha(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1.0);
    const RValue* v = ListArguments(argc, args, 4, false,
                                    "gpu_set_blendmode_ext_sepalpha() - should be passed four parameters",
                                    "gpu_set_blendmode_ext_sepalpha() - invalid array (must be 4 values)");
    if (v == nullptr) return;
    // The order is colour source, colour destination, alpha source, alpha destination, the same as
    // in the array of gpu_get_blendmode_ext_sepalpha. That array can therefore be passed straight
    // back, which also switches separate alpha on.
    SetBlendFactors(ArgWhole(v, 0), ArgWhole(v, 1), ArgWhole(v, 2), ArgWhole(v, 3), 1);
}

void F_SetBlendEquation(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1.0);
    if (argc != 1) {
        RaiseRuntimeError("gpu_set_blendequation() - should be passed a single parameter");
        return;
    }
    // The number is translated once and used for colour and alpha alike. The blend factors are not
    // touched, but the separate-alpha switch is turned off.
    const uint32_t equation = EquationFromScript(GetArgInt32(args, 0));
    SetBlendEquations(equation, equation, 0);
}

void F_SetBlendEquationSepAlpha(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1.0);
    if (argc != 2) {
        RaiseRuntimeError("gpu_set_blendequation_sepalpha() - should be passed two parameters");
        return;
    }
    // The first argument is the colour equation and the second the alpha one, each translated on
    // its own. This built-in has no array form, so the pair returned by its getter must be passed
    // as two arguments.
    SetBlendEquations(EquationFromScript(GetArgInt32(args, 0)), EquationFromScript(GetArgInt32(args, 1)), 1);
}

// The mode number that the factors give; the equations are not consulted.
int32_t CurrentBlendMode() {
    const RenderStateManager& s = States();
    const uint32_t src = s.GetRenderState(RS_SRCBLEND), dest = s.GetRenderState(RS_DESTBLEND);
    // Differing colour and alpha pairs match none of the numbered modes, so they give -1. The
    // pairs themselves are compared, not the separate-alpha switch: separate factors that happen
    // to be equal can still be named as a mode.
    if (src != s.GetRenderState(RS_SRCBLENDALPHA) || dest != s.GetRenderState(RS_DESTBLENDALPHA)) return -1;
    if (src == 1 && dest == 4) return 3;
    // Apart from the pair 1, 4 handled above, the recognised modes have source factor 5. The pair
    // 5, 6 gives mode 0. Mode 4 stores 2, 2 and reads back as -1, and mode 5 stores 5, 2 and reads
    // back as 1.
    if (src != 5) return -1;
    switch (dest) {
    case 2:
        return 1;
    case 4:
        return 2;
    case 6:
        return 0;
    default:
        return -1;
    }
}

void F_GetBlendMode(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    SetReal(result, 0.0);
    if (NoArguments(argc, "gpu_get_blendmode() - shouldn't take any arguments"))
        SetReal(result, CurrentBlendMode());
}

// A getter of render states as one number (one state) or an array.
template <int32_t... Indices>
void GetStates(RValue& result, int argc, const char* error) {
    SetReal(result, 0.0);
    if (!NoArguments(argc, error)) return;
    // The pack expands in the order of the template arguments, so the order written by the caller
    // is the order of the array a script receives.
    const double values[] = {static_cast<double>(States().GetRenderState(Indices))...};
    // The choice is made at compile time, so a getter for a single state gives a plain number, not
    // an array of one item.
    if constexpr (sizeof...(Indices) == 1)
        SetReal(result, values[0]);
    else
        CreateRealArray(result, static_cast<int>(sizeof...(Indices)), values);
}

// This and the next few getters are thin wrappers around GetStates. They supply the states and the
// message, and give the registration table functions of the common signature.
void F_GetBlendModeSrc(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    GetStates<RS_SRCBLEND>(result, argc, "gpu_get_blendmode_src() - shouldn't take any arguments");
}
void F_GetBlendModeDest(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    GetStates<RS_DESTBLEND>(result, argc, "gpu_get_blendmode_dest() - shouldn't take any arguments");
}
void F_GetBlendModeSrcAlpha(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    GetStates<RS_SRCBLENDALPHA>(result, argc, "gpu_get_blendmode_srcalpha() - shouldn't take any arguments");
}
void F_GetBlendModeDestAlpha(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    GetStates<RS_DESTBLENDALPHA>(result, argc,
                                 "gpu_get_blendmode_destalpha() - shouldn't take any arguments");
}
void F_GetBlendModeExt(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    GetStates<RS_SRCBLEND, RS_DESTBLEND>(result, argc,
                                         "gpu_get_blendmode_ext() - shouldn't take any arguments");
}
void F_GetBlendModeExtSepAlpha(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    GetStates<RS_SRCBLEND, RS_DESTBLEND, RS_SRCBLENDALPHA, RS_DESTBLENDALPHA>(
        result, argc, "gpu_get_blendmode_ext_sepalpha() - shouldn't take any arguments");
}

void F_GetBlendEquation(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    SetReal(result, 0.0);
    if (NoArguments(argc, "gpu_get_blendequation() - shouldn't take any arguments"))
        SetReal(result, EquationToScript(States().GetRenderState(RS_BLENDOP)));
}

void F_GetBlendEquationSepAlpha(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    SetReal(result, 0.0);
    if (!NoArguments(argc, "gpu_get_blendequation_sepalpha() - shouldn't take any arguments")) return;
    // Both equations are translated back to script numbers, colour first. After stored codes 0 and
    // 4 the script gets an array of 1 and 2.
    const double values[] = {EquationToScript(States().GetRenderState(RS_BLENDOP)),
                             EquationToScript(States().GetRenderState(RS_BLENDOPALPHA))};
    CreateRealArray(result, 2, values);
}

// --- Colour writes, fog, depth, scissor, culling ---------------------------

void F_SetColourWriteEnable(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1.0);
    const RValue* v =
        ListArguments(argc, args, 4, false, "gpu_set_colourwriteenable() - should be passed four parameters",
                      "gpu_set_colourwriteenable() - invalid array (must be 4 values)");
    if (v == nullptr) return;
    // Starts from an empty mask, so a channel given as false is switched off and doesn't keep its
    // former setting.
    uint32_t mask = 0;
    // Argument i becomes bit i. True, false, true, true gives 1 + 4 + 8 = 13.
    for (int i = 0; i < 4; ++i)
        if (GetArgBool(v, i)) mask |= 1u << i;
    States().SetRenderState(RS_COLORWRITEENABLE, mask);
}

void F_GetColourWriteEnable(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    SetReal(result, 0.0);
    if (!NoArguments(argc, "gpu_get_colorwriteenable_r() - shouldn't take any arguments")) return;
    const uint32_t mask = States().GetRenderState(RS_COLORWRITEENABLE);
    double values[4];
    // Undoes the packing of the setter, one item for each bit from bit 0 up: 13 gives 1, 0, 1, 1.
    // The array has the four items the setter's array form demands.
    for (int i = 0; i < 4; ++i)
        values[i] = (mask >> i & 1u) != 0 ? 1.0 : 0.0;
    CreateRealArray(result, 4, values);
}

void F_SetFog(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1.0);
    const RValue* v =
        ListArguments(argc, args, 4, false,
                      "gpu_set_fog() - wrong number of parameters (parameters are (enable, color, "
                      "start, end))",
                      "gpu_set_fog() - invalid array (must be 4 values)");
    if (v == nullptr) return;
    // The switch is stored as the whole number given, and F_GetFog reduces it to 1 or 0.
    const uint32_t enable = ArgWhole(v, 0);
    RenderStateManager& s = States();
    s.SetRenderState(RS_FOGENABLE, enable);
    // Switching fog off leaves the stored colour, start and end as they were, so F_GetFog still
    // reports them. The remaining arguments must be present, but they are not read.
    if (enable == 0) return;
    // The colour with an opaque alpha byte.
    s.SetRenderState(RS_FOGCOLOR, MakeColourAlpha(ArgWhole(v, 1), 255));
    // Start and end are real distances and are stored as float bits. The state map marks the same
    // two states as floats; the three places have to agree.
    s.SetRenderState(RS_FOGSTART, ArgFloatBits(v, 2));
    s.SetRenderState(RS_FOGEND, ArgFloatBits(v, 3));
}

// Ignores its arguments and raises no message. The array follows the setter's order: enable,
// colour, start, end. The colour is the stored word, so it includes the alpha byte that F_SetFog
// added.
void F_GetFog(RValue& result, CInstance*, CInstance*, int, RValue*) {
    const RenderStateManager& s = States();
    const double values[] = {s.GetRenderState(RS_FOGENABLE) != 0 ? 1.0 : 0.0,
                             static_cast<double>(s.GetRenderState(RS_FOGCOLOR)),
                             static_cast<double>(std::bit_cast<float>(s.GetRenderState(RS_FOGSTART))),
                             static_cast<double>(std::bit_cast<float>(s.GetRenderState(RS_FOGEND)))};
    CreateRealArray(result, 4, values);
}

void F_SetDepth(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1.0);
    if (argc != 1) {
        RaiseRuntimeError("gpu_set_depth() - wrong number of parameters (takes a single numeric parameter)");
        return;
    }
    // The depth is kept outside the render-state manager, so it is not among the values
    // gpu_get_state collects or gpu_set_state writes.
    SetCurrentDrawDepth(GetArgFloat(args, 0));
}

void F_GetDepth(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    SetReal(result, 0.0);
    if (NoArguments(argc, "gpu_get_depth() - shouldn't take any arguments"))
        SetReal(result, static_cast<double>(GetCurrentDrawDepth()));
}

// Shared by the scissor setter and getter, in the order of the rect array. The setter looks these
// members up and the getter creates them, so a returned struct can be passed back as it is.
constexpr const char* kRectNames[4] = {"x", "y", "w", "h"};

// gpu_set_scissor(x, y, w, h) or (struct with x, y, w, h). A struct without
// one of them, or fewer than four arguments, sets nothing.
void F_SetScissor(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1.0);
    // Filled completely before anything is changed. A struct that has x and y but no w returns
    // from inside the loop, and the old scissor stays.
    int32_t rect[4];
    // The struct form is tried for exactly one argument. A single argument of another type fails
    // this test and the next one, and so is ignored without a message.
    if (argc == 1 && (args[0].kind & KIND_MASK) == VALUE_OBJECT && args[0].pObject != nullptr) {
        for (int i = 0; i < 4; ++i) {
            const RValue* member = args[0].pObject->FindProperty(kRectNames[i]);
            if (member == nullptr) return;
            rect[i] = RValueToInt32(member);
        }
    } else if (argc >= 4) {
        for (int i = 0; i < 4; ++i)
            rect[i] = GetArgInt32(args, i);
    } else {
        return;
    }
    // The scissor is set on the device directly instead of being recorded for the next flush. The
    // geometry already queued has to be drawn first, or it would be clipped by the new rectangle.
    FlushBatch();
    SetDeviceScissor(rect[0], rect[1], rect[2], rect[3]);
}

void F_GetScissor(RValue& result, CInstance*, CInstance*, int, RValue*) {
    const DeviceViewport scissor = GetDeviceScissor();
    // Copied into an array so that position i lines up with kRectNames[i] in the loop below.
    const int32_t rect[4] = {scissor.x, scissor.y, scissor.w, scissor.h};
    CreateStructValue(&result);
    SetPlainStructPrototype(&result);
    for (int i = 0; i < 4; ++i)
        result.pObject->AddReal(kRectNames[i], static_cast<double>(rect[i]), 0);
}

void F_SetSpriteCull(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1.0);
    if (argc != 1) {
        RaiseRuntimeError("gpu_set_sprite_cull() - should be given a single parameter");
        return;
    }
    // Stored in the view state, not as a render state, so no flush is involved and the state map
    // doesn't carry it.
    GetViewState().spriteCulling = GetArgBool(args, 0);
}

void F_GetSpriteCull(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    SetReal(result, 0.0);
    if (!NoArguments(argc, "gpu_get_sprite_cull() - shouldn't take any arguments")) return;
    // The result is already a number from the start value, so changing its value and kind is
    // enough to make it a boolean. After a wrong argument count it stays the real 0.
    result.val = GetViewState().spriteCulling ? 1.0 : 0.0;
    result.kind = VALUE_BOOL;
}

// --- Sampler states ----------------------------------------------------------

enum class SamplerValue : uint8_t {
    Linear, // boolean: both filters 1 when true, else 0; read: magfilter == 1
    Repeat, // boolean: both addresses 0 when true, else 1; read: addressu == 0
    Whole,  // GetArgInt32 as it comes; read as unsigned
    Float,  // GetArgFloat bits; read as the float
    Aniso,  // whole number 1..16, others refused with a console line
};

// The sampler counterpart of RenderStateBuiltin, with four messages because each state has a
// setter and a getter both with and without a stage.
struct SamplerBuiltin {
    int32_t state; // the first of two for Linear and Repeat
    SamplerValue value;
    const char* setError;
    const char* setExtError;
    const char* getError;
    const char* getExtError;
};

constexpr SamplerBuiltin kSamplerBuiltins[] = {
    {SS_MAGFILTER, SamplerValue::Linear, "gpu_set_texfilter() - should be passed a single parameter",
     "gpu_set_texfilter_ext() - incorrect number of parameters, should be (stage,linear)",
     "gpu_get_texfilter() - shouldn't take any arguments",
     "gpu_get_texfilter_ext() - wrong number of arguments - should take stage index"},
    {SS_ADDRESSU, SamplerValue::Repeat, "gpu_set_texrepeat() - should be passed a single parameter",
     "gpu_set_texrepeat_ext() - incorrect number of parameters, should be (stage,repeat)",
     "gpu_get_texrepeat() - shouldn't take any arguments",
     "gpu_get_texrepeat_ext() - wrong number of arguments - should take stage index"},
    {SS_MIPFILTER, SamplerValue::Whole, "gpu_set_texmipfilter() - should be passed a single parameter",
     "gpu_set_texmipfilter_ext() - incorrect number of parameters, should be (stage,filter)",
     "gpu_get_texmipfilter() - shouldn't take any arguments",
     "gpu_get_texmipfilter_ext() - incorrect number of parameters, should take stage index"},
    {SS_MINMIP, SamplerValue::Float, "gpu_set_texminmip() - should be passed a single parameter",
     "gpu_set_texminmip_ext() - incorrect number of parameters, should be (stage,minmip)",
     "gpu_get_texminmip() - shouldn't take any parameters",
     "gpu_get_texminmip_ext() - incorrect number of parameters, should take stage index"},
    {SS_MAXMIP, SamplerValue::Float, "gpu_set_texmaxmip() - should be passed a single parameter",
     "gpu_set_texmaxmip_ext() - incorrect number of parameters, should be (stage,maxmip)",
     "gpu_get_texmaxmip() - shouldn't take any parameters",
     "gpu_get_texmaxmip_ext() - should take stage index"},
    {SS_MIPBIAS, SamplerValue::Float, "gpu_set_texmipbias() - should be passed a single parameter",
     "gpu_set_texmipbias_ext() - incorrect number of parameters, should be (stage,bias)",
     "gpu_get_texmipbias() - shouldn't take any parameters",
     "gpu_get_texmipbias_ext() - incorrect number of parameters, should take stage index"},
    {SS_MAXANISO, SamplerValue::Aniso, "gpu_set_texmaxaniso() - should be passed a single parameter",
     "gpu_set_texmaxaniso_ext() - incorrect number of parameters, should be (stage,maxaniso)",
     "gpu_get_texmaxaniso() - shouldn't take any parameters",
     "gpu_get_texmaxaniso_ext() - should take stage index"},
    {SS_MIPENABLE, SamplerValue::Whole, "gpu_set_texmipenable() - should be passed a single parameter",
     "gpu_set_texmipenable_ext() - incorrect number of parameters, should be (stage,mipenable)",
     "gpu_get_texmipenable() - shouldn't take any parameters",
     "gpu_get_texmipenable_ext() - should take stage index"},
};

// Writes the value at args[n] to stage 0..7, or to every stage for -1.
template <int I>
void WriteSampler(int32_t stage, const RValue* args, int n, bool ext) {
    constexpr SamplerBuiltin b = kSamplerBuiltins[I];
    uint32_t value = 0;
    // The conversion runs once, before the stage loop, so all stages receive the same word. Repeat
    // is stored the other way round from its argument: true gives address mode 0 and false gives
    // 1.
    if constexpr (b.value == SamplerValue::Linear)
        value = GetArgBool(args, n) ? 1u : 0u;
    else if constexpr (b.value == SamplerValue::Repeat)
        value = GetArgBool(args, n) ? 0u : 1u;
    else if constexpr (b.value == SamplerValue::Float)
        value = ArgFloatBits(args, n);
    else
        value = ArgWhole(args, n);
    if constexpr (b.value == SamplerValue::Aniso) {
        // The value is unsigned, so 0 fails the lower bound and -1, now 4294967295, the upper one.
        // A refused value changes no stage, and the script goes on after the console line.
        if (value < 1 || value > 16) {
            ConsolePrintf("%s", ext ? "gpu_set_tex_max_aniso_ext() - value must be between 1 and 16\n"
                                    : "gpu_set_tex_max_aniso() - value must be between 1 and 16\n");
            return;
        }
    }
    // Linear and Repeat control two neighbouring states. The second is reached as b.state + 1, so
    // the magnification and minification filters, and likewise the two address modes, must keep
    // consecutive numbers.
    constexpr bool kPair = b.value == SamplerValue::Linear || b.value == SamplerValue::Repeat;
    // Turns the stage into a half-open range. Stage 3 gives 3 to 4, a single pass; -1 gives 0 to
    // kSamplerStageCount, which is all eight stages.
    const int32_t firstStage = stage < 0 ? 0 : stage;
    const int32_t endStage = stage < 0 ? kSamplerStageCount : stage + 1;
    for (int32_t t = firstStage; t < endStage; ++t) {
        States().SetSamplerState(t, b.state, value);
        if constexpr (kPair) States().SetSamplerState(t, b.state + 1, value);
    }
}

template <int I>
void F_SetSampler(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1.0);
    if (argc != 1) {
        RaiseRuntimeError("%s", kSamplerBuiltins[I].setError);
        return;
    }
    // The form without a stage passes -1, which WriteSampler takes to mean all stages.
    WriteSampler<I>(-1, args, 0, false);
}

template <int I>
void F_SetSamplerExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1.0);
    if (argc != 2) {
        RaiseRuntimeError("%s", kSamplerBuiltins[I].setExtError);
        return;
    }
    const int32_t stage = GetArgInt32(args, 0);
    // This check must come before WriteSampler, which treats a negative stage as all of them.
    // Without it, a script passing stage -1 would change the whole set.
    if (stage < 0 || stage >= kSamplerStageCount) return;
    WriteSampler<I>(stage, args, 1, true);
}

template <int I>
void ReadSampler(RValue& result, int32_t stage) {
    constexpr SamplerBuiltin b = kSamplerBuiltins[I];
    // One state is read even for the paired kinds, the first of the two. The pair is written
    // together by the setters, but a state map can set the halves apart, and then this half
    // decides the answer.
    const uint32_t value = States().GetSamplerState(stage, b.state);
    if constexpr (b.value == SamplerValue::Linear)
        SetReal(result, value == 1 ? 1.0 : 0.0);
    else if constexpr (b.value == SamplerValue::Repeat)
        SetReal(result, value == 0 ? 1.0 : 0.0);
    else if constexpr (b.value == SamplerValue::Float)
        SetFloatBits(result, value);
    else
        SetUnsigned(result, value);
}

// The filter and repeat getters start from 0, the others from -1.
template <int I>
constexpr double kSamplerGetStart =
    kSamplerBuiltins[I].value == SamplerValue::Linear || kSamplerBuiltins[I].value == SamplerValue::Repeat
        ? 0.0
        : -1.0;

template <int I>
void F_GetSampler(RValue& result, CInstance*, CInstance*, int argc, RValue*) {
    SetReal(result, kSamplerGetStart<I>);
    // The form without a stage reports stage 0 as standing for all. A value set through an _ext
    // setter on another stage doesn't show here.
    if (NoArguments(argc, kSamplerBuiltins[I].getError)) ReadSampler<I>(result, 0);
}

template <int I>
void F_GetSamplerExt(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, kSamplerGetStart<I>);
    if (argc != 1) {
        RaiseRuntimeError("%s", kSamplerBuiltins[I].getExtError);
        return;
    }
    const int32_t stage = GetArgInt32(args, 0);
    // For a stage out of range the start value remains: stage 9 gives 0 from the filter and repeat
    // getters and -1 from the others.
    if (stage >= 0 && stage < kSamplerStageCount) ReadSampler<I>(result, stage);
}

// --- The whole state ---------------------------------------------------------

// The render keys of the state map in map order, with their states.
struct RenderKey {
    const char* key;
    int32_t state;
    bool isFloat;
};
// Used for writing the map and for applying it, so both directions agree on names and number
// formats. A state missing here would not survive a save and restore through the map. The isFloat
// mark must match how the setter stores the state, as it does for fogstart and fogend.
constexpr RenderKey kRenderKeys[] = {
    {"blendenable", RS_BLENDENABLE, false},
    {"ztestenable", RS_ZTESTENABLE, false},
    {"zfunc", RS_ZFUNC, false},
    {"zwriteenable", RS_ZWRITEENABLE, false},
    {"fogenable", RS_FOGENABLE, false},
    {"fogcolor", RS_FOGCOLOR, false},
    {"fogstart", RS_FOGSTART, true},
    {"fogend", RS_FOGEND, true},
    {"cullmode", RS_CULLMODE, false},
    {"srcblend", RS_SRCBLEND, false},
    {"destblend", RS_DESTBLEND, false},
    {"srcblendalpha", RS_SRCBLENDALPHA, false},
    {"destblendalpha", RS_DESTBLENDALPHA, false},
    {"sepalphaenable", RS_SEPALPHAENABLE, false},
    {"colorwriteenable", RS_COLORWRITEENABLE, false},
    {"alphatestenable", RS_ALPHATESTENABLE, false},
    {"alphatestref", RS_ALPHATESTREF, false},
    {"alphatestfunc", RS_ALPHATESTFUNC, false},
    {"stencilenable", RS_STENCILENABLE, false},
    {"stencilfunc", RS_STENCILFUNC, false},
    {"stencilref", RS_STENCILREF, false},
    {"stencilreadmask", RS_STENCILREADMASK, false},
    {"stencilwritemask", RS_STENCILWRITEMASK, false},
    {"stencilfail", RS_STENCILFAIL, false},
    {"stencilzfail", RS_STENCILZFAIL, false},
    {"stencilpass", RS_STENCILPASS, false},
};
// Taken from the table, so adding a render key also enlarges the array that F_GetState fills.
constexpr int32_t kRenderKeyCount = static_cast<int32_t>(std::size(kRenderKeys));

// The sampler keys in map order; each sampler state's index is its place.
constexpr const char* kSamplerKeys[kSamplerStatesPerStage] = {
    "magfilter", "minfilter", "mipfilter", "addressu", "addressv",
    "mipmip",    "maxmip",    "mipbias",   "maxaniso", "mipenable",
};
// Runs parallel to kSamplerKeys: place i of one belongs to place i of the other. The key mipmip at
// place 5 goes with SS_MINMIP. Reordering one list alone would save and restore values under the
// wrong names.
constexpr int32_t kSamplerKeyStates[kSamplerStatesPerStage] = {
    SS_MAGFILTER, SS_MINFILTER, SS_MIPFILTER, SS_ADDRESSU, SS_ADDRESSV,
    SS_MINMIP,    SS_MAXMIP,    SS_MIPBIAS,   SS_MAXANISO, SS_MIPENABLE,
};
// These are the states that kSamplerBuiltins marks as Float. A state stored as float bits but
// missing here would appear in the map as a large whole number.
bool IsFloatSampler(int32_t state) {
    return state == SS_MINMIP || state == SS_MAXMIP || state == SS_MIPBIAS;
}

// Sizes the pair array exactly: 26 render keys + 10 sampler keys x 8 stages = 106. F_GetState
// fills it without a bounds check, so the count has to follow from the same tables as its loops.
constexpr int32_t kStateMapKeys = kRenderKeyCount + kSamplerStatesPerStage * kSamplerStageCount; // 106

// Turns a stored word into the number a script sees. The same bits 0x3F800000 mean 1.0 as a float
// and 1065353216 as a whole number, so the caller must say which one applies.
double StateNumber(uint32_t value, bool isFloat) {
    return isFloat ? static_cast<double>(std::bit_cast<float>(value)) : static_cast<double>(value);
}

// Leaves the result untouched. The saved values go onto the manager's own stack, so a script has
// no map to look after, unlike with gpu_get_state.
void F_PushState(RValue&, CInstance*, CInstance*, int, RValue*) {
    States().PushState();
}

void F_PopState(RValue&, CInstance*, CInstance*, int, RValue*) {
    States().PopState(false);
}

void F_GetState(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, -1.0);
    const RenderStateManager& s = States();
    // The pairs hold pointers to their key texts. The sampler names are built in a local array
    // declared here for that reason, so that they outlive the loops and are still there when the
    // map is made.
    DsMapPair pairs[kStateMapKeys];
    // "magfilter0" .. "mipenable7": the longest key and its digit.
    char samplerNames[kSamplerStatesPerStage * kSamplerStageCount][16];
    int32_t n = 0;
    for (const RenderKey& k : kRenderKeys)
        pairs[n++] = {k.key, StateNumber(s.GetRenderState(k.state), k.isFloat), nullptr};
    for (int32_t key = 0; key < kSamplerStatesPerStage; ++key) {
        const int32_t state = kSamplerKeyStates[key];
        // Stages run inside keys, so the map order is magfilter0 to magfilter7, then minfilter0
        // and so on.
        for (int32_t stage = 0; stage < kSamplerStageCount; ++stage) {
            // Each key owns a run of kSamplerStageCount names. Key 1 with stage 2 uses slot 1 x 8
            // + 2 = 10, which becomes minfilter2.
            char* name = samplerNames[key * kSamplerStageCount + stage];
            const size_t length = std::strlen(kSamplerKeys[key]);
            std::memcpy(name, kSamplerKeys[key], length);
            // One character is enough for the stage because the stages end at 7. The longest name
            // takes 9 letters, a digit and the terminator, 11 of the 16 bytes.
            name[length] = static_cast<char>('0' + stage);
            name[length + 1] = '\0';
            pairs[n++] = {name, StateNumber(s.GetSamplerState(stage, state), IsFloatSampler(state)), nullptr};
        }
    }
    // Taken after the states have been collected, so the lock covers the creation of the map and
    // not the preparation.
    DsMutexScope lock;
    SetReal(result, CreateDsMapFromPairs(n, pairs));
}

// The stage number after a sampler key: leading decimal digits with an
// optional sign; none give 0.
int32_t StageSuffix(const char* text) {
    bool negative = false;
    // Steps over the sign whichever it is and remembers whether it was a minus. For text that is
    // only a sign the loop then finds no digit, and the result is 0.
    if (*text == '-' || *text == '+') negative = *text++ == '-';
    int64_t stage = 0;
    // Digits are consumed to the end, but the number stops growing once it reaches 1000, so a long
    // run can't overflow. 12345 gives 1234, and 3abc gives 3.
    for (; *text >= '0' && *text <= '9'; ++text)
        if (stage < 1000) stage = stage * 10 + (*text - '0');
    return static_cast<int32_t>(negative ? -stage : stage);
}

// One map entry: a render key sets its state, a key that begins with a
// sampler key sets that state of the stage its number names; others are
// skipped.
void ApplyStateEntry(const DsMapEntry& entry) {
    // A map can hold keys of other types, and scripts may add entries of their own. Such entries
    // are passed over without a message.
    if ((entry.key.kind & KIND_MASK) != VALUE_STRING || entry.key.pString == nullptr) return;
    const char* key = entry.key.pString->text;
    if (key == nullptr) return;
    RenderStateManager& s = States();
    for (const RenderKey& k : kRenderKeys) {
        // Render keys must match in full. A prefix test would take srcblendalpha for srcblend and
        // write the wrong state.
        if (std::strcmp(key, k.key) != 0) continue;
        // The address of the value serves as an argument list of one item, so a map entry gets the
        // same conversion as a script argument. The operation and comparison ranges are not tested
        // on this path.
        s.SetRenderState(k.state, k.isFloat ? ArgFloatBits(&entry.value, 0) : ArgWhole(&entry.value, 0));
        return;
    }
    // Reached when no render key matched. None of the sampler keys is the beginning of another, so
    // at most one can match and their order doesn't affect the result.
    for (int32_t i = 0; i < kSamplerStatesPerStage; ++i) {
        const size_t length = std::strlen(kSamplerKeys[i]);
        // Compares only the length of the key, leaving the rest for StageSuffix. For mipbias3 the
        // first 7 characters match and the suffix 3 names the stage; a bare addressu means stage
        // 0.
        if (std::strncmp(key, kSamplerKeys[i], length) != 0) continue;
        const int32_t state = kSamplerKeyStates[i];
        const uint32_t value =
            IsFloatSampler(state) ? ArgFloatBits(&entry.value, 0) : ArgWhole(&entry.value, 0);
        s.SetSamplerState(StageSuffix(key + length), state, value);
        return;
    }
}

void F_SetState(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    SetReal(result, -1.0);
    if (argc != 1) {
        RaiseRuntimeError("gpu_set_state() - wrong number of arguments - should take ds_map");
        return;
    }
    // The argument is converted before the lock is taken, so the lock is held for the lookup and
    // the walk through the map.
    const int32_t index = GetArgInt32(args, 0);
    // Held until the function returns, because the map pointer found below is used throughout the
    // walk and the map must not change or vanish meanwhile.
    DsMutexScope lock;
    const CDS_Map* map = GetDsMapByIndex(index);
    if (map == nullptr) {
        RaiseRuntimeError("gpu_set_state() - ds_map index is invalid");
        return;
    }
    // Entries are applied one by one, and nothing is reset beforehand. A map with a few keys
    // changes just those states, so scripts can use one as a partial preset.
    map->ForEachEntry([](const DsMapEntry* entry) { ApplyStateEntry(*entry); });
}

// Draws what is queued, which is also the moment when the states recorded by the setters take
// effect on the device.
void F_DrawFlush(RValue& result, CInstance*, CInstance*, int, RValue*) {
    FlushBatch();
    SetReal(result, 0.0);
}

void F_DrawTextureFlush(RValue& result, CInstance*, CInstance*, int, RValue*) {
    // Queued geometry may still refer to textures, so it has to be drawn before they are flushed.
    FlushBatch();
    FlushAllTextures(false);
    if (!g_GameQuiet) DebugConsole_Output(4, "Flushed all textures");
    SetReal(result, 0.0);
}

// Row helpers: the setter and getter of render-state builtin I.
#define RENDER_STATE_ROWS(I, SET, GET)                                                                       \
    {SET, F_SetRenderState<I>, 1}, {                                                                         \
        GET, F_GetRenderState<I>, 0                                                                          \
    }
// The sampler rows of builtin I under one or two spellings.
#define SAMPLER_ROWS(I, SET, SET2, SETX, SETX2, GET, GET2, GETX, GETX2)                                      \
    {SET, F_SetSampler<I>, 1}, {SET2, F_SetSampler<I>, 1}, {SETX, F_SetSamplerExt<I>, 2},                    \
        {SETX2, F_SetSamplerExt<I>, 2}, {GET, F_GetSampler<I>, 0}, {GET2, F_GetSampler<I>, 0},               \
        {GETX, F_GetSamplerExt<I>, 1}, {                                                                     \
        GETX2, F_GetSamplerExt<I>, 1                                                                         \
    }
// The form for sampler states registered under a single spelling. It expands to four rows where
// SAMPLER_ROWS gives eight, and the functions are the same templates.
#define SAMPLER_ROWS_ONE(I, SET, SETX, GET, GETX)                                                            \
    {SET, F_SetSampler<I>, 1}, {SETX, F_SetSamplerExt<I>, 2}, {GET, F_GetSampler<I>, 0}, {                   \
        GETX, F_GetSamplerExt<I>, 1                                                                          \
    }

// Each row holds the script name, the function and the argument count, with -1 for a variable
// count. That is used where an array or struct may replace the separate arguments, and those
// functions check the count themselves. Two spellings of a name share one function, so they can't
// drift apart. The order is the registration order.
constexpr BuiltinRow kGpuRows[] = {
    RENDER_STATE_ROWS(0, "gpu_set_ztestenable", "gpu_get_ztestenable"),
    RENDER_STATE_ROWS(1, "gpu_set_zwriteenable", "gpu_get_zwriteenable"),
    RENDER_STATE_ROWS(2, "gpu_set_alphatestenable", "gpu_get_alphatestenable"),
    RENDER_STATE_ROWS(3, "gpu_set_cullmode", "gpu_get_cullmode"),
    RENDER_STATE_ROWS(4, "gpu_set_zfunc", "gpu_get_zfunc"),
    RENDER_STATE_ROWS(5, "gpu_set_alphatestref", "gpu_get_alphatestref"),
    RENDER_STATE_ROWS(6, "gpu_set_blendenable", "gpu_get_blendenable"),
    RENDER_STATE_ROWS(7, "gpu_set_stencil_enable", "gpu_get_stencil_enable"),
    RENDER_STATE_ROWS(8, "gpu_set_stencil_fail", "gpu_get_stencil_fail"),
    RENDER_STATE_ROWS(9, "gpu_set_stencil_depth_fail", "gpu_get_stencil_depth_fail"),
    RENDER_STATE_ROWS(10, "gpu_set_stencil_pass", "gpu_get_stencil_pass"),
    RENDER_STATE_ROWS(11, "gpu_set_stencil_func", "gpu_get_stencil_func"),
    RENDER_STATE_ROWS(12, "gpu_set_stencil_ref", "gpu_get_stencil_ref"),
    RENDER_STATE_ROWS(13, "gpu_set_stencil_read_mask", "gpu_get_stencil_read_mask"),
    RENDER_STATE_ROWS(14, "gpu_set_stencil_write_mask", "gpu_get_stencil_write_mask"),

    {"gpu_set_blendmode", F_SetBlendMode, 1},
    {"gpu_set_blendmode_ext", F_SetBlendModeExt, -1},
    {"gpu_set_blendmode_ext_sepalpha", F_SetBlendModeExtSepAlpha, -1},
    {"gpu_set_blendequation", F_SetBlendEquation, 1},
    {"gpu_set_blendequation_sepalpha", F_SetBlendEquationSepAlpha, 2},
    {"gpu_get_blendmode", F_GetBlendMode, 0},
    {"gpu_get_blendmode_src", F_GetBlendModeSrc, 0},
    {"gpu_get_blendmode_dest", F_GetBlendModeDest, 0},
    {"gpu_get_blendmode_srcalpha", F_GetBlendModeSrcAlpha, 0},
    {"gpu_get_blendmode_destalpha", F_GetBlendModeDestAlpha, 0},
    {"gpu_get_blendmode_ext", F_GetBlendModeExt, 0},
    {"gpu_get_blendmode_ext_sepalpha", F_GetBlendModeExtSepAlpha, 0},
    {"gpu_get_blendequation", F_GetBlendEquation, 0},
    {"gpu_get_blendequation_sepalpha", F_GetBlendEquationSepAlpha, 0},
    {"gpu_set_colorwriteenable", F_SetColourWriteEnable, -1},
    {"gpu_set_colourwriteenable", F_SetColourWriteEnable, -1},
    {"gpu_get_colorwriteenable", F_GetColourWriteEnable, 0},
    {"gpu_get_colourwriteenable", F_GetColourWriteEnable, 0},
    {"gpu_set_fog", F_SetFog, -1},
    {"gpu_get_fog", F_GetFog, 0},
    {"gpu_set_depth", F_SetDepth, 1},
    {"gpu_get_depth", F_GetDepth, 0},
    {"gpu_set_scissor", F_SetScissor, -1},
    {"gpu_get_scissor", F_GetScissor, 0},
    {"gpu_set_sprite_cull", F_SetSpriteCull, 1},
    {"gpu_get_sprite_cull", F_GetSpriteCull, 0},

    SAMPLER_ROWS(0, "gpu_set_texfilter", "gpu_set_tex_filter", "gpu_set_texfilter_ext",
                 "gpu_set_tex_filter_ext", "gpu_get_texfilter", "gpu_get_tex_filter", "gpu_get_texfilter_ext",
                 "gpu_get_tex_filter_ext"),
    SAMPLER_ROWS(1, "gpu_set_texrepeat", "gpu_set_tex_repeat", "gpu_set_texrepeat_ext",
                 "gpu_set_tex_repeat_ext", "gpu_get_texrepeat", "gpu_get_tex_repeat", "gpu_get_texrepeat_ext",
                 "gpu_get_tex_repeat_ext"),
    SAMPLER_ROWS_ONE(2, "gpu_set_tex_mip_filter", "gpu_set_tex_mip_filter_ext", "gpu_get_tex_mip_filter",
                     "gpu_get_tex_mip_filter_ext"),
    SAMPLER_ROWS_ONE(3, "gpu_set_tex_min_mip", "gpu_set_tex_min_mip_ext", "gpu_get_tex_min_mip",
                     "gpu_get_tex_min_mip_ext"),
    SAMPLER_ROWS_ONE(4, "gpu_set_tex_max_mip", "gpu_set_tex_max_mip_ext", "gpu_get_tex_max_mip",
                     "gpu_get_tex_max_mip_ext"),
    SAMPLER_ROWS_ONE(5, "gpu_set_tex_mip_bias", "gpu_set_tex_mip_bias_ext", "gpu_get_tex_mip_bias",
                     "gpu_get_tex_mip_bias_ext"),
    SAMPLER_ROWS_ONE(6, "gpu_set_tex_max_aniso", "gpu_set_tex_max_aniso_ext", "gpu_get_tex_max_aniso",
                     "gpu_get_tex_max_aniso_ext"),
    SAMPLER_ROWS_ONE(7, "gpu_set_tex_mip_enable", "gpu_set_tex_mip_enable_ext", "gpu_get_tex_mip_enable",
                     "gpu_get_tex_mip_enable_ext"),

    {"gpu_push_state", F_PushState, 0},
    {"gpu_pop_state", F_PopState, 0},
    {"gpu_get_state", F_GetState, 0},
    {"gpu_set_state", F_SetState, 1},
    {"draw_flush", F_DrawFlush, 0},
    {"draw_texture_flush", F_DrawTextureFlush, 0},
};

#undef RENDER_STATE_ROWS
#undef SAMPLER_ROWS
#undef SAMPLER_ROWS_ONE

} // namespace

// Defined outside the unnamed namespace because registration happens elsewhere, while the rows and
// functions stay local. It refers to kGpuRows, which lives for the whole run, so the rows can be
// read at any time.
constexpr BuiltinRows kGpuBuiltins{kGpuRows};
