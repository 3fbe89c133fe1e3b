# The convolution tests compare host evaluation with oneDNN's convolution; only the tests link it.
# Debian's package configuration file also asks for the OpenCL development files, which the CPU
# engine does not need, so the library and its headers are found directly.
find_library(INFERIUM_DNNL_LIBRARY NAMES dnnl REQUIRED)
find_path(INFERIUM_DNNL_INCLUDE_DIR oneapi/dnnl/dnnl.hpp REQUIRED)
target_include_directories(ops_tests SYSTEM PRIVATE ${INFERIUM_DNNL_INCLUDE_DIR})
target_link_libraries(ops_tests PRIVATE ${INFERIUM_DNNL_LIBRARY})

# The resize and colour-conversion tests compare host evaluation with OpenCV's resize and
# cvtColor; only the tests link it.
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
target_include_directories(ops_tests SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(ops_tests PRIVATE opencv_core opencv_imgproc)
