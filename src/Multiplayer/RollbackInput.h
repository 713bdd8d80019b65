// Rollback inputs: the game's input definition (labels for key codes), this
// machine's devices sampled into packed bits every frame, the buffers that
// hold every player's synchronised bits, and their unpacking into the
// struct rollback_get_input answers. The rollback area's interface for the
// session runtime (RollbackRuntime.cpp).
//
// The definition is sorted by key code and fixes the bit layout: mouse and
// gamepad buttons, keys and the wheel take 1 bit, triggers 8, gamepad axes
// 9, window mouse coordinates 14 and room mouse coordinates 32. A field of
// width w at bit p has its most significant bit at p; bit p lives in byte
// p / 8 at bit p % 8. The input size (bytes per player) is the total rounded
// up; a definition of more than 30 bytes is refused.
//
// Main thread only.
#pragma once

#include "Core/RValue.h"

#include <cstdint>
#include <string>
#include <vector>

class VVObjectBase;

struct InputDefinitionEntry {
    std::string label;
    int32_t code = 0;
};

// Bits a key code takes.
int32_t InputBitWidth(int32_t code);

// rollback_define_input: the struct's labels (reals or arrays of reals) as
// the new definition; raises the definition's messages.
void BuildInputDefinition(VVObjectBase* definition);
// rollback_define_mock_input: the labels (reals only) that this machine's
// devices give the player in a sync test.
void BuildMockInputDefinition(int32_t player, VVObjectBase* definition);
// The default definition (w a s d z x c space and the arrows) when none is
// defined.
void BuildDefaultInputDefinition();
const std::vector<InputDefinitionEntry>& GetInputDefinition();
int32_t GetRollbackInputSize();

// Buffers for the player count (a buffer whose size changes is zeroed);
// ClearInputBuffers drops the per-player buffers and the mock definitions.
void ResizeInputBuffers(int32_t playerCount);
void ClearInputBuffers();
// After the session filled the current block: per-player copies of the
// previous and the current block, then the current block becomes the
// previous one.
void ShiftPlayerInputs();
// This machine's devices as packed bits (GetRollbackInputSize() bytes).
const uint8_t* SampleLocalInput();
// The struct of player's labelled values; sync test: mock definitions read
// this machine's devices.
void ReadRollbackInput(RValue* out, int32_t player, bool syncTest);

// The all-player blocks (player count x input size bytes): the session
// writes the current one; the previous one is part of every saved state.
uint8_t* GetCurrentInputBlock();
uint8_t* GetPreviousInputBlock();
int32_t GetInputBlockSize();

// Packs and unpacks one field (tests and the sampler).
void WriteInputBits(uint8_t* bytes, int32_t position, int32_t width, uint32_t value);
uint32_t ReadInputBits(const uint8_t* bytes, int32_t position, int32_t width);

// The run-state reset: no definition, no buffers.
void RollbackInput_ResetState();
