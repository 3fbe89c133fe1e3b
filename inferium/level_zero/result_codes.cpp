// Result-code texts of the Level Zero interface.

#include "inferium/level_zero/result_codes.hpp"

#include <array>
#include <sstream>

#include "inferium/core/memory_errors.hpp"

namespace inferium::level_zero {

namespace {

// One row of the table below. The views refer to string literals or constants with static storage,
// so rows own nothing and can be built at compile time.
struct result_text {
  uint32_t code;
  std::string_view name;
  std::string_view description;
};

constexpr std::string_view largest_value_text = "largest value; it fixes the enumeration width.";
// Pins the text's length, so an edit that changes it stops the build until this number is changed
// too.
static_assert(largest_value_text.size() == 46);

// The array size must follow the number of rows. One row too many does not compile, but one too
// few does: the spare element is filled with code 0 and empty texts. The rows stand in ascending
// order of code, though the lookup does not depend on it. A new code needs its row here, or it is
// reported with the fallback text.
constexpr std::array<result_text, 45> result_texts = {{
    {0x0, "ZE_RESULT_SUCCESS", "success"},
    {0x1, "ZE_RESULT_NOT_READY", "synchronization primitive not signaled"},
    {0x70000001, "ZE_RESULT_ERROR_DEVICE_LOST", "device hung, reset, was removed, or driver update occurred"},
    {0x70000002, "ZE_RESULT_ERROR_OUT_OF_HOST_MEMORY", "insufficient host memory to satisfy call"},
    {0x70000003, "ZE_RESULT_ERROR_OUT_OF_DEVICE_MEMORY", "insufficient device memory to satisfy call"},
    {0x70000004, "ZE_RESULT_ERROR_MODULE_BUILD_FAILURE",
     "error occurred when building module, see build log for details"},
    {0x70000005, "ZE_RESULT_ERROR_MODULE_LINK_FAILURE",
     "error occurred when linking modules, see build log for details"},
    {0x70000006, "ZE_RESULT_ERROR_DEVICE_REQUIRES_RESET", "device requires a reset"},
    {0x70000007, "ZE_RESULT_ERROR_DEVICE_IN_LOW_POWER_STATE", "device currently in low power state"},
    {0x70010000, "ZE_RESULT_ERROR_INSUFFICIENT_PERMISSIONS", "access denied due to permission level"},
    {0x70010001, "ZE_RESULT_ERROR_NOT_AVAILABLE",
     "resource already in use and simultaneous access not allowed or resource was removed"},
    {0x70020000, "ZE_RESULT_ERROR_DEPENDENCY_UNAVAILABLE",
     "external required dependency is unavailable or missing"},
    {0x70020001, "ZE_RESULT_WARNING_DROPPED_DATA", "data may have been dropped"},
    {0x78000001, "ZE_RESULT_ERROR_UNINITIALIZED", "driver is not initialized"},
    {0x78000002, "ZE_RESULT_ERROR_UNSUPPORTED_VERSION", "generic error code for unsupported versions"},
    {0x78000003, "ZE_RESULT_ERROR_UNSUPPORTED_FEATURE", "generic error code for unsupported features"},
    {0x78000004, "ZE_RESULT_ERROR_INVALID_ARGUMENT", "generic error code for invalid arguments"},
    {0x78000005, "ZE_RESULT_ERROR_INVALID_NULL_HANDLE", "handle argument is not valid"},
    {0x78000006, "ZE_RESULT_ERROR_HANDLE_OBJECT_IN_USE",
     "object pointed to by handle still in-use by device"},
    {0x78000007, "ZE_RESULT_ERROR_INVALID_NULL_POINTER", "pointer argument may not be nullptr"},
    {0x78000008, "ZE_RESULT_ERROR_INVALID_SIZE", "size argument is invalid (e.g., must not be zero)"},
    {0x78000009, "ZE_RESULT_ERROR_UNSUPPORTED_SIZE",
     "size argument is not supported by the device (e.g., too large)"},
    {0x7800000a, "ZE_RESULT_ERROR_UNSUPPORTED_ALIGNMENT",
     "alignment argument is not supported by the device (e.g., too small)"},
    {0x7800000b, "ZE_RESULT_ERROR_INVALID_SYNCHRONIZATION_OBJECT", "synchronization object in invalid state"},
    {0x7800000c, "ZE_RESULT_ERROR_INVALID_ENUMERATION", "enumerator argument is not valid"},
    {0x7800000d, "ZE_RESULT_ERROR_UNSUPPORTED_ENUMERATION",
     "enumerator argument is not supported by the device"},
    {0x7800000e, "ZE_RESULT_ERROR_UNSUPPORTED_IMAGE_FORMAT", "image format is not supported by the device"},
    {0x7800000f, "ZE_RESULT_ERROR_INVALID_NATIVE_BINARY", "native binary is not supported by the device"},
    {0x78000010, "ZE_RESULT_ERROR_INVALID_GLOBAL_NAME", "global variable is not found in the module"},
    {0x78000011, "ZE_RESULT_ERROR_INVALID_KERNEL_NAME", "kernel name is not found in the module"},
    {0x78000012, "ZE_RESULT_ERROR_INVALID_FUNCTION_NAME", "function name is not found in the module"},
    {0x78000013, "ZE_RESULT_ERROR_INVALID_GROUP_SIZE_DIMENSION",
     "group size dimension is not valid for the kernel or device"},
    {0x78000014, "ZE_RESULT_ERROR_INVALID_GLOBAL_WIDTH_DIMENSION",
     "global width dimension is not valid for the kernel or device"},
    {0x78000015, "ZE_RESULT_ERROR_INVALID_KERNEL_ARGUMENT_INDEX",
     "kernel argument index is not valid for kernel"},
    {0x78000016, "ZE_RESULT_ERROR_INVALID_KERNEL_ARGUMENT_SIZE",
     "kernel argument size does not match kernel"},
    {0x78000017, "ZE_RESULT_ERROR_INVALID_KERNEL_ATTRIBUTE_VALUE",
     "value of kernel attribute is not valid for the kernel or device"},
    {0x78000018, "ZE_RESULT_ERROR_INVALID_MODULE_UNLINKED",
     "module with imports needs to be linked before kernels can be created from it."},
    {0x78000019, "ZE_RESULT_ERROR_INVALID_COMMAND_LIST_TYPE",
     "command list type does not match command queue type"},
    {0x7800001a, "ZE_RESULT_ERROR_OVERLAPPING_REGIONS",
     "copy operations do not support overlapping regions of memory"},
    {0x7800001b, "ZE_RESULT_WARNING_ACTION_REQUIRED",
     "an action is required to complete the desired operation"},
    {0x7ff00001, "ZE_RESULT_EXP_ERROR_DEVICE_IS_NOT_VERTEX", "device is not represented by a fabric vertex"},
    {0x7ff00002, "ZE_RESULT_EXP_ERROR_VERTEX_IS_NOT_DEVICE", "fabric vertex does not represent a device"},
    {0x7ff00003, "ZE_RESULT_EXP_ERROR_REMOTE_DEVICE",
     "fabric vertex represents a remote device or subdevice"},
    {0x7ffffffe, "ZE_RESULT_ERROR_UNKNOWN", "unknown or internal error"},
    {0x7fffffff, "ZE_RESULT_FORCE_UINT32", largest_value_text},
}};

// Searches linearly and returns the first match, or null for a code without a row. The pointer
// refers to the static table, so it stays valid and must not be freed.
const result_text* find_result(int32_t code) {
  for (const auto& entry : result_texts) {
    // The table stores unsigned codes, so the argument is converted before comparing. A negative
    // code becomes 0x80000000 or more and matches no row, since the largest code in the table is
    // 0x7fffffff.
    if (entry.code == static_cast<uint32_t>(code)) return &entry;
  }
  return nullptr;
}

// The fixed pieces of the failure message carry their own spaces and brackets, because the stream
// adds none between them. The "0x" is part of a piece too, since std::hex alone prints no base
// prefix.
constexpr std::string_view message_lead = "Level Zero call ";
constexpr std::string_view message_after_name = " failed with ";
constexpr std::string_view message_before_code = " (0x";
constexpr std::string_view message_before_description = "): ";

}  // namespace

// An unknown code is not an error here: it yields the fallback text, so this can be called while
// another failure is being reported.
std::string ze_result_name(int32_t code) {
  const auto* entry = find_result(code);
  return std::string(entry != nullptr ? entry->name : unrecognised_result_text);
}

// Uses the same fallback as ze_result_name. In a full message an unknown code therefore shows that
// text twice, and only the hexadecimal number tells which code it was.
std::string ze_result_description(int32_t code) {
  const auto* entry = find_result(code);
  return std::string(entry != nullptr ? entry->description : unrecognised_result_text);
}

// Builds one line from the entry point, the result's name, its code in hexadecimal and its
// description. For zeInit and 0x78000001 it reads: Level Zero call zeInit failed with
// ZE_RESULT_ERROR_UNINITIALIZED (0x78000001): driver is not initialized.
std::string checked_call_message(std::string_view entry_point, int32_t code) {
  std::ostringstream out;
  // std::hex stays in force on a stream until it is changed, so std::dec restores decimal output
  // right after the code. Any number added later in the chain then prints as usual.
  out << message_lead << entry_point << message_after_name << ze_result_name(code) << message_before_code
      << std::hex << static_cast<int64_t>(code) << std::dec << message_before_description
      << ze_result_description(code);
  return out.str();
}

// Turns a failed result code into one of two kinds of error. The path and line are handed on as
// received, so the error names the place the caller gives and not this function. The code is not
// compared with success here; callers must do that first.
void throw_failed_call(const char* source_path, int line, std::string_view entry_point, int32_t code) {
  // Memory exhaustion is sorted out before the general case, so that it is raised through its own
  // function and callers can tell it from other failures. The decision rests with
  // is_out_of_memory_result and not with the table above, so a new memory code has to be known
  // there as well. The message gets a leading "in " to continue that function's wording.
  if (is_out_of_memory_result(code))
    core::throw_out_of_memory_during(source_path, line, "in " + checked_call_message(entry_point, code));
  core::throw_general_error(source_path, line, checked_call_message(entry_point, code));
}

}  // namespace inferium::level_zero
