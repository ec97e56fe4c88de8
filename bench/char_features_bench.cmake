# Character features against OpenCV's HOG, and context batch classification.
find_package(PkgConfig REQUIRED)
pkg_check_modules(CLS_LEPT REQUIRED IMPORTED_TARGET lept)
find_library(CALYRA_OPENCV_OBJDETECT opencv_objdetect REQUIRED)
calyra_add_bench(char_features_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/char_features_bench.cc
                 LINK ocr_classifier_test_models ${OCR_TESSEL_CHAR_CLASSIFIERS_LINK}
                 ${CALYRA_NN_TOOLKIT_LINK} ${CALYRA_OPENCV_OBJDETECT} ${CALYRA_OPENCV_CORE})
target_include_directories(char_features_bench PRIVATE ${CALYRA_OPENCV_INCLUDE})
