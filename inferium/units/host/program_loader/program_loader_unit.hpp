#pragma once
// The program loader unit: at initialise it loads device-program images and adds each to the
// program store of its context's device, so that the GPU units find their kernels by name. The
// images come from the files of a directory (chosen by extension, optionally with its
// subdirectories, breadth first) or from a JSON object whose members hold Base64 text or the name
// of a resource of the support library's resource store. The unit keeps every image it read from
// a file or decoded from Base64 for its whole life.

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "inferium/units/framework/unit_support_interface.hpp"

namespace inferium::units {

inline constexpr std::string_view program_loader_key = "inferium.host.device_program_load";
// The unit's source file in the release tree, as its log locations name it.
inline constexpr std::string_view program_loader_source_path =
    "/usr/local/src/inferium-v1.0/inferium/units/host/program_loader/program_loader_unit.cpp";

// The four slots: a directory path or a JSON text, the program-name prefix, the options text that
// every program is given, and whether subdirectories are scanned too.
inline constexpr std::string_view program_source_slot = "program_input";
inline constexpr std::string_view program_prefix_slot = "prefix";
inline constexpr std::string_view program_options_slot = "cflags";
inline constexpr std::string_view program_recursive_slot = "recursive";

// The file extensions a scan takes, with the format each gives. Two of them add to the options
// text of every later program of the same initialise.
inline constexpr std::string_view native_program_extension = ".hostprog";   // format 1
inline constexpr std::string_view spirv_program_extension = ".spv";         // format 0
inline constexpr std::string_view spirv64_program_extension = ".spirv64";   // format 0, 64-bit option
inline constexpr std::string_view source_program_extension = ".cl";         // format 2
inline constexpr std::string_view legacy_source_program_extension = ".kc";  // format 2, warned
inline constexpr std::string_view spirv64_options_addition = " -spirv-64-bit-addresses -keep-spill";
inline constexpr std::string_view legacy_source_options_addition = " -old";

// JSON values that name a resource: a value "res://TAG@NAME" names the program with TAG and takes
// the bytes of the resource "res://NAME".
inline constexpr std::string_view program_resource_prefix = "res://";
inline constexpr std::string_view program_tag_separator = "_";

// Directories of the queue scanned after the source directory, at most.
inline constexpr std::int32_t program_directory_limit = 500;

// The format code of a file name's extension; none for a name the scan skips.
std::optional<std::int32_t> program_format_of_extension(std::string_view extension);

// The extension of a file name as the scan compares it: from the last '.' on, none for "." and
// ".." and when the only '.' is the first character; a suffix from the first ':' on is ignored.
std::string program_file_extension(std::string_view file_name);
// The program name a file gives: the prefix, '_' and the text of the stem after its first '.'; the
// prefix alone when the stem holds no '.'.
std::string program_name_of_file(std::string_view prefix, std::string_view file_name);

// The largest program file the unit reads (256 MiB): a file that reports more (a sparse file, a
// device or a mistaken path) is refused before any memory is taken for it.
inline constexpr std::uint64_t max_program_file_bytes = std::uint64_t{256} << 20;

// Reads exactly `size` bytes of the file into `bytes`, in pieces of at most 1 MiB, so that the
// memory held grows with the bytes the file really gives. Empty when `size` passes
// max_program_file_bytes, or when the file cannot be opened or yields fewer bytes (a file that
// shrank, a file system that reports more than it gives); the text then says what went wrong.
std::optional<std::vector<std::uint8_t>> read_program_file(const std::filesystem::path& path,
                                                           std::uint64_t size, std::string& problem);

class program_loader_unit;

// What initialise hands to each directory scan. The options text is changed in place by the
// extensions that add to it, for every later program of the initialise.
struct program_scan_context {
  std::string& options;
  bool recursive = false;
  program_loader_unit& unit;
  std::string prefix;
  unit_device* device = nullptr;
  std::deque<std::filesystem::path> queue;
};

class program_loader_kind final : public processing_unit {
 public:
  unit_run_status describe(unit_description& description) override;
  std::unique_ptr<unit_instance> create_instance() override;
};

class program_loader_unit final : public unit_instance {
 public:
  program_loader_unit();
  unit_run_status initialise(unit_context& context) override;
  // All the unit's work is done at initialise.
  unit_run_status run(unit_context& context) override;

  // Scans one directory: adds the programs of its files and, with the recursive flag, queues its
  // subdirectories. 0 at the end of the listing, or the first failure.
  unit_run_status scan_program_directory(program_scan_context& scan, const std::filesystem::path& directory);

  // The images the unit read or decoded, by file key or JSON member name.
  const std::unordered_map<std::string, std::vector<std::uint8_t>>& images() const { return images_; }

 private:
  unit_run_status load(unit_context& context);
  unit_run_status load_directory(program_scan_context& scan, const std::string& source);
  unit_run_status load_json(program_scan_context& scan, const std::string& source);
  unit_run_status add_file(program_scan_context& scan, const std::filesystem::path& file,
                           std::int32_t format);
  // Whether the store of the scan's device lacks `name`. A name it already holds is reported and
  // the program skipped: at level 1 when the store holds the same program (a second initialise of
  // the same source), at level 3 when it holds another one (two files or members of one name).
  bool program_name_is_free(const program_scan_context& scan, const std::string& name, std::int32_t format,
                            const void* data, std::uint64_t size, std::string_view origin) const;

  std::unordered_map<std::string, std::vector<std::uint8_t>> images_;
};

}  // namespace inferium::units
