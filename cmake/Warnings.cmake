# Linked only by our own targets, so third-party headers keep their own flags.
# The set ccache builds with, and -Wshadow besides: a name that hides another
# is the mistake the others do not catch.
add_library(rux_warnings INTERFACE)
target_compile_options(
  rux_warnings
  INTERFACE -Wall
            -Wextra
            -Wpedantic
            -Wshadow
            -Wnon-virtual-dtor
            -Woverloaded-virtual
            -Wcast-align
            -Wunused
            -Wdouble-promotion
            -Werror)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # A logical operator where a bitwise one was meant.
  target_compile_options(rux_warnings INTERFACE -Wlogical-op)
endif()
