#pragma once
// Boolean AND units. The two all-inputs kinds bind every input slot that their context declares and
// write the AND of the inputs' values into the first declared output; the two-flag kind looks up
// the flags p and q on every run and writes their AND into p_and_q.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/units/framework/unit_support_calls.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

inline constexpr std::string_view boolean_and_source_path =
    "inferium/units/host/boolean_and/all_inputs_and_and_two_flags_and_units.cpp";
inline constexpr std::string_view and_of_two_key = "inferium.host.and_two";
inline constexpr std::string_view and_of_four_key = "inferium.host.and_four";
inline constexpr std::string_view two_flag_and_key = "inferium.host.two_flag_and_pq";

inline constexpr std::string_view and_of_two_description =
    "unit and_two; about \"Sets all_set when both in_a and in_b are set\"; input bool in_a; input bool in_b; "
    "output bool all_set;";
inline constexpr std::string_view and_of_four_description =
    "unit and_four; about \"Sets all_set when all are set.\"; input bool in_a; input bool in_b; "
    "input bool in_c; input bool in_d; output bool all_set;";
inline constexpr std::string_view two_flag_and_description =
    "unit two_flag_and; about \"Writes p AND q to p_and_q on every run; p and q are the colour "
    "parameters.\"; input bool p; input bool q; output bool p_and_q;";

// The two flags are the one-character parameter slots 1 and 2 of the colour-conversion unit.
inline constexpr std::string_view two_flag_first_slot = "p";
inline constexpr std::string_view two_flag_second_slot = "q";
inline constexpr std::string_view two_flag_output_slot = "p_and_q";

// The message of a context without an output.
inline constexpr std::string_view and_no_output_message = "the context has no output";

// The AND of every declared input, written into the first declared output.
class all_inputs_and_unit : public unit_instance {
 public:
  // Binds the inputs in the order the context lists them and the first output; -2 when the context
  // declares no output.
  unit_run_status initialise(unit_context& context) override;
  // Reads the inputs in order up to the first false one; -9 naming a slot that holds no flag.
  unit_run_status run(unit_context& context) override;

 private:
  // Released after the output, as the members go in reverse order.
  std::vector<slot_handle> inputs;
  std::vector<std::string> input_names;
  std::string output_name;
  slot_handle output;
};

// The two kinds differ only in their class.
class and_of_two_unit final : public all_inputs_and_unit {};
class and_of_four_unit final : public all_inputs_and_unit {};

// The AND of p and q, looked up on every run.
class two_flag_and_unit final : public unit_instance {
 public:
  unit_run_status initialise(unit_context&) override { return 0; }
  // -9 naming the first of the three slots that the context does not hold.
  unit_run_status run(unit_context& context) override;
};

class and_of_two_unit_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class and_of_four_unit_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class two_flag_and_unit_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

}  // namespace inferium::units
