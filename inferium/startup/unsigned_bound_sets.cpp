/*
 * Builds 71 equal sets of unsigned bounds and one predicate object in a fixed order. The first
 * request for a set builds them all, with the predicate object created on the way; asking for the
 * predicate object alone leaves the sets unbuilt.
 */
#include "inferium/startup/unsigned_bound_sets.hpp"

#include <array>

namespace inferium::startup {

unsigned_bound_set make_unsigned_bound_set() {
  unsigned_bound_set set;
  // The set sorts its values, so this insertion order does not show when it is read. The 64-bit
  // type matters for the last pair, where shifting a 32-bit one by 32 would be undefined.
  for (const std::uint64_t value :
       {std::uint64_t{16}, std::uint64_t{15}, std::uint64_t{256}, std::uint64_t{255}, std::uint64_t{65536},
        std::uint64_t{65535}, std::uint64_t{1} << 32, (std::uint64_t{1} << 32) - 1}) {
    set.insert(value);
  }
  return set;
}

namespace {

const std::array<unsigned_bound_set, unsigned_bound_set_copies>& copies() {
  static const std::array<unsigned_bound_set, unsigned_bound_set_copies> all = [] {
    std::array<unsigned_bound_set, unsigned_bound_set_copies> sets;
    for (std::size_t i = 0; i < sets.size(); ++i) {
      // At i == 5 the sixth set is already stored, so the object falls between the sixth and
      // seventh.
      sets[i] = make_unsigned_bound_set();
      // The predicate-built object of the seventh copy's neighbour is built before that copy.
      if (i == 5) (void)bound_set_predicate_object();
    }
    return sets;
  }();
  return all;
}

}  // namespace

// Valid indices are 0 to 70; at() throws std::out_of_range beyond them.
const unsigned_bound_set& unsigned_bound_set_copy(std::size_t index) { return copies().at(index); }

std::shared_ptr<input_predicate_object> make_input_predicate_object(
    std::vector<graph::output_port> inputs, std::function<bool(const graph::output_port&)> predicate) {
  auto object = std::make_shared<input_predicate_object>();
  object->inputs = std::move(inputs);
  object->predicate = std::move(predicate);
  return object;
}

const std::shared_ptr<input_predicate_object>& bound_set_predicate_object() {
  // The predicate takes any port that has a node behind it.
  static const std::shared_ptr<input_predicate_object> object =
      make_input_predicate_object({}, [](const graph::output_port& port) { return !port.empty(); });
  return object;
}

void build_unsigned_bound_sets() { (void)copies(); }

}  // namespace inferium::startup
