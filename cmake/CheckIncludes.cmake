# The folder order, checked: fails when a file in src/<folder> or tests/<folder> includes
# "<other>/..." for a folder that <folder>'s library does not use. What each library uses is what
# its vantrel_library() call declares, directly or through the libraries it names; CMake writes it
# to USES at configure time. The include roots already stop most such includes from compiling;
# this also catches headers that only higher folders compile, and paths that climb out with "..".
#
#   cmake -DUSES=<build>/folder-uses.cmake -DROOT=<source dir> -P cmake/CheckIncludes.cmake
#
# Plain CMake on purpose: the check machines have no guaranteed Python.

cmake_minimum_required(VERSION 3.25)

if(NOT USES OR NOT ROOT)
  message(FATAL_ERROR "usage: cmake -DUSES=<folder-uses.cmake> -DROOT=<source dir> -P CheckIncludes.cmake")
endif()
include(${USES})

# Include roots outside src/: the stand-in and the test support, for tests only.
set(_test_only standin support)

set(_problems "")
set(_checked 0)

set(_known ${_test_only})
file(GLOB _entries LIST_DIRECTORIES true RELATIVE ${ROOT}/src ${ROOT}/src/*)
foreach(_d ${_entries})
  if(IS_DIRECTORY ${ROOT}/src/${_d})
    list(APPEND _known ${_d})
    if(NOT _d IN_LIST VANTREL_FOLDERS)
      string(APPEND _problems "src/${_d}/: no vantrel_library() declares this folder\n")
    endif()
  endif()
endforeach()

# Checks every header and source below <dir> against the folders in the list named <allowed>.
macro(check_folder dir allowed)
  file(GLOB_RECURSE _files ${ROOT}/${dir}/*.h ${ROOT}/${dir}/*.cpp)
  foreach(_file ${_files})
    math(EXPR _checked "${_checked} + 1")
    file(RELATIVE_PATH _name ${ROOT} ${_file})
    file(STRINGS ${_file} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<][^\">]+[\">]")
    foreach(_line ${_lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">].*$" "\\1" _path "${_line}")
      if(_path MATCHES "(^|/)\\.\\.(/|$)")
        string(APPEND _problems "${_name}: includes \"${_path}\", climbing out of its folder\n")
      elseif(_path MATCHES "^(src|tests)/")
        string(APPEND _problems "${_name}: includes \"${_path}\" by its place in the source tree\n")
      elseif(_path MATCHES "^([^/]+)/")
        set(_folder ${CMAKE_MATCH_1})
        if(_folder IN_LIST _known AND NOT _folder IN_LIST ${allowed})
          string(APPEND _problems "${_name}: includes \"${_path}\", but ${dir} may not use ${_folder}/\n")
        endif()
      endif()
    endforeach()
  endforeach()
endmacro()

foreach(_f ${VANTREL_FOLDERS})
  check_folder(src/${_f} VANTREL_USES_${_f})
endforeach()

set(_standin_uses standin)
check_folder(standin _standin_uses)

# tests/<folder> may use what src/<folder> may, and the test-only roots; tests/e2e is the whole app.
file(GLOB _entries LIST_DIRECTORIES true RELATIVE ${ROOT}/tests ${ROOT}/tests/*)
foreach(_t ${_entries})
  if(NOT IS_DIRECTORY ${ROOT}/tests/${_t})
    continue()
  endif()
  if(_t IN_LIST VANTREL_FOLDERS)
    set(_test_uses ${VANTREL_USES_${_t}} ${_test_only})
  elseif(_t STREQUAL "e2e")
    set(_test_uses ${VANTREL_USES_app} ${_test_only})
  elseif(_t IN_LIST _test_only)
    set(_test_uses ${_test_only})
  else()
    file(GLOB_RECURSE _stray ${ROOT}/tests/${_t}/*.h ${ROOT}/tests/${_t}/*.cpp)
    if(_stray)
      string(APPEND _problems "tests/${_t}/: mirrors no src/ folder\n")
    endif()
    continue()
  endif()
  check_folder(tests/${_t} _test_uses)
endforeach()

if(_problems)
  message(FATAL_ERROR "Includes against the folder order:\n${_problems}")
endif()
message(STATUS "includes: ${_checked} files follow the folder order")
