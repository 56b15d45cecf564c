# Linked only by our own targets, so third-party headers keep their own flags.
add_library(rux_warnings INTERFACE)
target_compile_options(rux_warnings INTERFACE -Wall -Wextra -Werror)
