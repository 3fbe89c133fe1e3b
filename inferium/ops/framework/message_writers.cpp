#include "inferium/ops/framework/message_writers.hpp"

namespace inferium::ops {

namespace {

void put(std::ostream& out, text_piece text) {
  if (text != nullptr) out << text;
}
void put(std::ostream& out, std::string_view text) { out << text; }
void put(std::ostream& out, const std::string& text) { out << text; }
void put(std::ostream& out, const core::dimension& d) { core::dimension_print(out, d); }
void put(std::ostream& out, const core::partial_shape& s) { core::partial_shape_print(out, s); }
void put(std::ostream& out, core::element_type t) { core::element_type_print(out, t); }
void put(std::ostream& out, std::int64_t v) { out << v; }
void put(std::ostream& out, std::uint64_t v) { out << v; }
void put(std::ostream& out, double v) { out << v; }

template <typename... Pieces>
std::ostream& write(std::ostream& out, const Pieces&... pieces) {
  (put(out, pieces), ...);
  return out;
}

}  // namespace

std::ostream& stream_text_dimension_text_partial_shape_text(std::ostream& out, text_piece a,
                                                            const core::dimension& d, text_piece b,
                                                            const core::partial_shape& s, text_piece c) {
  return write(out, a, d, b, s, c);
}

std::ostream& stream_text_partial_shape_text(std::ostream& out, text_piece a, const core::partial_shape& s,
                                             text_piece b) {
  return write(out, a, s, b);
}

std::ostream& stream_text_double(std::ostream& out, text_piece a, double v) { return write(out, a, v); }

std::ostream& stream_text_double_text_double(std::ostream& out, text_piece a, double v, text_piece b,
                                             double w) {
  return write(out, a, v, b, w);
}

std::ostream& stream_text_int_text_int_text_text_int(std::ostream& out, text_piece a, std::int64_t x,
                                                     text_piece b, std::int64_t y, text_piece c, text_piece d,
                                                     std::int64_t z) {
  return write(out, a, x, b, y, c, d, z);
}

std::ostream& stream_three_partial_shapes_message(std::ostream& out, text_piece a,
                                                  const core::partial_shape& x, text_piece b,
                                                  const core::partial_shape& y, text_piece c,
                                                  const core::partial_shape& z) {
  return write(out, a, x, b, y, c, z);
}

std::ostream& stream_three_element_types_message(std::ostream& out, text_piece a, core::element_type x,
                                                 text_piece b, core::element_type y, text_piece c,
                                                 core::element_type z) {
  return write(out, a, x, b, y, c, z);
}

std::ostream& stream_text_dimension_text_dimension(std::ostream& out, text_piece a, const core::dimension& x,
                                                   text_piece b, const core::dimension& y) {
  return write(out, a, x, b, y);
}

std::ostream& stream_text_name_text_element_type(std::ostream& out, text_piece a, std::string_view name,
                                                 text_piece b, core::element_type t) {
  return write(out, a, name, b, t);
}

std::ostream& stream_texts_dimension_text_dimension(std::ostream& out, text_piece a, text_piece b,
                                                    const core::dimension& x, text_piece c,
                                                    const core::dimension& y) {
  return write(out, a, b, x, c, y);
}

std::ostream& stream_text_int64_texts_partial_shape(std::ostream& out, text_piece a, std::int64_t v,
                                                    text_piece b, std::string_view name, text_piece c,
                                                    const core::partial_shape& s) {
  return write(out, a, v, b, name, c, s);
}

std::ostream& stream_text_dimension_text(std::ostream& out, text_piece a, const core::dimension& d,
                                         text_piece b) {
  return write(out, a, d, b);
}

std::ostream& stream_text_int64(std::ostream& out, text_piece a, std::int64_t v) { return write(out, a, v); }

std::ostream& stream_text_int64_text_int64_text(std::ostream& out, text_piece a, std::int64_t x, text_piece b,
                                                std::int64_t y, text_piece c) {
  return write(out, a, x, b, y, c);
}

std::ostream& stream_text_dimension_text_uint64_text(std::ostream& out, text_piece a,
                                                     const core::dimension& d, text_piece b, std::uint64_t v,
                                                     text_piece c) {
  return write(out, a, d, b, v, c);
}

std::ostream& stream_text_dimension_text_int64_text(std::ostream& out, text_piece a, const core::dimension& d,
                                                    text_piece b, std::int64_t v, text_piece c) {
  return write(out, a, d, b, v, c);
}

std::ostream& stream_text_element_type_triple_text(std::ostream& out, text_piece a, core::element_type x,
                                                   text_piece b, core::element_type y, text_piece c,
                                                   core::element_type z, text_piece d) {
  return write(out, a, x, b, y, c, z, d);
}

std::ostream& stream_text_shape_text_int64_text_shape(std::ostream& out, text_piece a,
                                                      const core::partial_shape& x, text_piece b,
                                                      std::int64_t v, text_piece c,
                                                      const core::partial_shape& y) {
  return write(out, a, x, b, v, c, y);
}

std::ostream& stream_text_string_text_int64(std::ostream& out, text_piece a, const std::string& s,
                                            text_piece b, std::int64_t v) {
  return write(out, a, s, b, v);
}

std::ostream& stream_string_text_dimension_text_int64(std::ostream& out, const std::string& s, text_piece a,
                                                      const core::dimension& d, text_piece b,
                                                      std::int64_t v) {
  return write(out, s, a, d, b, v);
}

std::ostream& stream_string_text_dimension(std::ostream& out, const std::string& s, text_piece a,
                                           const core::dimension& d) {
  return write(out, s, a, d);
}

std::ostream& stream_four_text_uint64_pairs_text(std::ostream& out, text_piece a, std::uint64_t w,
                                                 text_piece b, std::uint64_t x, text_piece c, std::uint64_t y,
                                                 text_piece d, std::uint64_t z, text_piece e) {
  return write(out, a, w, b, x, c, y, d, z, e);
}

std::ostream& stream_four_text_uint64_pairs_two_texts(std::ostream& out, text_piece a, std::uint64_t w,
                                                      text_piece b, std::uint64_t x, text_piece c,
                                                      std::uint64_t y, text_piece d, std::uint64_t z,
                                                      text_piece e, text_piece f) {
  return write(out, a, w, b, x, c, y, d, z, e, f);
}

std::ostream& stream_text_count_text_count_text_int(std::ostream& out, text_piece a, std::uint64_t x,
                                                    text_piece b, std::uint64_t y, text_piece c,
                                                    std::int64_t z) {
  return write(out, a, x, b, y, c, z);
}

std::ostream& stream_text_count_text_count_text_count(std::ostream& out, text_piece a, std::uint64_t x,
                                                      text_piece b, std::uint64_t y, text_piece c,
                                                      std::uint64_t z) {
  return write(out, a, x, b, y, c, z);
}

std::ostream& stream_dimension_pair_with_note(std::ostream& out, text_piece a, const core::dimension& x,
                                              text_piece b, const core::dimension& y, text_piece c,
                                              const std::string& note) {
  return write(out, a, x, b, y, c, note);
}

std::ostream& stream_dimension_pair_with_note_texts(std::ostream& out, text_piece a, const core::dimension& x,
                                                    text_piece b, const core::dimension& y, text_piece c,
                                                    text_piece d, const std::string& note) {
  return write(out, a, x, b, y, c, d, note);
}

std::ostream& stream_text_shape_text_count(std::ostream& out, text_piece a, const core::partial_shape& s,
                                           text_piece b, std::uint64_t v) {
  return write(out, a, s, b, v);
}

std::ostream& stream_text_shape_text_int(std::ostream& out, text_piece a, const core::partial_shape& s,
                                         text_piece b, std::int64_t v) {
  return write(out, a, s, b, v);
}

std::ostream& stream_text_count_text_dimension_text_dimension(std::ostream& out, text_piece a,
                                                              std::uint64_t v, text_piece b,
                                                              const core::dimension& x, text_piece c,
                                                              const core::dimension& y) {
  return write(out, a, v, b, x, c, y);
}

std::ostream& stream_text_count_text_int(std::ostream& out, text_piece a, std::uint64_t x, text_piece b,
                                         std::int64_t y) {
  return write(out, a, x, b, y);
}

std::ostream& stream_text_int_text_dimension(std::ostream& out, text_piece a, std::int64_t v, text_piece b,
                                             const core::dimension& d) {
  return write(out, a, v, b, d);
}

std::ostream& stream_text_int_list_text(std::ostream& out, text_piece a,
                                        const std::vector<std::int64_t>& values, text_piece b) {
  put(out, a);
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i != 0) out << ", ";
    out << values[i];
  }
  put(out, b);
  return out;
}

std::ostream& stream_int_value(std::ostream& out, std::int64_t v) { return out << v; }

bool dimension_differs(const core::dimension& a, const core::dimension& b) {
  return !core::interval_equal(a.interval, b.interval);
}

}  // namespace inferium::ops
