# Every stripe configuration of a 4032 x 3024 fit of a two-stage cluster,
# against protobuf parsing the same cluster program.
calyra_add_bench(stripe_generator_bench SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/stripe_generator_bench.cc
                 LINK pir_tool_lib calyra_base)
add_dependencies(stripe_generator_bench host_graph_fixtures)
target_compile_definitions(stripe_generator_bench PRIVATE
  STRIPE_BENCH_FIXTURE="${PROJECT_BINARY_DIR}/host_sw/api/testdata/two_stage_fit.pb")
