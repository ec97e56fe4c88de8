# Beam search with the glyph classifier the build makes, against a
# collect-every-child and std::nth_element beam; batch classification on one
# and two threads.
calyra_add_bench(ocr_beam_search_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ocr_beam_search_bench.cc
                 LINK ${OCR_GLYPH_CLASSIFIER_LINK} ${OCR_BEAM_SEARCH_LINK})
target_compile_definitions(ocr_beam_search_bench PRIVATE GLYPH_DIR="${OCR_GLYPH_CLASSIFIER_DIR}")
add_dependencies(ocr_beam_search_bench ocr_glyph_classifier_data)
