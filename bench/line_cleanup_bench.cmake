# The clean-up of a text line before it is read, against the pixel loops it
# replaced and leptonica's 3x3 filters.
calyra_add_bench(line_cleanup_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/line_cleanup_bench.cc
                 LINK ${OCR_IMAGE_UTIL_COMMON_LINK})
