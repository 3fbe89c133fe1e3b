#pragma once
// The pipeline object: a chain of element-wise steps applied to 32-bit float ports on the device.
//
// The first text lists the steps, separated by ';': "scale K", "offset K", "clamp LO HI", "relu" and
// "abs" (a text of blanks only is the empty chain, which copies). The second text routes inputs to
// outputs: "I>O" pairs separated by ',' with indices 0 to 3; an empty text routes every index to
// itself.
//
// The object works on the Level Zero GPU device that its device object's handles name: loading
// builds the host runtime's step kernel there and a command list. Each execution checks the routed
// ports, gives every routed output the input's type and shape, and records into the list, which it
// resets first, the commands of each route whose input and output are given: one kernel launch per
// step over the ports' device memory (a copy for the empty chain). pipeline_command_list gives the
// closed list for a command queue to execute; it can be executed again without being recorded
// again. The pipeline holds the routed ports while its list refers to their memory, and when that
// memory has moved since the recording (a port reshaped, say) the list is recorded again over the
// same ports before it is handed out.
//
// Statuses: 0 success; -2 an unknown step; -3 a malformed step or route; -6 an input that does
// not hold 32-bit floats; -7 a routed port that is missing, has no memory or is smaller than its
// input; -8 no pipeline, or one that is not loaded; -10 a Level Zero call failed.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "inferium/units/framework/unit_support_interface.hpp"

#if defined(__GNUC__)
#define PIPELINE_API __attribute__((visibility("default")))
#else
#define PIPELINE_API
#endif

extern "C" {

// Bytes the caller gives pipeline_construct (zero-filled, aligned for any type).
PIPELINE_API std::size_t pipeline_object_size();
PIPELINE_API void pipeline_construct(void* storage, inferium::units::unit_device* device, bool synchronous);
PIPELINE_API void pipeline_load(void* pipeline, std::int32_t* status, const char* steps,
                                std::size_t steps_size, const char* routes, std::size_t routes_size);
PIPELINE_API void pipeline_execute(void* pipeline, std::int32_t* status,
                                   const std::shared_ptr<inferium::units::unit_port>* inputs,
                                   std::size_t input_count,
                                   const std::shared_ptr<inferium::units::unit_port>* outputs,
                                   std::size_t output_count);
// The closed Level Zero command list (a ze_command_list_handle_t) of the last execution; null when
// the pipeline is not loaded or its list cannot be brought up to date.
PIPELINE_API void* pipeline_command_list(void* pipeline);
// Called after a synchronous wait: the executions waited for are counted.
PIPELINE_API void pipeline_after_wait(void* pipeline);
PIPELINE_API std::uint32_t pipeline_waited_executions(const void* pipeline);
PIPELINE_API void pipeline_destroy(void* pipeline);
}
