# Translated code calls the slots of vexil::Memory by their place in the
# vtable, so the build checks the places the compiler itself gives them: it
# dumps the vtable layout of DcMemory, the one implementation, and compares
# the functions in it with the fixed order.
#
# cmake -DCXX=<compiler> -DCXX_ID=<GNU|Clang> -DSOURCE_DIR=<tree> -DSTAMP=<file>
#       -P check_memory_slots.cmake
# The Itanium C++ ABI gives the virtual destructor two entries (complete and
# deleting), both in slot 0's place.
set(expected ~DcMemory ~DcMemory read8 read16 read32 read64 write8 write16 write32
    write64 sq_write sq_flush)
set(source ${SOURCE_DIR}/mem/dc_memory.cpp)

if(CXX_ID STREQUAL "GNU")
  execute_process(
    COMMAND ${CXX} -std=c++20 -I${SOURCE_DIR} -fsyntax-only -fdump-lang-class=${STAMP}.dump
            ${source}
    RESULT_VARIABLE status)
  if(status EQUAL 0)
    file(READ ${STAMP}.dump dump)
  endif()
  set(heading "Vtable for vexil::mem::DcMemory\n")
elseif(CXX_ID MATCHES "Clang")
  # Clang dumps only the vtables it emits, so the file is compiled.
  execute_process(
    COMMAND ${CXX} -std=c++20 -I${SOURCE_DIR} -c -o ${STAMP}.o -Xclang -fdump-vtable-layouts
            ${source}
    OUTPUT_VARIABLE dump RESULT_VARIABLE status)
  set(heading "Vtable for 'vexil::mem::DcMemory'")
else()
  message(FATAL_ERROR "no vtable dump known for compiler ${CXX_ID}")
endif()
if(NOT status EQUAL 0)
  message(FATAL_ERROR "dumping the vtable of vexil::mem::DcMemory failed")
endif()

string(FIND "${dump}" "${heading}" begin)
if(begin EQUAL -1)
  message(FATAL_ERROR "no vtable of vexil::mem::DcMemory in the compiler's dump")
endif()
string(SUBSTRING "${dump}" ${begin} -1 section)
string(FIND "${section}" "\n\n" end)
string(SUBSTRING "${section}" 0 ${end} section)
string(REGEX MATCHALL "DcMemory::~?[A-Za-z0-9_]+" entries "${section}")
set(found)
foreach(entry IN LISTS entries)
  string(REPLACE "DcMemory::" "" name "${entry}")
  if(NOT name MATCHES "^_Z")  # the vtable's own symbol
    list(APPEND found ${name})
  endif()
endforeach()

if(NOT found STREQUAL expected)
  list(JOIN found " " found_text)
  list(JOIN expected " " expected_text)
  message(FATAL_ERROR "vexil::Memory's slots are laid out as\n  ${found_text}\n"
                      "but translated code calls them as\n  ${expected_text}")
endif()
file(WRITE ${STAMP} "${found}\n")
