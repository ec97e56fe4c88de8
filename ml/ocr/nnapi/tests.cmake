# Tests of the co-processor path. One binary holds them all; CTest runs it
# once per platform set-up, each run a separate process (the bindings are set
# up once per process) with its own library path:
#   Coproc*             the full set of stand-ins, this phone's model listed
#   UnlistedDevice*     the full set, the model not listed
#   AbsentPlatform*     no stand-in on the path (as on this machine by default)
#   NoAndroid*, PartialNativeWindow*, NoNativeHandle*, NoModelCreate*:
#                       the full set with one piece missing
add_executable(ocr_coproc_test
  ${CMAKE_CURRENT_SOURCE_DIR}/ocr/nnapi/nnapi_utils_test.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/ocr/nnapi/ocr_nnapi_wrapper_test.cc
  ${CMAKE_CURRENT_SOURCE_DIR}/ocr/nnapi/ocr_nnapi_system_wrapper_test.cc
  ${PROJECT_SOURCE_DIR}/system/buffer/android_hardware_buffer_impl_test.cc
  ${PROJECT_SOURCE_DIR}/system/trace/trace_android_test.cc)
target_link_libraries(ocr_coproc_test PRIVATE ${CALYRA_OCR_COPROC_OBJECTS}
  ocr_compute_resource_manager ocr_scene_proto calyra_base ${CMAKE_DL_LIBS}
  GTest::gtest GTest::gtest_main)
add_dependencies(ocr_coproc_test platform_nnapi_standins)

set(coproc_model "Calyra Test Phone")
set(coproc_root ${CALYRA_NNAPI_STANDIN_ROOT})
# name, gtest filter, library directory ("" for none), supported models
set(coproc_runs
  "full|Coproc*|${coproc_root}/lib|${coproc_model},Other Phone"
  "unlisted|UnlistedDevice*|${coproc_root}/lib|Other Phone"
  "absent|AbsentPlatform*||${coproc_model}"
  "no_android|NoAndroid*|${coproc_root}/no_android|${coproc_model}"
  "partial_nativewindow|PartialNativeWindow*|${coproc_root}/partial_nativewindow|${coproc_model}"
  "no_native_handle|NoNativeHandle*|${coproc_root}/no_native_handle|${coproc_model}"
  "no_model_create|NoModelCreate*|${coproc_root}/no_model_create|${coproc_model}")
foreach(run IN LISTS coproc_runs)
  string(REPLACE "|" ";" fields "${run}")
  list(GET fields 0 name)
  list(GET fields 1 filter)
  list(GET fields 2 dir)
  list(GET fields 3 models)
  add_test(NAME ocr_coproc.${name} COMMAND ocr_coproc_test --gtest_filter=${filter})
  set(env "CALYRA_FAKE_PRODUCT_MODEL=${coproc_model}" "CALYRA_NNAPI_SUPPORTED_MODELS=${models}")
  if(dir)
    list(APPEND env "LD_LIBRARY_PATH=${dir}")
  endif()
  set_tests_properties(ocr_coproc.${name} PROPERTIES ENVIRONMENT "${env}")
endforeach()
