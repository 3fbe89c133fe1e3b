#pragma once
// Entries of the second unit registry: each entry adds one built-in GPU program image, under a
// program name and with JSON metadata, to the program store that its factory received.

#include <cstdint>
#include <memory>
#include <string_view>

#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

// What an entry adds: the program's name (also its registry key, except for "dol_lite"), its
// metadata text, its image in the library's static data and the image's size.
struct program_entry_figures {
  std::string_view name;
  std::string_view metadata;
  const void* image = nullptr;
  std::uint64_t size = 0;
};

// The build option text that every built-in program carries.
inline constexpr std::string_view built_in_program_options = "-host-kernels -tiles-per-work-group";
static_assert(built_in_program_options.size() == 35);

// The entry: no fields of its own; its construction does the work.
class program_entry final : public program_entry_base {
 public:
  program_entry(std::shared_ptr<unit_program_store> store, const program_entry_figures& figures);
  ~program_entry() override;
};

// The factory of an entry: builds it with a copy of the store pointer.
std::unique_ptr<program_entry_base> make_program_entry(std::shared_ptr<unit_program_store> store,
                                                       const program_entry_figures& figures);

}  // namespace inferium::units
