// The start-up sequence: every start-up table and registration of the library is built here, on
// the loading thread, in one fixed order. Each table is also built on first use, so a reader in
// another object that runs earlier during load finds it complete.

#include "inferium/compute/kernel.hpp"
#include "inferium/startup/component_bindings.hpp"
#include "inferium/startup/engine_unit_statics.hpp"
#include "inferium/startup/format_descriptor_table.hpp"
#include "inferium/startup/format_translation_tables.hpp"
#include "inferium/startup/graph_dump_colours.hpp"
#include "inferium/startup/late_load_statics.hpp"
#include "inferium/startup/primitive_type_registrations.hpp"
#include "inferium/startup/unsigned_bound_sets.hpp"

namespace inferium::startup {

namespace {

struct load_sequence {
  load_sequence() {
    compute::build_kernel_table();
    build_engine_unit_statics();
    register_primitive_types();
    (void)graph_dump_colours();
    build_format_translation_tables();
    bind_device_components();
    build_device_side_statics();
    (void)format_descriptor_table();
    (void)device_index_triples();
    build_late_statics();
    build_unsigned_bound_sets();
  }
};

const load_sequence sequence;

}  // namespace

}  // namespace inferium::startup
