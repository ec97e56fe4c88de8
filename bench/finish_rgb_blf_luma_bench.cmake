# Cluster 1's luma bilateral kernel of the non-Bayer finish pipeline on a
# 4032 x 3024 plane, against OpenCV's bilateralFilter with a 3 x 3 window.
find_path(CALYRA_OPENCV_INCLUDE opencv2/core.hpp PATHS /usr/include/opencv4 REQUIRED)
find_library(CALYRA_OPENCV_CORE opencv_core REQUIRED)
find_library(CALYRA_OPENCV_IMGPROC opencv_imgproc REQUIRED)
calyra_add_bench(finish_rgb_blf_luma_bench
                 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/finish_rgb_blf_luma_bench.cc
                 LINK FinishRgbBlfLumaHalide finish_raw_tables glazer_halide_runtime_link
                      ${CALYRA_OPENCV_IMGPROC} ${CALYRA_OPENCV_CORE})
target_include_directories(finish_rgb_blf_luma_bench PRIVATE ${CALYRA_OPENCV_INCLUDE})
