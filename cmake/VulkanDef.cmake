# Writes the module-definition file of vulkan-1.dll's import library: every
# Vulkan function called by name in the sources that the loader exports
# (the core and KHR ones; vendor extensions are reached through
# vkGetInstanceProcAddr). -DROOT: the source tree; -DOUT: the .def file.
file(GLOB_RECURSE sources ${ROOT}/render/*.cpp ${ROOT}/render/*.h ${ROOT}/host/*.cpp
     ${ROOT}/host/*.h ${ROOT}/app/*.cpp ${ROOT}/tests/*.cpp ${ROOT}/tests/*.h)
set(names)
foreach(f IN LISTS sources)
  file(STRINGS ${f} lines REGEX "vk[A-Z][A-Za-z0-9]*[ \t]*\\(")
  foreach(line IN LISTS lines)
    string(REGEX MATCHALL "vk[A-Z][A-Za-z0-9]*[ \t]*\\(" calls "${line}")
    foreach(c IN LISTS calls)
      string(REGEX REPLACE "[ \t]*\\($" "" c "${c}")
      if(c MATCHES "(EXT|NV|NVX|AMD|INTEL|GOOGLE|ARM|QCOM|VALVE|HUAWEI|MESA|FUCHSIA|QNX)$")
        continue()
      endif()
      list(APPEND names ${c})
    endforeach()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES names)
list(SORT names)
set(text "LIBRARY vulkan-1.dll\nEXPORTS\n")
foreach(n IN LISTS names)
  string(APPEND text "  ${n}\n")
endforeach()
# Written only when it changed, so the import library is not remade each build.
if(EXISTS ${OUT})
  file(READ ${OUT} old)
  if(old STREQUAL text)
    return()
  endif()
endif()
file(WRITE ${OUT} "${text}")
