# The platform layer's sources for the system being built for: the common
# part and one half, platform/posix/ or platform/win32/. Sets
# VEXIL_PLATFORM_SOURCES and VEXIL_PLATFORM_LIBS; the host tools' build
# (testtitle/tools/) takes the file list from here too.
set(vexil_platform_dir ${CMAKE_CURRENT_LIST_DIR})
if(WIN32)
  set(vexil_platform_half win32)
  # timeBeginPeriod (winmm).
  set(VEXIL_PLATFORM_LIBS winmm)
else()
  set(vexil_platform_half posix)
  set(VEXIL_PLATFORM_LIBS ${CMAKE_DL_LIBS})
endif()
set(VEXIL_PLATFORM_SOURCES)
foreach(f files.cpp library.cpp ${vexil_platform_half}/paths.cpp ${vexil_platform_half}/files.cpp
          ${vexil_platform_half}/library.cpp ${vexil_platform_half}/modules.cpp
          ${vexil_platform_half}/signals.cpp)
  list(APPEND VEXIL_PLATFORM_SOURCES ${vexil_platform_dir}/${f})
endforeach()
