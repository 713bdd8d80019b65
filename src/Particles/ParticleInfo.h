// The members of the particle info structs, in their order: a live system's
// or a particle system asset's name, origin, draw order, global space and
// emitters, each emitter with its particle type. The built-ins hand them to
// a sink that builds the script struct; the order is the same for every
// sink. Main thread only.
#pragma once

#include <cstdint>

class ParticleInfoSink {
public:
    virtual ~ParticleInfoSink() = default;
    virtual void Number(const char* key, double value) = 0;
    virtual void Flag(const char* key, bool value) = 0;
    virtual void Text(const char* key, const char* value) = 0;
    // A struct member (key null: the outermost struct, or the next element
    // of the open list), ended by EndStruct.
    virtual void BeginStruct(const char* key) = 0;
    virtual void EndStruct() = 0;
    // A list member of the open struct, ended by EndList.
    virtual void BeginList(const char* key) = 0;
    virtual void EndList() = 0;
};

// The info of the live system (its emitters from the last slot to the
// first); false, nothing written, when the index names none.
bool WriteParticleSystemInfo(ParticleInfoSink& sink, int32_t system);
// The info of the asset (its templates in order, empty ones skipped); false,
// nothing written, when there is no such asset.
bool WriteParticleAssetInfo(ParticleInfoSink& sink, int32_t asset);
