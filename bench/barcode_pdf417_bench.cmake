# The PDF417 benchmark renders its frame with the libzint-backed test helper.
calyra_add_bench(barcode_pdf417_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/barcode_pdf417_bench.cc
                 LINK barcode_test_render)
