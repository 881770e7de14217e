# Helpers shared by every folder's CMakeLists.txt.

# vexil_library(NAME SOURCES... [DEPS libs...])
# One static library per top-level folder; Debug keeps guest-time folders at -O1.
function(vexil_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${A_SOURCES})
  target_link_libraries(${name} PUBLIC ${A_DEPS})
  if(name MATCHES "^vexil_(sh4|mem|aica)$")
    target_compile_options(${name} PRIVATE $<$<CONFIG:Debug>:-O1>)
  endif()
endfunction()

# vexil_test(NAME SOURCES... [DEPS libs...])
# A GoogleTest executable whose cases ctest runs one by one.
function(vexil_test name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_DEPS} vexil_test_main)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
                       PROPERTIES ENVIRONMENT "SDL_AUDIODRIVER=dummy")
endfunction()
