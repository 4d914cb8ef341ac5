# What makes the build take less time without changing what it builds.

# Precompiled headers: the heavy libraries' headers (CLI11, nlohmann-json,
# Qt) parsed once per library instead of once per file. Measured, they pay in
# the unoptimised (sanitizer) builds only, where parsing is a large share of a
# file's compile (a fifth of cmd_update.cpp's); at -O2 code generation
# dominates and the header's own compile costs more than it saves. The test
# programs go without: a few files each, the header's compile would cost
# about what it saves. The Windows cross build goes without too.
if(CMAKE_BUILD_TYPE STREQUAL "Debug" AND NOT WIN32)
  set(_varo_pch_default ON)
else()
  set(_varo_pch_default OFF)
endif()
option(VARO_PCH "Precompiled headers for the heavy libraries' headers" ${_varo_pch_default})

# lld links in a fraction of ld.bfd's time, which counts most in the sanitizer
# builds' many large test programs.
option(VARO_LLD "Link with lld when the compiler accepts it" ON)
if(VARO_LLD AND NOT WIN32)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld VARO_HAVE_LLD)
  if(VARO_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# varo_precompile_headers(target header...): the headers precompiled for
# target when the build has VARO_PCH and the target exists.
function(varo_precompile_headers target)
  if(VARO_PCH AND TARGET ${target})
    target_precompile_headers(${target} PRIVATE ${ARGN})
  endif()
endfunction()
