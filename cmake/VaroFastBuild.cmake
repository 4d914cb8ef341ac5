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

# Unity builds: several sources of one library or test program compiled as one
# unit, so that the headers they share (the C++ library, Qt, GoogleTest, CLI11,
# nlohmann-json) and their templates are compiled once for them. On in every
# Linux build, so that two files whose file-local names clash are seen in the
# everyday build; such a file is named in varo_own_unit. The Windows cross
# build goes without.
if(WIN32)
  set(_varo_unity_default OFF)
else()
  set(_varo_unity_default ON)
endif()
option(VARO_UNITY "Several sources compiled as one unit" ${_varo_unity_default})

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

# varo_own_unit(source...): sources of a unity build compiled alone, each
# path relative to the top folder.
function(varo_own_unit)
  foreach(src ${ARGN})
    get_filename_component(dir ${CMAKE_SOURCE_DIR}/${src} DIRECTORY)
    set_source_files_properties(${CMAKE_SOURCE_DIR}/${src} DIRECTORY ${dir} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
  endforeach()
endfunction()
