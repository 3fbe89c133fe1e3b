/*
 * Builds the texts of failed checks out of literals, shapes, dimensions, element types and
 * numbers, with one function for each sequence of piece types. A caller either runs a writer on a
 * stream it already has open, or hands the writer's name and pieces to `composed_message`, which
 * supplies a stream and returns the finished string. No separators are promised between pieces, so
 * spaces and punctuation belong in the text arguments. Signed and unsigned integers have separate
 * writers, and the one to use follows from the type of the value. The closing comparison takes no
 * stream and only answers whether two dimensions differ.
 */
#pragma once
// Message writers of the operation classes: each writes its pieces, in the order of its
// arguments, into the stream it is given and returns that stream, so that a caller can chain
// further pieces. The texts are the callers' message literals (a null text writes nothing); a
// dimension is written as `dimension_print` writes it, a partial shape as `partial_shape_print`,
// an element type by its short name, numbers with the stream's ordinary formatting.

#include <cstdint>
#include <ostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "inferium/core/dimension.hpp"
#include "inferium/core/element_type.hpp"
#include "inferium/core/partial_shape.hpp"

namespace inferium::ops {

using text_piece = const char*;

// The text one writer gives, for the check macros' message:
// `composed_message(stream_text_double, "the epsilon must not be negative, not ", epsilon)`.
template <typename Writer, typename... Pieces>
std::string composed_message(Writer writer, const Pieces&... pieces) {
  // A fresh stream means default formatting: six significant digits for a double, decimal
  // integers, and no flags left over from other output. `Writer` is deduced from a bare function
  // name, which works because no writer here is overloaded; a second function under the same name
  // would make that deduction fail.
  std::ostringstream out;
  // Pieces are converted to the writer's parameter types only at this call, so a mismatched
  // integer changes silently: -1 given to a std::uint64_t parameter arrives as
  // 18446744073709551615. Temporaries made by such conversions, such as a std::string from a
  // literal, live until the call ends.
  writer(out, pieces...);
  // The stream reference the writer returned is not needed, since its text has collected in `out`;
  // the string is a copy that outlives the stream.
  return out.str();
}

// Shapes, dimensions, element types and numbers.
std::ostream& stream_text_dimension_text_partial_shape_text(std::ostream& out, text_piece a,
                                                            const core::dimension& d, text_piece b,
                                                            const core::partial_shape& s, text_piece c);
std::ostream& stream_text_partial_shape_text(std::ostream& out, text_piece a, const core::partial_shape& s,
                                             text_piece b);
// In a stream with default formatting, 0.00000015 comes out as 1.5e-07 and 0.123456789 as
// 0.123457, so a message may show a rounded value.
std::ostream& stream_text_double(std::ostream& out, text_piece a, double v);
std::ostream& stream_text_double_text_double(std::ostream& out, text_piece a, double v, text_piece b,
                                             double w);
// `c` and `d` stand next to each other between the second and third number: ("a ", 2, " b ", 3, "
// c", " d ", 4) gives "a 2 b 3 c d 4".
std::ostream& stream_text_int_text_int_text_text_int(std::ostream& out, text_piece a, std::int64_t x,
                                                     text_piece b, std::int64_t y, text_piece c, text_piece d,
                                                     std::int64_t z);
// The message ends with the third shape; a closing text has to be chained onto the returned
// stream.
std::ostream& stream_three_partial_shapes_message(std::ostream& out, text_piece a,
                                                  const core::partial_shape& x, text_piece b,
                                                  const core::partial_shape& y, text_piece c,
                                                  const core::partial_shape& z);
std::ostream& stream_three_element_types_message(std::ostream& out, text_piece a, core::element_type x,
                                                 text_piece b, core::element_type y, text_piece c,
                                                 core::element_type z);
std::ostream& stream_text_dimension_text_dimension(std::ostream& out, text_piece a, const core::dimension& x,
                                                   text_piece b, const core::dimension& y);

// The name pieces are the role names of inputs ("data", "lengths", ...).
std::ostream& stream_text_name_text_element_type(std::ostream& out, text_piece a, std::string_view name,
                                                 text_piece b, core::element_type t);
// Two texts come before the first dimension, so a fixed phrase and a separately chosen one can be
// passed without joining them first.
std::ostream& stream_texts_dimension_text_dimension(std::ostream& out, text_piece a, text_piece b,
                                                    const core::dimension& x, text_piece c,
                                                    const core::dimension& y);
// `name` is a string view, not a text piece, so the allowance for null does not cover it: building
// a std::string_view from a null pointer is undefined. An empty view is the way to leave the name
// out.
std::ostream& stream_text_int64_texts_partial_shape(std::ostream& out, text_piece a, std::int64_t v,
                                                    text_piece b, std::string_view name, text_piece c,
                                                    const core::partial_shape& s);

std::ostream& stream_text_dimension_text(std::ostream& out, text_piece a, const core::dimension& d,
                                         text_piece b);
std::ostream& stream_text_int64(std::ostream& out, text_piece a, std::int64_t v);
// The closing text suits an interval: ("[", -4, ", ", 3, "]") gives "[-4, 3]".
std::ostream& stream_text_int64_text_int64_text(std::ostream& out, text_piece a, std::int64_t x, text_piece b,
                                                std::int64_t y, text_piece c);
// Differs from the next writer only in the signedness of `v`; this one is for sizes and counts,
// where a value above the std::int64_t range must still print as positive.
std::ostream& stream_text_dimension_text_uint64_text(std::ostream& out, text_piece a,
                                                     const core::dimension& d, text_piece b, std::uint64_t v,
                                                     text_piece c);
std::ostream& stream_text_dimension_text_int64_text(std::ostream& out, text_piece a, const core::dimension& d,
                                                    text_piece b, std::int64_t v, text_piece c);
// Texts and types alternate and a text closes the message, unlike
// `stream_three_element_types_message`, which ends with the last type.
std::ostream& stream_text_element_type_triple_text(std::ostream& out, text_piece a, core::element_type x,
                                                   text_piece b, core::element_type y, text_piece c,
                                                   core::element_type z, text_piece d);
std::ostream& stream_text_shape_text_int64_text_shape(std::ostream& out, text_piece a,
                                                      const core::partial_shape& x, text_piece b,
                                                      std::int64_t v, text_piece c,
                                                      const core::partial_shape& y);
// `s` is a std::string and must come from a real string, since constructing one from a null
// pointer is not allowed; `a` and `b` may be null.
std::ostream& stream_text_string_text_int64(std::ostream& out, text_piece a, const std::string& s,
                                            text_piece b, std::int64_t v);
// The string comes first with no text before it, so a prefix the caller has already composed can
// open the message.
std::ostream& stream_string_text_dimension_text_int64(std::ostream& out, const std::string& s, text_piece a,
                                                      const core::dimension& d, text_piece b, std::int64_t v);
std::ostream& stream_string_text_dimension(std::ostream& out, const std::string& s, text_piece a,
                                           const core::dimension& d);

// Window checks of the pooling classes: four (text, unsigned value) pairs, then one or two texts.
std::ostream& stream_four_text_uint64_pairs_text(std::ostream& out, text_piece a, std::uint64_t w,
                                                 text_piece b, std::uint64_t x, text_piece c, std::uint64_t y,
                                                 text_piece d, std::uint64_t z, text_piece e);
// The last two texts follow the fourth number directly, so either can be null when only one ending
// applies.
std::ostream& stream_four_text_uint64_pairs_two_texts(std::ostream& out, text_piece a, std::uint64_t w,
                                                      text_piece b, std::uint64_t x, text_piece c,
                                                      std::uint64_t y, text_piece d, std::uint64_t z,
                                                      text_piece e, text_piece f);

// Counts, integers and lists of the broadcast-to-shape checks.
std::ostream& stream_text_count_text_count_text_int(std::ostream& out, text_piece a, std::uint64_t x,
                                                    text_piece b, std::uint64_t y, text_piece c,
                                                    std::int64_t z);
// Here `z` is unsigned, while the writer above takes it signed: a -1 prints as -1 there but as
// 18446744073709551615 here.
std::ostream& stream_text_count_text_count_text_count(std::ostream& out, text_piece a, std::uint64_t x,
                                                      text_piece b, std::uint64_t y, text_piece c,
                                                      std::uint64_t z);
std::ostream& stream_dimension_pair_with_note(std::ostream& out, text_piece a, const core::dimension& x,
                                              text_piece b, const core::dimension& y, text_piece c,
                                              const std::string& note);
// Has one more text before `note` than the writer above; in both, an empty `note` adds nothing and
// the message ends with the preceding text.
std::ostream& stream_dimension_pair_with_note_texts(std::ostream& out, text_piece a, const core::dimension& x,
                                                    text_piece b, const core::dimension& y, text_piece c,
                                                    text_piece d, const std::string& note);
std::ostream& stream_text_shape_text_count(std::ostream& out, text_piece a, const core::partial_shape& s,
                                           text_piece b, std::uint64_t v);
// For values that may be negative, such as an axis; the count writer above would turn -1 into a
// huge number.
std::ostream& stream_text_shape_text_int(std::ostream& out, text_piece a, const core::partial_shape& s,
                                         text_piece b, std::int64_t v);
std::ostream& stream_text_count_text_dimension_text_dimension(std::ostream& out, text_piece a,
                                                              std::uint64_t v, text_piece b,
                                                              const core::dimension& x, text_piece c,
                                                              const core::dimension& y);
// Mixed signedness: the count `x` is unsigned and `y` is signed, so swapping the two arguments
// compiles but misprints a negative value.
std::ostream& stream_text_count_text_int(std::ostream& out, text_piece a, std::uint64_t x, text_piece b,
                                         std::int64_t y);
std::ostream& stream_text_int_text_dimension(std::ostream& out, text_piece a, std::int64_t v, text_piece b,
                                             const core::dimension& d);
// The values between the two texts, separated by ", ".
std::ostream& stream_text_int_list_text(std::ostream& out, text_piece a,
                                        const std::vector<std::int64_t>& values, text_piece b);
// Writes the bare number, leaving any surrounding text to the caller's chained pieces.
std::ostream& stream_int_value(std::ostream& out, std::int64_t v);

// True when the two dimensions differ as intervals (symbols are not compared).
bool dimension_differs(const core::dimension& a, const core::dimension& b);

}  // namespace inferium::ops
