# Writes the integer constants the link's headers fix (unit, group and input
# counts, the highest level, command and error numbers, the log's length) as a
# JavaScript module, so the page counts with the service's own numbers.
# Run as: cmake "-DHEADERS=a.h;b.h" -DOUTPUT=sqi.js -P sqi_constants.cmake
set(body "// Generated from the link's headers (src/sqi) at build time; do not edit.\n")
foreach(header IN LISTS HEADERS)
  file(READ "${header}" text)
  # A semicolon would split CMake's lists, so each statement's end becomes "@".
  string(REPLACE ";" "@" text "${text}")
  string(REGEX MATCHALL "inline constexpr [A-Za-z0-9_:]+ k[A-Za-z0-9]+ = (0x[0-9A-Fa-f]+|[0-9]+)@" constants "${text}")
  foreach(constant IN LISTS constants)
    string(REGEX REPLACE "^inline constexpr [A-Za-z0-9_:]+ (k[A-Za-z0-9]+) = ([0-9A-Fa-fx]+)@$" "export const \\1 = \\2;\n"
           line "${constant}")
    string(APPEND body "${line}")
  endforeach()
endforeach()
file(WRITE "${OUTPUT}.tmp" "${body}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")
