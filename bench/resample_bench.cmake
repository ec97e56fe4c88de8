# libscalix against OpenCV's cv::resize and memcpy. Debian's core/imgproc dev
# packages carry no CMake config: headers and libraries by path.
find_path(CALYRA_OPENCV_INCLUDE opencv2/core.hpp PATHS /usr/include/opencv4 REQUIRED)
find_library(CALYRA_OPENCV_CORE opencv_core REQUIRED)
find_library(CALYRA_OPENCV_IMGPROC opencv_imgproc REQUIRED)
calyra_add_bench(resample_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/resample_bench.cc
                 LINK scalix_core tavik_halide_buffer tavik_halide_utils tavik_image calyra_base
                      scalix_pipelines scalix_lanczos_reference
                      platform_log ${CALYRA_OPENCV_IMGPROC} ${CALYRA_OPENCV_CORE})
target_include_directories(resample_bench PRIVATE ${CALYRA_OPENCV_INCLUDE})
