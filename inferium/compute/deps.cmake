# The compute floor's fast kernels run oneDNN primitives. Debian's package configuration file also
# asks for the OpenCL development files, which the CPU engine does not need, so the library and its
# headers are found directly.
find_library(INFERIUM_DNNL_LIBRARY NAMES dnnl REQUIRED)
find_path(INFERIUM_DNNL_INCLUDE_DIR oneapi/dnnl/dnnl.hpp REQUIRED)
if(NOT TARGET inferium_dnnl)
  add_library(inferium_dnnl INTERFACE IMPORTED GLOBAL)
  set_target_properties(inferium_dnnl PROPERTIES
    INTERFACE_INCLUDE_DIRECTORIES ${INFERIUM_DNNL_INCLUDE_DIR}
    INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${INFERIUM_DNNL_INCLUDE_DIR}
    INTERFACE_LINK_LIBRARIES ${INFERIUM_DNNL_LIBRARY})
endif()
list(APPEND INFERIUM_LIBS inferium_dnnl)

# The reduction, resize, normalisation, plain max-pooling and two-input element-wise kernels'
# loops over contiguous runs vectorise under the dynamic cost model (the default at -O2 declines
# loops that need a remainder loop); no floating-point operation is reordered by it.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/compute/kernels/reduce/reduce_kernels.cpp
                            ${CMAKE_CURRENT_SOURCE_DIR}/compute/kernels/elementwise/arithmetic_kernels.cpp
                            ${CMAKE_CURRENT_SOURCE_DIR}/compute/kernels/elementwise/bitwise_kernels.cpp
                            ${CMAKE_CURRENT_SOURCE_DIR}/compute/kernels/elementwise/comparison_kernels.cpp
                            ${CMAKE_CURRENT_SOURCE_DIR}/compute/kernels/resize/linear_resize_kernel.cpp
                            ${CMAKE_CURRENT_SOURCE_DIR}/compute/kernels/pool/pool_kernels.cpp
                            ${CMAKE_CURRENT_SOURCE_DIR}/compute/kernels/resize/threaded_resize.cpp
                            ${CMAKE_CURRENT_SOURCE_DIR}/compute/kernels/norm/normalization_kernels.cpp
                            PROPERTIES COMPILE_OPTIONS $<$<CXX_COMPILER_ID:GNU>:-fvect-cost-model=dynamic>)

# A run's thread count is the OpenMP thread count of the thread that runs it, which oneDNN's
# primitives take (run_threads.cpp sets and reads it); the kernels that split their own work run
# its parts on the same OpenMP team (host/executor/parallel_parts.cpp).
