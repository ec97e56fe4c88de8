# (The imported leptonica target of the classifier lists is made here too.)
find_package(PkgConfig REQUIRED)
pkg_check_modules(CLS_LEPT REQUIRED IMPORTED_TARGET lept)
# The Tessel classifier client against its references: OpenCV dnn for the
# front layer, Eigen matrix products for the dense layers, the general graph
# for the full specialisation.
calyra_add_bench(tessel_classifier_bench
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tessel_classifier_bench.cc
  LINK ocr_classifier_test_models ocr_opencv_front_layer ${OCR_TESSEL_CLASSIFIER_CLIENT_LINK}
  ${CALYRA_NN_TOOLKIT_LINK})
target_compile_options(tessel_classifier_bench PRIVATE -ffp-contract=off)
