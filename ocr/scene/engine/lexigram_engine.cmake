# Included from ocr/CMakeLists.txt after every OCR folder: the engine links
# the components of all of them.
find_package(PkgConfig REQUIRED)
pkg_check_modules(ENG_LEPT REQUIRED IMPORTED_TARGET GLOBAL lept)
pkg_check_modules(ENG_ICU REQUIRED IMPORTED_TARGET GLOBAL icu-uc)
find_package(Eigen3 REQUIRED NO_MODULE)
set(dir ${PROJECT_SOURCE_DIR}/ocr/scene)

# The script detector of the recognition stage.
add_library(ocr_script_detector OBJECT ${dir}/recognition/script_detector.cc)
target_include_directories(ocr_script_detector PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ocr_script_detector PUBLIC ocr_text_classifiers ocr_box_util ocr_scene_proto
                      Eigen3::Eigen calyra_base PkgConfig::ENG_LEPT)
set_target_properties(ocr_script_detector PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The engine: construction and operations, line preparation and recognition,
# the flow.
add_library(ocr_lexigram_engine OBJECT ${dir}/engine/lexigram_engine.cc
            ${dir}/engine/lexigram_engine_lines.cc ${dir}/engine/lexigram_engine_flow.cc
            ${dir}/engine/lexigram_engine_ops.cc)
target_include_directories(ocr_lexigram_engine PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ocr_lexigram_engine PUBLIC ocr_engine ocr_engine_closures ocr_script_detector
                      ocr_recognition_base ocr_assist_recognizer ocr_beam_search_context
                      ocr_beam_search
                      ocr_text_detector ocr_word_segmenters ocr_text_classifiers ocr_layout_lines
                      ocr_line_box_fit ocr_line_metrics_util ocr_compute_resource_tags
                      ocr_apply_corrections calyra_tracewell
                      ocr_compute_resource_manager ocr_data_dirs ocr_image_util_common
                      ocr_line_ground ocr_box_util calyra_files calyra_cycle_timer calyra_thread
                      calyra_base absl::strings PkgConfig::ENG_ICU PkgConfig::ENG_LEPT)
set_target_properties(ocr_lexigram_engine PROPERTIES POSITION_INDEPENDENT_CODE ON)

# Everything a binary with the engine and every registered component links
# besides a copy of the thread library.
set(ocr_lexigram_engine_link ocr_lexigram_engine ocr_script_detector ocr_engine_closures
    ${OCR_ENGINE_LINK} ${OCR_LINE_RECOGNIZERS_LINK} ${OCR_RESULT_MUTATORS_LINK}
    ${OCR_ASSIST_RECOGNIZER_LINK} ocr_beam_search_context ${OCR_TEXT_CLASSIFIER_LINK}
    ${OCR_BEAM_SEARCH_LINK} ${OCR_LINE_GROUND_LINK}
    ${OCR_GLOSSAR_TEXT_DETECTOR_LINK} ${OCR_WORD_SEGMENTER_LINK} ${OCR_LAYOUT_LINES_LINK}
    ocr_line_box_fit ${OCR_DETECTOR_BOX_MERGING_LINK} ${OCR_APPLY_CORRECTIONS_LINK}
    ocr_compute_resource_tags ocr_data_dirs calyra_tracewell calyra_tracewell_proto
    PkgConfig::ENG_ICU Eigen3::Eigen)
list(REMOVE_ITEM ocr_lexigram_engine_link calyra_thread_core calyra_thread)
# Imported targets of other folders are local to them; these two are global.
list(FILTER ocr_lexigram_engine_link EXCLUDE REGEX "^PkgConfig::")
list(APPEND ocr_lexigram_engine_link PkgConfig::ENG_ICU PkgConfig::ENG_LEPT)
list(REMOVE_DUPLICATES ocr_lexigram_engine_link)
set(OCR_LEXIGRAM_ENGINE_LINK ${ocr_lexigram_engine_link} CACHE INTERNAL "")

# The test doubles (registered only in test binaries) and the engine tests.
add_library(ocr_engine_test_doubles OBJECT ${dir}/engine/testing/engine_test_doubles.cc)
target_include_directories(ocr_engine_test_doubles PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ocr_engine_test_doubles PUBLIC ocr_recognition_base ocr_text_detector
                      ocr_word_segmenters ocr_text_classifiers ocr_beam_search_context
                      absl::strings PkgConfig::ENG_LEPT)
calyra_add_test(ocr_lexigram_engine_test SOURCES ${dir}/engine/lexigram_engine_test.cc
                LINK ocr_engine_test_doubles ${OCR_LEXIGRAM_ENGINE_LINK} calyra_thread platform_log)
calyra_add_test(ocr_script_detector_test SOURCES ${dir}/recognition/script_detector_test.cc
                LINK ocr_engine_test_doubles ${OCR_LEXIGRAM_ENGINE_LINK} calyra_thread platform_log)
calyra_add_test(ocr_lexigram_engine_ops_test SOURCES ${dir}/engine/lexigram_engine_ops_test.cc
                LINK ocr_engine_test_doubles ${OCR_LEXIGRAM_ENGINE_LINK} calyra_thread platform_log)
# Cancellation in flight through the engine host (also built under
# ThreadSanitizer in a build of its own).
calyra_add_test(ocr_lexigram_engine_cancel_test SOURCES ${dir}/engine/lexigram_engine_cancel_test.cc
                LINK ocr_engine_test_doubles ${OCR_JNI_HELPER_LINK} ${OCR_LEXIGRAM_ENGINE_LINK}
                calyra_thread platform_log)

# The code-font road's engine configuration and assist settings, made in the
# code-font data directory from their text fixtures.
set(codefont_dir ${PROJECT_BINARY_DIR}/ocr/testdata/codefont)
set(codefont_fixtures
    "codefont_engine.textproto\;LexigramSettings\;engine_settings\;tessel_lstm_engine_0.7.bincfg"
    "codefont_assist.textproto\;AssistRecognizerSettings\;recognizer_settings\;codefont_assist.bin")
set(codefont_outputs)
foreach(fixture IN LISTS codefont_fixtures)
  list(GET fixture 0 input)
  list(GET fixture 1 type)
  list(GET fixture 2 proto)
  list(GET fixture 3 output)
  add_custom_command(
    OUTPUT ${codefont_dir}/${output}
    COMMAND ${CMAKE_COMMAND} -DPROTOC=$<TARGET_FILE:protobuf::protoc>
            -DIMPORT_DIR=${PROJECT_SOURCE_DIR} -DPROTO=ocr/scene/proto/${proto}.proto
            -DTYPE=ocr.scene.${type} -DINPUT=${dir}/engine/testdata/${input}
            -DOUTPUT=${codefont_dir}/${output}
            -P ${PROJECT_SOURCE_DIR}/nn/testdata/encode_textproto.cmake
    DEPENDS ${dir}/engine/testdata/${input} ${PROJECT_SOURCE_DIR}/ocr/scene/proto/${proto}.proto
    COMMENT "protoc --encode ${input}" VERBATIM)
  list(APPEND codefont_outputs ${codefont_dir}/${output})
endforeach()
add_custom_target(ocr_codefont_engine_data ALL DEPENDS ${codefont_outputs})

calyra_add_test(ocr_codefont_engine_test SOURCES ${dir}/engine/lexigram_engine_codefont_test.cc
                LINK ocr_codefont ${OCR_LEXIGRAM_ENGINE_LINK} calyra_thread platform_log)
target_compile_definitions(ocr_codefont_engine_test PRIVATE CODEFONT_DIR="${codefont_dir}")
add_dependencies(ocr_codefont_engine_test ocr_codefont_engine_data ocr_codefont_data)
