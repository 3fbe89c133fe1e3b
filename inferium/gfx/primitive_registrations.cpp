// The start-up registration sequence of the device-side primitives: the data routines, one
// routine per operation (primitive_registrations.def) and last the routine for operation classes
// outside the table.

#include "inferium/gfx/primitive_registrations.hpp"

#include <array>

#include "inferium/ops/framework/op_type_catalogue.hpp"
#include "inferium/gfx/device_program.hpp"
#include "inferium/gfx/second_device_plugin.hpp"

namespace inferium::gfx {

namespace {

using namespace inferium::ops;

#define INFERIUM_GFX_PRIMITIVES(name, ...) \
  void register_##name##_primitives() { register_operation_primitives({__VA_ARGS__}); }
#include "inferium/gfx/primitive_registrations.def"
#undef INFERIUM_GFX_PRIMITIVES

constexpr std::array registrations = {
    primitive_registration{"graph_input", &register_graph_input_primitives},
    primitive_registration{"constant", &register_constant_primitives},
    primitive_registration{"result", &register_result_primitives},
#define INFERIUM_GFX_PRIMITIVES(name, ...) primitive_registration{#name, &register_##name##_primitives},
#include "inferium/gfx/primitive_registrations.def"
#undef INFERIUM_GFX_PRIMITIVES
    primitive_registration{"extension", &register_extension_primitives},
};

}  // namespace

std::span<const primitive_registration> primitive_registration_routines() { return registrations; }

void register_all_primitive_implementations() {
  for (const primitive_registration& registration : registrations) registration.routine();
}

}  // namespace inferium::gfx
