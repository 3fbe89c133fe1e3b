#include "inferium/compute/kernels/dnnl_conv_support.hpp"

namespace inferium::compute::dnnl_conv {

packed_weights_cache& packed_weights_cache::instance() {
  static packed_weights_cache cache;
  return cache;
}

}  // namespace inferium::compute::dnnl_conv
