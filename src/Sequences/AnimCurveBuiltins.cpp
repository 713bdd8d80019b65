/*
 * Implements the script functions that look up, create, destroy and evaluate animation curves, and
 * gathers them into two registration tables. Functions that check their arguments write a fallback
 * result beforehand, then raise an error and return early when a check fails, so the fallback
 * stands unless a later step overwrites it. Curves are found through AnimCurveManager by index or
 * taken straight from a struct argument. Channels are reached through a curve's channel array, and
 * the channel object returned can be passed on to animcurve_channel_evaluate. New channels and
 * points are handed back without being attached to a curve.
 */
#include "Sequences/AnimCurveBuiltins.h"

#include "Core/Conversion.h"
#include "Core/Error.h"
#include "Sequences/AnimCurve.h"

#include <cstring>

namespace {

// The mask drops the bits of kind outside KIND_MASK, so they cannot make the comparison fail.
bool IsStruct(const RValue& value) {
    return (value.kind & KIND_MASK) == VALUE_OBJECT;
}

bool IsString(const RValue& value) {
    return (value.kind & KIND_MASK) == VALUE_STRING;
}

void F_AnimcurveGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    animcurve::SetReal(result, -1.0);
    if (argc != 1) {
        RaiseRuntimeError("animcurve_get() - requires a curve ID");
        return;
    }
    CAnimCurve* curve = GetAnimCurveFromValue(args, 0);
    if (curve == nullptr) {
        RaiseRuntimeError("animcurve_get() - specified curve not valid");
        return;
    }
    animcurve::SetObject(result, curve);
}

// A struct that is not a curve raises an error, but an index with no curve, or a name with no
// match, just leaves -1 in the result. A numeric channel argument is stricter: with three
// channels, 0 to 2 are accepted, while 3 or -1 raises.
void F_AnimcurveGetChannel(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    animcurve::SetReal(result, -1.0);
    if (argc != 2) {
        RaiseRuntimeError("animcurve_get_channel() - wrong number of arguments");
        return;
    }
    CAnimCurve* curve = nullptr;
    if (IsStruct(args[0])) {
        curve = animcurve::ObjectOfKind<CAnimCurve>(args[0], kObjectKindAnimCurve);
        if (curve == nullptr) {
            RaiseRuntimeError("animcurve_get_channel() - invalid object specified as curve object (either "
                              "null or wrong type)");
            return;
        }
    } else {
        curve = AnimCurveManager::GetCurve(GetArgInt32(args, 0));
        if (curve == nullptr) return;
    }
    if (IsString(args[1])) {
        const char* name = GetArgString(args, 1);
        for (CAnimCurveChannel* channel : curve->channels) {
            // Null and unnamed channels are skipped because strcmp needs a real string on both
            // sides. The match is case-sensitive, and the first of several equal names wins.
            if (channel != nullptr && channel->name != nullptr && std::strcmp(channel->name, name) == 0) {
                animcurve::SetObject(result, channel);
                return;
            }
        }
        return;
    }
    const int32_t index = GetArgInt32(args, 1);
    if (index < 0 || static_cast<size_t>(index) >= curve->channels.size()) {
        RaiseRuntimeError("animcurve_get_channel() - specified channel index out of range");
        return;
    }
    CAnimCurveChannel* channel = curve->channels[static_cast<size_t>(index)];
    if (channel == nullptr) {
        RaiseRuntimeError("animcurve_get_channel() - specified channel is invalid");
        return;
    }
    animcurve::SetObject(result, channel);
}

// Null channels still count towards the position, so the number returned can be used as the index
// in animcurve_get_channel: if slot 0 is null and slot 1 is the match, the result is 1. An unknown
// name gives -1 without an error.
void F_AnimcurveGetChannelIndex(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    animcurve::SetReal(result, -1.0);
    if (argc != 2) {
        RaiseRuntimeError("animcurve_get_channel_index() - wrong number of arguments");
        return;
    }
    CAnimCurve* curve = GetAnimCurveFromValue(args, 0);
    if (curve == nullptr) {
        RaiseRuntimeError("animcurve_get_channel_index() - specified curve not valid");
        return;
    }
    if (!IsString(args[1])) {
        RaiseRuntimeError("animcurve_get_channel_index() - channel name must be a string");
        return;
    }
    const char* name = GetArgString(args, 1);
    for (size_t i = 0; i < curve->channels.size(); ++i) {
        const CAnimCurveChannel* channel = curve->channels[i];
        if (channel != nullptr && channel->name != nullptr && std::strcmp(channel->name, name) == 0) {
            animcurve::SetReal(result, static_cast<double>(i));
            return;
        }
    }
}

void F_AnimcurveChannelEvaluate(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    // The fallback is 0 here, not the -1 of the other lookups, so a failed call still yields a
    // plain curve value.
    animcurve::SetReal(result, 0.0);
    if (argc != 2) {
        RaiseRuntimeError("animcurvechannel_evaluate() - wrong number of arguments");
        return;
    }
    auto* channel = animcurve::ObjectOfKind<CAnimCurveChannel>(args[0], kObjectKindAnimCurveChannel);
    if (channel == nullptr) {
        RaiseRuntimeError(
            "animcurvechannel_evaluate() - first parameter is not valid animation curve channel");
        return;
    }
    // A number (the usual argument) converts without the general conversion.
    const float x =
        (args[1].kind & KIND_MASK) == VALUE_REAL ? static_cast<float>(args[1].val) : GetArgFloat(args, 1);
    // Only val is written, which relies on the SetReal call at the top having already made the
    // result a real.
    result.val = static_cast<double>(channel->Evaluate(x));
}

void F_AnimcurveCreate(RValue& result, CInstance*, CInstance*, int, RValue*) {
    animcurve::SetReal(result, -1.0);
    CAnimCurve* curve = AnimCurveManager::CreateCurve();
    if (curve == nullptr) {
        RaiseRuntimeError("animcurve_create() - could not create new curve");
        return;
    }
    animcurve::SetObject(result, curve);
}

void F_AnimcurveDestroy(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    animcurve::SetReal(result, -1.0);
    if (argc != 1) {
        RaiseRuntimeError("animcurve_destroy() - requires a curve ID or object");
        return;
    }
    CAnimCurve* curve = GetAnimCurveFromValue(args, 0);
    if (curve == nullptr) {
        RaiseRuntimeError("animcurve_destroy() - specified curve not valid");
        return;
    }
    // Curves flagged as loaded from file are refused before the manager is touched; the rest go on
    // to DestroyCurve.
    if (curve->loadedFromFile) {
        RaiseRuntimeError("animcurve_destroy() - can't delete a curve created in the IDE");
        return;
    }
    // Nothing is written to the result after this, so a successful destroy also returns -1.
    AnimCurveManager::DestroyCurve(curve);
}

// With the right argument count the answer is 1 or 0; the initial -1 remains only when the count
// is wrong.
void F_AnimcurveExists(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    animcurve::SetReal(result, -1.0);
    if (argc != 1) {
        RaiseRuntimeError("animcurve_exists() - requires an animcurve ID or struct");
        return;
    }
    bool exists = false;
    if (IsStruct(args[0])) {
        const auto* curve = animcurve::ObjectOfKind<CAnimCurve>(args[0], kObjectKindAnimCurve);
        // Being a curve object is not enough: the manager must also hold it. A struct of another
        // kind gives null here and so answers 0 without an error.
        exists = curve != nullptr && AnimCurveManager::ContainsCurve(curve);
    } else {
        const int32_t index = GetArgRefIndex(args, 0, static_cast<int32_t>(kRefTypeObject) + kAssetAnimCurve,
                                             0, nullptr, true, true);
        exists = AnimCurveManager::GetCurve(index) != nullptr;
    }
    animcurve::SetReal(result, exists ? 1.0 : 0.0);
}

// The arguments are ignored, and the result is the only reference to the new object made here.
void F_AnimcurveChannelNew(RValue& result, CInstance*, CInstance*, int, RValue*) {
    animcurve::SetObject(result, new CAnimCurveChannel());
}

void F_AnimcurvePointNew(RValue& result, CInstance*, CInstance*, int, RValue*) {
    animcurve::SetObject(result, new CCurvePoint());
}

// Each row gives the script name, the function and its argument count. Where a function tests
// argc, keep the two numbers equal.
constexpr BuiltinRow kLookupRows[] = {
    {"animcurve_get", F_AnimcurveGet, 1},
    {"animcurve_get_channel", F_AnimcurveGetChannel, 2},
    {"animcurve_get_channel_index", F_AnimcurveGetChannelIndex, 2},
    {"animcurve_channel_evaluate", F_AnimcurveChannelEvaluate, 2},
};

constexpr BuiltinRow kCurveRows[] = {
    {"animcurve_create", F_AnimcurveCreate, 0},      {"animcurve_destroy", F_AnimcurveDestroy, 1},
    {"animcurve_exists", F_AnimcurveExists, 1},      {"animcurve_channel_new", F_AnimcurveChannelNew, 0},
    {"animcurve_point_new", F_AnimcurvePointNew, 0},
};

} // namespace

// On its own, constexpr would give these internal linkage; the extern declarations in the included
// header let other source files link to them.
constexpr BuiltinRows kAnimCurveLookupBuiltins{kLookupRows};
constexpr BuiltinRows kAnimCurveBuiltins{kCurveRows};
