# The pairwise beam search: beam search with character language models and
# dictionaries. Included from ocr/CMakeLists.txt after beam search, whose link
# list it needs. An OBJECT library: the recognizer registers itself from a
# static initialiser.
set(dir ${CMAKE_CURRENT_SOURCE_DIR}/scene/recognition)
add_library(ocr_pairwise_beam_search OBJECT ${dir}/pairwise_beam_search.cc)
target_include_directories(ocr_pairwise_beam_search PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ocr_pairwise_beam_search PUBLIC ocr_beam_search ocr_ngram_model
  ocr_dictionary ocr_data_dirs ocr_image_util_common absl::flat_hash_map absl::str_format)
set_target_properties(ocr_pairwise_beam_search PROPERTIES POSITION_INDEPENDENT_CODE ON)
set(ocr_pairwise_link ocr_pairwise_beam_search ${OCR_NGRAM_MODEL_LINK} ${OCR_DICTIONARY_LINK}
  ${OCR_BEAM_SEARCH_LINK} absl::flat_hash_map absl::str_format)
list(REMOVE_DUPLICATES ocr_pairwise_link)
set(OCR_PAIRWISE_BEAM_SEARCH_LINK ${ocr_pairwise_link} CACHE INTERNAL "")

calyra_add_test(pairwise_beam_search_test SOURCES ${dir}/pairwise_beam_search_test.cc
  LINK ${OCR_PAIRWISE_BEAM_SEARCH_LINK})
target_compile_definitions(pairwise_beam_search_test PRIVATE
  LM_DATA_DIR="${PROJECT_BINARY_DIR}/ocr/testdata/lm")
add_dependencies(pairwise_beam_search_test ocr_lm_data)

# The rendered-line case needs the glyph classifier of tools/, configured after
# this folder: its test is added once the whole tree is read.
function(ocr_add_pairwise_glyph_test)
  calyra_add_test(pairwise_beam_search_glyph_test
    SOURCES ${PROJECT_SOURCE_DIR}/ocr/scene/recognition/pairwise_beam_search_glyph_test.cc
    LINK ${OCR_PAIRWISE_BEAM_SEARCH_LINK} ${OCR_GLYPH_CLASSIFIER_LINK})
  target_compile_definitions(pairwise_beam_search_glyph_test PRIVATE
    LM_DATA_DIR="${PROJECT_BINARY_DIR}/ocr/testdata/lm")
  add_dependencies(pairwise_beam_search_glyph_test ocr_lm_data ocr_glyph_classifier_data)
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL ocr_add_pairwise_glyph_test)
