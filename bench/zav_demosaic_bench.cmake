# Cluster 0 of the Bayer finish pipeline (demosaic into the denoise space) on
# a 4032 x 3024 mosaic, against OpenCV's edge-aware Bayer-to-RGB conversion.
find_path(CALYRA_OPENCV_INCLUDE opencv2/core.hpp PATHS /usr/include/opencv4 REQUIRED)
find_library(CALYRA_OPENCV_CORE opencv_core REQUIRED)
find_library(CALYRA_OPENCV_IMGPROC opencv_imgproc REQUIRED)
calyra_add_bench(zav_demosaic_bench
                 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/zav_demosaic_bench.cc
                 LINK ZavCluster0Halide finish_raw_bayer_tables glazer_halide_runtime_link
                      ${CALYRA_OPENCV_IMGPROC} ${CALYRA_OPENCV_CORE})
target_include_directories(zav_demosaic_bench PRIVATE ${CALYRA_OPENCV_INCLUDE})
