# The real-network checks: one test per model, each on both host devices (the two smallest image
# classifiers, the two smallest RegNets, whose grouped convolutions of 16 and 8 channels a group go
# by Winograd's grouped kernel, S3D of the video ones, the PointNet-style classifier, MobileNet v3
# Large mapped with hard_sigmoid and the SSD-lite detector of 160 pixels and 10 classes with its
# post-processing, whose detections must match PyTorch's in count and order). A check skips itself where PyTorch,
# torchvision or onnx is missing. The benchmark program
# is defined by bench/, configured after this folder, so it is named by a generator expression.
set(INFERIUM_REAL_NETWORKS_PYTHON /usr/bin/python3 CACHE FILEPATH
    "Python with torch, torchvision and onnx, which export the real networks and their references")
foreach(_model shufflenet_v2_x1_0 mobilenet_v2 regnet_x_400mf regnet_y_400mf s3d pointnet_conv1d
               mobilenet_v3_large_hard_sigmoid ssdlite160_mobilenet_v3_large)
  add_test(NAME real_networks.${_model}
           COMMAND ${INFERIUM_REAL_NETWORKS_PYTHON} ${CMAKE_SOURCE_DIR}/bench/real_networks.py check
                   --build ${CMAKE_BINARY_DIR} --program $<TARGET_FILE:bench_real_networks>
                   --models ${_model} --devices ACC,GFX --tolerance 1e-4)
  set_tests_properties(real_networks.${_model} PROPERTIES TIMEOUT 600 SKIP_RETURN_CODE 77)
endforeach()
