# Helpers shared by every folder's CMakeLists.txt.

# vexil_library(NAME SOURCES... [DEPS libs...])
# One static library per top-level folder; Debug keeps guest-time folders at -O1.
function(vexil_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT A_SOURCES)
    # A folder whose sources are still to come builds as an empty library.
    set(empty ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${empty} "")
    set(A_SOURCES ${empty})
  endif()
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  if(name MATCHES "^vexil_(sh4|mem|aica)$")
    target_compile_options(${name} PRIVATE $<$<CONFIG:Debug>:-O1>)
  endif()
endfunction()

# vexil_sanitizer_hints(TARGET): in a sanitizer build, the executable carries
# the list of system-library leaks that LeakSanitizer is to ignore.
function(vexil_sanitizer_hints target)
  if(CMAKE_CXX_FLAGS MATCHES "sanitize=address")
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/cmake/lsan_suppressions.cpp)
  endif()
endfunction()

# vexil_test(NAME SOURCES... [DEPS libs...])
# A GoogleTest executable whose cases ctest runs one by one.
# SERIAL PATTERN: the cases matching the GoogleTest pattern run while no
# other test runs (they measure the host keeping up with real time).
function(vexil_test name)
  cmake_parse_arguments(A "" "SERIAL" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} vexil_test_main)
  vexil_sanitizer_hints(${name})
  # Listing the cases starts the program once; under wine on a busy machine
  # that takes longer than GoogleTest's 5 seconds.
  set(discover DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120)
  set(env ENVIRONMENT "SDL_AUDIODRIVER=dummy")
  if(A_SERIAL)
    gtest_discover_tests(${name} ${discover} TEST_FILTER "-${A_SERIAL}" PROPERTIES ${env})
    gtest_discover_tests(${name} ${discover} TEST_FILTER "${A_SERIAL}"
                         PROPERTIES ${env} RUN_SERIAL TRUE)
  else()
    gtest_discover_tests(${name} ${discover} PROPERTIES ${env})
  endif()
endfunction()

# vexil_folder_library(NAME [DEPS libs...]): a library of every .cpp below the
# calling folder (subfolders included, unless they have a CMakeLists.txt).
function(vexil_folder_library name)
  cmake_parse_arguments(A "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  # A subfolder with a CMakeLists.txt of its own builds its own library.
  file(GLOB_RECURSE sublists ${CMAKE_CURRENT_SOURCE_DIR}/*/CMakeLists.txt)
  foreach(list_file IN LISTS sublists)
    get_filename_component(subdir ${list_file} DIRECTORY)
    list(FILTER srcs EXCLUDE REGEX "^${subdir}/")
  endforeach()
  foreach(ex IN LISTS A_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  vexil_library(${name} SOURCES ${srcs} DEPS ${A_DEPS})
endfunction()

# vexil_bench(NAME SOURCES... [DEPS libs...]): a Google Benchmark program.
# The executable lands in build/<preset>/bench/ so the main job finds it.
function(vexil_bench name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# vexil_program(TARGET): a boot program, entered by wmain on Windows (a
# console program with a wide-character command line).
function(vexil_program target)
  if(WIN32)
    target_link_options(${target} PRIVATE -municode)
    # SDL3.dll beside the program, as it ships.
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${CMAKE_COMMAND} -E copy_if_different ${VEXIL_DEPS_PREFIX}/bin/SDL3.dll
              $<TARGET_FILE_DIR:${target}>)
  endif()
endfunction()

# vexil_linux_only(REASON): called by a test folder whose tests need what only
# Linux has (qemu, objdump, sox, xorriso, chdman, fork); on Windows the folder
# adds no test and the configure output says why.
macro(vexil_linux_only reason)
  if(WIN32)
    file(RELATIVE_PATH vexil_rel ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
    message(STATUS "${vexil_rel}: Linux only: ${reason}")
    return()
  endif()
endmacro()

# vexil_run_time_tool(VAR...): each VAR names a Linux program that tests run
# while they run (an oracle: qemu, objdump, sha1sum, xorriso, chdman). A
# Windows test runs under wine and cannot start a Linux program, so there the
# variables are emptied and the tests that need them are not built, or say
# that the tool is missing when they skip.
macro(vexil_run_time_tool)
  if(WIN32)
    foreach(vexil_tool_var ${ARGN})
      if(${vexil_tool_var})
        get_filename_component(vexil_tool_name "${${vexil_tool_var}}" NAME)
        message(STATUS "${vexil_tool_name}: a Linux program; the tests that run it are Linux only")
      endif()
      set(${vexil_tool_var} "")
    endforeach()
  endif()
endmacro()
