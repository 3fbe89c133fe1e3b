#pragma once
// The pipeline object: a chain of element-wise steps applied to 32-bit float ports.
//
// The first text lists the steps, separated by ';': "scale K", "offset K", "clamp LO HI", "relu" and
// "abs" (a text of blanks only is the empty chain, which copies). The second text routes inputs to
// outputs: "I>O" pairs separated by ',' with indices 0 to 3; an empty text routes every index to
// itself. Each execution resets the pipeline's command list and records one command per route
// whose input and output are given; running the list gives every routed output the input's shape
// and the steps' results. A list can be run again without being recorded again.
//
// Statuses: 0 success; -2 an unknown step; -3 a malformed step or route; -6 an input that does
// not hold 32-bit floats; -7 a routed port that is missing or cannot be mapped; -8 no pipeline.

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
PIPELINE_API void* pipeline_command_list(void* pipeline);
// Runs the recorded commands in order; the first failing status ends the run.
PIPELINE_API std::int32_t pipeline_command_list_run(void* command_list);
// Called after a synchronous wait: the executions waited for are counted.
PIPELINE_API void pipeline_after_wait(void* pipeline);
PIPELINE_API std::uint32_t pipeline_waited_executions(const void* pipeline);
PIPELINE_API void pipeline_destroy(void* pipeline);
}
