# Static compilation of the two-kernel program that cluster_pir writes, at a
# 4032 x 3024 target, against protobuf parsing the same blob.
calyra_add_bench(static_compilation_bench
                 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/static_compilation_bench.cc
                 LINK osk_host_graph calyra_hal fake_mosaro platform_fake_ion platform_log
                      calyra_base)
add_dependencies(static_compilation_bench cluster_program_test_two_kernel)
target_compile_definitions(static_compilation_bench PRIVATE
  TWO_KERNEL_PROGRAM="${PROJECT_BINARY_DIR}/tools/cluster_pir/cluster_programs/cluster_program_test_two_kernel.pb")
