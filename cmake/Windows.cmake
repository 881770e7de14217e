# What the Windows cross build needs beyond the tool chain: headers of
# Debian's that are the same for every platform, the Vulkan loader's import
# library, GoogleTest built for Windows, and the pinned third-party libraries.
include_guard(GLOBAL)

# Vulkan's and toml++'s headers come from Debian (libvulkan-dev,
# libtomlplusplus-dev); /usr/include as a whole cannot be on a Windows
# build's path, so only these folders are linked into one of our own.
set(vexil_host_include ${CMAKE_BINARY_DIR}/host-include)
file(MAKE_DIRECTORY ${vexil_host_include})
foreach(dir vulkan vk_video toml++)
  if(NOT EXISTS /usr/include/${dir})
    message(FATAL_ERROR "/usr/include/${dir} is missing (scripts/setup.sh installs it)")
  endif()
  file(CREATE_LINK /usr/include/${dir} ${vexil_host_include}/${dir} SYMBOLIC)
endforeach()

add_library(vexil_host_headers INTERFACE)
target_include_directories(vexil_host_headers SYSTEM INTERFACE ${vexil_host_include})
add_library(tomlplusplus::tomlplusplus ALIAS vexil_host_headers)

# vulkan-1.dll is the system's loader. Its import library is made at build
# time from the Vulkan functions our sources call, so a function added to
# the renderer needs no list kept by hand.
set(vexil_vk_def ${CMAKE_BINARY_DIR}/vulkan-1.def)
set(vexil_vk_lib ${CMAKE_BINARY_DIR}/libvulkan-1.a)
add_custom_target(vexil_vulkan_def
  COMMAND ${CMAKE_COMMAND} -DROOT=${CMAKE_SOURCE_DIR} -DOUT=${vexil_vk_def}
          -P ${CMAKE_SOURCE_DIR}/cmake/VulkanDef.cmake
  BYPRODUCTS ${vexil_vk_def}
  COMMENT "Listing the Vulkan loader functions we call")
add_custom_command(OUTPUT ${vexil_vk_lib}
  COMMAND ${CMAKE_DLLTOOL} -d ${vexil_vk_def} -D vulkan-1.dll -l ${vexil_vk_lib}
  DEPENDS ${vexil_vk_def} vexil_vulkan_def
  COMMENT "Making the import library of vulkan-1.dll")
add_custom_target(vexil_vulkan_implib DEPENDS ${vexil_vk_lib})
add_library(vexil_vulkan INTERFACE)
target_link_libraries(vexil_vulkan INTERFACE vexil_host_headers ${vexil_vk_lib})
add_dependencies(vexil_vulkan vexil_vulkan_implib)
add_library(Vulkan::Vulkan ALIAS vexil_vulkan)

if(VEXIL_TESTS)
  # Debian ships GoogleTest as source too; built here with MinGW.
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)
endif()

# zlib is linked in, like the C and C++ runtimes.
set(ZLIB_USE_STATIC_LIBS ON)
include(${CMAKE_CURRENT_LIST_DIR}/WindowsDeps.cmake)

# The C++ and GCC runtimes are linked in, so an executable needs no MinGW
# DLLs beside it; SDL3.dll is the only one that ships with it.
add_link_options(-static)
# Windows 10 and later.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE NOMINMAX
                        WIN32_LEAN_AND_MEAN)
