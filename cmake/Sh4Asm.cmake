# SH-4 code assembled at build time and embedded as a C++ byte array.
#
# vexil_sh4_asm(TARGET <target> NAME <identifier> SOURCE <file.s>
#               ADDRESS <link address>)
#
# Assembles SOURCE with sh4-linux-gnu-as, links its .text at ADDRESS, takes
# the raw bytes with objcopy -O binary and generates the header <NAME>.h
# (added to TARGET's sources; its folder is added to TARGET's public include
# directories), which holds, in namespace vexil::sh4asm:
#   inline constexpr unsigned char NAME[]           the code bytes
#   inline constexpr std::size_t NAME_size           their count
#   inline constexpr std::uint32_t NAME_address      ADDRESS
#   namespace NAME_sym { inline constexpr std::uint32_t <label> = ...; }
#                                                   every named symbol
include_guard(GLOBAL)

function(vexil_sh4_asm)
  cmake_parse_arguments(A "" "TARGET;NAME;SOURCE;ADDRESS" "" ${ARGN})
  foreach(arg TARGET NAME SOURCE ADDRESS)
    if(NOT A_${arg})
      message(FATAL_ERROR "vexil_sh4_asm: ${arg} is required")
    endif()
  endforeach()
  find_program(VEXIL_SH4_AS sh4-linux-gnu-as REQUIRED)
  find_program(VEXIL_SH4_LD sh4-linux-gnu-ld REQUIRED)
  find_program(VEXIL_SH4_OBJCOPY sh4-linux-gnu-objcopy REQUIRED)
  find_program(VEXIL_SH4_NM sh4-linux-gnu-nm REQUIRED)
  set(script ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/Sh4AsmEmbed.cmake)
  get_filename_component(src ${A_SOURCE} ABSOLUTE)
  set(dir ${CMAKE_CURRENT_BINARY_DIR}/sh4asm)
  set(header ${dir}/${A_NAME}.h)
  add_custom_command(
    OUTPUT ${header}
    COMMAND ${CMAKE_COMMAND} -DAS=${VEXIL_SH4_AS} -DLD=${VEXIL_SH4_LD}
            -DOBJCOPY=${VEXIL_SH4_OBJCOPY} -DNM=${VEXIL_SH4_NM}
            -DSOURCE=${src} -DADDRESS=${A_ADDRESS} -DNAME=${A_NAME}
            -DOUT_DIR=${dir} -P ${script}
    DEPENDS ${src} ${script}
    COMMENT "Assembling SH-4 ${A_NAME}"
    VERBATIM)
  target_sources(${A_TARGET} PRIVATE ${header})
  target_include_directories(${A_TARGET} PUBLIC ${dir})
endfunction()
