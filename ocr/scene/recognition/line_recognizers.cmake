# Included from ocr/CMakeLists.txt after the segmentation folder, whose
# clients the line recognizers link.
find_package(PkgConfig REQUIRED)
pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
pkg_check_modules(SEG_LEPT REQUIRED IMPORTED_TARGET lept)
# The line recognizers: the base and its three backends (OBJECT, so that the
# registrations in their headers are kept).
set(dir ${CMAKE_CURRENT_LIST_DIR})
add_library(ocr_line_recognizers OBJECT ${dir}/mobile_lstm_recognizer.cc
            ${dir}/tessel_lstm_recognizer.cc ${dir}/compax_lstm_recognizer.cc
            ${dir}/mosaro_lstm_recognizer.cc)
target_include_directories(ocr_line_recognizers PUBLIC ${PROJECT_SOURCE_DIR})
target_link_libraries(ocr_line_recognizers PUBLIC ocr_line_decoding ocr_recognition_base
                      ocr_image_util_common ocr_tessel_lstm_client ocr_mosaro_lstm_client
                      ocr_compax_lstm_client ocr_data_dirs calyra_files calyra_cycle_timer
                      calyra_utf8_strutil calyra_base absl::strings PkgConfig::LEPT)
set_target_properties(ocr_line_recognizers PROPERTIES POSITION_INDEPENDENT_CODE ON)
set(OCR_LINE_RECOGNIZERS_LINK ocr_line_recognizers ${OCR_LINE_DECODING_LINK} ocr_recognition_base
    ocr_compute_resource_manager ${CALYRA_OCR_COPROC_OBJECTS} ocr_mosaro_lstm_client
    system_hardware_buffer ${OCR_TESSEL_LSTM_CLIENT_LINK} ${OCR_COMPAX_LSTM_CLIENT_LINK}
    ${OCR_IMAGE_UTIL_COMMON_LINK} ocr_character_sets calyra_languages calyra_registration
    calyra_hash calyra_cycle_timer ${CMAKE_DL_LIBS} CACHE INTERNAL "")
calyra_add_test(ocr_line_recognizer_test
                SOURCES ${dir}/mobile_lstm_recognizer_test.cc
                ${dir}/line_recognizer_backends_test.cc
                LINK ocr_compax_blob ocr_tessel_test_models ${OCR_LINE_RECOGNIZERS_LINK}
                ${CALYRA_NN_TOOLKIT_LINK})

# The co-processor backend against the platform stand-ins, in its own process
# with the stand-ins' library path and this phone listed.
add_executable(mosaro_lstm_recognizer_test ${dir}/mosaro_lstm_recognizer_test.cc)
target_link_libraries(mosaro_lstm_recognizer_test PRIVATE ocr_compax_blob
                      ${OCR_LINE_RECOGNIZERS_LINK} GTest::gtest GTest::gtest_main)
add_dependencies(mosaro_lstm_recognizer_test platform_nnapi_standins)
add_test(NAME mosaro_lstm_recognizer.coproc COMMAND mosaro_lstm_recognizer_test)
set_tests_properties(mosaro_lstm_recognizer.coproc PROPERTIES ENVIRONMENT
  "CALYRA_FAKE_PRODUCT_MODEL=Calyra Test Phone;CALYRA_NNAPI_SUPPORTED_MODELS=Calyra Test Phone;ANDROID_LOG_CAPTURE=1;LD_LIBRARY_PATH=${CALYRA_NNAPI_STANDIN_ROOT}/lib")
