# Build helpers shared by every deliverable.

find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(benchmark REQUIRED)
find_package(Protobuf REQUIRED)
find_package(absl REQUIRED)
# Debian's Halide is 64-bit only: the 32-bit ARM build has no Halide pipelines.
option(CALYRA_WITH_HALIDE "Find Halide (pipelines and generators)" ON)
if(CALYRA_WITH_HALIDE)
  find_package(Halide 14 REQUIRED)
endif()
# jni.h and the Java tools come from Debian's JDK 17 (the set-up script installs it).
set(CALYRA_JAVA_HOME /usr/lib/jvm/java-17-openjdk-amd64 CACHE PATH "JDK used for jni.h and the Java callers")
find_path(CALYRA_JNI_INCLUDE jni.h PATHS ${CALYRA_JAVA_HOME}/include NO_DEFAULT_PATH REQUIRED)
set(JNI_INCLUDE_DIRS ${CALYRA_JNI_INCLUDE} ${CALYRA_JNI_INCLUDE}/linux)
set(CALYRA_JAVAC ${CALYRA_JAVA_HOME}/bin/javac)
set(CALYRA_JAVA ${CALYRA_JAVA_HOME}/bin/java)
include(GoogleTest)

set(CALYRA_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

# The link option that refuses undefined symbols in our shared libraries.
# Left out in a clang sanitizer tree: clang keeps the sanitizer runtime out of
# shared libraries (the executable that loads them carries it).
if(CALYRA_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(CALYRA_NO_UNDEFINED "")
else()
  set(CALYRA_NO_UNDEFINED "LINKER:--no-undefined")
endif()

# calyra_use_thread_sanitizer(<target>)
# Builds a test executable under the thread sanitizer. In a tree built with
# CALYRA_SANITIZE (address and undefined-behaviour sanitizers everywhere) the
# target keeps those instead: the two runtimes cannot share a process.
function(calyra_use_thread_sanitizer target)
  if(NOT CALYRA_SANITIZE)
    target_compile_options(${target} PRIVATE -fsanitize=thread)
    target_link_options(${target} PRIVATE -fsanitize=thread)
  endif()
endfunction()

# calyra_add_test(<name> SOURCES <files...> [LINK <libs...>])
# A GoogleTest executable whose cases are registered with CTest one by one.
# In a host tree a folder's tests are built as one executable (see
# calyra_group_folder_tests below); the target <name> still exists for
# building and running it alone.
function(calyra_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} GTest::gtest GTest::gmock GTest::gtest_main)
  set_property(DIRECTORY APPEND PROPERTY CALYRA_FOLDER_TESTS ${name})
  get_property(scheduled DIRECTORY PROPERTY CALYRA_FOLDER_TESTS_SCHEDULED)
  if(NOT scheduled)
    # At the folder's end, when its CMakeLists.txt has given each test its
    # definitions and dependencies.
    set_property(DIRECTORY PROPERTY CALYRA_FOLDER_TESTS_SCHEDULED ON)
    cmake_language(DEFER CALL calyra_group_folder_tests)
  endif()
endfunction()

# calyra_register_test(<target> <labels...>): the target's cases as CTest
# tests, named <Suite>.<Case>.
# Tests read back what the code under test logged: the log stand-in keeps
# lines only while ANDROID_LOG_CAPTURE is set.
# The label names the executable: a cross build (scripts/cross_test.sh) runs
# the tests of the executables it built.
function(calyra_register_test target)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "CALYRA_SOURCE_DIR=${PROJECT_SOURCE_DIR}"
                                  ENVIRONMENT_MODIFICATION "ANDROID_LOG_CAPTURE=set:1"
                                  LABELS "${ARGN}")
endfunction()

# Test executables are grouped per folder in host trees: a test file spends
# most of its compile time on the headers it shares with its neighbours, so
# a folder's tests compiled in unity batches of one executable cost about
# half as much, and link once. CTest still runs every case in a process of
# its own, so a case sees no other case's state. Cross and fuzzing trees
# keep one executable a test: their scripts run tests by executable name.
if(CMAKE_CROSSCOMPILING OR CALYRA_FUZZ)
  set(calyra_group_default OFF)
else()
  set(calyra_group_default ON)
endif()
option(CALYRA_GROUP_TESTS "Build each folder's tests as one executable" ${calyra_group_default})
# A cross tree builds and runs only the tests its script asks for: those
# alone may be grouped there, so that a group holds no test the run leaves
# out (scripts/cross_build.sh sets the list on every configure).
set(CALYRA_GROUP_ONLY "" CACHE STRING "Tests that may be grouped where CALYRA_GROUP_TESTS is off")
# Each grouped test and its group, one "<test> <group>" a line, for the
# scripts that ask for tests by name.
set(CALYRA_TEST_GROUPS_FILE ${CMAKE_BINARY_DIR}/calyra_test_groups.txt)
file(WRITE ${CALYRA_TEST_GROUPS_FILE} "")
# Tests that stay executables of their own: another test runs them by name
# (with other filters or environment), or they link another copy of a
# library their neighbours link (the thread library's core alone), or they
# define a product function themselves to see what is passed to it, or they
# register a stand-in under a name the shared test doubles register, or they
# check what their own executable holds (its flags, zone sources, built-in
# programs, the device stand-in it links).
set(CALYRA_TESTS_ALONE host_api_graph_static_compilation_test host_api_precompiled_graph_file_test
  host_api_precompiled_graph_matching_test thread_core_test thread_stack_dump_test
  cluster_pir_registrar_test exposure_fusion_ipu_twin_test beam_search_test
  base_commandlineflags_test base_zone_info_source_test host_api_precompiled_graph_loader_empty_test
  portrait_depth_blur_test)
# Folders whose tests link different copies of one object library (the
# thread library whole or its core alone): one executable would hold both,
# so each copy's tests make a group of their own.
set(CALYRA_TEST_FOLDERS_BY_THREAD_COPY ocr/scene/detection ocr/scene/engine
  ocr/scene/segmentation)

# calyra_thread_copy(<target> <out var>): which copy of the thread library
# <target> links, directly or through the libraries it links: "core" (the
# core alone), "whole", "both" (a link that fails on its own) or "" (none).
function(calyra_thread_copy target out)
  set(seen "")
  set(queue ${target})
  set(core FALSE)
  set(whole FALSE)
  while(queue)
    list(POP_FRONT queue t)
    if(t IN_LIST seen OR NOT TARGET ${t})
      continue()
    endif()
    list(APPEND seen ${t})
    get_target_property(aliased ${t} ALIASED_TARGET)
    if(aliased)
      set(t ${aliased})
    endif()
    if(t STREQUAL "calyra_thread_core")
      set(core TRUE)
    elseif(t STREQUAL "calyra_thread")
      set(whole TRUE)
    endif()
    get_target_property(type ${t} TYPE)
    set(props INTERFACE_LINK_LIBRARIES)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      list(APPEND props LINK_LIBRARIES)
    endif()
    foreach(prop IN LISTS props)
      get_target_property(deps ${t} ${prop})
      if(deps)
        list(APPEND queue ${deps})
      endif()
    endforeach()
  endwhile()
  if(core AND whole)
    set(${out} both PARENT_SCOPE)
  elseif(core)
    set(${out} core PARENT_SCOPE)
  elseif(whole)
    set(${out} whole PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# calyra_group_folder_tests(): called at the end of each folder with tests.
# A test joins its folder's group when nothing sets it apart: no options of
# its own for compiling or linking, no C files, no product files of its own,
# no macro that another member defines otherwise, and no test that runs it
# by name. Its definitions, include folders, libraries and dependencies go to
# the group, which is named <folder>_tests_test. In the folders of
# CALYRA_TEST_FOLDERS_BY_THREAD_COPY the tests that link the thread library's
# core alone make a second group, <folder>_thread_core_tests_test.
function(calyra_group_folder_tests)
  get_property(tests DIRECTORY PROPERTY CALYRA_FOLDER_TESTS)
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REGEX REPLACE "[^A-Za-z0-9]" "_" group "${folder}")
  if((CALYRA_GROUP_TESTS OR CALYRA_GROUP_ONLY) AND folder IN_LIST CALYRA_TEST_FOLDERS_BY_THREAD_COPY)
    set(whole_tests "")
    set(core_tests "")
    foreach(t IN LISTS tests)
      calyra_thread_copy(${t} copy)
      if(copy STREQUAL "core")
        list(APPEND core_tests ${t})
      elseif(copy STREQUAL "both")
        calyra_register_test(${t} ${t})
      else()
        list(APPEND whole_tests ${t})
      endif()
    endforeach()
    calyra_group_tests(${group}_tests_test "${whole_tests}")
    calyra_group_tests(${group}_thread_core_tests_test "${core_tests}")
  else()
    calyra_group_tests(${group}_tests_test "${tests}")
  endif()
endfunction()

# calyra_group_tests(<group> <tests>): <tests> (a list) as the executable
# <group>, less those that must stay alone (see calyra_group_folder_tests).
function(calyra_group_tests group tests)
  set(members "")
  foreach(t IN LISTS tests)
    set(alone TRUE)
    if((CALYRA_GROUP_TESTS OR t IN_LIST CALYRA_GROUP_ONLY) AND NOT t IN_LIST CALYRA_TESTS_ALONE)
      get_property(copts TARGET ${t} PROPERTY COMPILE_OPTIONS)
      get_property(lopts TARGET ${t} PROPERTY LINK_OPTIONS)
      get_target_property(srcs ${t} SOURCES)
      # Options the folder gives every target are not the test's own.
      get_property(dir_copts DIRECTORY PROPERTY COMPILE_OPTIONS)
      get_property(dir_lopts DIRECTORY PROPERTY LINK_OPTIONS)
      set(alone FALSE)
      if(NOT "${copts}" STREQUAL "${dir_copts}" OR NOT "${lopts}" STREQUAL "${dir_lopts}"
         OR srcs MATCHES "[.]c(;|$)")
        set(alone TRUE)
      endif()
      # A test that builds product files itself: another may link them.
      set(product_srcs ${srcs})
      list(FILTER product_srcs EXCLUDE REGEX "test")
      if(product_srcs)
        set(alone TRUE)
      endif()
      # A macro the group already defines otherwise.
      get_target_property(t_defs ${t} COMPILE_DEFINITIONS)
      foreach(d IN LISTS t_defs)
        string(REGEX REPLACE "=.*" "" macro "${d}")
        if(DEFINED group_def_${macro} AND NOT group_def_${macro} STREQUAL d)
          set(alone TRUE)
        endif()
      endforeach()
      if(NOT alone)
        foreach(d IN LISTS t_defs)
          string(REGEX REPLACE "=.*" "" macro "${d}")
          set(group_def_${macro} "${d}")
        endforeach()
      endif()
    endif()
    if(alone)
      calyra_register_test(${t} ${t})
    else()
      list(APPEND members ${t})
    endif()
  endforeach()
  list(LENGTH members n)
  if(n LESS 2)
    foreach(t IN LISTS members)
      calyra_register_test(${t} ${t})
    endforeach()
    return()
  endif()
  set(srcs "")
  set(libs "")
  set(defs "")
  set(incs "")
  set(deps "")
  foreach(t IN LISTS members)
    foreach(prop SOURCES LINK_LIBRARIES COMPILE_DEFINITIONS INCLUDE_DIRECTORIES
                 MANUALLY_ADDED_DEPENDENCIES)
      get_target_property(v ${t} ${prop})
      if(v)
        list(APPEND ${prop} ${v})
      endif()
    endforeach()
    # Built only when asked for by name.
    set_target_properties(${t} PROPERTIES EXCLUDE_FROM_ALL ON)
    file(APPEND ${CALYRA_TEST_GROUPS_FILE} "${t} ${group}\n")
  endforeach()
  foreach(prop SOURCES LINK_LIBRARIES COMPILE_DEFINITIONS INCLUDE_DIRECTORIES
               MANUALLY_ADDED_DEPENDENCIES)
    if(${prop})
      list(REMOVE_DUPLICATES ${prop})
    endif()
  endforeach()
  add_executable(${group} ${SOURCES})
  target_link_libraries(${group} PRIVATE ${LINK_LIBRARIES})
  if(COMPILE_DEFINITIONS)
    target_compile_definitions(${group} PRIVATE ${COMPILE_DEFINITIONS})
  endif()
  if(INCLUDE_DIRECTORIES)
    target_include_directories(${group} PRIVATE ${INCLUDE_DIRECTORIES})
  endif()
  if(MANUALLY_ADDED_DEPENDENCIES)
    add_dependencies(${group} ${MANUALLY_ADDED_DEPENDENCIES})
  endif()
  calyra_register_test(${group} ${members})
endfunction()

# calyra_add_bench(<name> SOURCES <files...> [LINK <libs...>])
# A Google Benchmark executable under bench/, run by hand. Benchmarks are
# outside the default target: the target "benchmarks" builds them all
# (scripts/build.sh does), and the test command, which never runs them, does
# not spend its build on them.
function(calyra_add_bench name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINK} benchmark::benchmark benchmark::benchmark_main)
  if(NOT TARGET benchmarks)
    add_custom_target(benchmarks)
  endif()
  add_dependencies(benchmarks ${name})
endfunction()

# calyra_add_jni_library(<target> EXPORTS <file> SOURCES <files...> [LINK <libs...>])
# A deliverable shared library. EXPORTS names a file that lists, one per line,
# the Java_* symbols the library must export; it becomes the version script,
# and a test checks that `nm -D` shows exactly those names.
# Link the base library copy with LINK calyra_base (and the thread copy likewise).
function(calyra_add_jni_library target)
  cmake_parse_arguments(ARG "" "EXPORTS" "SOURCES;LINK" ${ARGN})
  set(exports ${CMAKE_CURRENT_SOURCE_DIR}/${ARG_EXPORTS})
  set(vscript ${CMAKE_CURRENT_BINARY_DIR}/${target}.map)
  file(STRINGS ${exports} names REGEX "^Java_")
  set(body "{\n  global:\n")
  foreach(n IN LISTS names)
    string(APPEND body "    ${n};\n")
  endforeach()
  string(APPEND body "  local: *;\n};\n")
  file(WRITE ${vscript} "${body}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${exports})

  add_library(${target} SHARED ${ARG_SOURCES})
  set_target_properties(${target} PROPERTIES PREFIX "" OUTPUT_NAME ${target}
                        LINK_DEPENDS ${vscript})
  target_include_directories(${target} PRIVATE ${JNI_INCLUDE_DIRS})
  target_link_libraries(${target} PRIVATE ${ARG_LINK})
  target_link_options(${target} PRIVATE
    "LINKER:--version-script=${vscript}" "LINKER:--exclude-libs,ALL" ${CALYRA_NO_UNDEFINED})
  add_test(NAME ${target}.exports
           COMMAND ${CALYRA_CMAKE_DIR}/check_exports.sh $<TARGET_FILE:${target}> ${exports})
  set_tests_properties(${target}.exports PROPERTIES LABELS ${target})
  if(CALYRA_NM)
    # A cross build reads the target's library with the target's nm.
    set_tests_properties(${target}.exports PROPERTIES ENVIRONMENT "NM=${CALYRA_NM}")
  endif()
endfunction()

# calyra_add_proto(<target> PROTOS <files...> [IMPORT_DIRS <dirs...>])
# Compiles .proto files with protoc at build time into a static library.
# Generated headers are included by their path from the source root
# (for example "system/comm/proto/status.pb.h"). A schema belongs to one
# deliverable only: never link the same proto library into two .so files.
function(calyra_add_proto target)
  cmake_parse_arguments(ARG "" "" "PROTOS;IMPORT_DIRS" ${ARGN})
  set(srcs)
  set(hdrs)
  foreach(proto IN LISTS ARG_PROTOS)
    get_filename_component(abs ${proto} ABSOLUTE)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
    string(REGEX REPLACE "\\.proto$" "" stem ${rel})
    set(cc ${PROJECT_BINARY_DIR}/gen/${stem}.pb.cc)
    set(h ${PROJECT_BINARY_DIR}/gen/${stem}.pb.h)
    set(import_args -I${PROJECT_SOURCE_DIR})
    foreach(d IN LISTS ARG_IMPORT_DIRS)
      list(APPEND import_args -I${d})
    endforeach()
    add_custom_command(
      OUTPUT ${cc} ${h}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${PROJECT_BINARY_DIR}/gen
      COMMAND protobuf::protoc ${import_args} --cpp_out=${PROJECT_BINARY_DIR}/gen ${abs}
      DEPENDS ${abs} protobuf::protoc
      COMMENT "protoc ${rel}" VERBATIM)
    list(APPEND srcs ${cc})
    list(APPEND hdrs ${h})
  endforeach()
  add_library(${target} STATIC ${srcs} ${hdrs})
  target_include_directories(${target} PUBLIC ${PROJECT_BINARY_DIR}/gen)
  target_link_libraries(${target} PUBLIC protobuf::libprotobuf)
  # Generated code is not ours to warn about.
  target_compile_options(${target} PRIVATE -w)
endfunction()

# calyra_add_halide_pipeline(<name> GENERATOR <gen target> RUNTIME <runtime name>
#                            [GENERATOR_NAME g] [FUNCTION_NAME fn] [PARAMS k=v...] [FEATURES f...])
# One ahead-of-time Halide pipeline for the host; link <name> to use it.
# All pipelines of one deliverable pass the same RUNTIME name: the first one
# creates the Halide runtime and the others share it, so each deliverable
# carries exactly one runtime. Link the runtime with calyra_halide_runtime().
#
# Each pipeline leaves a record of its generator call beside its outputs
# (<name>.halide_call), and the target calyra_halide_pipelines builds them
# all. A host tree given another host build (CALYRA_HOST_BUILD_DIR: the
# fuzzing tree, given build/) copies a pipeline's header and objects from
# there when that build's record is the one it would write itself: the same
# generator with the same target and parameters writes the same bytes, and
# Halide's objects are never instrumented. Without such a record, or before
# the host has written the files, it runs the generator itself.
set(CALYRA_HOST_BUILD_DIR "" CACHE PATH
    "The host build whose generated files (Halide pipelines, cluster programs) to copy")
function(calyra_add_halide_pipeline name)
  cmake_parse_arguments(ARG "" "GENERATOR;RUNTIME;FUNCTION_NAME;GENERATOR_NAME" "PARAMS;FEATURES" ${ARGN})
  if(NOT ARG_GENERATOR_NAME)
    set(ARG_GENERATOR_NAME ${name})
  endif()
  set(extra)
  if(ARG_FUNCTION_NAME)
    list(APPEND extra FUNCTION_NAME ${ARG_FUNCTION_NAME})
  endif()
  if(ARG_FEATURES)
    list(APPEND extra FEATURES ${ARG_FEATURES})
  endif()
  if(ARG_PARAMS)
    list(APPEND extra PARAMS ${ARG_PARAMS})
  endif()
  # What the outputs depend on besides the generator's code: the targets are
  # Halide's own choice (Halide_TARGET, else the host), as add_halide_library
  # makes it.
  set(targets ${Halide_TARGET})
  if(NOT targets)
    set(targets host)
  endif()
  set(features ${ARG_FEATURES} no_runtime)
  list(JOIN features "-" features)
  list(TRANSFORM targets APPEND "-${features}")
  list(JOIN targets "," target_list)
  list(JOIN ARG_PARAMS " " param_list)
  string(JOIN "\n" call "generator ${ARG_GENERATOR} ${ARG_GENERATOR_NAME}"
         "function ${ARG_FUNCTION_NAME}" "targets ${target_list}" "params ${param_list}")
  set(record ${CMAKE_CURRENT_BINARY_DIR}/${name}.halide_call)

  get_property(rt GLOBAL PROPERTY CALYRA_HALIDE_RUNTIME_${ARG_RUNTIME})
  set(from_host FALSE)
  if(CALYRA_HOST_BUILD_DIR AND NOT CMAKE_CROSSCOMPILING)
    file(RELATIVE_PATH rel ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR})
    set(host_record ${CALYRA_HOST_BUILD_DIR}/${rel}/${name}.halide_call)
    if(EXISTS ${host_record})
      file(READ ${host_record} host_text)
      if(host_text MATCHES "^(.*)\noutputs ([^\n]*)\n$" AND CMAKE_MATCH_1 STREQUAL call)
        string(REPLACE " " ";" host_outputs "${CMAKE_MATCH_2}")
        set(from_host TRUE)
        foreach(f IN LISTS host_outputs)
          if(NOT EXISTS ${CALYRA_HOST_BUILD_DIR}/${rel}/${f})
            set(from_host FALSE)  # configured there but not built
          endif()
        endforeach()
      endif()
    endif()
  endif()

  if(from_host)
    # The header and objects the host's generator wrote, copied; the runtime
    # is still written here (below), from every pipeline that shares it.
    set(copied)
    set(sources)
    foreach(f IN LISTS host_outputs)
      list(APPEND copied ${CMAKE_CURRENT_BINARY_DIR}/${f})
      if(NOT f MATCHES "[.]h$")
        list(APPEND sources ${CMAKE_CURRENT_BINARY_DIR}/${f})
      endif()
    endforeach()
    set(host_files ${host_outputs})
    list(TRANSFORM host_files PREPEND ${CALYRA_HOST_BUILD_DIR}/${rel}/)
    add_custom_command(OUTPUT ${copied}
                       COMMAND ${CMAKE_COMMAND} -E copy ${host_files} ${CMAKE_CURRENT_BINARY_DIR}
                       DEPENDS ${host_files}
                       COMMENT "Halide pipeline ${name} from ${CALYRA_HOST_BUILD_DIR}" VERBATIM)
    add_custom_target(${name}.update ALL DEPENDS ${copied})
    add_library(${name} STATIC ${sources})
    set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON LINKER_LANGUAGE CXX)
    add_dependencies(${name} ${name}.update)
    target_include_directories(${name} INTERFACE $<BUILD_INTERFACE:${CMAKE_CURRENT_BINARY_DIR}>)
    if(NOT rt)
      set(rt ${name}.runtime)
      if(NOT TARGET ${ARG_GENERATOR})
        set(ARG_GENERATOR ${PROJECT_NAME}::halide_generators::${ARG_GENERATOR})
      endif()
      # Halide's own helper, called as add_halide_library calls it (Halide
      # 14): it reads the pipeline's name from TARGET.
      set(TARGET ${name})
      _Halide_add_halide_runtime(${rt} FROM ${ARG_GENERATOR} TARGETS ${targets})
      set_property(GLOBAL PROPERTY CALYRA_HALIDE_RUNTIME_${ARG_RUNTIME} ${rt})
    else()
      _Halide_add_targets_to_runtime(${rt} TARGETS ${targets})
    endif()
    target_link_libraries(${name} INTERFACE ${rt})
  elseif(rt)
    add_halide_library(${name} FROM ${ARG_GENERATOR} GENERATOR ${ARG_GENERATOR_NAME}
                       USE_RUNTIME ${rt} ${extra})
  else()
    add_halide_library(${name} FROM ${ARG_GENERATOR} GENERATOR ${ARG_GENERATOR_NAME} ${extra})
    set_property(GLOBAL PROPERTY CALYRA_HALIDE_RUNTIME_${ARG_RUNTIME} ${name}.runtime)
  endif()

  if(NOT CMAKE_CROSSCOMPILING)
    # The record: the call, then the files it wrote (header first).
    get_target_property(sources ${name} SOURCES)
    set(outputs ${name}.h)
    foreach(f IN LISTS sources)
      get_filename_component(f ${f} NAME)
      list(APPEND outputs ${f})
    endforeach()
    list(JOIN outputs " " outputs)
    file(CONFIGURE OUTPUT ${record} CONTENT "${call}\noutputs ${outputs}\n" @ONLY)
  endif()
  if(NOT TARGET calyra_halide_pipelines)
    add_custom_target(calyra_halide_pipelines)
  endif()
  add_dependencies(calyra_halide_pipelines ${name}.update)
endfunction()

# calyra_halide_runtime(<out var> <runtime name>): the target of a runtime
# created by calyra_add_halide_pipeline().
function(calyra_halide_runtime out name)
  get_property(rt GLOBAL PROPERTY CALYRA_HALIDE_RUNTIME_${name})
  set(${out} ${rt} PARENT_SCOPE)
endfunction()

# calyra_add_halide_generator(<target> SOURCES <files...>)
# A generator built here is compiled at -O0: its own code only states the
# algorithm and the schedule, the lowering and code generation it runs are
# Halide's library, and the pipeline it writes is the same byte for byte
# (Halide's headers make its files take three times as long at -O3, on the
# path of every pipeline of the build).
function(calyra_add_halide_generator target)
  cmake_parse_arguments(ARG "" "" "SOURCES;LINK" ${ARGN})
  add_halide_generator(${target} SOURCES ${ARG_SOURCES} LINK_LIBRARIES ${ARG_LINK})
  if(TARGET ${target})
    get_target_property(imported ${target} IMPORTED)
    if(NOT imported)
      target_compile_options(${target} PRIVATE -O0)
    endif()
  endif()
endfunction()

# calyra_add_fuzzer(<name> SOURCES <files...> [LINK <libs...>] [FATAL_CHECKS]
#                   [SEEDS <files or dirs...>] [SEED_COMMAND <command...>])
# A fuzz target: its sources define LLVMFuzzerTestOneInput. The seed corpus is
# build/fuzz/<name>/seeds: the SEEDS copied there, and what SEED_COMMAND
# writes into the directory given as its last argument (targets named in it
# by generator expressions are built first). Inputs that once
# crashed the target are kept in the source folder's fuzz_regressions/<name>/.
# In a fuzzing tree (CALYRA_FUZZ) the target links libFuzzer and joins the
# `fuzzers` target; in every other tree it links a driver that runs each seed
# and kept input once, as the test <name>.replay. FATAL_CHECKS marks a target
# whose code stops at designed fatal checks on malformed input: scripts/fuzz.sh
# then tells those stops apart from sanitizer reports and signals.
function(calyra_add_fuzzer name)
  cmake_parse_arguments(ARG "FATAL_CHECKS" "" "SOURCES;LINK;SEEDS;SEED_COMMAND" ${ARGN})
  # Seed commands run the build's own programs, which a cross build cannot run
  # on this machine; fuzzing is a host job.
  if(CMAKE_CROSSCOMPILING)
    return()
  endif()
  set(seeds ${PROJECT_BINARY_DIR}/fuzz/${name}/seeds)
  set(kept ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_regressions/${name})
  set(stamp ${PROJECT_BINARY_DIR}/fuzz/${name}/seeds.stamp)
  set(commands COMMAND ${CMAKE_COMMAND} -E rm -rf ${seeds}
               COMMAND ${CMAKE_COMMAND} -E make_directory ${seeds})
  set(depends)
  foreach(s IN LISTS ARG_SEEDS)
    get_filename_component(abs ${s} ABSOLUTE)
    if(IS_DIRECTORY ${abs})
      list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy_directory ${abs} ${seeds})
    else()
      list(APPEND commands COMMAND ${CMAKE_COMMAND} -E copy ${abs} ${seeds})
    endif()
    list(APPEND depends ${abs})
  endforeach()
  foreach(arg IN LISTS ARG_SEED_COMMAND)
    if(EXISTS ${arg} AND NOT IS_DIRECTORY ${arg})
      list(APPEND depends ${arg})  # a script the command runs
    endif()
  endforeach()
  if(ARG_SEED_COMMAND)
    list(APPEND commands COMMAND ${CMAKE_COMMAND} -E env ANDROID_LOG_ECHO=0
                                 ${ARG_SEED_COMMAND} ${seeds})
  endif()
  add_custom_command(OUTPUT ${stamp} ${commands}
                     COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
                     DEPENDS ${depends} COMMENT "seed corpus of ${name}" VERBATIM)
  add_custom_target(${name}_seeds ALL DEPENDS ${stamp})

  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LINK})
  add_dependencies(${name} ${name}_seeds)
  if(CALYRA_FUZZ)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    if(NOT TARGET fuzzers)
      add_custom_target(fuzzers)
    endif()
    add_dependencies(fuzzers ${name})
    set_property(GLOBAL APPEND PROPERTY CALYRA_FUZZERS ${name})
    if(ARG_FATAL_CHECKS)
      set_property(GLOBAL APPEND PROPERTY CALYRA_FUZZERS_WITH_FATAL_CHECKS ${name})
    endif()
  else()
    target_link_libraries(${name} PRIVATE calyra_fuzz_replay)
  endif()
  set(inputs ${seeds})
  if(EXISTS ${kept})
    list(APPEND inputs ${kept})
  endif()
  if(CALYRA_FUZZ)
    # libFuzzer runs the corpus once and stops.
    list(PREPEND inputs -runs=0)
  endif()
  add_test(NAME ${name}.replay COMMAND ${name} ${inputs})
  set_tests_properties(${name}.replay PROPERTIES ENVIRONMENT "ANDROID_LOG_ECHO=0")
endfunction()

# calyra_add_cluster_program(<target> TABLE <file>)
# One embedded cluster program: the cluster_pir writer turns the table
# (protobuf text of tools/cluster_pir/cluster_table.proto) into a serialised
# pipeline IR at build time, and <target> becomes an OBJECT library holding it
# as a byte array with its registrar. Being an object file, the registrar is
# linked into every executable that links <target>, even though nothing refers
# to it. The blob is also left as <target>.pb in the build tree (property
# CLUSTER_PROGRAM_PB) for tests and tools. The target calyra_cluster_programs
# writes every program of the tree.
#
# A tree given the host build (CALYRA_HOST_BUILD_DIR: a cross build, the
# fuzzing tree) copies the host's two files where the host has written them:
# the writer's output does not depend on the machine or the compiler, and it
# would be built again only to run at build time (under qemu-user in a cross
# build, under the sanitizers in the fuzzing tree).
function(calyra_add_cluster_program target)
  cmake_parse_arguments(ARG "" "TABLE" "" ${ARGN})
  if(NOT ARG_TABLE)
    message(FATAL_ERROR "calyra_add_cluster_program(${target}): TABLE is required")
  endif()
  get_filename_component(table ${ARG_TABLE} ABSOLUTE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/cluster_programs)
  set(pb ${dir}/${target}.pb)
  set(cc ${dir}/${target}.cc)
  set(host_files)
  if(CALYRA_HOST_BUILD_DIR)
    file(RELATIVE_PATH rel ${PROJECT_BINARY_DIR} ${dir})
    set(host_files ${CALYRA_HOST_BUILD_DIR}/${rel}/${target}.pb
                   ${CALYRA_HOST_BUILD_DIR}/${rel}/${target}.cc)
    foreach(f IN LISTS host_files)
      if(NOT EXISTS ${f})
        set(host_files)
        break()
      endif()
    endforeach()
  endif()
  if(host_files)
    add_custom_command(
      OUTPUT ${pb} ${cc}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${CMAKE_COMMAND} -E copy ${host_files} ${dir}
      DEPENDS ${table} ${host_files}
      COMMENT "cluster program ${target} from ${CALYRA_HOST_BUILD_DIR}" VERBATIM)
  else()
    add_custom_command(
      OUTPUT ${pb} ${cc}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND cluster_pir ${table} --pb=${pb} --cc=${cc}
      DEPENDS ${table} cluster_pir
      COMMENT "cluster_pir ${target}" VERBATIM)
  endif()
  add_custom_target(${target}_files DEPENDS ${pb} ${cc})
  if(NOT TARGET calyra_cluster_programs)
    add_custom_target(calyra_cluster_programs)
  endif()
  add_dependencies(calyra_cluster_programs ${target}_files)
  add_library(${target} OBJECT ${cc})
  set_target_properties(${target} PROPERTIES CLUSTER_PROGRAM_PB ${pb})
endfunction()

# calyra_targets_below(<out var> <dirs...>): the targets these folders and
# the folders below them define, for the passes below that run once all
# folders are configured.
function(calyra_targets_below out)
  set(all)
  foreach(dir IN LISTS ARGN)
    get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
    if(subdirs)
      calyra_targets_below(below ${subdirs})
      list(APPEND all ${below})
    endif()
    get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
    list(APPEND all ${targets})
  endforeach()
  set(${out} ${all} PARENT_SCOPE)
endfunction()

# calyra_build_tests_at_o1(<dirs...>)
# Called once all folders are configured. The code under test comes from its
# libraries, built as the product is; a test executable's own files gain
# nothing from -O3 but compile a quarter faster at -O1, and four times faster
# when they are built under a sanitizer (no -ffast-math and no contraction
# anywhere, so results are the same at every level). Objects built only for
# the sanitized second runs of tests (names ending in _sanitized) are test
# code too. In a native tree without the sanitizers the plain tests build at
# -O0 (CALYRA_PLAIN_TEST_OPT), another third faster to compile, while their
# time is spent in the libraries. Test executables built under a sanitizer of
# their own build at -O0 too (CALYRA_SANITIZED_TEST_OPT): under the address
# sanitizer a test file took twice as long to compile at -O1 (the line
# detector's batch 49 s against 22 s) while the runs hardly change, the code
# under test (the _sanitized object libraries) staying at -O1. Under the
# thread sanitizer -O0 compiles no faster (every access instrumented): those
# stay at -O1. Every test of a cross tree
# (run under qemu, where each instruction costs) or of the address-sanitizer
# tree stays at -O1 to keep its runs short; the fuzzing tree's tests build at
# the tree's own -O0, as the libraries they test.
if(CALYRA_FUZZ)
  set(CALYRA_PLAIN_TEST_OPT -O0)
  set(CALYRA_SANITIZED_TEST_OPT -O0)
elseif(CMAKE_CROSSCOMPILING OR CALYRA_SANITIZE)
  set(CALYRA_PLAIN_TEST_OPT -O1)
  set(CALYRA_SANITIZED_TEST_OPT -O1)
else()
  set(CALYRA_PLAIN_TEST_OPT -O0)
  set(CALYRA_SANITIZED_TEST_OPT -O0)
endif()

# calyra_test_compile_options(<target> <out var>): the options <target>
# compiles with: its own and those its libraries hand on.
function(calyra_test_compile_options target out)
  get_target_property(opts ${target} COMPILE_OPTIONS)
  if(NOT opts)
    set(opts)
  endif()
  get_target_property(libs ${target} LINK_LIBRARIES)
  foreach(lib IN LISTS libs)
    if(TARGET ${lib})
      get_target_property(aliased ${lib} ALIASED_TARGET)
      if(aliased)
        set(lib ${aliased})
      endif()
      get_target_property(iface ${lib} INTERFACE_COMPILE_OPTIONS)
      if(iface)
        list(APPEND opts ${iface})
      endif()
    endif()
  endforeach()
  set(${out} ${opts} PARENT_SCOPE)
endfunction()

# calyra_test_sanitized(<target> <out var>): whether <target> is built under a
# sanitizer of its own (its options, or those its libraries hand on).
function(calyra_test_sanitized target out)
  calyra_test_compile_options(${target} opts)
  if(opts MATCHES "-fsanitize" OR target MATCHES "_sanitized")
    set(${out} TRUE PARENT_SCOPE)
  else()
    set(${out} FALSE PARENT_SCOPE)
  endif()
endfunction()

# Test files whose runs are spent in their own loops (references computed
# in the test, every input of a function walked): they stay at -O1 in every
# tree, each compiled on its own.
set(CALYRA_TESTS_RUN_AT_O1 "nn/vector_expf_test.cc" "ocr/scene/utils/image_scale_test.cc"
  "pipelines/finish_raw/bayer_finish_raw_emulated_test.cc"
  "pipelines/finish_raw/ipu_finish_raw_rgb_frame_sizes_test.cc" "image/yuv/yuv_pipelines_test.cc")

function(calyra_build_tests_at_o1)
  calyra_targets_below(targets ${ARGN})
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if((type STREQUAL "EXECUTABLE" AND t MATCHES "_test$")
       OR (type STREQUAL "OBJECT_LIBRARY" AND t MATCHES "_sanitized$"))
      if(type STREQUAL "OBJECT_LIBRARY")
        target_compile_options(${t} PRIVATE -O1)
        continue()
      endif()
      set(level ${CALYRA_PLAIN_TEST_OPT})
      calyra_test_sanitized(${t} sanitized)
      if(sanitized)
        calyra_test_compile_options(${t} opts)
        if(opts MATCHES "-fsanitize=thread")
          set(level -O1)
        else()
          set(level ${CALYRA_SANITIZED_TEST_OPT})
        endif()
      endif()
      target_compile_options(${t} PRIVATE ${level})
      if(level STREQUAL "-O1")
        continue()
      endif()
      get_target_property(dir ${t} SOURCE_DIR)
      get_target_property(srcs ${t} SOURCES)
      foreach(src IN LISTS srcs)
        get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${dir})
        file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
        if(rel IN_LIST CALYRA_TESTS_RUN_AT_O1)
          # Its own level: out of the unity batches and the shared header,
          # which are built at the tests' level.
          get_property(opts SOURCE ${abs} TARGET_DIRECTORY ${t} PROPERTY COMPILE_OPTIONS)
          if(NOT "-O1" IN_LIST opts)
            set_property(SOURCE ${abs} TARGET_DIRECTORY ${t} APPEND PROPERTY COMPILE_OPTIONS -O1)
          endif()
          set_property(SOURCE ${abs} TARGET_DIRECTORY ${t} PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
          set_property(SOURCE ${abs} TARGET_DIRECTORY ${t} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
        endif()
      endforeach()
    endif()
  endforeach()
endfunction()

# The tests' precompiled header holds GoogleTest alone: a larger header costs
# more to load in every file than its extra headers save in those that use them.
set(CALYRA_TEST_PCH_HEADERS <gtest/gtest.h>)

# calyra_test_pch_fits(<target> <out var>): whether <target> compiles with the
# code-generation options of the header's owner. Options every target of the
# tree has (a sanitizer tree's, say) are the owner's too.
function(calyra_test_pch_fits target out)
  calyra_test_compile_options(${target} opts)
  get_target_property(owner_opts calyra_test_pch COMPILE_OPTIONS)
  if(opts AND owner_opts)
    list(REMOVE_ITEM opts ${owner_opts})
  endif()
  if(opts MATCHES "-fsanitize|(^|;)-m")
    set(${out} FALSE PARENT_SCOPE)
  else()
    set(${out} TRUE PARENT_SCOPE)
  endif()
endfunction()

# calyra_share_test_headers(<dirs...>)
# Called once all folders are configured, after calyra_build_tests_at_o1().
# Every test file parses GoogleTest, a good part of what it costs to compile
# at -O0 or -O1: the test executables take it precompiled, once for the whole
# tree. A precompiled header serves only compiles with its own flags, so tests and
# files built with other code-generation options (their own sanitizer, SIMD
# flags) and targets with C files parse the headers as before.
function(calyra_share_test_headers)
  if(NOT TARGET calyra_test_pch)
    # The executable that owns the header: built with the flags of a test.
    set(src ${PROJECT_BINARY_DIR}/calyra_test_pch.cc)
    file(CONFIGURE OUTPUT ${src} CONTENT "// Owner of the tests' precompiled headers.\n")
    add_executable(calyra_test_pch EXCLUDE_FROM_ALL ${src})
    target_link_libraries(calyra_test_pch PRIVATE GTest::gtest GTest::gmock GTest::gtest_main)
    target_compile_options(calyra_test_pch PRIVATE -pthread)
    target_compile_options(calyra_test_pch PRIVATE ${CALYRA_PLAIN_TEST_OPT})
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      # clang refuses a header whose sources are newer than the time stamp it
      # records, and a fresh tree's copy from ccache always is.
      target_compile_options(calyra_test_pch PRIVATE "SHELL:-Xclang -fno-pch-timestamp")
    endif()
    target_precompile_headers(calyra_test_pch PRIVATE ${CALYRA_TEST_PCH_HEADERS})
  endif()
  calyra_targets_below(targets ${ARGN})
  foreach(t IN LISTS targets)
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(type ${t} TYPE)
    if(NOT (type STREQUAL "EXECUTABLE" AND t MATCHES "_test$"))
      continue()
    endif()
    calyra_test_pch_fits(${t} fits)
    if(NOT fits)
      continue()
    endif()
    get_target_property(srcs ${t} SOURCES)
    if(srcs MATCHES "[.]c(;|$)")
      continue()  # the header is C++; CMake shares it only with all-C++ targets
    endif()
    foreach(src IN LISTS srcs)
      get_property(src_opts SOURCE ${src} DIRECTORY ${dir} PROPERTY COMPILE_OPTIONS)
      get_property(src_flags SOURCE ${src} DIRECTORY ${dir} PROPERTY COMPILE_FLAGS)
      if(src_opts OR src_flags)
        set_property(SOURCE ${src} TARGET_DIRECTORY ${t} PROPERTY SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endforeach()
    target_precompile_headers(${t} REUSE_FROM calyra_test_pch)
    # Some libraries' flags bring -pthread, which defines a macro: the header
    # is precompiled with it, and every test that shares it is built so.
    target_compile_options(${t} PRIVATE -pthread)
  endforeach()
endfunction()

# calyra_build_in_batches(<dirs...>)
# Called once all folders are configured. Most of a file's compile time goes
# to the headers it parses, and a target's files parse much the same ones: a
# unity build compiles them in batches of CALYRA_UNITY_BATCH files, one
# translation unit each, in about half the processor time of one file at a
# time (the test command on a two-core machine is bound by it). Files stay in
# one batch only with files of their own target, so what links where and
# with which options does not change.
#
# Files that cannot share a translation unit are compiled alone: generated
# code (protoc's files each define the same file-level tables; whatever the
# build tree holds counts as generated), and the files
# of CALYRA_UNITY_ALONE, each of which defines a helper in an anonymous
# namespace under the same name as a file before it in its batch (compiled
# together, the two would be one redefinition, or a call that quietly picks
# the other file's overload). A new clash is a compile error in the unity
# file; add the later file of the two to the list.
option(CALYRA_UNITY_BUILD "Compile each target's files in batches (unity build)" ON)
set(CALYRA_UNITY_BATCH 16 CACHE STRING "Files in one unity batch")
set(CALYRA_UNITY_ALONE
  "barcode/oned/code39_reader.cc"
  "barcode/oned/code93_reader.cc"
  "compiler/mapping/pipeline_runner.cc"
  "formats/xmp/xmp_io.cc"
  "hardware/utils/tmp_image.cc"
  "image_io/jpg_helper_encode.cc"
  "ocr/scene/classifiers/tessel_text_classifier.cc"
  "ocr/scene/detection/detector_box_clustering.cc"
  "ocr/scene/engine/lexigram_engine_flow.cc"
  "ocr/scene/line_detector/(chained_lines|cjk_hypotheses|cjk_lines|line_filters|line_passes)[.]cc"
  "ocr/scene/recognition/(line_recognizer_backends|word_recognizer)_test.cc"
  "ocr/scene/segmentation/combined_word_segmenter.cc"
  # The compiled models: each names its temporaries and tables alike.
  "ocr/scene/models/compax_[a-z0-9_]*_model.cc"
  "ocr/scene/segmentation/internal/(line_conv|rpn_detector)_model.cc"
  "pipelines/depth_blur/ipu_depth_blur_(band_brute_force|finish|preamble)[.]cc"
  "pipelines/exposure_fusion/ipu_(collapse_laplacian_pyramid|continue_exposure_fusion|end_exposure_fusion)[.]cc"
  "platform/fake_mosaro/cluster_launch.cc"
  "runtime/ipu/ipu_(cluster_job|context)[.]cc"
  "tools/ocr_tool/classify_(chars|text)[.]cc")

# Test files that define a helper, constant or fixture under the same name as
# another test file of their folder: in the folder's grouped executable they
# would clash, so each compiles alone.
list(APPEND CALYRA_UNITY_ALONE
  "ocr/scene/classifiers/(char_classifier|tessel_char_classifier)_test.cc"
  "ocr/scene/detection/(detection_util|glossar_text_detector)_test.cc"
  "ocr/scene/detection/tensorflow/mobile_detector_client_test.cc"
  "ocr/scene/engine/(camera_pages|lexigram_engine|lexigram_engine_cancel|lexigram_engine_codefont|lexigram_engine_ops)_test.cc"
  "ocr/scene/internal/(debug_image|image_geometry|layout_blocks|layout_filter|line_contrast)_test.cc"
  "ocr/scene/line_detector/(cjk_lines|pixel_measurements|real_text|strip_colors)_test.cc"
  "ocr/scene/recognition/(assist_recognizer|beam_search|dictionary|nugget_matcher)_test.cc"
  "ocr/scene/segmentation/(combined_word_segmenter|compax_conv_rpn|compax_hwr|compax_lstm|compax_lstm_client|cut_word_segmenter)_test.cc")

function(calyra_build_in_batches)
  if(NOT CALYRA_UNITY_BUILD)
    return()
  endif()
  calyra_targets_below(targets ${ARGN})
  foreach(t IN LISTS targets)
    get_target_property(dir ${t} SOURCE_DIR)
    get_target_property(type ${t} TYPE)
    if(NOT type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      continue()
    endif()
    set_target_properties(${t} PROPERTIES UNITY_BUILD ON
                          UNITY_BUILD_BATCH_SIZE ${CALYRA_UNITY_BATCH})
    get_target_property(srcs ${t} SOURCES)
    foreach(src IN LISTS srcs)
      if(src MATCHES "^[$]<")
        continue()  # objects of another target
      endif()
      # Paths are resolved from the calling folder: make them the target's.
      get_filename_component(abs ${src} ABSOLUTE BASE_DIR ${dir})
      get_source_file_property(generated ${abs} TARGET_DIRECTORY ${t} GENERATED)
      file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
      # Generated in another folder, a file is not marked so here.
      string(FIND "${abs}" "${PROJECT_BINARY_DIR}/" in_build_tree)
      set(skip ${generated})
      if(in_build_tree EQUAL 0)
        set(skip TRUE)
      endif()
      foreach(pattern IN LISTS CALYRA_UNITY_ALONE)
        if(rel MATCHES "^${pattern}$")
          set(skip TRUE)
        endif()
      endforeach()
      if(skip)
        set_property(SOURCE ${abs} TARGET_DIRECTORY ${t}
                     PROPERTY SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()

# Makes the files FILES in OUTPUT_DIR by running COMMAND (on DEPENDS), or,
# when HOST_DIR is set, by copying HOST_DIR's files of those names: a fuzzing
# or sanitizer tree takes what its host tree trained, since a training tool's
# output does not depend on the flags the tool was built with, and under the
# sanitizers training takes minutes.
function(calyra_train_or_copy)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "OUTPUT_DIR;HOST_DIR;COMMENT" "FILES;COMMAND;DEPENDS")
  set(outputs)
  set(host_files)
  foreach(f IN LISTS arg_FILES)
    list(APPEND outputs ${arg_OUTPUT_DIR}/${f})
    list(APPEND host_files ${arg_HOST_DIR}/${f})
  endforeach()
  if(arg_HOST_DIR)
    add_custom_command(
      OUTPUT ${outputs}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${arg_OUTPUT_DIR}
      COMMAND ${CMAKE_COMMAND} -E copy ${host_files} ${arg_OUTPUT_DIR}
      DEPENDS ${host_files}
      COMMENT "${arg_COMMENT} from ${arg_HOST_DIR}" VERBATIM)
  else()
    add_custom_command(
      OUTPUT ${outputs}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${arg_OUTPUT_DIR}
      COMMAND ${arg_COMMAND}
      DEPENDS ${arg_DEPENDS}
      COMMENT "${arg_COMMENT}" VERBATIM)
  endif()
endfunction()

# calyra_write_link_graph(<dirs...>)
# Called once all folders are configured. Writes, for scripts/check_links.py,
# each static, object and interface library of the tree with the libraries it
# declares (link_graph.txt) and the files that hold its objects
# (link_graph_files.txt). lld resolves an archive's symbols whatever their
# order on the command line, the GNU linker of the phone targets only from
# the archives after the one that needs them: a library that calls into
# another it does not declare links on the host and fails on the target as
# soon as a program links it before the other (a unity batch makes this
# likelier: one caller in a batch pulls in all the batch's calls).
function(calyra_write_link_graph)
  calyra_targets_below(targets ${ARGN})
  set(graph "")
  set(files "")
  foreach(t IN LISTS targets)
    get_target_property(type ${t} TYPE)
    if(type STREQUAL "STATIC_LIBRARY")
      # What it links itself and what it hands on to its users (a Halide
      # pipeline names its runtime so).
      get_target_property(deps ${t} LINK_LIBRARIES)
      get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
      if(iface)
        list(APPEND deps ${iface})
      endif()
      string(APPEND files "${t}\t$<TARGET_FILE:${t}>\n")
    elseif(type STREQUAL "OBJECT_LIBRARY")
      get_target_property(deps ${t} LINK_LIBRARIES)
      string(APPEND files "${t}\t$<JOIN:$<TARGET_OBJECTS:${t}>,\t>\n")
    elseif(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(deps ${t} INTERFACE_LINK_LIBRARIES)
    else()
      continue()
    endif()
    if(NOT deps)
      set(deps "")
    endif()
    # Each name as written, an alias replaced by what it names; generator
    # expressions are left for the script to take apart.
    set(names "")
    foreach(d IN LISTS deps)
      if(TARGET ${d})
        get_target_property(aliased ${d} ALIASED_TARGET)
        if(aliased)
          set(d ${aliased})
        endif()
      endif()
      list(APPEND names "${d}")
    endforeach()
    list(JOIN names "\t" names)
    # A library shared by deliverables of different Halide runtimes leaves
    # the runtime to the program (property CALYRA_RUNTIME_FROM_PROGRAM).
    get_target_property(open ${t} CALYRA_RUNTIME_FROM_PROGRAM)
    if(open)
      set(type ${type}+RUNTIME_FROM_PROGRAM)
    endif()
    string(APPEND graph "${t}\t${type}\t${names}\n")
  endforeach()
  file(WRITE ${PROJECT_BINARY_DIR}/link_graph.txt "${graph}")
  file(GENERATE OUTPUT ${PROJECT_BINARY_DIR}/link_graph_files.txt CONTENT "${files}")
endfunction()
