#pragma once
// Moves a pattern step's finished capture record (pattern nodes, and for some steps a pointer to
// the program build's repack plan) into a new callback object and installs it in the callback
// function object that the step then binds. Node pointers moved out of the record are left empty;
// a plan pointer is only copied (the plan outlives the step).

#include <memory>
#include <utility>

#include "inferium/transformations/pattern/rewrite_sweep.hpp"

namespace inferium::transformations {

// `Capture` is the step's capture record; `Body` is called as body(capture, match context). The
// slot is emptied first; an allocation failure leaves the record untouched.
template <typename Capture, typename Body>
void install_capture_callback(pattern_callback& slot, Capture& record, Body body) {
  slot = nullptr;
  auto held = std::make_shared<Capture>();
  *held = std::move(record);
  slot = [held, body](match_context& context) { return body(*held, context); };
}

}  // namespace inferium::transformations
