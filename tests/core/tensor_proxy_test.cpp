/*
 * Wraps tensor handles in named proxies and checks that operations reach the inner tensor, that
 * unwrapping gives the inner implementation back, and that a proxy keeps the inner handle's
 * library holder alive. The proxies are put into handles again where the ordinary handle functions
 * are to be tested.
 */
#include "inferium/core/tensor_proxy.hpp"

#include <gtest/gtest.h>

#include "inferium/core/errors.hpp"
#include "inferium/core/tensor_implementations.hpp"

namespace inferium::core {
namespace {

// A view tensor that also offers the extended interface.
class extended_view final : public view_tensor, public tensor_extension_interface {
 public:
  extended_view(element_type type, const static_shape& shape, void* data) : view_tensor(type, shape, data) {
    properties_["place"] = make_any_value(std::string("host"));
  }
  const property_map& tensor_properties() const override { return properties_; }

 private:
  property_map properties_;
};

TEST(TensorProxyTest, ForwardsTheTensorOperations) {
  float values[6] = {1, 2, 3, 4, 5, 6};
  const tensor_handle inner = tensor_handle_wrap_memory(element_type_f32, {2, 3}, values);
  const tensor_handle proxy = tensor_handle_construct(tensor_proxy_from_handle(inner, "input_0"), nullptr);
  EXPECT_EQ(tensor_handle_element_type(proxy), element_type_f32);
  EXPECT_EQ(tensor_handle_shape(proxy), (static_shape{2, 3}));
  EXPECT_EQ(tensor_handle_element_count(proxy), 6U);
  // Six floats of 4 bytes make 24. Strides are in bytes too: a row of three takes 12, an element
  // 4.
  EXPECT_EQ(tensor_handle_byte_size(proxy), 24U);
  EXPECT_EQ(tensor_handle_strides(proxy), (std::vector<std::uint64_t>{12, 4}));
  EXPECT_EQ(tensor_handle_data(proxy), static_cast<void*>(values));
  // Setting the shape on the proxy must change the inner tensor; {3,2} still has six elements, so
  // the buffer fits.
  tensor_handle_set_shape(proxy, {3, 2});
  EXPECT_EQ(tensor_handle_shape(inner), (static_shape{3, 2}));
  EXPECT_EQ(std::dynamic_pointer_cast<tensor_proxy>(proxy.implementation())->name(), "input_0");
}

TEST(TensorProxyTest, UnwrapStripsOneLevel) {
  float value = 0;
  const tensor_handle inner = tensor_handle_wrap_memory(element_type_f32, {1}, &value);
  const tensor_handle once = tensor_handle_construct(tensor_proxy_from_handle(inner, "a"), nullptr);
  const tensor_handle twice = tensor_handle_construct(tensor_proxy_from_handle(once, "b"), nullptr);
  // Comparing implementation pointers shows that the very same object comes back, not an equal
  // copy. A handle that is no proxy is returned with its own implementation.
  EXPECT_EQ(unwrap_tensor_proxy(once).implementation(), inner.implementation());
  EXPECT_EQ(unwrap_tensor_proxy(twice).implementation(), once.implementation());
  EXPECT_EQ(unwrap_tensor_proxy(inner).implementation(), inner.implementation());
}

TEST(TensorProxyTest, ExtendedQueryAndFailures) {
  float values[2] = {0, 0};
  const tensor_handle extended = tensor_handle_construct(
      std::make_shared<extended_view>(element_type_f32, static_shape{2}, values), nullptr);
  auto proxy = tensor_proxy_from_extended_tensor(extended, "x");
  EXPECT_EQ(proxy->tensor_properties().count("place"), 1U);

  const tensor_handle plain = tensor_handle_wrap_memory(element_type_f32, {2}, values);
  EXPECT_THROW(tensor_proxy_from_extended_tensor(plain, "y"), check_failure_error);
  EXPECT_THROW(tensor_proxy_from_handle(tensor_handle{}, "z"), check_failure_error);
  // A proxy made from a plain handle is valid, and fails only when its properties are asked for.
  // tensor_proxy_from_extended_tensor refuses the same handle at once.
  EXPECT_THROW(tensor_proxy_from_handle(plain, "w")->tensor_properties(), check_failure_error);
}

TEST(TensorProxyTest, KeepsTheLibraryHolderWhileAlive) {
  float value = 0;
  auto holder = std::make_shared<int>(7);
  std::weak_ptr<int> watch = holder;
  std::shared_ptr<tensor_proxy> proxy;
  {
    const tensor_handle inner = tensor_handle_construct(
        tensor_handle_wrap_memory(element_type_f32, {1}, &value).implementation(), holder);
    // From here only handles own the integer. Once inner leaves the scope, the proxy alone can
    // keep it alive, which the weak pointer observes without owning it.
    holder.reset();
    proxy = tensor_proxy_from_handle(inner, "held");
  }
  EXPECT_FALSE(watch.expired());
  proxy.reset();
  EXPECT_TRUE(watch.expired());
}

}  // namespace
}  // namespace inferium::core
