# The engine over a page of code-font lines against the line recognizer
# called directly on the same crops.
calyra_add_bench(ocr_engine_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ocr_engine_bench.cc
                 LINK ocr_codefont ${OCR_LEXIGRAM_ENGINE_LINK} calyra_thread platform_log)
target_compile_definitions(ocr_engine_bench PRIVATE
  CODEFONT_DIR="${PROJECT_BINARY_DIR}/ocr/testdata/codefont")
add_dependencies(ocr_engine_bench ocr_codefont_data ocr_codefont_engine_data)
