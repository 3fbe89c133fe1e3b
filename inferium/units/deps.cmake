# The processing units format their log and status messages with {fmt}.
find_package(fmt REQUIRED)
list(APPEND INFERIUM_LIBS fmt::fmt)
# The model-execution unit reads its settings documents with jsoncpp.
find_package(jsoncpp REQUIRED)
list(APPEND INFERIUM_LIBS jsoncpp_lib)
# Host image units lay OpenCV matrix headers over the memory of their frames.
find_package(OpenCV REQUIRED core imgproc)
list(APPEND INFERIUM_LIBS opencv_core opencv_imgproc)
