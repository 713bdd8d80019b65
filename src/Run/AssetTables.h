// The asset tables of the kinds the lookup reads through an interface (paths,
// fonts, timelines, shaders, sequences, animation curves and particle
// systems): the find by name, the name of an index and the list of existing
// indices of one kind.
//
// The runner's back end (GetRunnerAssetTables) reads each kind from its
// area's own table; the start-up installs it (Run/Backends). Until
// then the null back end serves: these kinds hold no assets. The kinds the
// lookup reads directly (objects, sprites, sounds, rooms, scripts, tile
// sets) never come here. Main thread only.
#pragma once

#include <cstdint>
#include <vector>

class IAssetTables {
public:
    virtual ~IAssetTables() = default;

    // The index of the asset of that kind whose name is the text exactly;
    // -1 when none.
    virtual int32_t FindByName(int32_t kind, const char* name) = 0;
    // The name of an existing asset; null when none.
    virtual const char* Name(int32_t kind, int32_t index) = 0;
    // Appends the index of every existing asset of the kind, ascending.
    virtual void ListIndices(int32_t kind, std::vector<int32_t>* out) = 0;
};

// The runner's back end over the areas' tables.
IAssetTables& GetRunnerAssetTables();

// The installed back end; the null back end while none is installed.
IAssetTables& GetAssetTables();
// Installs a back end (not owned; it must outlive its use); null goes back
// to the null back end.
void SetAssetTables(IAssetTables* tables);
