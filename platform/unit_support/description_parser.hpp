#pragma once
// The parser of unit descriptions: a unit's fixed text declares its slots and parameters.
//
// A description is a list of statements, each ended by ';' (blanks around them are ignored):
//   unit NAME                the unit's name
//   about "TEXT"             a one-line summary
//   input NAME, output NAME  port slots
//   input TYPE NAME, output TYPE NAME   slots holding a value of a type: bool, int32, uint64,
//                            float, double, doubles (an array of doubles), text or frame
//   int32 NAME [= V], int64 NAME [= V], double NAME [= V], text NAME [= "V"]   parameters
//   bool NAME [= V], uint64 NAME [= V], float NAME [= V], doubles NAME [= "V V ..."]   parameters
//   state NAME               one byte of state kept for the lifetime of the context
// A slot without a type holds a frame.
// Names are lower-case letters, digits and '_', not starting with a digit; each is declared once.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/units/framework/unit_support_interface.hpp"
#include "platform/unit_support/export.hpp"

namespace inferium::unit_support {

enum class declaration_kind {
  input,
  output,
  int32,
  int64,
  real,
  text,
  state,
  boolean,
  uint64,
  real32,
  doubles
};

struct declaration {
  declaration_kind kind;
  std::string name;
  std::string default_text;  // the default as written (text defaults without their quotes)
  bool has_default = false;
  // The type of value the entry holds: the parameter's own kind, the slot's type, or input for a
  // slot that holds a frame.
  declaration_kind value_kind = declaration_kind::input;
};

struct unit_interface {
  std::string unit_name;
  std::string about;
  std::vector<declaration> declarations;
};

// The conversions of value texts. The parser checks defaults with them and entries take their
// values with them, so that a default the parser accepts is one that its entry holds.
// Integers: base 10, leading blanks and a sign taken as strtoll takes them, nothing after the
// digits; an int32 must lie within 32 bits.
INFERIUM_UNITS_HOST_API bool read_integer_text(std::string_view text, declaration_kind kind,
                                               std::int64_t& value);
// Unsigned integers: as integers, but a '-' sign is refused, also after leading blanks (strtoull
// would take it and negate the number).
INFERIUM_UNITS_HOST_API bool read_unsigned_text(std::string_view text, std::uint64_t& value);
// Numbers as strtod reads them, refused when out of range; a float (real32) must also lie within
// the float range (infinities and NaN pass).
INFERIUM_UNITS_HOST_API bool read_real_text(std::string_view text, declaration_kind kind, double& value);
// Numbers separated by blanks, tabs or commas (none at all is an empty list).
INFERIUM_UNITS_HOST_API bool read_doubles_text(std::string_view text, std::vector<double>& values);
// "1", "true", "0" or "false".
INFERIUM_UNITS_HOST_API bool read_bool_text(std::string_view text, bool& value);

// Status of a description the parser refuses.
inline constexpr units::unit_run_status bad_description_status = -3;

// Parses a description; on failure returns bad_description_status with a message that names the
// statement and what is wrong.
INFERIUM_UNITS_HOST_API units::unit_run_status parse_unit_interface(std::string_view text,
                                                                    unit_interface& out,
                                                                    std::string& message);

// The description object handed to a unit's describe.
class INFERIUM_UNITS_HOST_API host_description final : public units::unit_description {
 public:
  units::unit_run_status declare_unit_interface(std::string_view text) override;
  std::vector<std::string> input_names() const override;
  std::vector<std::string> output_names() const override;
  const unit_interface& interface() const { return interface_; }
  bool declared() const { return declared_; }

 private:
  unit_interface interface_;
  bool declared_ = false;
};

}  // namespace inferium::unit_support
