# Beam search over segmentation breakpoints with a character classifier.
# Included from ocr/CMakeLists.txt after the classifiers and segmenters, whose
# link lists it needs. An OBJECT library: the recognizer registers itself
# from a static initialiser.
set(dir ${CMAKE_CURRENT_SOURCE_DIR}/scene/recognition)
find_package(PkgConfig REQUIRED)
pkg_check_modules(BS_LEPT REQUIRED IMPORTED_TARGET GLOBAL lept)
add_library(ocr_beam_search OBJECT ${dir}/beam_search.cc ${dir}/char_node.cc
  ${dir}/model_checks.cc ${dir}/mark_shape.cc)
target_include_directories(ocr_beam_search PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ocr_beam_search PUBLIC ocr_recognition_base ocr_beam_search_context
  ocr_char_classifier ocr_features_settings_check ocr_text_classifiers ocr_word_segmenters
  ocr_character_sets ocr_image_util_common ocr_box_util ocr_data_dirs ocr_engine_closures vision_string_util calyra_thread
  ocr_array_trie_language_model calyra_nn_proto calyra_files calyra_status calyra_base
  absl::strings PkgConfig::BS_LEPT)
set_target_properties(ocr_beam_search PROPERTIES POSITION_INDEPENDENT_CODE ON)
set(ocr_beam_search_link ocr_beam_search ocr_beam_search_context ocr_recognition_base
  ocr_compute_resource_manager ${CALYRA_OCR_COPROC_OBJECTS} ocr_character_sets
  ocr_features_settings_check
  ${OCR_CHAR_CLASSIFIER_LINK} ${OCR_TEXT_CLASSIFIER_LINK} ${OCR_WORD_SEGMENTER_LINK}
  ${VISION_STRING_UTIL_LINK} ${OCR_ARRAY_TRIE_LM_LINK} ocr_data_dirs ocr_engine_closures calyra_languages calyra_utf8_strutil calyra_utf8
  calyra_cycle_timer calyra_registration calyra_files calyra_status calyra_thread calyra_base
  absl::strings)
list(REMOVE_ITEM ocr_beam_search_link calyra_thread_core PkgConfig::LEPT PkgConfig::SEG_LEPT
  PkgConfig::CLS_LEPT)
list(APPEND ocr_beam_search_link PkgConfig::BS_LEPT)
list(REMOVE_DUPLICATES ocr_beam_search_link)
set(OCR_BEAM_SEARCH_LINK ${ocr_beam_search_link} CACHE INTERNAL "")

calyra_add_test(char_node_test SOURCES ${dir}/char_node_test.cc
  LINK ocr_beam_search ${OCR_BEAM_SEARCH_LINK})
calyra_add_test(beam_search_test SOURCES ${dir}/beam_search_test.cc
  LINK ocr_beam_search ${OCR_BEAM_SEARCH_LINK})
calyra_add_test(mark_shape_test SOURCES ${dir}/mark_shape_test.cc
  LINK ocr_beam_search ${OCR_BEAM_SEARCH_LINK} ocr_text_render)
