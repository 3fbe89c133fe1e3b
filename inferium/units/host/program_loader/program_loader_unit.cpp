/*
 * Loads device programs during initialise and hands them to the device's program store. load reads
 * the slots and picks a path: a source that names an existing directory is scanned file by file,
 * anything else is parsed as JSON. Both paths work out a program name, ask program_name_is_free,
 * and end in add_program. Bytes read from files or decoded from Base64 are first moved into
 * images_, and the pointer given to the store leads there. The options text is shared by the whole
 * scan and grows on the way, so the order of files matters. The first failure ends the load, and
 * programs added before it are not taken back.
 */
#include "inferium/units/host/program_loader/program_loader_unit.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <limits>
#include <new>
#include <system_error>
#include <utility>

#include "inferium/units/framework/json_values.hpp"
#include "inferium/units/framework/unit_messages.hpp"
#include "inferium/units/framework/unit_registry.hpp"
#include "inferium/units/host/program_loader/base64_text_check.hpp"
#include "inferium/units/host/slot_checks.hpp"
#include "inferium/units/model/base64_decode.hpp"

namespace inferium::units {

namespace fs = std::filesystem;

namespace {

// The lengths are pinned at compile time, without the terminating zero: "prefix" counts 6. Whoever
// changes one of these texts must change its number here too, or the build stops.
static_assert(program_loader_key.size() == 33);
static_assert(program_loader_source_path.size() == 87);
static_assert(program_source_slot.size() == 13);
static_assert(program_prefix_slot.size() == 6);
static_assert(program_options_slot.size() == 6);
static_assert(program_recursive_slot.size() == 9);
static_assert(native_program_extension.size() == 9);
static_assert(spirv_program_extension.size() == 4);
static_assert(spirv64_program_extension.size() == 8);
static_assert(source_program_extension.size() == 3);
static_assert(legacy_source_program_extension.size() == 3);
static_assert(spirv64_options_addition.size() == 36);
static_assert(legacy_source_options_addition.size() == 5);
// load_json uses this length as the place where a tag starts.
static_assert(program_resource_prefix.size() == 6);

// The slot names in this text are the same as the header's slot constants, by which load reads the
// slots, so a renamed slot has to change in both places.
constexpr std::string_view program_loader_description =
    "unit program_loader; about \"Loads device programs from the files of a directory or from a JSON object "
    "into a store\"; text program_input; text prefix; text cflags; bool recursive = false;";
static_assert(program_loader_description.size() == 186);

constexpr std::string_view initialise_function = "program_loader_unit::initialise(ctx in)";
static_assert(initialise_function.size() == 39);
constexpr std::string_view scan_function = "program_loader_unit::scan_program_directory(scan, status, path&)";
static_assert(scan_function.size() == 64);

constexpr const char* missing_directory_pattern = "no directory '{}'";
static_assert(std::string_view(missing_directory_pattern).size() == 17);
constexpr const char* void_resource_pattern = "resource {} is void";
static_assert(std::string_view(void_resource_pattern).size() == 19);

constexpr const char* no_source_pattern = "the program source '{}' is neither a directory nor a JSON object";
constexpr const char* not_an_object_text = "the program source is JSON but not a JSON object";
constexpr const char* not_a_text_pattern = "program member {} does not hold a text";
constexpr const char* not_base64_pattern = "program member {} is not Base64: {}";
constexpr const char* unknown_resource_pattern =
    "program member {} names resource {}, which the resource store lacks";
constexpr const char* listing_pattern = "cannot list program directory {}: {}";
constexpr const char* query_pattern = "cannot query {}: {}";
constexpr const char* size_pattern = "cannot take the size of program file {}: {}";
constexpr const char* read_pattern = "program file {} {}";
constexpr const char* failure_pattern = "adding device programs failed: {} at {}";

// The metadata of every program the unit adds: the text of a null JSON value.
constexpr std::string_view null_metadata = "null";

// Takes the line from the caller, because __LINE__ written in here would name this function and
// not the place that failed.
void log_failure(unit_run_status status, std::int32_t line, std::string_view function) {
  if (unit_log_min_level() <= 4) {
    log_status_at(4, {}, failure_pattern, status,
                  source_location_record{program_loader_source_path, line, function});
  }
}

// Hands one image to the device's program store with a null metadata value.
unit_run_status add_program(unit_device* device, const std::string& name, std::int32_t format,
                            const void* data, std::uint64_t size, const std::string& options) {
  std::shared_ptr<unit_program_store> store = device_program_store(device);
  // The image travels as pointer and size. For files and decoded Base64 the pointer leads into a
  // vector of images_, which adding other keys does not move.
  const program_image_record record{format, data, size, options};
  const unit_run_status status = program_store_add(store, name, record, null_metadata);
  store.reset();
  return status;
}

// Whether a text that is not valid JSON was meant as a JSON object: its first character that is
// not a blank opens one.
bool starts_as_json_object(std::string_view text) {
  // An empty or all-blank text gives npos, which has to be tested before the index is used. A
  // broken text such as " {x" counts as an object and gets the parser's error, while
  // "/opt/programs" does not.
  const std::size_t first = text.find_first_not_of(" \t\r\n");
  return first != std::string_view::npos && text[first] == '{';
}

}  // namespace

// The comparison is exact and minds upper and lower case: ".cl" gives 2, but ".CL" and an empty
// extension give none, and the scan passes over such files.
std::optional<std::int32_t> program_format_of_extension(std::string_view extension) {
  if (extension == native_program_extension) return 1;
  if (extension == spirv_program_extension || extension == spirv64_program_extension) return 0;
  if (extension == source_program_extension || extension == legacy_source_program_extension) return 2;
  return std::nullopt;
}

// "a.b.cl:x" is cut to "a.b.cl" and gives ".cl". A file named just ".cl" gives nothing, as its
// only dot comes first.
std::string program_file_extension(std::string_view file_name) {
  const std::string_view name = file_name.substr(0, file_name.find(':'));
  if (name == "." || name == "..") return {};
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return {};
  return std::string(name.substr(dot));
}

// With the prefix "gpu", "conv.fast.v2.cl" has the stem "conv.fast.v2" and gives "gpu_fast.v2".
// "conv.cl" has no dot left in its stem and gives plain "gpu", so files named that way share one
// program name and the first one added keeps it.
std::string program_name_of_file(std::string_view prefix, std::string_view file_name) {
  const std::string_view name = file_name.substr(0, file_name.find(':'));
  // The extension is a suffix of the same cut name, so the subtraction cannot go below zero.
  const std::string_view stem = name.substr(0, name.size() - program_file_extension(file_name).size());
  const std::size_t dot = stem.find('.');
  std::string program(prefix);
  if (dot != std::string_view::npos) {
    program += '_';
    program += stem.substr(dot + 1);
  }
  return program;
}

std::optional<std::vector<std::uint8_t>> read_program_file(const fs::path& path, std::uint64_t size,
                                                           std::string& problem) {
  // A size equal to the limit is still accepted.
  if (size > max_program_file_bytes) {
    problem = fmt::format("reports {} bytes, more than the {} a program file may have", size,
                          max_program_file_bytes);
    return std::nullopt;
  }
  // Opening a stream need not set errno. Clearing it first keeps an older error from being
  // reported as the cause, and a value still 0 afterwards becomes "unknown reason".
  errno = 0;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    problem = fmt::format("cannot be opened: {}", errno != 0 ? std::strerror(errno) : "unknown reason");
    return std::nullopt;
  }
  // Piece by piece: the vector holds only what the file has given so far.
  constexpr std::uint64_t piece = std::uint64_t{1} << 20;
  std::vector<std::uint8_t> bytes;
  std::uint64_t read = 0;
  while (read < size) {
    // A file of 2.5 MiB is read as 1, 1 and 0.5 MiB. A size of 0 skips the loop and gives an empty
    // vector, which is a success.
    const std::uint64_t wanted = std::min(piece, size - read);
    bytes.resize(static_cast<std::size_t>(read + wanted));
    file.read(reinterpret_cast<char*>(bytes.data() + read), static_cast<std::streamsize>(wanted));
    // A short read leaves the vector longer than the bytes received, so success is judged by the
    // running total and not by the vector's size.
    const auto got = static_cast<std::uint64_t>(file.gcount());
    read += got;
    if (got < wanted) break;
  }
  if (read != size) {
    problem = fmt::format("gave {} of its {} bytes", read, size);
    return std::nullopt;
  }
  return bytes;
}

unit_run_status program_loader_kind::describe(unit_description& description) {
  return declare_unit_interface(description, program_loader_description);
}

std::unique_ptr<unit_instance> program_loader_kind::create_instance() {
  // Without memory for the object this gives a null pointer instead of throwing.
  return std::unique_ptr<unit_instance>(new (std::nothrow) program_loader_unit());
}

// Starts with at least eight buckets and grows once there would be more than one image per bucket
// on average. Growing relinks the elements without moving them, so pointers to image bytes stay
// good.
program_loader_unit::program_loader_unit() : images_(8) { images_.max_load_factor(1.0f); }

unit_run_status program_loader_unit::run(unit_context& context) {
  (void)context;
  return 0;
}

unit_run_status program_loader_unit::initialise(unit_context& context) {
  // File-system and allocation errors end here as statuses.
  try {
    // The handlers below run from special to general: filesystem_error and bad_alloc both derive
    // from std::exception, and would not be reached if that handler came first.
    return load(context);
  } catch (const fs::filesystem_error& error) {
    // The message is an argument of the pattern "{}", so braces in a path are printed and not read
    // as placeholders.
    return make_error_status_8("{}", std::string_view(error.what()));
  } catch (const std::bad_alloc&) {
    return make_error_status_8("{}", std::string_view("out of memory while loading device programs"));
  } catch (const std::exception& error) {
    return make_error_status_8("{}", std::string_view(error.what()));
  }
}

unit_run_status program_loader_unit::load(unit_context& context) {
  unit_device* device = context_device(context);
  const std::string* source = slot_value_text(read_slot_by_name(context, program_source_slot));
  const std::string* prefix = slot_value_text(read_slot_by_name(context, program_prefix_slot));
  const std::string* options_text = slot_value_text(read_slot_by_name(context, program_options_slot));
  const bool* recursive = slot_value_bool(read_slot_by_name(context, program_recursive_slot));
  // All four slots are checked before anything is loaded, so a missing slot leaves the store and
  // images_ as they were.
  if (!source) return missing_slot_status(program_source_slot);
  if (!prefix) return missing_slot_status(program_prefix_slot);
  if (!options_text) return missing_slot_status(program_options_slot);
  if (!recursive) return missing_slot_status(program_recursive_slot);

  // A copy, because the scan appends to it. The slot keeps its text, and a later initialise starts
  // again from the same options. The scan context refers to this local, so it must not outlive
  // load.
  std::string options = *options_text;
  program_scan_context scan{options, *recursive, *this, *prefix, device, {}};
  std::error_code error;
  // The overload with an error code does not throw when the source is JSON text and makes no valid
  // path, for example because it is too long. The status is then no directory and the text goes to
  // load_json.
  if (fs::is_directory(fs::status(fs::path(*source), error))) return load_directory(scan, *source);
  return load_json(scan, *source);
}

unit_run_status program_loader_unit::load_directory(program_scan_context& scan, const std::string& source) {
  if (unit_log_min_level() <= 0) log_with_string(0, {}, "loading device programs from directory {}", source);
  const fs::path directory(source);
  std::error_code error;
  // Looks again, since the directory can vanish between the test in load and this point.
  const fs::file_type type = fs::status(directory, error).type();
  if (type == fs::file_type::none || type == fs::file_type::not_found) {
    return make_error_status_8(missing_directory_pattern, source);
  }
  if (unit_run_status status = scan_program_directory(scan, directory); status < 0) {
    log_failure(status, __LINE__, initialise_function);
    return status;
  }
  if (!scan.recursive) return 0;
  // Breadth first: the scans append the subdirectories they find to the back of the queue.
  std::int32_t scanned = 0;
  while (!scan.queue.empty()) {
    // A copy of the path, so it stays valid whatever the scan does to the queue it came from.
    const fs::path front = scan.queue.front();
    if (unit_run_status status = scan_program_directory(scan, front); status < 0) {
      log_failure(status, __LINE__, initialise_function);
      return status;
    }
    scan.queue.pop_front();
    // The source directory is not counted. The 500th queued directory is still scanned, then the
    // loop ends with success. The limit also bounds the work when a link leads back to a parent,
    // because the scan follows links.
    if (++scanned == program_directory_limit) {
      if (unit_log_min_level() <= 3) {
        log_with_int(3, {}, "stopped after {} subdirectories; the rest are not scanned",
                     program_directory_limit);
      }
      break;
    }
  }
  return 0;
}

unit_run_status program_loader_unit::scan_program_directory(program_scan_context& scan,
                                                            const fs::path& directory) {
  std::error_code error;
  fs::directory_iterator listing(directory, error);
  if (error) return make_error_status_8(listing_pattern, directory.string(), error.message());
  // The listing is read whole and taken in the order of the file names, so that what a directory
  // gives (the names that a second file of a name collides with, the options additions) does
  // not depend on the order in which the file system lists it.
  std::vector<fs::directory_entry> entries;
  for (const fs::directory_iterator end; listing != end;) {
    entries.push_back(*listing);
    listing.increment(error);
    // A failed increment turns the iterator into the end iterator, so without this test a listing
    // that broke off would pass for a complete one.
    if (error) return make_error_status_8(listing_pattern, directory.string(), error.message());
  }
  // Names compare by code unit, so "Z.cl" comes before "a.cl". Names within one directory differ,
  // which makes the order unique.
  std::sort(entries.begin(), entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return a.path().filename().native() < b.path().filename().native();
  });

  for (const fs::directory_entry& entry : entries) {
    const fs::file_status status = entry.status(error);       // follows links
    // Tested before the error code, so that a dangling link is skipped and does not fail the whole
    // load.
    if (status.type() == fs::file_type::not_found) continue;  // a link to nothing
    if (error) return make_error_status_8(query_pattern, entry.path().string(), error.message());
    // Devices, sockets and the like are passed over. Directories are queued when the scan is
    // recursive and ignored otherwise.
    if (!fs::is_regular_file(status)) {
      if (scan.recursive && fs::is_directory(status)) scan.queue.push_back(entry.path());
      continue;
    }
    const std::string extension = program_file_extension(entry.path().filename().string());
    const std::optional<std::int32_t> format = program_format_of_extension(extension);
    if (!format) continue;
    // Appended before add_file, so the file itself is the first to get it. With a.cl, b.spirv64
    // and c.cl, a gets the plain options and b and c the longer ones; a second .spirv64 file
    // appends the text once more.
    if (extension == spirv64_program_extension) scan.options += spirv64_options_addition;
    if (extension == legacy_source_program_extension) {
      if (unit_log_min_level() <= 3)
        log_text(3, {}, "a .kc program is legacy kernel C; it is built as OpenCL C");
      scan.options += legacy_source_options_addition;
    }
    if (unit_run_status added = add_file(scan, entry.path(), *format); added < 0) {
      log_failure(added, __LINE__, scan_function);
      return added;
    }
  }
  return 0;
}

unit_run_status program_loader_unit::add_file(program_scan_context& scan, const fs::path& file,
                                              std::int32_t format) {
  std::error_code error;
  const std::uint64_t size = fs::file_size(file, error);
  if (error) return make_error_status_8(size_pattern, file.string(), error.message());
  // A file that cannot be read whole is refused: a partly read image is never added.
  std::string problem;
  std::optional<std::vector<std::uint8_t>> bytes = read_program_file(file, size, problem);
  if (!bytes) return make_error_status_8(read_pattern, file.string(), problem);
  const std::string file_name = file.filename().string();
  const std::string name = program_name_of_file(scan.prefix, file_name);
  // Asked before the bytes are stored, so a skipped file leaves images_ unchanged. Skipping counts
  // as success and the scan goes on.
  if (!program_name_is_free(scan, name, format, bytes->data(), bytes->size(), file.string())) return 0;
  // Files of one name can sit in different directories of a recursive scan, so the whole path is
  // the key there. Within a single directory the file name is enough.
  const std::string key = scan.recursive ? file.string() : file_name;
  // The move empties the vector in bytes, so from here on the data must be taken from the stored
  // image.
  std::vector<std::uint8_t>& image = images_.insert_or_assign(key, std::move(*bytes)).first->second;
  return add_program(scan.device, name, format, image.data(), image.size(), scan.options);
}

bool program_loader_unit::program_name_is_free(const program_scan_context& scan, const std::string& name,
                                               std::int32_t format, const void* data, std::uint64_t size,
                                               std::string_view origin) const {
  const std::shared_ptr<unit_program_store> store = device_program_store(scan.device);
  const std::shared_ptr<const stored_program> held = store ? store->find(name) : nullptr;
  // A device without a store also counts as free, which leaves the outcome to add_program.
  if (!held) return true;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // The sizes are compared before the bytes, so std::equal does not run past the held image.
  // Options count as well: equal bytes with other options are another program.
  const bool same = held->format == format && held->options == scan.options && held->image.size() == size &&
                    (size == 0 || std::equal(bytes, bytes + size, held->image.begin()));
  const std::int32_t level = same ? 1 : 3;
  if (unit_log_min_level() <= level) {
    log_with_values(level, {},
                    same ? "program {} is already in the store as {} holds it; it is not added again"
                         : "the store already holds another program named {}; {} is skipped",
                    name, origin);
  }
  return false;
}

unit_run_status program_loader_unit::load_json(program_scan_context& scan, const std::string& source) {
  if (unit_log_min_level() <= 0) log_text(0, {}, "loading device programs from a JSON object");
  unit_result<Json::Value> parsed = parse_json_text(source);
  // A mistyped directory also arrives here, since load sends everything that is not a directory to
  // this function.
  if (!parsed.ok()) {
    // A text that is not JSON and was not meant as an object is a directory that is not there.
    if (!starts_as_json_object(source)) return make_error_status_8(no_source_pattern, source);
    return parsed.status();
  }
  const Json::Value document = json_value_copy(parsed.value());
  // Valid JSON such as "[1]" or "123" is refused here, even if it was meant as the name of a
  // directory.
  if (!document.isObject()) return make_error_status_2("{}", std::string_view(not_an_object_text));

  for (const std::string& member_name : json_member_names(document)) {
    const Json::Value* member = json_member(document, member_name);
    std::optional<std::string> value = member ? json_value_as_text(*member) : std::nullopt;
    // isString is asked besides the conversion, so that a number or a boolean is refused even if
    // it could be turned into text.
    if (!member || !member->isString() || !value) return make_error_status_3(not_a_text_pattern, member_name);
    // The member name serves as image key and in messages but is not part of the program name.
    // Base64 members therefore all get the bare prefix, and after the first one the name is taken.
    std::string name = scan.prefix;
    const void* data = nullptr;
    std::uint64_t size = 0;
    // The store is asked with the whole value, tag included. The tag is cut off after that.
    if (resource_store_contains(*value)) {
      // "res://TAG@NAME": the program is named with TAG, the bytes are those of "res://NAME". A tag
      // would start after the six characters of the resource prefix; an at-sign inside them gives
      // an empty tag.
      const std::size_t at = value->find('@');
      if (at != std::string::npos) {
        const std::size_t tag_start = program_resource_prefix.size();
        name += program_tag_separator;
        if (at > tag_start) name += value->substr(tag_start, at - tag_start);
        *value = std::string(program_resource_prefix) + value->substr(at + 1);
      }
      const unit_data_block block = resource_store_data(*value);
      if (!block.data) return make_error_status_7(void_resource_pattern, *value);
      // Resource bytes are used where they lie and are not copied into images_.
      data = block.data;
      size = block.byte_size;
      if (!program_name_is_free(scan, name, 1, data, size, member_name)) continue;
    } else {
      // Comes before the Base64 check, which would refuse the colon and hide the real cause, a
      // resource that is not there.
      if (value->starts_with(program_resource_prefix)) {
        return make_error_status_7(unknown_resource_pattern, member_name, *value);
      }
      if (std::optional<std::string> problem = base64_text_problem(*value)) {
        return make_error_status_3(not_base64_pattern, member_name, *problem);
      }
      std::vector<std::uint8_t> decoded = base64_decode(*value);
      // The check reads decoded before it is moved into images_ below. The pointer for the store
      // is taken from the map after the move.
      if (!program_name_is_free(scan, name, 1, decoded.data(), decoded.size(), member_name)) continue;
      std::vector<std::uint8_t>& image =
          images_.insert_or_assign(member_name, std::move(decoded)).first->second;
      data = image.data();
      size = image.size();
    }
    if (unit_run_status status = add_program(scan.device, name, 1, data, size, scan.options); status < 0) {
      log_failure(status, __LINE__, initialise_function);
      return status;
    }
  }
  return 0;
}

namespace {
// Registration happens while the namespace-scope objects of the program are initialised, as the
// side effect of initialising this variable.
unit_registration program_loader_registration = register_unit_factory(
    program_loader_key,
    []() { return std::unique_ptr<processing_unit>(new (std::nothrow) program_loader_kind()); },
    program_loader_source_path);
}  // namespace

}  // namespace inferium::units
