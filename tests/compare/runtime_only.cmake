# cmake -DREADELF=... -DPROGRAM=... -P runtime_only.cmake: fails unless every shared library the
# program names (its NEEDED entries) is part of the C or C++ runtime. An allow-list, so that any
# library a change drags in is caught, not only the ones someone thought to name.
execute_process(COMMAND ${READELF} --dynamic ${PROGRAM} OUTPUT_VARIABLE dynamic RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "readelf failed on ${PROGRAM}")
endif()
string(REGEX MATCHALL "Shared library: \\[[^]]*\\]" needed "${dynamic}")
if(NOT needed)
  message(FATAL_ERROR "${PROGRAM} names no shared library at all: is it the program meant?")
endif()
foreach(entry ${needed})
  string(REGEX REPLACE "Shared library: \\[([^]]*)\\]" "\\1" library "${entry}")
  # libm, libdl, librt and libpthread: the sanitizer runtimes ask for them on older glibc.
  if(NOT library MATCHES "^(libstdc\\+\\+|libc\\+\\+|libc\\+\\+abi|libgcc_s|libc|libm|libdl|librt|libpthread)\\.so")
    message(FATAL_ERROR "${PROGRAM} loads ${library} at start-up; only the C and C++ runtime may be")
  endif()
endforeach()
