# Java callers: small Java programs that load a deliverable with System.load,
# call its native methods under -Xcheck:jni and print a closing line
# "N passed, M failed". Each caller is one CTest test.
#
# calyra_add_java_test(<name>
#   MAIN <class>              main class, e.g. callers.LevelDbTableCaller
#   SOURCES <files...>        .java files: the caller and every class it uses
#                             (cam.jni classes, platform stand-ins); the shared
#                             checks class callers/Checks.java is added
#   [CLASSPATH <entries...>]  more class path entries (directories or jars)
#   [LIBRARIES <targets...>]  shared libraries; each is built first and passed
#                             as -Dcalyra.lib.<target>=<path of its file>
#   [PROPERTIES <k=v...>]     more -Dk=v system properties (generator
#                             expressions allowed, e.g. tool paths)
#   [ARGS <args...>]          arguments of main
#   [FAKE_DRIVERS <targets>]  runs the JVM under the preload shim with these
#                             fake driver libraries (CALYRA_FAKE_DRIVERS)
#   [ENVIRONMENT <k=v...>]    more environment for the run
#   [DEPENDS <targets...>])   more targets built before the caller (tools it runs)
#
# The test passes only when the JVM exits with 0, its closing line reports
# 0 failed, and -Xcheck:jni printed no warning.
# Set before the guard: every directory that includes this file needs it in
# its own scope, not only the first one.
set(CALYRA_JAVA_CHECKS_SOURCE ${PROJECT_SOURCE_DIR}/java/callers/Checks.java)
include_guard(GLOBAL)

function(calyra_add_java_test name)
  cmake_parse_arguments(ARG "" "MAIN"
    "SOURCES;CLASSPATH;LIBRARIES;PROPERTIES;ARGS;FAKE_DRIVERS;ENVIRONMENT;DEPENDS" ${ARGN})
  if(NOT ARG_MAIN OR NOT ARG_SOURCES)
    message(FATAL_ERROR "calyra_add_java_test(${name}): MAIN and SOURCES are required")
  endif()
  # There is no JVM of the target here: the callers run on host builds only.
  if(CMAKE_CROSSCOMPILING)
    return()
  endif()
  set(sources)
  foreach(s IN LISTS ARG_SOURCES CALYRA_JAVA_CHECKS_SOURCE)
    get_filename_component(abs ${s} ABSOLUTE)
    list(APPEND sources ${abs})
  endforeach()
  list(REMOVE_DUPLICATES sources)

  set(classes ${CMAKE_CURRENT_BINARY_DIR}/${name}.classes)
  set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${name}.classes.stamp)
  set(cp ${ARG_CLASSPATH})
  set(javac_cp)
  if(cp)
    string(JOIN ":" cp_text ${cp})
    set(javac_cp -cp ${cp_text})
  endif()
  if(CALYRA_HOST_BUILD_DIR)
    # A tree given the host build (the fuzzing tree) copies the host's
    # classes: javac's output follows from the sources and the class path
    # alone, the same in both trees (scripts/configure_fuzz_tree.sh brings the
    # host's up to date first, through calyra_java_classes).
    file(RELATIVE_PATH rel ${PROJECT_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR})
    set(host_classes ${CALYRA_HOST_BUILD_DIR}/${rel}/${name}.classes)
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${classes}
      COMMAND ${CMAKE_COMMAND} -E copy_directory ${host_classes} ${classes}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${host_classes}.stamp
      COMMENT "javac ${name} from ${CALYRA_HOST_BUILD_DIR}" VERBATIM)
  else()
    add_custom_command(
      OUTPUT ${stamp}
      COMMAND ${CMAKE_COMMAND} -E rm -rf ${classes}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${classes}
      COMMAND ${CALYRA_JAVAC} -Xlint:all -Werror -encoding UTF-8 ${javac_cp} -d ${classes} ${sources}
      COMMAND ${CMAKE_COMMAND} -E touch ${stamp}
      DEPENDS ${sources}
      COMMENT "javac ${name}" VERBATIM)
  endif()
  add_custom_target(${name}_classes ALL DEPENDS ${stamp})
  set_property(GLOBAL APPEND PROPERTY CALYRA_JAVA_CLASS_TARGETS ${name}_classes)
  foreach(t IN LISTS ARG_LIBRARIES ARG_FAKE_DRIVERS ARG_DEPENDS)
    add_dependencies(${name}_classes ${t})
  endforeach()

  set(props)
  foreach(t IN LISTS ARG_LIBRARIES)
    list(APPEND props "-Dcalyra.lib.${t}=$<TARGET_FILE:${t}>")
  endforeach()
  foreach(p IN LISTS ARG_PROPERTIES)
    list(APPEND props "-D${p}")
  endforeach()
  set(run_cp ${classes} ${cp})
  string(JOIN ":" run_cp_text ${run_cp})

  # File names are UTF-8 whatever the caller's locale (the JVM encodes
  # paths with the locale's charset).
  set(env LC_ALL=C.UTF-8 ${ARG_ENVIRONMENT})
  set(preload)
  if(CALYRA_SANITIZE)
    # The JVM itself is not instrumented: the sanitizer runtime must come
    # first in the process, and leave the JVM's own SIGSEGV handling alone.
    # gcc's runtime, or clang's shared one (clang keeps the runtime out of
    # shared libraries, so the preloaded copy is the only one in the JVM).
    if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
      set(asan_runtime_name libclang_rt.asan-${CMAKE_SYSTEM_PROCESSOR}.so)
    else()
      set(asan_runtime_name libasan.so)
    endif()
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${asan_runtime_name}
                    OUTPUT_VARIABLE asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
    list(APPEND preload ${asan_runtime})
    list(APPEND env "ASAN_OPTIONS=detect_leaks=0:handle_segv=0:allow_user_segv_handler=1")
  endif()
  if(ARG_FAKE_DRIVERS)
    add_dependencies(${name}_classes platform_preload)
    set(drivers)
    foreach(t IN LISTS ARG_FAKE_DRIVERS)
      list(APPEND drivers "$<TARGET_FILE:${t}>")
    endforeach()
    string(JOIN ":" drivers_text ${drivers})
    list(APPEND preload "$<TARGET_FILE:platform_preload>")
    list(APPEND env "CALYRA_FAKE_DRIVERS=${drivers_text}")
  endif()
  if(preload)
    string(JOIN ":" preload_text ${preload})
    list(APPEND env "LD_PRELOAD=${preload_text}")
  endif()

  add_test(NAME ${name}
    COMMAND bash ${CALYRA_CMAKE_DIR}/run_java_caller.sh
            ${CALYRA_JAVA} -Xcheck:jni -ea -cp ${run_cp_text} ${props} ${ARG_MAIN} ${ARG_ARGS})
  set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
endfunction()
