// The flex panel built-ins: scripts build trees of layout nodes of the flex
// layout engine (src/Libraries/Flex), node by node or from a struct or JSON text, set
// their styles, lay a tree out and read each node's computed box.
//
// Nodes are named by "flexpanel" references whose index is the node's id in
// the node table: ids are handed out in order and never reused, and a deleted
// node's slot is cleared (with its whole subtree's when deleted recursively),
// so a stale handle is refused. Each node carries a name (and the variable
// slot id of it, its name hash) and a data struct kept alive in the
// collector's root container while attached.
//
// The internal operations below are this area's interface for the debug
// overlay's flex panel view. Main thread only.
#pragma once

#include "Core/Function.h"
#include "Core/RValue.h"
#include "Libraries/Flex/FlexLayout.h"
#include "Platform/RunStateRow.h"

#include <cstdint>

inline constexpr uint32_t kRefTypeFlexPanel = 0x8000007u;

// A new empty node in the table, or null when none could be made.
flex::Node* FlexPanel_CreateNode();
// Applies a struct of style keys (and "nodes", "name", "data") to the node.
// True when every key, here and in the structs of the children it made, was
// known; false with the text in FlexPanel_LastStyleError. A value that is not
// a struct, or an empty struct, changes nothing and gives true.
bool FlexPanel_ApplyStruct(flex::Node* node, const RValue* value);
// The text of the last unknown-key message, "" when none.
const char* FlexPanel_LastStyleError();
// out (treated as uninitialised) = a new struct of the node's non-default
// styles, name, data and children.
void FlexPanel_NodeToStruct(flex::Node* node, RValue* out);
// The first node of the subtree, the node itself first, then each child's
// subtree in order, whose name is the text (with a text) or whose name hash
// is the hash (null text); null when none.
flex::Node* FlexPanel_FindNode(flex::Node* node, const char* name, int32_t hash);

// How many times FlexPanel_ResetState deleted every node.
uint32_t FlexPanel_ResetCount();

// Deletes every node and empties the table; the style key slots are looked
// up again on next use (the variable tables were emptied).
void FlexPanel_ResetState();
extern const RunStateRow kFlexPanelsRunState;

// flexpanel_create_node .. flexpanel_node_style_set_position (66 rows).
extern const BuiltinRows kFlexPanelBuiltins;
