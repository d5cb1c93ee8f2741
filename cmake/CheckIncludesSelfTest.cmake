# The include check must fail where it should: faults planted in a small tree of its own (with a
# layout file written here in the form CMake writes it) and in a copy of this tree (with the layout
# CMake wrote for this build). Each case runs the check and expects its verdict and its message.
#
#   cmake -DLAYOUT=<build>/layout.cmake -DROOT=<source dir> -DWORK=<scratch folder> -P cmake/CheckIncludesSelfTest.cmake

cmake_minimum_required(VERSION 3.25)

if(NOT LAYOUT OR NOT ROOT OR NOT WORK)
  message(FATAL_ERROR "usage: cmake -DLAYOUT=<layout.cmake> -DROOT=<source dir> -DWORK=<scratch folder> -P CheckIncludesSelfTest.cmake")
endif()
set(_check ${CMAKE_CURRENT_LIST_DIR}/CheckIncludes.cmake)
set(_failures "")
file(REMOVE_RECURSE ${WORK})

# The small tree: low < mid, side < top, where top links both and side may not use mid.
set(_fixture ${WORK}/fixture)
file(WRITE ${_fixture}/src/low/low.h "#pragma once\n")
file(WRITE ${_fixture}/src/low/low.cpp "#include \"low/low.h\"\n#include <vector>\n")
file(WRITE ${_fixture}/src/mid/mid.h "#pragma once\n#include \"low/low.h\"\n")
file(WRITE ${_fixture}/src/side/side.h "#pragma once\n#include \"low/low.h\"\n")
file(WRITE ${_fixture}/src/top/top.cpp "#include \"mid/mid.h\"\n#include \"side/side.h\"\n")
file(WRITE ${_fixture}/tests/support/helper.h "#pragma once\n")
file(WRITE ${_fixture}/tests/mid/tst_mid.cpp "#include \"mid/mid.h\"\n#include \"low/low.h\"\n#include \"support/helper.h\"\n#include \"midfixture.h\"\n")
file(WRITE ${_fixture}/tests/mid/midfixture.h "#pragma once\n#include \"mid/mid.h\"\n")
file(WRITE ${_fixture}/bench/common.h "#pragma once\n")
file(WRITE ${_fixture}/bench/speed/speed.cpp "#include \"side/side.h\"\n#include \"common.h\"\n")
file(WRITE ${_fixture}/fuzz/parse.cpp "#include \"low/low.h\"\n")
set(_layout_text [=[
set(VANTREL_FOLDERS low mid side top)
set(VANTREL_LAYER_low 0)
set(VANTREL_DEPS_low )
set(VANTREL_LAYER_mid 1)
set(VANTREL_DEPS_mid low)
set(VANTREL_LAYER_side 1)
set(VANTREL_DEPS_side low)
set(VANTREL_LAYER_top 2)
set(VANTREL_DEPS_top mid side)
set(VANTREL_FILES_vantrel_low src/low/low.h src/low/low.cpp)
set(VANTREL_ALLOWED_vantrel_low low)
set(VANTREL_FILES_vantrel_mid src/mid/mid.h)
set(VANTREL_ALLOWED_vantrel_mid mid low)
set(VANTREL_FILES_vantrel_side src/side/side.h)
set(VANTREL_ALLOWED_vantrel_side side low)
set(VANTREL_FILES_vantrel_top src/top/top.cpp)
set(VANTREL_ALLOWED_vantrel_top top mid side)
set(VANTREL_FILES_vantrel_testsupport tests/support/helper.h)
set(VANTREL_ALLOWED_vantrel_testsupport support)
set(VANTREL_FILES_tst_mid tests/mid/tst_mid.cpp)
set(VANTREL_ALLOWED_tst_mid mid support low)
set(VANTREL_FILES_bench_speed bench/speed/speed.cpp)
set(VANTREL_ALLOWED_bench_speed side)
set(VANTREL_FILES_fuzz_parse fuzz/parse.cpp)
set(VANTREL_ALLOWED_fuzz_parse low)
set(VANTREL_NAMES low mid side top support)
set(VANTREL_UNITS vantrel_low vantrel_mid vantrel_side vantrel_top vantrel_testsupport tst_mid bench_speed fuzz_parse)
set(VANTREL_TREES src tests bench fuzz)
]=])
file(WRITE ${_fixture}/layout.cmake "${_layout_text}")

# expect(<case> <root> <layout> PASS|FAIL [<message regex>])
function(expect name root layout verdict)
  execute_process(COMMAND ${CMAKE_COMMAND} -DLAYOUT=${layout} -DROOT=${root} -P ${_check}
                  RESULT_VARIABLE _rc OUTPUT_VARIABLE _out ERROR_VARIABLE _err)
  set(_said "${_out}${_err}")
  if(verdict STREQUAL "PASS" AND NOT _rc EQUAL 0)
    string(APPEND _failures "${name}: expected to pass, failed:\n${_said}\n")
  elseif(verdict STREQUAL "FAIL" AND _rc EQUAL 0)
    string(APPEND _failures "${name}: expected to fail, passed:\n${_said}\n")
  elseif(verdict STREQUAL "FAIL" AND ARGC GREATER 4 AND NOT _said MATCHES "${ARGV4}")
    string(APPEND _failures "${name}: failed without \"${ARGV4}\":\n${_said}\n")
  endif()
  set(_failures "${_failures}" PARENT_SCOPE)
endfunction()

# plant(<case> <file> <line> [<layout lines>]): a copy of the small tree with <line> added to
# <file> (none when empty) and <layout lines> appended to its layout.
function(plant name file line)
  set(_copy ${WORK}/${name})
  file(COPY ${_fixture}/ DESTINATION ${_copy})
  if(file)
    file(APPEND ${_copy}/${file} "${line}\n")
  endif()
  if(ARGC GREATER 3)
    file(APPEND ${_copy}/layout.cmake "${ARGV3}\n")
  endif()
endfunction()

expect(clean ${_fixture} ${_fixture}/layout.cmake PASS)

plant(upward src/low/low.cpp "#include \"mid/mid.h\"")
expect(upward ${WORK}/upward ${WORK}/upward/layout.cmake FAIL
       "src/low/low.cpp: includes \"mid/mid.h\", reaching up from low/ to mid/")

plant(sibling src/side/side.h "#include \"mid/mid.h\"")
expect(sibling ${WORK}/sibling ${WORK}/sibling/layout.cmake FAIL
       "src/side/side.h: includes \"mid/mid.h\", but vantrel_side does not link mid")

plant(skipping src/top/top.cpp "#include \"low/low.h\"")
expect(skipping ${WORK}/skipping ${WORK}/skipping/layout.cmake FAIL
       "src/top/top.cpp: includes \"low/low.h\", but vantrel_top does not link low")

plant(test tests/mid/tst_mid.cpp "#include \"top/top.h\"")
expect(test ${WORK}/test ${WORK}/test/layout.cmake FAIL "tests/mid/tst_mid.cpp: includes \"top/top.h\", but tst_mid")

plant(test_fixture tests/mid/midfixture.h "#include \"side/side.h\"")
expect(test_fixture ${WORK}/test_fixture ${WORK}/test_fixture/layout.cmake FAIL "tests/mid/midfixture.h: includes \"side/side.h\"")

plant(bench bench/speed/speed.cpp "#include \"mid/mid.h\"")
expect(bench ${WORK}/bench ${WORK}/bench/layout.cmake FAIL "bench/speed/speed.cpp: includes \"mid/mid.h\", but bench_speed")

plant(fuzz fuzz/parse.cpp "#include \"side/side.h\"")
expect(fuzz ${WORK}/fuzz ${WORK}/fuzz/layout.cmake FAIL "fuzz/parse.cpp: includes \"side/side.h\", but fuzz_parse")

plant(test_only src/mid/mid.h "#include \"support/helper.h\"")
expect(test_only ${WORK}/test_only ${WORK}/test_only/layout.cmake FAIL "src/mid/mid.h: includes \"support/helper.h\"")

# Folders kept apart: a direct link, and a link through another folder.
plant(apart src/side/side.h "#include \"mid/mid.h\"" "set(VANTREL_DEPS_side low mid)\nset(VANTREL_NEVER_side mid)")
expect(apart ${WORK}/apart ${WORK}/apart/layout.cmake FAIL "src/side/: vantrel_side reaches vantrel_mid, which it must stand apart from")
plant(apart_through "" "" "set(VANTREL_NEVER_top low)")
expect(apart_through ${WORK}/apart_through ${WORK}/apart_through/layout.cmake FAIL "src/top/: vantrel_top reaches vantrel_low")
plant(apart_kept "" "" "set(VANTREL_NEVER_mid side)")
expect(apart_kept ${WORK}/apart_kept ${WORK}/apart_kept/layout.cmake PASS)

plant(climbing src/top/top.cpp "#include \"../mid/mid.h\"")
expect(climbing ${WORK}/climbing ${WORK}/climbing/layout.cmake FAIL "climbing out of its folder")

plant(source_path src/top/top.cpp "#include \"src/mid/mid.h\"")
expect(source_path ${WORK}/source_path ${WORK}/source_path/layout.cmake FAIL "by its place in the source tree")

plant(stray_folder src/extra/extra.h "#pragma once")
expect(stray_folder ${WORK}/stray_folder ${WORK}/stray_folder/layout.cmake FAIL
       "src/extra/extra.h: no target builds it")

plant(linked_upward "" "" "set(VANTREL_DEPS_low mid)")
expect(linked_upward ${WORK}/linked_upward ${WORK}/linked_upward/layout.cmake FAIL "vantrel_low links vantrel_mid, a layer above it")

plant(linked_unused "" "" "set(VANTREL_DEPS_top mid side low)")
expect(linked_unused ${WORK}/linked_unused ${WORK}/linked_unused/layout.cmake FAIL
       "vantrel_top links vantrel_low, but nothing in it includes low/")

plant(cycle src/side/side.h "#include \"mid/mid.h\""
      "set(VANTREL_DEPS_mid low side)\nset(VANTREL_DEPS_side low mid)\nset(VANTREL_ALLOWED_vantrel_side side low mid)\nset(VANTREL_ALLOWED_vantrel_mid mid low side)")
file(APPEND ${WORK}/cycle/src/mid/mid.h "#include \"side/side.h\"\n")
expect(cycle ${WORK}/cycle ${WORK}/cycle/layout.cmake FAIL "the links of mid, side form a cycle")

# A declared sibling link is fine: side may use mid once it links it.
plant(sibling_linked src/side/side.h "#include \"mid/mid.h\""
      "set(VANTREL_DEPS_side low mid)\nset(VANTREL_ALLOWED_vantrel_side side low mid)")
expect(sibling_linked ${WORK}/sibling_linked ${WORK}/sibling_linked/layout.cmake PASS)

# This tree with the layout of this build: the lowest folder reaching the top one fails it.
set(_copy ${WORK}/tree)
include(${LAYOUT})
foreach(_tree ${VANTREL_TREES})
  file(COPY ${ROOT}/${_tree} DESTINATION ${_copy} FILES_MATCHING PATTERN "*.h" PATTERN "*.cpp")
endforeach()
list(GET VANTREL_FOLDERS 0 _bottom)
list(GET VANTREL_FOLDERS -1 _top)
file(GLOB _victims ${_copy}/src/${_bottom}/*.h)
list(GET _victims 0 _victim)
file(APPEND ${_victim} "#include \"${_top}/planted.h\"\n")
file(RELATIVE_PATH _victim ${_copy} ${_victim})
expect(tree ${_copy} ${LAYOUT} FAIL "${_victim}: includes \"${_top}/planted.h\", reaching up from ${_bottom}/ to ${_top}/")

if(_failures)
  message(FATAL_ERROR "The include check missed:\n${_failures}")
endif()
file(REMOVE_RECURSE ${WORK})
message(STATUS "includes self-test: every planted fault failed the check")
