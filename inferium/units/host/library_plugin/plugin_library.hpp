#pragma once
// What the library plug-in unit needs of the platform: the folder of the library that holds the
// unit, loading a plug-in library by path and finding its entry points, and the description of a
// frame that a plug-in receives.

#include <cstdint>
#include <string>
#include <string_view>

#include "inferium/units/host/library_plugin/plugin_abi.h"

namespace inferium::units {

// The results of unit_module_directory when the module or its file name cannot be found.
inline constexpr std::string_view module_not_found_text = "<unit module not found!>";
inline constexpr std::string_view module_name_missing_text = "<unit module has no name>";
static_assert(module_not_found_text.size() == 24);
static_assert(module_name_missing_text.size() == 25);

// The folder of the library that holds this code, up to and including its last '/'.
std::string unit_module_directory();

// The longest path the unit formats, with its terminating zero.
inline constexpr std::size_t plugin_path_limit = 260;

// The path of the plug-in: directory, '/', file name. False when it does not fit the limit. The
// path always holds a '/', so the loader never searches the system's folders for the name.
bool format_plugin_path(std::string_view directory, std::string_view file_name, std::string& path);

// A loaded plug-in library; unloaded when released or destroyed.
class plugin_library {
 public:
  plugin_library() = default;
  plugin_library(const plugin_library&) = delete;
  plugin_library& operator=(const plugin_library&) = delete;
  ~plugin_library() { unload(); }

  // Loads the library (replacing one loaded before); false with the loader's text on failure.
  bool load(const std::string& path, std::string& error);
  bool loaded() const { return handle_ != nullptr; }
  // The address of an exported symbol, or null.
  void* symbol(const char* name) const;
  void unload();

 private:
  void* handle_ = nullptr;
};

// The description of a frame of width x height pixels of two bytes at data, whose mapping holds
// mapped_bytes. The size is computed in 64 bits; false with the reason when it does not fit the
// description's 32-bit field or exceeds the mapping.
bool make_frame_description(std::uint16_t width, std::uint16_t height, void* data, std::uint64_t mapped_bytes,
                            inferium_plugin_frame_description& description, std::string& reason);

}  // namespace inferium::units
