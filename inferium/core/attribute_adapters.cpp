/*
 * Walks the fields of broadcast specifications and plain attributes for a visitor, and raises the
 * errors for enumerations set from unsuitable values. Each field is wrapped in an adapter and
 * handed over under the qualified name of the scope open at that moment, so the order of scope
 * calls decides the name the visitor sees. The same walk serves visitors that read fields and
 * visitors that write them.
 */
#include "inferium/core/attribute_adapters.hpp"

namespace inferium::core {

namespace {

constexpr const char* enum_empty_message = "cannot set an enumeration from an empty value";
constexpr const char* enum_type_open = "cannot set an enumeration from a value of type ";
constexpr const char* enum_type_middle = "; the enumeration is ";

// Expects the attribute's scope to be open on entry and leaves it open. For an attribute "b", the
// kind is visited with "b" closed and reopened, and the axis then goes into a scope nested inside
// "b".
template <typename Spec>
void visit_spec(broadcast_spec_adapter<Spec>& adapter, core::attribute_visitor& visitor,
                const char* axis_name) {
  Spec& spec = adapter.get();
  // The kind is visited in a scope of its own with the attribute's name, so that the visitor
  // reads and writes it by name; then the attribute's scope is open again as before.
  const std::string attribute = visitor.end_scope();
  visitor.begin_scope(attribute);
  auto kind = make_enum_adapter(spec.kind);
  visitor.on_enum_adapter(visitor.qualified_name(), kind);
  visitor.end_scope();
  visitor.begin_scope(attribute);
  // The kind is tested only after its visit, so a visitor that has just written it decides whether
  // the axis is visited. For other codes the axis keeps its value.
  if (enum_field_code(spec.kind) == 2) visit_int64_field(visitor, axis_name, spec.axis);
}

}  // namespace

void raise_enum_value_empty() {
  const bool value_present = false;
  INFERIUM_CHECK(value_present, enum_empty_message);
  __builtin_unreachable();
}

// Both arguments have the same type, so the compiler cannot catch a swap: the held type comes
// first.
void raise_enum_value_type(const std::type_info& held, const std::type_info& enumeration) {
  INFERIUM_THROW(enum_type_open, type_display_name(held), enum_type_middle, type_display_name(enumeration));
}

void broadcast_spec_visit(broadcast_spec_adapter<broadcast_spec>& adapter, core::attribute_visitor& visitor) {
  visit_spec(adapter, visitor, broadcast_axis_attribute_name);
}

void broadcast_spec_visit(broadcast_spec_adapter<broadcast_ext_spec>& adapter,
                          core::attribute_visitor& visitor) {
  visit_spec(adapter, visitor, broadcast_ext_axis_attribute_name);
}

void visit_int64_field(core::attribute_visitor& visitor, const std::string& name, std::int64_t& field) {
  visitor.begin_scope(name);
  int64_value_adapter adapter(field);
  visitor.on_int64_adapter(visitor.qualified_name(), adapter);
  visitor.end_scope();
}

// Text fields go through the enumeration callback, the same one that receives the broadcast kind.
void visit_text_field(core::attribute_visitor& visitor, const std::string& name, std::string& field) {
  visitor.begin_scope(name);
  text_value_adapter adapter(field);
  visitor.on_enum_adapter(visitor.qualified_name(), adapter);
  visitor.end_scope();
}

void visit_int64_list_field(core::attribute_visitor& visitor, const std::string& name,
                            std::vector<std::int64_t>& field) {
  visitor.begin_scope(name);
  field_attribute_adapter<std::vector<std::int64_t>> adapter(field);
  visitor.on_int64_list_adapter(visitor.qualified_name(), adapter);
  visitor.end_scope();
}

}  // namespace inferium::core
