// Shows the core vocabulary of the engine: type records and composed error texts.
#include <iostream>

#include "inferium/core/errors.hpp"
#include "inferium/core/type_info.hpp"

int main() {
  using namespace inferium::core;
  static const type_info_record base("Node", nullptr, nullptr);
  static const type_info_record add("Add", "opset1", &base);
  std::cout << "record " << add.to_text() << " hash 0x" << std::hex << add.get_hash() << std::dec
            << " castable to " << base.to_text() << ": " << std::boolalpha << add.is_castable(base) << "\n";
  try {
    int rank = 3;
    INFERIUM_CHECK(rank == 4, "expected rank 4, got ", rank);
  } catch (const check_failure_error& e) {
    std::cout << "composed error text:\n" << e.what();
  }
  return 0;
}
