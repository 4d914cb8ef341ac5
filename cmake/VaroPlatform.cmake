# What differs between the Linux and the Windows build, kept in one place.

if(WIN32)
  set(VARO_OTHER_OS linux)
else()
  set(VARO_OTHER_OS windows)
endif()

if(WIN32)
  # mingw-w64's time.h declares the POSIX localtime_r/gmtime_r only on request.
  add_compile_definitions(_POSIX_THREAD_SAFE_FUNCTIONS)
  # Release programs go without their symbol tables (half of varo.exe).
  add_link_options($<$<CONFIG:Release>:-s>)
endif()

# Drops the other system's files (*_linux.cpp / *_windows.cpp) from a list of sources.
function(varo_platform_sources var)
  set(files ${${var}})
  list(FILTER files EXCLUDE REGEX "_${VARO_OTHER_OS}\\.(cpp|h)$")
  set(${var} ${files} PARENT_SCOPE)
endfunction()

# A header-only library under /usr/include as an imported target whose include
# folder holds only that library (a link to it), so a cross build never sees
# the host's other headers.
function(varo_header_only_library target subdir)
  set(dir ${CMAKE_BINARY_DIR}/header-only/${subdir})
  if(NOT EXISTS /usr/include/${subdir})
    message(FATAL_ERROR "/usr/include/${subdir} is missing: install the library's Debian package")
  endif()
  file(MAKE_DIRECTORY ${dir})
  file(CREATE_LINK /usr/include/${subdir} ${dir}/${subdir} SYMBOLIC)
  add_library(${target} INTERFACE IMPORTED GLOBAL)
  set_target_properties(${target} PROPERTIES INTERFACE_INCLUDE_DIRECTORIES ${dir}
                                             INTERFACE_SYSTEM_INCLUDE_DIRECTORIES ${dir})
endfunction()

# GoogleTest built from Debian's source (package googletest) with this build's
# compiler; it names its targets as its CMake package does (GTest::gtest...).
function(varo_googletest_from_source)
  set(src /usr/src/googletest)
  if(NOT EXISTS ${src}/CMakeLists.txt)
    message(FATAL_ERROR "${src} is missing: install the Debian package googletest")
  endif()
  set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
  set(BUILD_GMOCK ON CACHE BOOL "" FORCE)
  add_subdirectory(${src} ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL SYSTEM)
endfunction()

# Copies the DLLs the programs load into bin/: the compiler's runtime, zlib,
# libpq with OpenSSL and Qt (with the platform plugin and style the window needs, when it is built).
function(varo_windows_runtime)
  set(dlls)
  foreach(name libstdc++-6.dll libgcc_s_seh-1.dll libwinpthread-1.dll zlib1.dll)
    execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=${name}
                    OUTPUT_VARIABLE found OUTPUT_STRIP_TRAILING_WHITESPACE)
    if(NOT IS_ABSOLUTE "${found}")
      find_file(found_${name} ${name} PATHS /usr/x86_64-w64-mingw32/lib NO_DEFAULT_PATH)
      set(found ${found_${name}})
    endif()
    if(NOT EXISTS "${found}")
      message(FATAL_ERROR "${name} not found: install the mingw-w64 packages (./dev windows)")
    endif()
    list(APPEND dlls ${found})
  endforeach()
  # libpq and its OpenSSL (cmake/windows.cmake names them).
  list(APPEND dlls ${VARO_LIBPQ_DLLS})
  set(qt_modules Core)
  if(TARGET Qt6::Widgets)
    list(APPEND qt_modules Gui Widgets)
  endif()
  foreach(module ${qt_modules})
    list(APPEND dlls $<TARGET_FILE:Qt6::${module}>)
  endforeach()
  set(out ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
  set(commands COMMAND ${CMAKE_COMMAND} -E copy_if_different ${dlls} ${out})
  # Debian ships the compiler's runtime DLLs with their symbols (26 MB); the
  # copies beside the programs go without (3 MB).
  if(CMAKE_STRIP)
    list(APPEND commands COMMAND ${CMAKE_STRIP} --strip-unneeded ${out}/libstdc++-6.dll ${out}/libgcc_s_seh-1.dll
                                 ${out}/libwinpthread-1.dll)
  endif()
  if(TARGET Qt6::QWindowsIntegrationPlugin)
    list(APPEND commands
         COMMAND ${CMAKE_COMMAND} -E make_directory ${out}/platforms ${out}/styles
         COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Qt6::QWindowsIntegrationPlugin>
                 $<TARGET_FILE:Qt6::QMinimalIntegrationPlugin> $<TARGET_FILE:Qt6::QOffscreenIntegrationPlugin>
                 ${out}/platforms
         COMMAND ${CMAKE_COMMAND} -E copy_if_different $<TARGET_FILE:Qt6::QWindowsVistaStylePlugin> ${out}/styles)
  endif()
  add_custom_target(varo_windows_runtime ALL ${commands} VERBATIM)
  foreach(program varo Loader)
    if(TARGET ${program})
      add_dependencies(${program} varo_windows_runtime)
    endif()
  endforeach()
endfunction()

# Windows programs run under wine in the build's own prefix: CTest's tests and
# the programs the build runs (the packer of the built-in package).
if(WIN32)
  set(VARO_WINE_PREFIX ${CMAKE_BINARY_DIR}/wine-prefix)
endif()
if(WIN32 AND NOT CMAKE_CROSSCOMPILING_EMULATOR)
  set(CMAKE_CROSSCOMPILING_EMULATOR bash ${CMAKE_SOURCE_DIR}/scripts/wine.sh run ${VARO_WINE_PREFIX})
endif()
