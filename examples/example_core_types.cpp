// Shows the core vocabulary of the engine: element types, dimensions and partial shapes parsed,
// merged, broadcast and printed, type records, and a composed error text.
#include <iostream>

#include "inferium/core/dimension.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/core/errors.hpp"
#include "inferium/core/float16.hpp"
#include "inferium/core/partial_shape.hpp"
#include "inferium/core/type_info.hpp"

// Runs through the core types section by section, printing each result for reading rather than
// checking it. Shapes parsed in one section are used again later, so the merges work on copies and
// leave the parsed originals as they were. The last section fails a check on purpose and prints
// the text of the exception, after which the program still returns 0.
int main() {
  using namespace inferium::core;

  std::cout << "-- element types\n";
  for (const char* text : {"f32", "bf16", "u4", "i64", "boolean"}) {
    element_type t(text);
    // boolalpha stays set on the stream, so the later results print as true or false too.
    std::cout << text << ": code " << t.code() << ", " << element_type_bit_width(t) << " bits, real "
              << std::boolalpha << element_type_is_real(t) << ", printed as " << t << "\n";
  }
  float value = 1.0f / 3.0f;
  std::uint16_t half = f32_to_f16(value);
  // hex is sticky as well, hence the switch back to dec before other numbers are printed.
  std::cout << value << " as f16 0x" << std::hex << half << std::dec << " reads back " << f16_to_f32(half)
            << "\n";

  std::cout << "-- dimensions\n";
  dimension a = dimension_from_text("2..8");
  dimension b = dimension_from_text("4..");
  dimension merged;
  bool ok = dimension_merge(merged, a, b);
  std::cout << a << " merged with " << b << ": " << ok << " -> " << merged << "\n";
  std::cout << a << " + " << b << " = " << dimension_add(a, b) << "\n";

  std::cout << "-- partial shapes\n";
  partial_shape p = partial_shape_from_text("[?,3,1,5]");
  partial_shape q = partial_shape_from_text("[2,1..4,4,5]");
  // The merge writes into its first argument; the copy keeps `p` intact for the print and for the
  // broadcast below.
  partial_shape m = p;
  ok = partial_shape_merge_into(m, partial_shape_from_text("[1,3,1,?]"));
  std::cout << p << " merged with [1,3,1,?]: " << ok << " -> " << m << "\n";
  partial_shape bc = p;
  ok = partial_shape_broadcast_merge(bc, q, broadcast_spec{broadcast_kind::right_aligned, -1});
  std::cout << p << " broadcast with " << q << ": " << ok << " -> " << bc << "\n";
  std::cout << "dynamic rank prints as " << partial_shape_make_dynamic() << "\n";

  std::cout << "-- type records\n";
  static const type_info_record base("Node", nullptr, nullptr);
  // `add` keeps the address of `base`, so `base` is defined first and both are static.
  static const type_info_record add("Add", "opset1", &base);
  std::cout << add.to_text() << " hash 0x" << std::hex << add.get_hash() << std::dec << ", castable to "
            << base.to_text() << ": " << add.is_castable(base) << "\n";

  std::cout << "-- composed error text\n";
  try {
    // `p` has four dimensions, the first of unknown size, so its rank is known to be 4 and the
    // check for 3 throws.
    std::int64_t rank = partial_shape_static_rank(p);
    INFERIUM_CHECK(rank == 3, "expected rank 3 for ", p, ", got ", rank);
  } catch (const check_failure_error& e) {
    std::cout << e.what();
  }
  return 0;
}
