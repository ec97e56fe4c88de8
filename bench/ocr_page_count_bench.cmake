# Whole pages through the main OCR road a fixed number of times, for the
# instruction counts of one page on each architecture (not a Google
# Benchmark: its own main).
find_package(Eigen3 REQUIRED NO_MODULE)
find_package(PkgConfig REQUIRED)
pkg_check_modules(LEPT REQUIRED IMPORTED_TARGET lept)
add_executable(ocr_page_count_bench EXCLUDE_FROM_ALL
  ${CMAKE_CURRENT_SOURCE_DIR}/ocr_page_count_bench.cc)
target_link_libraries(ocr_page_count_bench PRIVATE ${OCR_LIBOCR_UNITS} calyra_thread platform_log)
if(NOT TARGET benchmarks)
  add_custom_target(benchmarks)
endif()
add_dependencies(benchmarks ocr_page_count_bench)
