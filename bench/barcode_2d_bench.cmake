# The 2D scan benchmark renders its frame with the libzint-backed test helper.
calyra_add_bench(barcode_2d_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/barcode_2d_bench.cc
                 LINK barcode_test_render)
