# libtonara's pipelines against OpenCV's colour conversion and merge, and memcpy.
calyra_add_bench(tonara_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tonara_bench.cc
                 LINK tone_mapper_core calyra_base platform_log)
