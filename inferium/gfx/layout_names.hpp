#pragma once
// Layout names of the custom-operation descriptions and the check of their size expressions.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace inferium::gfx {

// Memory format code of the device-side primitive library.
using format_code = std::int32_t;
inline constexpr format_code unknown_format_code = 141;

// Travels with a layout_format to the primitive library; nothing here fills or reads it.
struct custom_format_descriptor {
  std::string name;
  std::uint64_t counts[4] = {0, 0, 0, 0};
  std::vector<std::uint64_t> values;
  std::string text_a;
  std::string text_b;
  struct plain16 {
    std::uint64_t low = 0;
    std::uint64_t high = 0;
  };
  std::vector<plain16> list_a;
  std::vector<plain16> list_b;
};

struct layout_format {
  format_code code = -1;
  std::unique_ptr<custom_format_descriptor> descriptor;

  layout_format() = default;
  explicit layout_format(format_code c) : code(c) {}
  layout_format(const layout_format& other)
      : code(other.code),
        descriptor(other.descriptor ? std::make_unique<custom_format_descriptor>(*other.descriptor)
                                    : nullptr) {}
  layout_format(layout_format&&) noexcept = default;
  layout_format& operator=(const layout_format& other) {
    if (this != &other) {
      code = other.code;
      descriptor = other.descriptor ? std::make_unique<custom_format_descriptor>(*other.descriptor) : nullptr;
    }
    return *this;
  }
  layout_format& operator=(layout_format&&) noexcept = default;
};

// The two 3-character names with code -1.
inline constexpr std::string_view layout_name_any_upper = "ANY";
inline constexpr std::string_view layout_name_any_lower = "any";

// The code of a layout name (exact, case-sensitive), or 141 for a name not in the table.
layout_format layout_by_name(const std::string& name);

// Whether the expression engine accepts the text with b, B, f, F, y, Y, x and X bound to 1.
bool is_valid_size_expression(const std::string& expression);

// The arithmetic expression engine: integers, single-letter variables, the operators of
// arithmetic_operator_table (+ - * / %), unary signs and parentheses; tokens may be separated by the
// characters of expression_separator_chars.
class size_expression_engine {
 public:
  void bind(char variable, std::int32_t value) { variables_[variable] = value; }
  // Parses the text; false when it is not a well-formed expression over bound variables.
  bool parse(const std::string& text);
  // Evaluates the parsed expression; empty when evaluation overflows or divides by zero.
  std::optional<std::int64_t> evaluate() const;

 private:
  struct node {
    char op = 0;  // 0 number, 'v' variable, 'n' negation, else the binary operator
    std::int64_t number = 0;
    char variable = 0;
    int left = -1;
    int right = -1;
  };
  std::optional<std::int64_t> evaluate_node(int index) const;
  static constexpr std::size_t max_nodes = 4096;

  std::map<char, std::int32_t> variables_;
  std::string text_;
  std::vector<node> nodes_;
  int root_ = -1;
};

}  // namespace inferium::gfx
