#pragma once
// The malformed-model error of the XML reader, raised at the calling site with the message parts
// streamed in order.

#include "inferium/core/errors.hpp"
#include "inferium/host/reader_errors.hpp"

#define INFERIUM_READER_MALFORMED(...)                                                  \
  ::inferium::host::throw_reader_malformed(__FILE__, __LINE__, "well-formed XML model", \
                                           ::inferium::core::empty_error_context,       \
                                           ::inferium::core::message_parts(__VA_ARGS__))
