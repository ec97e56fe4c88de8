# The array-trie language model against an absl::flat_hash_map n-gram table of
# the same values with the same backoff, and loading the flat file against
# reading its bytes into a string. Reads the corpus model of tools/ocr_lm.
calyra_add_bench(ocr_lm_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ocr_lm_bench.cc
  LINK ${OCR_ARRAY_TRIE_LM_LINK} calyra_utf8_strutil calyra_utf8 absl::flat_hash_map
  absl::flat_hash_set absl::strings platform_log)
target_compile_definitions(ocr_lm_bench PRIVATE
  LM_DATA_DIR="${PROJECT_BINARY_DIR}/ocr/testdata/lm"
  LM_CORPUS="${PROJECT_SOURCE_DIR}/tools/ocr_lm/data/en_corpus.txt")
add_dependencies(ocr_lm_bench ocr_lm_data)
