/*
 * Packs device identities, 64-bit indices and property-name lists into any_impl holders, and
 * converts identities to and from hexadecimal text. Identities and indices use the general core
 * holder; name lists get a holder of their own because their equality ignores part of each entry.
 * The value_traits specialization for identities calls the text functions here.
 */
#include "inferium/host/forwarding_values.hpp"

#include <iomanip>
#include <sstream>
#include <string>

namespace inferium::host {

namespace {

// Property-name lists compare by their names only: the attributes say how a property may be
// used, not which property it is.
class property_name_list_holder final : public core::any_impl {
 public:
  using list = std::vector<core::property_name_entry>;
  explicit property_name_list_holder(list value) : value_(std::move(value)) {}

  // Reports the vector type and not the holder, so callers that ask for the plain list find it.
  const std::type_info& held_type() const override { return typeid(list); }
  std::vector<const std::type_info*> base_types() const override { return {&typeid(list)}; }
  void* value_address() const override { return const_cast<list*>(&value_); }
  std::shared_ptr<core::any_impl> clone() const override {
    return std::make_shared<property_name_list_holder>(value_);
  }
  bool equals(const core::any_impl& other) const override {
    // The type test must come before the cast below, which trusts that the address points to such
    // a list.
    if (!other.holds_type(typeid(list))) return false;
    const list& theirs = *static_cast<const list*>(other.value_address());
    if (theirs.size() != value_.size()) return false;
    // Order counts: the same names in another order make unequal lists.
    for (std::size_t i = 0; i < value_.size(); ++i) {
      if (theirs[i].name != value_[i].name) return false;
    }
    return true;
  }
  void print(std::ostream& out) const override { core::value_traits<list>::print(out, value_); }
  void read(std::istream&) override { core::raise_unreadable_value(typeid(list)); }
  const core::type_info_record& get_type_info() const override { return core::holder_type_info<list>(); }

 private:
  list value_;
};

}  // namespace

void write_device_identity(std::ostream& out, const device_identity& identity) {
  std::ostringstream digits;
  digits << std::hex << std::setfill('0');
  // setw lasts for one insertion, so it is repeated per byte. Without the cast a uint8_t would
  // print as a character; with it 0x0A gives "0a".
  for (std::uint8_t b : identity.bytes) digits << std::setw(2) << static_cast<unsigned>(b);
  out << digits.str();
}

void read_device_identity(std::istream& in, device_identity& identity) {
  const std::ios::fmtflags flags = in.flags();
  for (std::uint8_t& b : identity.bytes) {
    in >> std::ws;
    std::string token;
    // Stopping at two characters lets an unbroken run of 32 digits fill all 16 bytes: "0aff" gives
    // 0A, then FF. White space ends a token early, so "a b" gives 0A, then 0B.
    for (int i = 0; i < 2; ++i) {
      const int c = in.peek();
      if (c == std::char_traits<char>::eof() || std::isspace(c)) break;
      token += static_cast<char>(in.get());
    }
    unsigned value = 0;
    // Parsing in a stream of its own keeps a bad token from putting `in` into a failed state. An
    // empty token, as at the end of the input, also gives 0.
    std::istringstream token_in(token);
    if (!(token_in >> std::hex >> value)) value = 0;
    b = static_cast<std::uint8_t>(value & 0xff);
  }
  in.flags(flags);
}

std::shared_ptr<core::any_impl> make_any_holder_device_identity(const device_identity& identity) {
  return core::make_any_holder(identity);
}

std::shared_ptr<core::any_impl> make_any_holder_uint64(std::uint64_t index) {
  return core::make_any_holder(index);
}

std::shared_ptr<core::any_impl> make_any_holder_property_name_list(
    const std::vector<core::property_name_entry>& list) {
  return std::make_shared<property_name_list_holder>(list);
}

std::shared_ptr<core::any_impl> make_any_holder_property_name_list_moved(
    std::vector<core::property_name_entry>& list) {
  auto holder = std::make_shared<property_name_list_holder>(std::move(list));
  // A moved-from vector has an unspecified content; clearing it gives the caller a list that is
  // certainly empty.
  list.clear();
  return holder;
}

const device_identity& any_as_device_identity(const core::any_value& value) {
  return value.as<device_identity>();
}

const std::uint64_t& any_as_uint64(const core::any_value& value) { return value.as<std::uint64_t>(); }

}  // namespace inferium::host
