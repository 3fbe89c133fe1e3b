#include "inferium/gfx/layout_names.hpp"

#include <cctype>
#include <functional>

#include "inferium/core/errors.hpp"
#include "inferium/gfx/expression_operators.hpp"

namespace inferium::gfx {

layout_format layout_by_name(const std::string& name) {
  static const std::map<std::string, layout_format> table = [] {
    std::map<std::string, layout_format> t;
    const std::pair<const char*, format_code> rows[] = {{"BFYX", 0}, {"bfyx", 0}, {"BYXF", 7}, {"byxf", 7},
                                                        {"FYXB", 9}, {"fyxb", 9}, {"YXFB", 6}, {"yxfb", 6},
                                                        {"ANY", -1}, {"any", -1}};
    for (const auto& [text, code] : rows) t.emplace(text, layout_format(code));
    return t;
  }();
  const auto found = table.find(name);
  if (found == table.end()) return layout_format(unknown_format_code);
  return found->second;
}

namespace {

// Whether the character is an operator of the table at the given precedence.
bool is_operator_at(char c, std::int32_t precedence) {
  const auto& table = arithmetic_operator_table();
  const auto found = table.find(c);
  return found != table.end() && found->second.precedence == precedence;
}

// Recursive-descent parser; nesting is bounded so that hostile texts cannot exhaust the stack.
class expression_parser {
 public:
  static constexpr int max_depth = 200;

  expression_parser(const std::string& text, const std::map<char, std::int32_t>& variables)
      : text_(text), variables_(variables) {}

  template <typename Node, typename Add>
  bool run(Add add, int& root) {
    add_ = [&](char op, std::int64_t number, char variable, int left, int right) {
      return add(Node{op, number, variable, left, right});
    };
    root = sum(0);
    skip_blanks();
    return root >= 0 && pos_ == text_.size();
  }

 private:
  void skip_blanks() {
    const auto& separators = expression_separator_chars();
    while (pos_ < text_.size() && separators.count(text_[pos_]) != 0) ++pos_;
  }
  int sum(int depth) {
    int left = product(depth);
    while (left >= 0) {
      skip_blanks();
      if (pos_ >= text_.size() || !is_operator_at(text_[pos_], 0)) break;
      const char op = text_[pos_++];
      const int right = product(depth);
      if (right < 0) return -1;
      left = add_(op, 0, 0, left, right);
    }
    return left;
  }
  int product(int depth) {
    int left = unary(depth);
    while (left >= 0) {
      skip_blanks();
      if (pos_ >= text_.size() || !is_operator_at(text_[pos_], 1)) break;
      const char op = text_[pos_++];
      const int right = unary(depth);
      if (right < 0) return -1;
      left = add_(op, 0, 0, left, right);
    }
    return left;
  }
  int unary(int depth) {
    if (depth > max_depth) return -1;
    skip_blanks();
    if (pos_ >= text_.size()) return -1;
    const char c = text_[pos_];
    if (c == '+' || c == '-') {
      ++pos_;
      const int operand = unary(depth + 1);
      if (operand < 0) return -1;
      return c == '-' ? add_('n', 0, 0, operand, -1) : operand;
    }
    if (c == '(') {
      ++pos_;
      const int inner = sum(depth + 1);
      skip_blanks();
      if (inner < 0 || pos_ >= text_.size() || text_[pos_] != ')') return -1;
      ++pos_;
      return inner;
    }
    if (std::isdigit(static_cast<unsigned char>(c))) {
      std::int64_t value = 0;
      while (pos_ < text_.size() && std::isdigit(static_cast<unsigned char>(text_[pos_]))) {
        value = value * 10 + (text_[pos_] - '0');
        if (value > INT32_MAX) return -1;
        ++pos_;
      }
      return add_(0, value, 0, -1, -1);
    }
    if (std::isalpha(static_cast<unsigned char>(c))) {
      ++pos_;
      if (pos_ < text_.size() &&
          (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) {
        return -1;  // only single-letter variables
      }
      if (variables_.count(c) == 0) return -1;
      return add_('v', 0, c, -1, -1);
    }
    return -1;
  }

  const std::string& text_;
  const std::map<char, std::int32_t>& variables_;
  std::size_t pos_ = 0;
  std::function<int(char, std::int64_t, char, int, int)> add_;
};

}  // namespace

bool size_expression_engine::parse(const std::string& text) {
  text_ = text;
  nodes_.clear();
  root_ = -1;
  expression_parser parser(text_, variables_);
  const bool ok = parser.run<node>(
      [this](node n) {
        // Bounds the tree, and with it the depth of the evaluation.
        if (nodes_.size() >= max_nodes) return -1;
        nodes_.push_back(n);
        return static_cast<int>(nodes_.size()) - 1;
      },
      root_);
  if (!ok) {
    nodes_.clear();
    root_ = -1;
  }
  return ok;
}

std::optional<std::int64_t> size_expression_engine::evaluate() const {
  if (root_ < 0) return std::nullopt;
  return evaluate_node(root_);
}

std::optional<std::int64_t> size_expression_engine::evaluate_node(int index) const {
  const node& n = nodes_[static_cast<std::size_t>(index)];
  if (n.op == 0) return n.number;
  if (n.op == 'v') return variables_.at(n.variable);
  const auto left = evaluate_node(n.left);
  if (!left) return std::nullopt;
  std::int64_t result = 0;
  if (n.op == 'n') {
    if (__builtin_sub_overflow(std::int64_t{0}, *left, &result)) return std::nullopt;
    return result;
  }
  const auto right = evaluate_node(n.right);
  if (!right) return std::nullopt;
  // The operator table's functions raise on division by zero and on overflow; the engine answers
  // with no value for them.
  const auto& table = arithmetic_operator_table();
  const auto found = table.find(n.op);
  if (found == table.end()) return std::nullopt;
  try {
    return found->second.apply(*left, *right);
  } catch (const core::general_error&) {
    return std::nullopt;
  }
}

bool is_valid_size_expression(const std::string& expression) {
  size_expression_engine engine;
  for (const char v : {'b', 'B', 'f', 'F', 'y', 'Y', 'x', 'X'}) engine.bind(v, 1);
  if (!engine.parse(expression)) return false;
  (void)engine.evaluate();  // the value itself is not needed
  return true;
}

}  // namespace inferium::gfx
