# Writes a Python source file as a C++ header holding its bytes, so that the module carries the
# source it runs and the source stays a real .py file, linted and read like any other.
#
#   cmake -DINPUT=/.../src/x.py -DSOURCE=src/x.py -DOUTPUT=build/.../x.hpp -DNAME=kXSource \
#         -P cmake/embed_python.cmake
#
# The header defines qirex::embedded::NAME, a PythonSource (src/python_source_text.hpp): the file's
# bytes, NUL-terminated, and the file name its code carries ("<qirex: SOURCE>", SOURCE its path in
# the source tree), which tracebacks and tracers show.
file(READ "${INPUT}" bytes HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," array "${bytes}")
# Twelve bytes a line.
string(REPEAT "'\\\\x[0-9a-f][0-9a-f]'," 12 line)
string(REGEX REPLACE "(${line})" "\\1\n    " array "${array}")
if(NOT SOURCE)
  get_filename_component(SOURCE "${INPUT}" NAME)
endif()
set(text "// Generated at build time from ${SOURCE} by cmake/embed_python.cmake: do not edit.
#pragma once

#include \"python_source_text.hpp\"

namespace qirex::embedded {

inline constexpr char ${NAME}Bytes[] = {
    ${array}'\\0'};
inline constexpr PythonSource ${NAME}{${NAME}Bytes, \"<qirex: ${SOURCE}>\"};

}  // namespace qirex::embedded
")
# Rewritten only when it changes, so that an unchanged source recompiles nothing.
if(EXISTS "${OUTPUT}")
  file(READ "${OUTPUT}" old)
endif()
if(NOT "${old}" STREQUAL "${text}")
  file(WRITE "${OUTPUT}" "${text}")
endif()
