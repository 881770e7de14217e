# Fills the title configuration template with the boot program's SHA-1 and
# its place in the ISO9660 track: -DTEMPLATE -DBOOT -DISO -DDISCTOOL -DOUT.
file(SHA1 ${BOOT} SHA1_1ST_READ)
execute_process(COMMAND ${DISCTOOL} isofind ${ISO} 1ST_READ.BIN
                OUTPUT_VARIABLE place RESULT_VARIABLE rc OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0 OR NOT place MATCHES "^([0-9]+) ([0-9]+)$")
  message(FATAL_ERROR "1ST_READ.BIN not found in ${ISO}")
endif()
set(BOOT_LBA ${CMAKE_MATCH_1})
set(BOOT_SIZE ${CMAKE_MATCH_2})
configure_file(${TEMPLATE} ${OUT}.tmp @ONLY)
file(RENAME ${OUT}.tmp ${OUT})
