/* Entry points with plain C arguments into the process-wide state of the processing units: caller
   handles (64-bit), null-terminated names resolved through the support library's name table, and
   caller records. Each returns a status: 0 or more success, negative failure. */
#ifndef INFERIUM_UNITS_FRAMEWORK_UNIT_ENTRY_POINTS_H
#define INFERIUM_UNITS_FRAMEWORK_UNIT_ENTRY_POINTS_H

#include <stdint.h>

#include "inferium/core/export.hpp"

#ifdef __cplusplus
extern "C" {
#endif

/* One link of the caller's list of name/text pairs; at most ten links are taken. */
struct inferium_units_pair_record {
  const struct inferium_units_pair_record* next;
  const char* first_name;
  const char* first_text;
  const char* second_name;
  const char* second_text;
};

/* A value of 24 bytes and a submission record of 72 bytes, passed on unchanged. */
struct inferium_units_value {
  uint8_t bytes[24];
};
struct inferium_units_submit_record {
  uint8_t bytes[72];
};

struct inferium_units_named_record {
  const char* text;
  const char* name;
};

/* Status of a chain longer than ten links. */
#define INFERIUM_UNITS_CHAIN_TOO_LONG (-10)
/* Status of inferium_units_list_names when the buffer cannot hold the whole list (what fits is copied). */
#define INFERIUM_UNITS_BUFFER_TOO_SMALL (-19)

INFERIUM_API int32_t inferium_units_select(uint64_t handle, const char* name);
INFERIUM_API int32_t inferium_units_enable(uint64_t handle, const char* name);
INFERIUM_API int32_t inferium_units_disable(uint64_t handle, const char* name);
INFERIUM_API int32_t inferium_units_forget(uint64_t handle, const char* name);
/* A failure of select, enable, disable, forget, set_pairs, add_pairs or submit counts against its
   handle; after more than five failures submit refuses the handle. The refusal holds until a value
   is set: only a set_value that succeeds clears the count, a refused one (an unknown name, no
   value) leaves it as it is. */
INFERIUM_API int32_t inferium_units_set_value(uint64_t handle, const char* name,
                                              const struct inferium_units_value* value);
INFERIUM_API int32_t inferium_units_set_pairs(uint64_t handle,
                                              const struct inferium_units_pair_record* first);
INFERIUM_API int32_t inferium_units_add_pairs(uint64_t handle,
                                              const struct inferium_units_pair_record* first);
/* 1 when the records were taken, 0 when refused or failed. */
INFERIUM_API int32_t inferium_units_submit(uint64_t handle, const struct inferium_units_submit_record* first,
                                           const struct inferium_units_submit_record* second);
INFERIUM_API int32_t inferium_units_register_record(uint64_t handle,
                                                    const struct inferium_units_named_record* record);
INFERIUM_API int32_t inferium_units_unregister_record(uint64_t handle,
                                                      const struct inferium_units_named_record* record);
INFERIUM_API int32_t inferium_units_query(uint64_t handle, const char* name);
INFERIUM_API int64_t inferium_units_submission_count(uint64_t handle);
/* The names of the table joined with ',', without a terminating zero. Call it twice:
     1. buffer null, length given: *length becomes the length of the whole list; returns 0.
     2. buffer of *length bytes, length still holding that number: *length on entry is read as the
        buffer's capacity, the list is copied and *length becomes its length; returns 0.
   Nothing is ever written past the capacity. When the list no longer fits (names were added
   between the two calls), as many bytes as the capacity are copied, *length becomes the length of
   the whole list and INFERIUM_UNITS_BUFFER_TOO_SMALL is returned: call again with a larger buffer.
   A buffer without a length pointer is refused (negative status). */
INFERIUM_API int32_t inferium_units_list_names(char* buffer, uint64_t* length);
INFERIUM_API void inferium_units_get_version(int32_t* major, int32_t* minor, int32_t* patch);
/* A fixed text for the codes 0 to 9; null for any other code. */
INFERIUM_API const char* inferium_units_code_text(int32_t code);

#ifdef __cplusplus
}
#endif

#endif
