# Conv and DepthwiseConv against a naive loop, and against OpenCV's dnn
# convolution layer when libopencv-dnn-dev is installed (Debian's OpenCV dev
# packages carry no CMake config: headers and libraries by path).
calyra_add_bench(nn_ops_conv_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/nn_ops_conv_bench.cc
  LINK ${CALYRA_NN_OPS_LINK})
find_path(CALYRA_OPENCV_DNN_INCLUDE opencv2/dnn.hpp PATHS /usr/include/opencv4)
find_library(CALYRA_OPENCV_DNN opencv_dnn)
find_library(CALYRA_OPENCV_CORE opencv_core)
if(CALYRA_OPENCV_DNN_INCLUDE AND CALYRA_OPENCV_DNN AND CALYRA_OPENCV_CORE)
  target_compile_definitions(nn_ops_conv_bench PRIVATE NN_OPS_BENCH_OPENCV)
  target_include_directories(nn_ops_conv_bench PRIVATE ${CALYRA_OPENCV_DNN_INCLUDE})
  target_link_libraries(nn_ops_conv_bench PRIVATE ${CALYRA_OPENCV_DNN} ${CALYRA_OPENCV_CORE})
endif()
