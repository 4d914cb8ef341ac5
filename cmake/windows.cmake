# The toolchain of the `windows` preset: mingw-w64 (mingw-w64.cmake) with the
# cross-built Qt that scripts/windows-qt.sh puts in VARO_QT_MINGW (default
# ~/.cache/varo/qt-6.4.2-mingw64). Qt's own toolchain file is loaded on top,
# as Qt documents for cross builds; its host tools are Debian's Qt of the same
# version.
if(DEFINED ENV{VARO_QT_MINGW} AND NOT "$ENV{VARO_QT_MINGW}" STREQUAL "")
  set(_varo_qt "$ENV{VARO_QT_MINGW}")
else()
  set(_varo_qt "$ENV{HOME}/.cache/varo/qt-6.4.2-mingw64")
endif()
set(_varo_qt_toolchain "${_varo_qt}/lib/cmake/Qt6/qt.toolchain.cmake")
if(NOT EXISTS "${_varo_qt_toolchain}")
  message(FATAL_ERROR "No Qt for Windows in ${_varo_qt}: run scripts/windows-qt.sh first "
                      "(or set VARO_QT_MINGW to where it is)")
endif()
set(QT_CHAINLOAD_TOOLCHAIN_FILE "${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake")
set(QT_HOST_PATH /usr CACHE PATH "Host Qt (Debian's, the same version)")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "Host Qt's CMake packages")
include("${_varo_qt_toolchain}")
