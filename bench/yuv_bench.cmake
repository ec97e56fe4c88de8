# libquilt's conversions against libyuv's full-range BT.601 conversions, and
# its copies against memcpy of the same bytes.
find_path(CALYRA_LIBYUV_INCLUDE libyuv.h)
find_library(CALYRA_LIBYUV yuv)
if(CALYRA_LIBYUV_INCLUDE AND CALYRA_LIBYUV)
  calyra_add_bench(yuv_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/yuv_bench.cc
                   LINK yuv_core tavik_image tavik_halide_utils tavik_halide_buffer yuv_pipelines
                        calyra_base platform_log ${CALYRA_LIBYUV})
  target_include_directories(yuv_bench PRIVATE ${CALYRA_LIBYUV_INCLUDE})
endif()
