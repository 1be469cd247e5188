# Warnings apply to our own code only, never to the packaged libraries.
add_library(trov_warnings INTERFACE)
target_compile_options(trov_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wnon-virtual-dtor
  -Woverloaded-virtual
  # The same set from both compilers: -Wlogical-op is GCC's alone, and clang's
  # -Wconversion also brings -Wsign-conversion, which GCC's leaves out.
  $<$<CXX_COMPILER_ID:GNU>:-Wlogical-op> $<$<CXX_COMPILER_ID:Clang>:-Wno-sign-conversion>)
