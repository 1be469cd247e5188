# Warnings apply to our own code only, never to the packaged libraries.
add_library(trov_warnings INTERFACE)
target_compile_options(trov_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wnon-virtual-dtor
  -Woverloaded-virtual -Wlogical-op)
