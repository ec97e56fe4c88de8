# The start-up preload of one built-in program, against parsing the same
# bytes; and a launch of a tagged copy cluster that the fake IPU driver's
# copy model runs at 4032 x 3024, against memcpy of the image.
calyra_add_bench(ipu_preload_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/ipu_preload_bench.cc
                 LINK osk_host_graph glazer_compiled_application_builder calyra_hal fake_mosaro
                      platform_fake_ion platform_log calyra_base)
add_dependencies(ipu_preload_bench precompiled_graph_loader_fixtures)
target_compile_definitions(ipu_preload_bench PRIVATE
  LOADER_FIXTURE_DIR="${PROJECT_BINARY_DIR}/host_sw/api/testdata")
