/*
 * Builds the type records by which descriptions are told apart at run time. The records form two
 * separate trees, one rooted at the input description and one at the output description, and each
 * concrete kind points to its root as parent.
 */
#include "inferium/ops/framework/body_port_descriptions.hpp"

namespace inferium::ops {

namespace {

constexpr const char* description_version = "body_port";

// A record built once and hashed, as every record getter hands it out.
const core::type_info_record& hashed(const core::type_info_record& record) {
  // The returned hash is dropped; the call ensures that the record has been hashed before a caller
  // receives it.
  record.get_hash();
  return record;
}

}  // namespace

const core::type_info_record& input_description::type_info() {
  // A function-local static is built on first use, and by one thread only, so later calls return
  // the same object.
  static const core::type_info_record record("input_description", description_version, nullptr);
  return hashed(record);
}

const core::type_info_record& invariant_input_description::type_info() {
  // Taking the parent through its getter builds the parent first, whatever order the getters are
  // called in. Through this link a sliced description also passes as an input_description.
  static const core::type_info_record record("invariant_input_description", description_version,
                                             &input_description::type_info());
  return hashed(record);
}

const core::type_info_record& sliced_input_description::type_info() {
  static const core::type_info_record record("sliced_input_description", description_version,
                                             &input_description::type_info());
  return hashed(record);
}

const core::type_info_record& merged_input_description::type_info() {
  static const core::type_info_record record("merged_input_description", description_version,
                                             &input_description::type_info());
  return hashed(record);
}

const core::type_info_record& output_description::type_info() {
  static const core::type_info_record record("output_description", description_version, nullptr);
  return hashed(record);
}

const core::type_info_record& body_output_description::type_info() {
  static const core::type_info_record record("body_output_description", description_version,
                                             &output_description::type_info());
  return hashed(record);
}

const core::type_info_record& concat_output_description::type_info() {
  static const core::type_info_record record("concat_output_description", description_version,
                                             &output_description::type_info());
  return hashed(record);
}

}  // namespace inferium::ops
