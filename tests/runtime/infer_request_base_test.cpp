// The request base: port lookup with its cache, binding and the tensor checks.

#include "inferium/runtime/infer_request_base.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "inferium/core/errors.hpp"
#include "inferium/core/layout.hpp"
#include "inferium/core/static_shape_text.hpp"
#include "inferium/graph/graph_input_node.hpp"
#include "inferium/graph/layout_attribute.hpp"
#include "inferium/graph/model.hpp"
#include "inferium/graph/result_node.hpp"
#include "tests/runtime/test_devices.hpp"

namespace inferium::runtime {
namespace {

// Returns the message of the thrown exception, or an empty string when f returns normally. A
// search in the empty string finds nothing, so the `find(...) != npos` checks below also fail when
// the call does not throw at all. Exceptions not derived from std::exception pass through to
// gtest.
std::string error_text(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "";
}

// Keeps the source model next to the step compiled from it, so a test can look up ports of either
// one and compare what the request makes of them.
struct fixture_model {
  std::shared_ptr<graph::model> model;
  std::shared_ptr<testing::test_compiled_step> compiled;
};

// Builds the smallest model that has both port kinds: one f32 input wired straight to a result.
// The shape is text, where "?" marks a free dimension, and a null layout leaves the input without
// one.
fixture_model make_compiled(const char* shape, const char* layout = nullptr) {
  auto x = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text(shape));
  x->set_given_name("x");
  x->output_port(0).set_names({"x"});
  // The layout goes onto the port before the model is built and compiled. The batch checks find
  // the batch dimension through it, so it has to be there when the step takes its ports from the
  // model.
  if (layout != nullptr) graph::output_port_set_layout(x->output_port(0), core::layout_parse(layout));
  auto r = graph::make_result_node(x->output_port(0));
  auto m = graph::model::construct_results_parameters({r}, {x}, "base");
  auto plugin = std::make_shared<testing::test_device_plugin>();
  return {m, std::make_shared<testing::test_compiled_step>(m, plugin)};
}

// The contents are left unwritten, as the tests here compare only handles, shapes and element
// types.
core::tensor_handle host_tensor(core::static_shape shape, core::element_type type = core::element_type_f32) {
  return core::tensor_handle_allocate(type, shape, core::make_default_allocator());
}

TEST(InferRequestBase, ANullModelIsRefused) {
  EXPECT_THROW(infer_request_base(nullptr), core::general_error);
}

TEST(InferRequestBase, SetAndGetThroughTheModelsPorts) {
  auto f = make_compiled("[2,3]");
  infer_request_base request(f.compiled);
  const auto in = f.compiled->inputs().at(0);
  const auto out = f.compiled->outputs().at(0);
  EXPECT_EQ(request.request_find_port(in).kind, port_is_input);
  EXPECT_EQ(request.request_find_port(out).kind, port_is_output);
  // A known port with nothing bound gives an unset handle and no exception. That differs from an
  // unknown port, which throws in the test after this one.
  EXPECT_FALSE(core::handle_is_set(request.request_get_tensor(in)));
  const auto t = host_tensor({2, 3});
  request.request_set_tensor(in, t);
  // Comparing implementations shows that the request hands back the very tensor it was given and
  // not a copy with equal contents.
  EXPECT_EQ(request.request_get_tensor(in).implementation(), t.implementation());
  // One tensor through the list form needs no layout and is the same as setting it.
  const auto u = host_tensor({2, 3});
  request.request_set_tensors(in, {u});
  EXPECT_EQ(request.request_get_tensor(in).implementation(), u.implementation());
  // A single tensor given as a list is kept as the port's plain tensor, so the list getter has no
  // batch to report.
  EXPECT_TRUE(request.request_get_tensors(in).empty());
}

TEST(InferRequestBase, ThePortsOfTheSourceModelAreFoundByNodeLikeness) {
  auto f = make_compiled("[2,3]");
  infer_request_base request(f.compiled);
  // The compiled model holds copies of the ports' nodes; the source model's ports still match.
  const auto source = graph::const_output_port(f.model->input(0));
  EXPECT_EQ(request.request_find_port(source).kind, port_is_input);
  // A port carrying a name the model lacks is not found, by any operation.
  auto other = graph::make_graph_input_node(core::element_type_f32, core::partial_shape_from_text("[2,3]"));
  other->set_given_name("x");
  // Node name, element type and shape all equal those of the real input, so the extra tensor name
  // alone makes the port foreign.
  other->output_port(0).set_names({"x", "unknown"});
  const graph::const_output_port foreign(other->output_port(0));
  EXPECT_EQ(request.request_find_port(foreign).kind, port_not_found);
  // The index of a failed lookup is 0, which is also the index of the first real port. Callers
  // have to look at the kind before they use the index.
  EXPECT_EQ(request.request_find_port(foreign).index, 0u);
  EXPECT_THROW(request.request_get_tensor(foreign), core::general_error);
  EXPECT_THROW(request.request_set_tensor(foreign, host_tensor({2, 3})), core::general_error);
  EXPECT_THROW(request.request_get_tensors(foreign), core::general_error);
  EXPECT_THROW(request.request_set_tensors(foreign, {host_tensor({2, 3})}), core::general_error);
}

TEST(InferRequestBase, TensorChecksNameWhatIsWrong) {
  auto f = make_compiled("[2,3]");
  infer_request_base request(f.compiled);
  const auto in = f.compiled->inputs().at(0);
  // Each of the three calls breaks one rule and keeps the others, so the text that is searched for
  // shows which check refused the tensor.
  EXPECT_NE(error_text([&] { request.request_set_tensor(in, core::tensor_handle()); }).find("empty tensor"),
            std::string::npos);
  EXPECT_NE(error_text([&] {
              request.request_set_tensor(in, host_tensor({2, 3}, core::element_type_i32));
            }).find("element type"),
            std::string::npos);
  EXPECT_NE(error_text([&] {
              // [3,2] holds six elements just like [2,3], so the check must compare dimension by
              // dimension and not by total size.
              request.request_set_tensor(in, host_tensor({3, 2}));
            }).find("does not fit"),
            std::string::npos);
  // Nothing was stored by the failed calls.
  EXPECT_FALSE(core::handle_is_set(request.request_get_tensor(in)));
  // Unbound ports fail the whole check.
  EXPECT_THROW(request.request_check_all_tensors(), core::general_error);
}

TEST(InferRequestBase, ADynamicPortTakesAnyShape) {
  auto f = make_compiled("[?,3]");
  infer_request_base request(f.compiled);
  const auto in = f.compiled->inputs().at(0);
  // Shapes that fit the port's static dimension and shapes that do not, of other ranks and empty:
  // each is stored and handed back as it was given.
  for (const core::static_shape& shape : {core::static_shape{7, 3}, core::static_shape{0, 1},
                                          core::static_shape{2, 3, 4}, core::static_shape{}}) {
    SCOPED_TRACE(core::static_shape_text(shape));
    const core::tensor_handle tensor = host_tensor(shape);
    // Comparing with the empty string, and not just expecting no throw, puts the refusal's message
    // into the test output when a shape is rejected.
    EXPECT_EQ(error_text([&] { request.request_set_tensor(in, tensor); }), "");
    const core::tensor_handle stored = request.request_get_tensor(in);
    EXPECT_EQ(stored.implementation(), tensor.implementation());
    EXPECT_EQ(core::tensor_handle_shape(stored), shape);
  }
  // The shape is free on a dynamic port, the element type is not.
  EXPECT_NE(error_text([&] {
              // [7,3] was accepted above as f32, which leaves the element type as the only reason
              // to refuse it here.
              request.request_set_tensor(in, host_tensor({7, 3}, core::element_type_i32));
            }).find("element type"),
            std::string::npos);
  // The same shapes on a static port are refused.
  auto fixed = make_compiled("[7,3]");
  infer_request_base fixed_request(fixed.compiled);
  EXPECT_NE(error_text([&] {
              fixed_request.request_set_tensor(fixed.compiled->inputs().at(0), host_tensor({0, 1}));
            }).find("does not fit"),
            std::string::npos);
}

// The port is [2,3] with layout NC, so a valid batch is two tensors of [1,3]: one per row of the
// first dimension. Each refused list departs from that in one respect.
TEST(InferRequestBase, BatchChecks) {
  auto f = make_compiled("[2,3]", "NC");
  infer_request_base request(f.compiled);
  const auto in = f.compiled->inputs().at(0);
  const auto one = [] { return host_tensor({1, 3}); };
  EXPECT_THROW(request.request_check_batched_tensors(in, {}), core::general_error);
  // A null tensor is refused before any shape is read, first or later in the list.
  EXPECT_NE(error_text([&] {
              request.request_check_batched_tensors(in, {core::tensor_handle(), one()});
            }).find("Tensor 0 of the batch is empty"),
            std::string::npos);
  EXPECT_NE(error_text([&] {
              request.request_check_batched_tensors(in, {one(), core::tensor_handle()});
            }).find("Tensor 1 of the batch is empty"),
            std::string::npos);
  EXPECT_NE(error_text([&] {
              // The count of two is right here, but the second tensor brings two rows. Every
              // tensor of a batch must have a first dimension of 1.
              request.request_check_batched_tensors(in, {one(), host_tensor({2, 3})});
            }).find("first dimension 2"),
            std::string::npos);
  EXPECT_NE(error_text([&] {
              request.request_check_batched_tensors(in, {one(), one(), one()});
            }).find("takes 2 tensors"),
            std::string::npos);
  EXPECT_NE(error_text([&] {
              // The first dimension is 1 as required, while the second is 4 against the port's 3,
              // so the dimensions after the batch are compared as well.
              request.request_check_batched_tensors(in, {one(), host_tensor({1, 4})});
            }).find("Tensor 1 of the batch is"),
            std::string::npos);
  // The accepted case stands bare: if the check threw, the exception would end the test as a
  // failure.
  request.request_check_batched_tensors(in, {one(), one()});
  // The base takes no batch.
  EXPECT_THROW(request.request_set_tensors(in, {one(), one()}), core::general_error);
  // Outputs take no list.
  EXPECT_THROW(request.request_set_tensors(f.compiled->outputs().at(0), {one(), one()}), core::general_error);
}

// Both layouts sit on a [2,3] port and get the same two [1,3] tensors as the accepted batch above,
// so only the layout can cause the refusal. HW has no N at all, while CN has it at position 1.
TEST(InferRequestBase, ABatchNeedsTheBatchDimensionFirst) {
  auto no_batch = make_compiled("[2,3]", "HW");
  infer_request_base a(no_batch.compiled);
  const auto one = [] { return host_tensor({1, 3}); };
  EXPECT_NE(error_text([&] {
              a.request_check_batched_tensors(no_batch.compiled->inputs().at(0), {one(), one()});
            }).find("batch dimension"),
            std::string::npos);
  auto later = make_compiled("[2,3]", "CN");
  infer_request_base b(later.compiled);
  EXPECT_NE(error_text([&] {
              b.request_check_batched_tensors(later.compiled->inputs().at(0), {one(), one()});
            }).find("first"),
            std::string::npos);
}

}  // namespace
}  // namespace inferium::runtime
