#pragma once
// The step classes that pipelines register through step_registration.hpp, with the constructor
// arguments each accepts, and the members of the four rewrite groups.
//
// Stand-ins: the rewrites of these classes are not written yet. Every pattern step here holds no
// handler, so it matches no node and never changes a model, and every whole-model step's run
// reports no change; the classes exist so that pipelines can be assembled and registered with
// their arguments. element_type_remap_step is the one class with a working run.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "inferium/core/any_value.hpp"
#include "inferium/core/type_info.hpp"
#include "inferium/plugin/program_build/op_handler_tables.hpp"
#include "inferium/plugin/program_build/step_registration.hpp"

namespace inferium::plugin {

// Type-record name of catalogue class `kind` number `number` ("S12", "C7", ...), kept for the
// life of the process.
const char* catalogue_class_name(char kind, int number);

#define INFERIUM_CATALOGUE_RECORD(kind, number)                    \
  static const ::inferium::core::type_info_record& type_info() {   \
    static const ::inferium::core::type_info_record record(        \
        ::inferium::plugin::catalogue_class_name(kind, number),    \
        ::inferium::transformations::step_class_version, nullptr); \
    return record;                                                 \
  }                                                                \
  const ::inferium::core::type_info_record& step_type_info() const override { return type_info(); }

// A pattern step of the catalogue without arguments (S1 to S45, A1 to A7, B1, B2, C1 to C6, D1 to
// D5). Inert: no pattern, no handler.
template <char Kind, int Number>
class catalogue_pattern_step : public transformations::pattern_rewrite_step {
 public:
  INFERIUM_CATALOGUE_RECORD(Kind, Number)
};

// S46: a 64-bit value and a bool.
class catalogue_step_s46 final : public transformations::pattern_rewrite_step {
 public:
  INFERIUM_CATALOGUE_RECORD('S', 46)
  catalogue_step_s46(std::uint64_t value, bool flag) : value(value), flag(flag) {}
  std::uint64_t value;
  bool flag;
};

// S47: a 64-bit value.
class catalogue_step_s47 final : public transformations::pattern_rewrite_step {
 public:
  INFERIUM_CATALOGUE_RECORD('S', 47)
  explicit catalogue_step_s47(std::uint64_t value) : value(value) {}
  std::uint64_t value;
};

// S48: a float.
class catalogue_step_s48 final : public transformations::pattern_rewrite_step {
 public:
  INFERIUM_CATALOGUE_RECORD('S', 48)
  explicit catalogue_step_s48(float value) : value(value) {}
  float value;
};

// S49: a bool.
class catalogue_step_s49 final : public transformations::pattern_rewrite_step {
 public:
  INFERIUM_CATALOGUE_RECORD('S', 49)
  explicit catalogue_step_s49(bool flag) : flag(flag) {}
  bool flag;
};

// S50: a list of op classes (copied into a vector).
class catalogue_step_s50 final : public transformations::pattern_rewrite_step {
 public:
  INFERIUM_CATALOGUE_RECORD('S', 50)
  explicit catalogue_step_s50(std::initializer_list<core::type_info_record> classes) : classes(classes) {}
  std::vector<core::type_info_record> classes;
};

// S51: a value read by the constructor, a bool and a pointer-sized value; the short form passes
// false and null.
class catalogue_step_s51 final : public transformations::pattern_rewrite_step {
 public:
  INFERIUM_CATALOGUE_RECORD('S', 51)
  catalogue_step_s51(const core::any_value& value, bool flag, const void* pointer)
      : value(value), flag(flag), pointer(pointer) {}
  explicit catalogue_step_s51(const core::any_value& value) : catalogue_step_s51(value, false, nullptr) {}
  core::any_value value;
  bool flag;
  const void* pointer;
};

// S52: two values read by the constructor and the configuration record, by value.
class catalogue_step_s52 final : public transformations::pattern_rewrite_step {
 public:
  INFERIUM_CATALOGUE_RECORD('S', 52)
  catalogue_step_s52(const core::any_value& first, const core::any_value& second, step_config_record config)
      : first(first), second(second), config(std::move(config)) {}
  core::any_value first;
  core::any_value second;
  step_config_record config;
};

// S55 to S60: whole-model steps without fields. Inert: the run reports no change.
template <int Number>
class catalogue_model_step : public transformations::model_step {
 public:
  INFERIUM_CATALOGUE_RECORD('S', Number)
  bool run_on_model(const std::shared_ptr<graph::model>&) override { return false; }
};

// S61: a whole-model step with one bool. Inert.
class catalogue_step_s61 final : public transformations::model_step {
 public:
  INFERIUM_CATALOGUE_RECORD('S', 61)
  explicit catalogue_step_s61(bool flag) : flag(flag) {}
  bool run_on_model(const std::shared_ptr<graph::model>&) override { return false; }
  bool flag;
};

// S62: changes element types of the model by the code map. A node whose class has an entry in
// the handler map is given to that handler; every graph input whose element type is a key of the
// code map gets the mapped type. The three flags: `convert_inputs` (graph inputs are changed),
// `keep_precision_sensitive` and `convert_constants` are kept for the handlers.
using element_type_handler =
    std::function<bool(const std::shared_ptr<graph::node_base>&, const element_type_code_map&)>;
using element_type_handler_map =
    std::unordered_map<core::type_info_record, element_type_handler, core::type_info_record_hasher,
                       transformations::type_info_record_equal_to>;

class element_type_remap_step final : public transformations::model_step {
 public:
  INFERIUM_CATALOGUE_RECORD('S', 62)
  element_type_remap_step(const element_type_code_map& codes, const element_type_handler_map& handlers,
                          bool first, bool second)
      : element_type_remap_step(codes, handlers, first, second, false) {}
  element_type_remap_step(const element_type_code_map& codes, const element_type_handler_map& handlers,
                          bool first, bool second, bool third)
      : codes(codes), handlers(handlers), first(first), second(second), third(third) {}
  bool run_on_model(const std::shared_ptr<graph::model>& m) override;

  element_type_code_map codes;
  element_type_handler_map handlers;
  bool first;
  bool second;
  bool third;
};

// S67 to S71: rewrite-group layouts, without members until their pipelines are written.
template <int Number>
class catalogue_group_layout : public rewrite_group {
 public:
  INFERIUM_CATALOGUE_RECORD('S', Number)
};
class catalogue_group_s70 final : public rewrite_group {
 public:
  INFERIUM_CATALOGUE_RECORD('S', 70)
  explicit catalogue_group_s70(std::int32_t value) : value(value) {}
  std::int32_t value;
};
class catalogue_group_s71 final : public rewrite_group {
 public:
  INFERIUM_CATALOGUE_RECORD('S', 71)
  explicit catalogue_group_s71(bool flag) : flag(flag) {}
  bool flag;
};

// C7: an int32 and a bool; C8: an int32; C9: a pattern step with fields of its own.
class group_c_step_c7 final : public transformations::pattern_rewrite_step {
 public:
  INFERIUM_CATALOGUE_RECORD('C', 7)
  group_c_step_c7(std::int32_t value, bool flag) : value(value), flag(flag) {}
  std::int32_t value;
  bool flag;
};
class group_c_step_c8 final : public transformations::pattern_rewrite_step {
 public:
  INFERIUM_CATALOGUE_RECORD('C', 8)
  explicit group_c_step_c8(std::int32_t value) : value(value) {}
  std::int32_t value;
};
class group_c_step_c9 final : public transformations::pattern_rewrite_step {
 public:
  INFERIUM_CATALOGUE_RECORD('C', 9)
  std::vector<std::shared_ptr<graph::node_base>> seen_nodes;
  std::uint64_t rewrites = 0;
};

}  // namespace inferium::plugin
