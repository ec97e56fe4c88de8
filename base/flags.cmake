# Flags, start-up and their demo; included at the end of base/CMakeLists.txt.

# The text forms of flag values and the program name come from abseil's flag code.
target_link_libraries(calyra_base PUBLIC absl::flags_marshalling absl::flags_program_name)

add_executable(flags_demo ${CMAKE_CURRENT_SOURCE_DIR}/flags_demo.cc)
target_link_libraries(flags_demo PRIVATE calyra_base)

# Two shared libraries that each carry their own copy of the base library and
# define the same flag name: loaded into one process they must not collide.
foreach(copy IN ITEMS a b)
  add_library(flag_copy_${copy} SHARED ${CMAKE_CURRENT_SOURCE_DIR}/testing/flag_copy_lib.cc)
  target_link_libraries(flag_copy_${copy} PRIVATE calyra_base)
  target_compile_definitions(flag_copy_${copy} PRIVATE FLAG_COPY_NAME=${copy})
  target_link_options(flag_copy_${copy} PRIVATE "LINKER:--exclude-libs,ALL")
endforeach()
if(TARGET base_flag_copies_test)
target_compile_definitions(base_flag_copies_test PRIVATE
  FLAG_COPY_A="$<TARGET_FILE:flag_copy_a>" FLAG_COPY_B="$<TARGET_FILE:flag_copy_b>")
target_link_libraries(base_flag_copies_test PRIVATE ${CMAKE_DL_LIBS})
add_dependencies(base_flag_copies_test flag_copy_a flag_copy_b)
endif()

if(TARGET base_init_test)
target_compile_definitions(base_init_test PRIVATE FLAGS_DEMO="$<TARGET_FILE:flags_demo>")
add_dependencies(base_init_test flags_demo)
endif()
