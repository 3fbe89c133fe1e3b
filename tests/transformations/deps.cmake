# The preprocessing tests compare evaluated preprocessing with OpenCV's resize and cvtColor; only
# the tests link it.
find_package(OpenCV REQUIRED COMPONENTS core imgproc)
target_include_directories(transformations_tests SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(transformations_tests PRIVATE opencv_core opencv_imgproc)
