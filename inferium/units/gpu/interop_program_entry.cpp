// The data entry of the Direct3D 11 interop units in the second unit registry: a program image
// without kernels (the interop units copy through the runtime's image copies, not kernels), added to
// every device's program store like the programs of the kernel units.

#include "inferium/units/framework/program_entry.hpp"

namespace inferium::units {
namespace {

constexpr std::string_view interop_program_key = "d3d11_interop";
static_assert(interop_program_key.size() == 13);
constexpr std::string_view interop_program_settings =
    R"({"program":"d3d11_interop","kernels":0,"device":"host GPU","note":"all interop units data"})";
static_assert(interop_program_settings.size() == 91);
constexpr std::size_t interop_program_size = 845'216;
alignas(16) char interop_program_image[interop_program_size] =
    "inferium program 1\n"
    "end\n";

unit_registration interop_program_registration = register_shared_unit_factory(
    interop_program_key,
    [](std::shared_ptr<unit_program_store> store) {
      return make_program_entry(std::move(store),
                                program_entry_figures{interop_program_key, interop_program_settings,
                                                      interop_program_image, interop_program_size});
    },
    "");

}  // namespace
}  // namespace inferium::units
