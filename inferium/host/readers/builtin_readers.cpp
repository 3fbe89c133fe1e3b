/*
 * Serves models that already exist in memory through the same reader interface as any other
 * source. Loading checks the type of the first input value, takes the model from it or calls the
 * function it holds, and wraps the result in a source object; converting unwraps that object and
 * returns the same model pointer. The table at the end offers each reader as a pair of functions,
 * one creating its data record and one giving its version.
 */
#include "inferium/host/readers/builtin_readers.hpp"

#include "inferium/host/readers/reader_errors.hpp"

namespace inferium::host {

namespace {

constexpr const char* foreign_source_condition = "source model of this reader";
constexpr const char* foreign_source_text = "the source model was not loaded by the reader ";
constexpr const char* no_model_condition = "model given";
constexpr const char* no_model_text = "the input holds no model";

// A model handed over whole: there is nothing left to translate.
class held_model_source final : public source_model {
 public:
  explicit held_model_source(model_ptr model) : model_(std::move(model)) {}
  const model_ptr& model() const { return model_; }

 private:
  model_ptr model_;
};

// Held is the type the first input value must have: a model pointer or a function that makes one.
template <typename Held>
class in_memory_reader final : public model_reader {
 public:
  explicit in_memory_reader(const char* name) : name_(name) {}

  model_ptr convert(const source_model_ptr& source) const override {
    // The cast gives null both for a null source and for a source of another type, so one check
    // rejects both.
    auto held = std::dynamic_pointer_cast<held_model_source>(source);
    if (!held) {
      throw_reader_failure(__FILE__, __LINE__, foreign_source_condition, core::empty_error_context,
                           foreign_source_text + name_);
    }
    // Repeated conversions of one source share a single model object; no copy is made.
    return held->model();
  }
  model_ptr convert_partially(const source_model_ptr& source) const override { return convert(source); }
  model_ptr decode(const source_model_ptr& source) const override { return convert(source); }
  void convert_into(const model_ptr&) const override {}

  std::string name() const override { return name_; }
  bool accepts(const std::vector<core::any_value>& input) const override {
    // Only the first value decides; further values are ignored.
    return !input.empty() && input.front().is<Held>();
  }
  source_model_ptr load(const std::vector<core::any_value>& input) const override {
    if (!accepts(input)) {
      throw_reader_failure(__FILE__, __LINE__, no_model_condition, core::empty_error_context, no_model_text);
    }
    const Held& held = input.front().as<Held>();
    model_ptr model;
    // The choice must be made at compile time, because a model pointer cannot be called like a
    // function.
    if constexpr (std::is_same_v<Held, model_ptr>) {
      model = held;
    } else if (held) {
      // The function runs anew on each load. An empty one is skipped, since calling it would throw
      // std::bad_function_call.
      model = held();
    }
    // Catches a null model pointer, an empty function and a function that returned null alike.
    if (!model) {
      throw_reader_failure(__FILE__, __LINE__, no_model_condition, core::empty_error_context, no_model_text);
    }
    return std::make_shared<held_model_source>(std::move(model));
  }

 private:
  std::string name_;
};

std::uint64_t builtin_version() { return reader_api_version; }

reader_data_record* builder_data() {
  return new reader_data_record{
      builder_reader_name, [] { return std::make_shared<in_memory_reader<model_ptr>>(builder_reader_name); }};
}

reader_data_record* maker_data() {
  return new reader_data_record{
      maker_reader_name, [] { return std::make_shared<in_memory_reader<model_maker>>(maker_reader_name); }};
}

}  // namespace

const std::vector<builtin_reader>& builtin_reader_table() {
  // Built on the first call; later calls return the same table.
  static const std::vector<builtin_reader> table = {{&builder_data, &builtin_version},
                                                    {&maker_data, &builtin_version}};
  return table;
}

}  // namespace inferium::host
