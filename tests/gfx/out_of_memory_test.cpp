// Running out of memory on both devices, at read, compile and run: a child process caps its
// address space just above what it holds before the step, so that the step cannot have the block
// a large constant (or the output it makes) needs. The step must end in the engine's own
// out-of-memory error, never in another error (a "malformed model") or a bare std::bad_alloc.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "inferium/core/memory_errors.hpp"
#include "inferium/core/tensor.hpp"
#include "inferium/dispatcher/compiled_model_handles.hpp"
#include "inferium/dispatcher/engine_core.hpp"
#include "inferium/graph/constant_node.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "inferium/ops/arithmetic/element_wise_add_op.hpp"
#include "inferium/transformations/xml/xml_model_write_step.hpp"
#include "tests/support/address_space_cap.hpp"
#include "tests/support/temp_directory.hpp"

namespace inferium::gfx {
namespace {

// 32 Mi values of f32: a constant of 128 MiB, and as much again for the output.
constexpr std::uint64_t values = std::uint64_t{32} << 20;
// What a step may have above what the process holds before it: far below one such block.
constexpr std::uint64_t headroom = std::uint64_t{24} << 20;

enum class stage { read, compile, run };

struct memory_case {
  const char* name;
  const char* device;
  stage limited;
};

// The outcomes the child reports through its exit status.
// (Away from 1, which a runtime that gives up on the process exits with.)
enum outcome : int {
  engine_error = 40,
  other_error = 41,
  bare_bad_alloc = 42,
  no_error = 43,
  unexpected = 44
};

std::string write_large_model(const std::string& folder) {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_lengths({values}));
  x->set_given_name("x");
  auto c = std::make_shared<graph::constant_node>(core::element_type_f32, core::static_shape{values},
                                                  std::vector<float>{0.5f});
  auto sum = ops::make_element_wise_add_op(x->output_port(0), c->output_port(0));
  sum->set_given_name("sum");
  auto m = graph::model::construct_results_parameters({graph::make_result_node(sum->output_port(0))}, {x},
                                                      "large");
  const std::string path = folder + "/large.xml";
  transformations::xml_model_write_step(path, "", 0).run_on_model(m);
  return path;
}

void cap_address_space() { testing::cap_address_space(headroom); }

int child_run(const memory_case& c, const std::string& path) {
  return testing::outcome_of(
      [&]() -> int {
        const dispatcher::core_handle core = dispatcher::core_create("");
        if (c.limited == stage::read) cap_address_space();
        dispatcher::model_ptr model = dispatcher::core_read_model(core, path, "");
        if (c.limited == stage::compile) cap_address_space();
        dispatcher::compiled_model_handle compiled =
            dispatcher::core_compile_model(core, model, c.device, {});
        model.reset();
        dispatcher::infer_request_handle request = dispatcher::compiled_model_handle_create_request(compiled);
        core::tensor_handle in = dispatcher::infer_request_get_input_tensor(request, 0);
        std::memset(core::tensor_handle_data(in), 0, core::tensor_handle_byte_size(in));
        if (c.limited == stage::run) cap_address_space();
        dispatcher::infer_request_run(request);
        return no_error;
      },
      {engine_error, bare_bad_alloc, other_error});
}

class OutOfMemory : public ::testing::TestWithParam<memory_case> {};

TEST_P(OutOfMemory, IsTheEnginesOwnError) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers' allocators end the process when memory runs out instead of failing";
#endif
  const memory_case& c = GetParam();
  testing::temp_directory folder;
  const std::string path = write_large_model(folder.path());
  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // A child that hangs (a lock held by a thread of the parent at the fork) ends itself.
    alarm(120);
    _exit(child_run(c, path));
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  const char* names[] = {"the engine's out-of-memory error", "another error (see its message above)",
                         "a bare std::bad_alloc", "no error", "an exception of no standard type"};
  const int code = WEXITSTATUS(status);
  EXPECT_EQ(code, engine_error) << (code >= engine_error && code <= unexpected
                                        ? names[code - engine_error]
                                        : "an exit of the process itself");
}

INSTANTIATE_TEST_SUITE_P(
    // Not "GFX" at run: its request holds the output before the cap, and its run goes on with the
    // threads the cap leaves room for (address_space_caps_test.cpp).
    devices_and_steps, OutOfMemory,
    ::testing::Values(memory_case{"read", "ACC", stage::read},
                      memory_case{"acc_compile", "ACC", stage::compile},
                      memory_case{"acc_run", "ACC", stage::run},
                      memory_case{"gfx_compile", "GFX", stage::compile}),
    [](const ::testing::TestParamInfo<memory_case>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace inferium::gfx
