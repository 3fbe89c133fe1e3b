/*
 * Implements the life cycle, comparison and text form of a type-erased value, and the print and
 * equality rules of nested property maps. A value owns up to three references: its holder, a
 * temporary with the result of the last converting read, and a library reference that must outlive
 * both. Copying clones the holder, while moving and attaching a library pass on the same one. Map
 * rules call back into the values they contain, so nested maps are printed and compared
 * recursively.
 */
#include "inferium/core/any_value.hpp"

#include <sstream>

namespace inferium::core {

namespace {
constexpr const char* empty_value_message = "The value is empty";
}  // namespace

// The condition is constantly false, so the check fails on each call. The builtin backs the
// [[noreturn]] promise, and reaching it would be undefined behaviour.
void raise_empty_value() {
  const bool value_present = false;
  INFERIUM_CHECK(value_present, empty_value_message);
  __builtin_unreachable();
}

void raise_bad_value_cast(const std::type_info& held, const std::type_info& requested) {
  INFERIUM_THROW(value_type_mismatch_text_a, type_display_name(held), value_bad_cast_text_c,
                 type_display_name(requested));
}

any_value::any_value(const char* text) : implementation_(make_any_holder_string(std::string(text))) {}

any_value::any_value(std::string text) : implementation_(make_any_holder_string(std::move(text))) {}

any_value::any_value(std::shared_ptr<any_impl> implementation, std::shared_ptr<void> library_holder)
    : library_holder_(std::move(library_holder)), implementation_(std::move(implementation)) {}

any_value any_value::from_map_copy(const property_map& map) {
  return any_value(std::make_shared<any_holder<property_map>>(map));
}

any_value any_value::from_map_move(property_map& map) {
  any_value value(std::make_shared<any_holder<property_map>>(std::move(map)));
  // A moved-from map is valid but its content is unspecified; clearing it guarantees the caller an
  // empty one.
  map.clear();
  return value;
}

any_value any_value::attach_library(const any_value& source, std::shared_ptr<void> library_holder) {
  return any_value(source.implementation_, std::move(library_holder));
}

void any_value::assign(const any_value& source) {
  if (this == &source) return;
  if (source.is_empty()) {
    // Keeping our holder while taking the source's (empty) library holder could let the code of
    // our holder be unloaded under it: an empty source empties the target instead.
    destroy();
    return;
  }
  if (source.temporary_) temporary_ = source.temporary_->clone();
  // The old holder is replaced before the library reference, so its destructor runs while its
  // library is still referenced.
  implementation_ = source.implementation_->clone();
  library_holder_ = source.library_holder_;
}

void any_value::move_assign(any_value& source) noexcept {
  if (this == &source) return;
  destroy();
  library_holder_ = std::move(source.library_holder_);
  temporary_ = std::move(source.temporary_);
  implementation_ = std::move(source.implementation_);
}

void any_value::destroy() noexcept {
  temporary_.reset();
  implementation_.reset();
  library_holder_.reset();
}

bool any_value::equal(const any_value& other) const {
  if (is_empty() || other.is_empty()) return false;
  // Sharing a holder skips the typed comparison: a double NaN equals itself through a shared
  // holder, but not through a clone.
  if (implementation_ == other.implementation_) return true;
  return implementation_->equals(*other.implementation_);
}

const std::string& any_value::as_string() const {
  if (is_empty()) {
    temporary_ = make_any_holder_string();
    return *static_cast<std::string*>(temporary_->value_address());
  }
  if (implementation_->held_type() == typeid(std::string)) {
    return *static_cast<std::string*>(implementation_->value_address());
  }
  // The text is built in a local holder first, so an exception while printing leaves the previous
  // temporary in place.
  auto text = make_any_holder_string();
  any_impl_read_to(*implementation_, *text);
  temporary_ = std::move(text);
  return *static_cast<std::string*>(temporary_->value_address());
}

void value_traits<property_map>::print(std::ostream& out, const property_map& map) {
  if (map.empty()) return;
  out << '{';
  bool first = true;
  for (const auto& [key, value] : map) {
    if (!first) out << ',';
    first = false;
    std::ostringstream text;
    any_value_printer{}(text, value);
    out << key << ':' << text.str();
  }
  out << '}';
}

bool value_traits<property_map>::equal(const property_map& a, const property_map& b) {
  if (a.size() != b.size()) return false;
  // Walking both maps in step relies on equal maps iterating in the same order. An empty value
  // never compares equal, so a map containing one differs even from its own copy.
  for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
    if (i->first != j->first || !i->second.equal(j->second)) return false;
  }
  return true;
}

template class any_holder<property_map>;
template class any_holder<property_name_entry>;
template class any_holder<std::vector<property_name_entry>>;
template class any_holder<std::u16string>;
template class any_holder<uint32_pair>;
template class any_holder<uint32_triple>;

}  // namespace inferium::core
