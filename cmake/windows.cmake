# The toolchain of the `windows` preset: mingw-w64 (mingw-w64.cmake) with the
# cross-built Qt that scripts/windows-qt.sh puts in VARO_QT_MINGW (default
# ~/.cache/varo/qt-6.4.2-mingw64). Qt's own toolchain file is loaded on top,
# as Qt documents for cross builds; its host tools are Debian's Qt of the same
# version.

# The folder a project script fills for this build: the environment variable's
# value, else its default in ~/.cache/varo.
function(varo_cache_folder var env_name default_name)
  if(DEFINED ENV{${env_name}} AND NOT "$ENV{${env_name}}" STREQUAL "")
    set(${var} "$ENV{${env_name}}" PARENT_SCOPE)
  else()
    set(${var} "$ENV{HOME}/.cache/varo/${default_name}" PARENT_SCOPE)
  endif()
endfunction()

varo_cache_folder(_varo_qt VARO_QT_MINGW qt-6.4.2-mingw64)
set(_varo_qt_toolchain "${_varo_qt}/lib/cmake/Qt6/qt.toolchain.cmake")
if(NOT EXISTS "${_varo_qt_toolchain}")
  message(FATAL_ERROR "No Qt for Windows in ${_varo_qt}: run scripts/windows-qt.sh first "
                      "(or set VARO_QT_MINGW to where it is)")
endif()
set(QT_CHAINLOAD_TOOLCHAIN_FILE "${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake")
set(QT_HOST_PATH /usr CACHE PATH "Host Qt (Debian's, the same version)")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "Host Qt's CMake packages")
include("${_varo_qt_toolchain}")

# SQLite for the production record, built by scripts/windows-sqlite.sh into
# VARO_SQLITE_MINGW (default ~/.cache/varo/sqlite-mingw64).
varo_cache_folder(_varo_sqlite VARO_SQLITE_MINGW sqlite-mingw64)
if(EXISTS "${_varo_sqlite}/lib/libsqlite3.a")
  set(SQLite3_INCLUDE_DIR "${_varo_sqlite}/include" CACHE PATH "SQLite for Windows: its header" FORCE)
  set(SQLite3_LIBRARY "${_varo_sqlite}/lib/libsqlite3.a" CACHE FILEPATH "SQLite for Windows: its library" FORCE)
endif()

# libpq and the OpenSSL it takes TLS from, for the production record's server,
# built by scripts/windows-libpq.sh into VARO_LIBPQ_MINGW (default
# ~/.cache/varo/libpq-mingw64). Their DLLs go beside the programs.
varo_cache_folder(_varo_libpq VARO_LIBPQ_MINGW libpq-mingw64)
if(EXISTS "${_varo_libpq}/bin/libpq.dll")
  set(PostgreSQL_INCLUDE_DIR "${_varo_libpq}/include" CACHE PATH "libpq for Windows: its headers" FORCE)
  set(PostgreSQL_LIBRARY "${_varo_libpq}/lib/libpq.dll.a" CACHE FILEPATH "libpq for Windows: its import library" FORCE)
  set(VARO_LIBPQ_DIR "${_varo_libpq}" CACHE INTERNAL "libpq and OpenSSL for Windows")
  set(VARO_LIBPQ_DLLS "${_varo_libpq}/bin/libpq.dll;${_varo_libpq}/bin/libssl-3-x64.dll;${_varo_libpq}/bin/libcrypto-3-x64.dll"
      CACHE INTERNAL "The DLLs of libpq and OpenSSL for Windows")
endif()
