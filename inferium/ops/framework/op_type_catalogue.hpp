#pragma once
// The record getters (and, for built classes, the default factories) of every row of
// op_type_table.def: for code that names classes it does not include, such as patterns and class
// tests that match nodes of record-only rows. Adding a row rebuilds the files that include this
// header.

#include "inferium/ops/framework/op_type_records.hpp"

namespace inferium::ops {

#define INFERIUM_OP_BASE(id, name, parent) INFERIUM_OP_DECLARE_BASE(id)
#define INFERIUM_OP_RECORD(id, name, set, parent, sets) INFERIUM_OP_DECLARE_BASE(id)
#define INFERIUM_OP_CLASS(id, name, set, parent, sets) INFERIUM_OP_DECLARE(id)
#define INFERIUM_OP_OWN_RECORD(id, sets) INFERIUM_OP_DECLARE(id)
#define INFERIUM_OP_OWN_UNLISTED(id) INFERIUM_OP_DECLARE(id)
#include "inferium/ops/framework/op_type_table.def"
#undef INFERIUM_OP_BASE
#undef INFERIUM_OP_RECORD
#undef INFERIUM_OP_CLASS
#undef INFERIUM_OP_OWN_RECORD
#undef INFERIUM_OP_OWN_UNLISTED

}  // namespace inferium::ops
