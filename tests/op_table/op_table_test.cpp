// Runs the operation table's cases of one family on every host device: op_table_tests FAMILY_DIR.
//
// Each case folder (written by reference/make_cases.py, format in reference/op_table.py) holds a
// one-operation model, its input data and the outputs an independent reference computed. The
// model is read through the engine core, compiled on the device, run once, and every output is
// compared with the expected data: element type, shape, then values (floating outputs within the
// case's tolerance, others exactly). A port the manifest marks "carried u8" (a boolean input or
// output, which the model passes as u8) is fed and read as u8 and compared byte for byte with the
// boolean data. One line per case and device; the exit status is nonzero
// when any case fails on any device. A device that is missing or a case that cannot run fails.
//
// The cases are found at run time, so this is a plain program rather than a GoogleTest suite;
// it answers the test-listing request of the build's test discovery with an empty list.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "inferium/core/element_type.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/engine_core.hpp"

namespace {

using namespace inferium;
namespace fs = std::filesystem;

constexpr const char* device_names[] = {"ACC", "GFX"};
constexpr std::int64_t request_timeout_ms = 30000;

struct tensor_record {
  std::uint64_t index = 0;
  std::string type;
  // The element type of the model's port when it differs from the operation's (a boolean carried
  // as u8), else empty.
  std::string carried;
  core::static_shape shape;
  bool skip = false;
  double rtol = 0;
  double atol = 0;
};

struct case_record {
  fs::path folder;
  std::string name;
  std::string op;
  std::string version;
  std::vector<tensor_record> inputs;
  std::vector<tensor_record> outputs;
  // Device name -> a text the device's refusal to compile the model must hold.
  std::map<std::string, std::string> refused;
};

core::static_shape parse_dims(const std::string& text) {
  if (text.size() < 2 || text.front() != '[' || text.back() != ']')
    throw std::runtime_error("dims '" + text + "' are not bracketed");
  core::static_shape shape;
  std::stringstream items(text.substr(1, text.size() - 2));
  std::string item;
  while (std::getline(items, item, ',')) shape.push_back(std::stoull(item));
  return shape;
}

case_record read_manifest(const fs::path& folder) {
  case_record record;
  record.folder = folder;
  record.name = folder.filename().string();
  std::ifstream in(folder / "case.txt");
  if (!in) throw std::runtime_error("no case.txt in " + folder.string());
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "case") {
      words >> record.name;
    } else if (kind == "op") {
      words >> record.op >> record.version;
    } else if (kind == "input" || kind == "output") {
      tensor_record tensor;
      std::string dims;
      words >> tensor.index >> tensor.type >> dims;
      tensor.shape = parse_dims(dims);
      if (kind == "output") {
        std::string rtol;
        words >> rtol;
        if (rtol == "skip") {
          tensor.skip = true;
        } else {
          tensor.rtol = std::stod(rtol);
          words >> tensor.atol;
        }
      }
      if (words.fail()) throw std::runtime_error("malformed line '" + line + "' in case.txt");
      std::string more;
      if (words >> more) {
        if (more != "carried" || !(words >> tensor.carried) || (words >> more))
          throw std::runtime_error("malformed line '" + line + "' in case.txt");
        // Only a boolean travels as another type, and only as its bytes.
        if (tensor.type != "boolean" || tensor.carried != "u8")
          throw std::runtime_error("line '" + line + "': only a boolean is carried, as u8");
      }
      auto& list = kind == "input" ? record.inputs : record.outputs;
      if (tensor.index != list.size()) throw std::runtime_error("out-of-order line '" + line + "'");
      list.push_back(tensor);
    } else if (kind == "refused") {
      std::string device, text;
      words >> device;
      std::getline(words >> std::ws, text);
      if (device.empty() || text.empty())
        throw std::runtime_error("malformed line '" + line + "' in case.txt");
      record.refused[device] = text;
    } else if (kind != "note" && !kind.empty()) {
      throw std::runtime_error("unknown line '" + line + "' in case.txt");
    }
  }
  if (record.op.empty()) throw std::runtime_error("case.txt names no operation");
  if (record.outputs.empty()) throw std::runtime_error("case.txt names no output");
  return record;
}

std::vector<std::uint8_t> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string shape_text(const core::static_shape& shape) {
  std::string text = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) text += (i ? "," : "") + std::to_string(shape[i]);
  return text + "]";
}

std::uint64_t element_count(const core::static_shape& shape) {
  std::uint64_t count = 1;
  for (std::uint64_t n : shape) count *= n;
  return count;
}

// IEEE binary16 to double, every pattern exactly.
double half_to_double(std::uint16_t bits) {
  const int sign = bits >> 15;
  const int exponent = (bits >> 10) & 0x1f;
  const int mantissa = bits & 0x3ff;
  double value;
  if (exponent == 0) {
    value = std::ldexp(static_cast<double>(mantissa), -24);
  } else if (exponent == 31) {
    value = mantissa ? std::nan("") : INFINITY;
  } else {
    value = std::ldexp(static_cast<double>(mantissa | 0x400), exponent - 25);
  }
  return sign ? -value : value;
}

double bfloat_to_double(std::uint16_t bits) {
  const std::uint32_t wide = static_cast<std::uint32_t>(bits) << 16;
  float value;
  std::memcpy(&value, &wide, sizeof(value));
  return value;
}

template <typename T>
T load(const std::uint8_t* data, std::uint64_t i) {
  T value;
  std::memcpy(&value, data + i * sizeof(T), sizeof(T));
  return value;
}

bool is_floating_type(const std::string& type) {
  return type == "f16" || type == "bf16" || type == "f32" || type == "f64";
}

double floating_at(const std::string& type, const std::uint8_t* data, std::uint64_t i) {
  if (type == "f16") return half_to_double(load<std::uint16_t>(data, i));
  if (type == "bf16") return bfloat_to_double(load<std::uint16_t>(data, i));
  if (type == "f32") return load<float>(data, i);
  return load<double>(data, i);
}

// Integer and boolean elements as text, for the failure message.
std::string exact_at(const std::string& type, const std::uint8_t* data, std::uint64_t i) {
  if (type == "boolean" || type == "u8") return std::to_string(load<std::uint8_t>(data, i));
  if (type == "i8") return std::to_string(load<std::int8_t>(data, i));
  if (type == "i16") return std::to_string(load<std::int16_t>(data, i));
  if (type == "u16") return std::to_string(load<std::uint16_t>(data, i));
  if (type == "i32") return std::to_string(load<std::int32_t>(data, i));
  if (type == "u32") return std::to_string(load<std::uint32_t>(data, i));
  if (type == "i64") return std::to_string(load<std::int64_t>(data, i));
  return std::to_string(load<std::uint64_t>(data, i));
}

bool floating_close(double got, double want, double rtol, double atol) {
  if (std::isnan(want)) return std::isnan(got);
  if (std::isinf(want)) return got == want;
  if (!std::isfinite(got)) return false;
  return std::fabs(got - want) <= atol + rtol * std::fabs(want);
}

std::string format_number(double value) {
  std::ostringstream text;
  text.precision(9);
  text << value;
  return text.str();
}

// Empty when the output matches; otherwise why not.
std::string compare_output(const tensor_record& want, const core::tensor_handle& got,
                           const std::vector<std::uint8_t>& want_bytes) {
  const std::string got_type = core::element_type_name(core::tensor_handle_element_type(got));
  const std::string& port_type = want.carried.empty() ? want.type : want.carried;
  if (got_type != port_type)
    return "output " + std::to_string(want.index) + " has type " + got_type + ", want " + port_type;
  const core::static_shape& got_shape = core::tensor_handle_shape(got);
  if (got_shape != want.shape)
    return "output " + std::to_string(want.index) + " has shape " + shape_text(got_shape) + ", want " +
           shape_text(want.shape);
  const std::uint64_t count = element_count(want.shape);
  const std::uint64_t width = core::element_type_byte_size(core::tensor_handle_element_type(got));
  if (want_bytes.size() != count * width)
    return "want_" + std::to_string(want.index) + ".bin has the wrong size";
  if (count == 0) return {};
  if (!core::tensor_handle_is_dense(got)) return "output " + std::to_string(want.index) + " is not dense";
  const auto* data = static_cast<const std::uint8_t*>(core::tensor_handle_data(got));
  std::uint64_t mismatches = 0;
  std::uint64_t first = 0;
  std::string got_text, want_text;
  for (std::uint64_t i = 0; i < count; ++i) {
    bool same;
    if (is_floating_type(want.type)) {
      const double g = floating_at(want.type, data, i);
      const double w = floating_at(want.type, want_bytes.data(), i);
      same = floating_close(g, w, want.rtol, want.atol);
      if (!same && mismatches == 0) got_text = format_number(g), want_text = format_number(w);
    } else {
      same = std::memcmp(data + i * width, want_bytes.data() + i * width, width) == 0;
      if (!same && mismatches == 0)
        got_text = exact_at(want.type, data, i), want_text = exact_at(want.type, want_bytes.data(), i);
    }
    if (!same && mismatches++ == 0) first = i;
  }
  if (mismatches == 0) return {};
  return "output " + std::to_string(want.index) + " differs at index " + std::to_string(first) + " (of " +
         std::to_string(count) + ", " + std::to_string(mismatches) + " differ): got " + got_text + ", want " +
         want_text;
}

// Empty when every compared output matches; otherwise the reason. Errors of reading, compiling
// and running propagate as exceptions.
std::string run_case(const dispatcher::core_handle& core, const case_record& record,
                     const std::string& device) {
  const dispatcher::model_ptr model = dispatcher::core_read_model(
      core, (record.folder / "model.xml").string(), (record.folder / "model.bin").string());
  if (!model) return "reading the model gave no model";
  const dispatcher::compiled_model_handle compiled = dispatcher::core_compile_model(core, model, device, {});
  const std::uint64_t input_count = dispatcher::compiled_model_handle_inputs(compiled).size();
  const std::uint64_t output_count = dispatcher::compiled_model_handle_outputs(compiled).size();
  if (input_count != record.inputs.size())
    return "the compiled model has " + std::to_string(input_count) + " inputs, the case " +
           std::to_string(record.inputs.size());
  if (output_count != record.outputs.size())
    return "the compiled model has " + std::to_string(output_count) + " outputs, the case " +
           std::to_string(record.outputs.size());

  const dispatcher::infer_request_handle request = dispatcher::compiled_model_handle_create_request(compiled);
  // The input data stays alive until the request has finished.
  std::vector<std::vector<std::uint8_t>> input_data;
  for (const tensor_record& input : record.inputs) {
    input_data.push_back(read_file(record.folder / ("in_" + std::to_string(input.index) + ".bin")));
    const core::element_type type(
        core::element_type_from_name(input.carried.empty() ? input.type : input.carried));
    if (input_data.back().size() != element_count(input.shape) * core::element_type_byte_size(type))
      return "in_" + std::to_string(input.index) + ".bin has the wrong size";
    dispatcher::infer_request_set_input_tensor(
        request, input.index, core::tensor_handle_wrap_memory(type, input.shape, input_data.back().data()));
  }
  dispatcher::infer_request_run(request);
  if (!dispatcher::infer_request_wait_for(request, request_timeout_ms))
    return "the request did not finish in time";

  std::string failures;
  for (const tensor_record& output : record.outputs) {
    if (output.skip) continue;
    const core::tensor_handle got = dispatcher::infer_request_get_output_tensor(request, output.index);
    const std::string why = compare_output(
        output, got, read_file(record.folder / ("want_" + std::to_string(output.index) + ".bin")));
    if (!why.empty()) failures += (failures.empty() ? "" : "; ") + why;
  }
  return failures;
}

std::string one_line(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  // The build's test discovery asks for the list of tests: there are none to list.
  if (argc > 1 && std::string(argv[1]).rfind("--gtest_", 0) == 0) return 0;
  if (argc != 2) {
    std::cerr << "usage: op_table_tests FAMILY_DIR\n";
    return 2;
  }
  const fs::path family(argv[1]);
  std::vector<fs::path> folders;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(family, error)) {
    if (entry.is_directory()) folders.push_back(entry.path());
  }
  if (error) {
    std::cout << "FAIL " << family.string() << ": " << error.message() << "\n";
    return 1;
  }
  if (folders.empty()) {
    std::cout << "FAIL " << family.string() << ": the family has no cases\n";
    return 1;
  }
  std::sort(folders.begin(), folders.end());

  dispatcher::core_handle core;
  try {
    core = dispatcher::core_create("");
  } catch (const std::exception& e) {
    std::cout << "FAIL creating the engine core: " << one_line(e.what()) << "\n";
    return 1;
  }

  int failed = 0;
  int passed = 0;
  for (const fs::path& folder : folders) {
    case_record record;
    try {
      record = read_manifest(folder);
    } catch (const std::exception& e) {
      for (const char* device : device_names) {
        std::cout << "FAIL " << folder.filename().string() << " " << device << ": " << one_line(e.what())
                  << "\n";
        ++failed;
      }
      continue;
    }
    for (const char* device : device_names) {
      std::string why;
      const auto refusal = record.refused.find(device);
      try {
        why = run_case(core, record, device);
        if (refusal != record.refused.end() && why.empty()) why = "ran, but the device must refuse it";
      } catch (const std::exception& e) {
        why = std::string("error: ") + e.what();
        // An expected refusal passes when its message holds the case's text.
        if (refusal != record.refused.end() && why.find(refusal->second) != std::string::npos) why.clear();
      } catch (...) {
        why = "error: an exception that is not a standard exception";
      }
      if (why.empty()) {
        std::cout << "PASS " << record.name << " " << device << "\n";
        ++passed;
      } else {
        std::cout << "FAIL " << record.name << " " << device << " (" << record.op << " " << record.version
                  << "): " << one_line(why) << "\n";
        ++failed;
      }
    }
  }
  std::cout << passed << " passed, " << failed << " failed\n";
  return failed == 0 ? 0 : 1;
}
