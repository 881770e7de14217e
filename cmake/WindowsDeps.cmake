# The third-party libraries of the Windows build, which Debian packages only
# for Linux: SDL3, liblzma and libFLAC, each pinned to one upstream commit.
#
# The sources come from an unpacked release archive in VEXIL_DEPS_DIR
# (../shared/deps beside the checkout unless named), whose sha256 is checked
# before it is unpacked, or else are fetched from upstream at the pinned
# commit. Each is built once at configure time with this tool chain and
# installed into a prefix inside the build folder, so that none of their
# build options or install rules mix with ours; nothing of them is kept in
# the repository.
include_guard(GLOBAL)
include(FetchContent)

get_filename_component(vexil_default_deps ${CMAKE_SOURCE_DIR}/../shared/deps ABSOLUTE)
set(VEXIL_DEPS_DIR ${vexil_default_deps} CACHE PATH
    "Folder with the pinned source archives of the Windows build's libraries")
set(VEXIL_DEPS_PREFIX ${CMAKE_BINARY_DIR}/deps CACHE INTERNAL "")

# vexil_windows_dep(NAME ARCHIVE SHA256 REPOSITORY COMMIT [OPTIONS -D...])
function(vexil_windows_dep name)
  cmake_parse_arguments(A "" "ARCHIVE;SHA256;REPOSITORY;COMMIT" "OPTIONS" ${ARGN})
  set(stamp ${VEXIL_DEPS_PREFIX}/${name}.built)
  set(want "${A_COMMIT} ${A_OPTIONS}")
  if(EXISTS ${stamp})
    file(READ ${stamp} have)
    if(have STREQUAL want)
      return()
    endif()
  endif()
  set(src_root ${CMAKE_BINARY_DIR}/deps-src)
  set(archive ${VEXIL_DEPS_DIR}/${A_ARCHIVE})
  if(EXISTS ${archive})
    file(SHA256 ${archive} sum)
    if(NOT sum STREQUAL A_SHA256)
      message(FATAL_ERROR "${archive}: sha256 ${sum}, expected ${A_SHA256}")
    endif()
    string(REGEX REPLACE "\\.tar\\.gz$" "" top ${A_ARCHIVE})
    file(REMOVE_RECURSE ${src_root}/${top})
    file(ARCHIVE_EXTRACT INPUT ${archive} DESTINATION ${src_root})
    set(src ${src_root}/${top})
  else()
    message(STATUS "${A_ARCHIVE} not in ${VEXIL_DEPS_DIR}: fetching ${name} at ${A_COMMIT}")
    FetchContent_Populate(${name} QUIET
      GIT_REPOSITORY ${A_REPOSITORY} GIT_TAG ${A_COMMIT} GIT_SHALLOW FALSE
      SOURCE_DIR ${src_root}/${name} SUBBUILD_DIR ${src_root}/${name}-subbuild
      BINARY_DIR ${src_root}/${name}-unused)
    set(src ${src_root}/${name})
  endif()
  set(bin ${CMAKE_BINARY_DIR}/deps-build/${name})
  file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/deps-build)
  message(STATUS "Building ${name} for Windows (once)")
  execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${src} -B ${bin} -G Ninja
            -DCMAKE_TOOLCHAIN_FILE=${CMAKE_TOOLCHAIN_FILE}
            -DCMAKE_BUILD_TYPE=Release
            -DCMAKE_INSTALL_PREFIX=${VEXIL_DEPS_PREFIX}
            -DCMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER}
            ${A_OPTIONS}
    OUTPUT_FILE ${bin}.log ERROR_FILE ${bin}.log RESULT_VARIABLE rc)
  if(rc EQUAL 0)
    execute_process(COMMAND ${CMAKE_COMMAND} --build ${bin} --target install
                    OUTPUT_FILE ${bin}.log ERROR_FILE ${bin}.log RESULT_VARIABLE rc)
  endif()
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "building ${name} failed; see ${bin}.log")
  endif()
  file(WRITE ${stamp} "${want}")
endfunction()

vexil_windows_dep(sdl3 ARCHIVE SDL3-3.4.14.tar.gz
  SHA256 98133d097775293a90c6d83ffd9c495ba43b27412adf990846a581c554d33924
  REPOSITORY https://github.com/libsdl-org/SDL.git
  COMMIT 147a8ee32dbf9ac02f3794964490687b6bbda1bc
  OPTIONS -DSDL_TESTS=OFF -DSDL_EXAMPLES=OFF -DSDL_SHARED=ON -DSDL_STATIC=OFF)
vexil_windows_dep(xz ARCHIVE xz-5.8.3.tar.gz
  SHA256 1426496183cd0dda9b4ea7a72118e6dfce0fccce9852c1a700afdc46f2861f0b
  REPOSITORY https://github.com/tukaani-project/xz.git
  COMMIT 4b73f2ec19a99ef465282fbce633e8deb33691b3
  OPTIONS -DBUILD_SHARED_LIBS=OFF -DXZ_TOOL_XZ=OFF -DXZ_TOOL_XZDEC=OFF -DXZ_TOOL_LZMADEC=OFF
          -DXZ_TOOL_LZMAINFO=OFF -DXZ_TOOL_SCRIPTS=OFF -DXZ_DOC=OFF -DXZ_NLS=OFF)
vexil_windows_dep(flac ARCHIVE flac-1.5.0.tar.gz
  SHA256 97b6662baa3c286962aaaa536b6a3d77977b965562f4dccd10a0a1308233a55b
  REPOSITORY https://github.com/xiph/flac.git
  COMMIT 1507800de4b70e21be71f38caa0d9079d0bc6e45
  OPTIONS -DBUILD_SHARED_LIBS=OFF -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF
          -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF -DINSTALL_MANPAGES=OFF -DWITH_OGG=OFF)

list(APPEND CMAKE_FIND_ROOT_PATH ${VEXIL_DEPS_PREFIX})
find_package(SDL3 REQUIRED CONFIG)
find_package(liblzma REQUIRED CONFIG)
# FLAC's own package file asks for libogg even when built without it.
add_library(FLAC::FLAC STATIC IMPORTED)
set_target_properties(FLAC::FLAC PROPERTIES
  IMPORTED_LOCATION ${VEXIL_DEPS_PREFIX}/lib/libFLAC.a
  INTERFACE_INCLUDE_DIRECTORIES ${VEXIL_DEPS_PREFIX}/include
  INTERFACE_COMPILE_DEFINITIONS FLAC__NO_DLL
  # Built with the stack protector, whose support library MinGW keeps apart.
  INTERFACE_LINK_LIBRARIES ssp)
