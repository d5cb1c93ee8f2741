# Shared build settings and the small helpers every folder uses.

add_library(vantrel_options INTERFACE)
target_compile_options(vantrel_options INTERFACE -Wall -Wextra -Wshadow=local -Wno-unknown-warning-option)
target_compile_definitions(vantrel_options INTERFACE
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(vantrel_options INTERFACE -Wno-shadow-field-in-constructor)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 at -O2 and above reports `"literal" + std::string&&` from its own headers as an
  # overlapping copy, an overflowing copy or an out-of-bounds read (known false positives of
  # -Wrestrict, -Wstringop-overflow and -Warray-bounds), wherever a test builds a string so; which
  # one depends on what the optimiser inlines, and the shared precompiled header inlines more.
  target_compile_options(vantrel_options INTERFACE -Wno-restrict -Wno-stringop-overflow -Wno-array-bounds)
endif()
if(VANTREL_WERROR)
  target_compile_options(vantrel_options INTERFACE -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  # A precompiled header without a build time in it can be cached (ccache refuses one with it).
  target_compile_options(vantrel_options INTERFACE "SHELL:-Xclang -fno-pch-timestamp")
endif()
# lld links the hundred-odd test executables several times faster than the default linker, and
# both compilers drive it; used when it is installed and the compiler accepts it.
option(VANTREL_LLD "Link with lld when it is available" ON)
if(VANTREL_LLD)
  include(CheckCXXSourceCompiles)
  set(CMAKE_REQUIRED_LINK_OPTIONS -fuse-ld=lld)
  check_cxx_source_compiles("int main() { return 0; }" VANTREL_HAVE_LLD)
  unset(CMAKE_REQUIRED_LINK_OPTIONS)
  if(VANTREL_HAVE_LLD)
    target_link_options(vantrel_options INTERFACE -fuse-ld=lld)
  endif()
endif()
if(VANTREL_SANITIZE)
  set(VANTREL_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # Qt's signal thunks trip the function-type check without being wrong.
    list(APPEND VANTREL_SAN_FLAGS -fno-sanitize=function,vptr)
  else()
    list(APPEND VANTREL_SAN_FLAGS -fno-sanitize=vptr)
  endif()
  target_compile_options(vantrel_options INTERFACE ${VANTREL_SAN_FLAGS})
  target_link_options(vantrel_options INTERFACE ${VANTREL_SAN_FLAGS})
endif()

# Precompiled headers. Every translation unit parses the same Qt and standard headers first; a
# precompiled copy of them, made once per build, serves many libraries, tests and benchmarks. A
# donor target makes it, and the rest reuse it, which a compiler allows only where the flags match:
# all targets build position-independent code with the same options, and a donor defines only the
# macros every target that reuses it defines (GCC drops a header made with a macro the user lacks).
# So a donor sees the Qt modules' headers without linking them, and no header whose content depends
# on which Qt modules a target links (QtTest's main macro) is in the list.
option(VANTREL_PCH "Precompile the Qt and standard headers" ON)
set(VANTREL_PCH_HEADERS
  <algorithm> <array> <chrono> <cmath> <coroutine> <functional> <map> <memory> <mutex> <optional>
  <string> <utility> <vector>
  <QtCore/QtCore>
  <QtGui/QColor> <QtGui/QFont> <QtGui/QFontMetrics> <QtGui/QGuiApplication> <QtGui/QImage>
  <QtGui/QKeyEvent> <QtGui/QMouseEvent> <QtGui/QPainter> <QtGui/QPainterPath> <QtGui/QPixmap>
  <QtGui/QAccessible>
  <QtWidgets/QAbstractButton> <QtWidgets/QApplication> <QtWidgets/QLabel> <QtWidgets/QWidget>
  <QtWidgets/QBoxLayout> <QtWidgets/QScrollBar> <QtWidgets/QMenu> <QtWidgets/QAccessibleWidget>
  <QtNetwork/QNetworkAccessManager> <QtNetwork/QNetworkReply> <QtNetwork/QNetworkCookie>
  <QCoroTask>)
# What every test runs with. No test reaches a host on the network: the updater, which the app's
# tests start, asks a closed port on this machine for its feed rather than the service's host.
set(VANTREL_TEST_ENVIRONMENT
  "QT_QPA_PLATFORM=offscreen;VANTREL_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data;VANTREL_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts"
  "VANTREL_UPDATE_FEED=http://127.0.0.1:9/updates/feed.json")
# The tests' own code is compiled without optimisation (VANTREL_TEST_OPTIMIZE): it is mostly
# set-up and comparisons, where the optimiser costs a third of the compile time and finds nothing
# the libraries under test, built as they ship, would not. A header precompiled with one level of
# optimisation does not serve a unit of another, so the tests have a donor of their own.
set(VANTREL_TEST_OPTIMIZE -O0)
function(_vantrel_pch_donor name)
  add_library(${name} STATIC ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  set_target_properties(${name} PROPERTIES AUTOMOC OFF)
  target_link_libraries(${name} PRIVATE vantrel_options Qt6::Core)
  foreach(_m Qt6::Gui Qt6::Widgets Qt6::Network QCoro6::Core)
    target_include_directories(${name} SYSTEM PRIVATE $<TARGET_PROPERTY:${_m},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_precompile_headers(${name} PRIVATE ${VANTREL_PCH_HEADERS})
endfunction()
# The client's own code (src/) says how each string literal is encoded and parses each URL on
# purpose: no implicit const char * to QString, no QString to QUrl. The stand-in, the benches and
# the tests, which write their data as plain literals by the page, keep both casts. A header is
# precompiled under one set of macros, so the two sides have donors of their own.
set(VANTREL_STRICT_STRINGS QT_NO_CAST_FROM_ASCII QT_NO_URL_CAST_FROM_STRING)
if(VANTREL_PCH)
  _vantrel_pch_donor(vantrel_pch)
  target_compile_definitions(vantrel_pch PRIVATE ${VANTREL_STRICT_STRINGS})
  _vantrel_pch_donor(vantrel_pch_tools)
  _vantrel_pch_donor(vantrel_pch_tests)
  target_compile_options(vantrel_pch_tests PRIVATE ${VANTREL_TEST_OPTIMIZE})
endif()

# vantrel_use_pch(<target> [TOOL]): the target's sources start from the shared precompiled headers:
# the client's (its target takes vantrel_strict_strings) or, with TOOL, those of the stand-in, the
# test support and the benches.
function(vantrel_use_pch target)
  cmake_parse_arguments(ARG "TOOL" "" "" ${ARGN})
  set(_donor vantrel_pch)
  if(ARG_TOOL)
    set(_donor vantrel_pch_tools)
  endif()
  if(TARGET ${_donor})
    target_precompile_headers(${target} REUSE_FROM ${_donor})
  endif()
endfunction()

# vantrel_strict_strings(<target>): the target's sources are the client's own (see above).
function(vantrel_strict_strings target)
  target_compile_definitions(${target} PRIVATE ${VANTREL_STRICT_STRINGS})
endfunction()

# Unity builds (GCC's default here): each library compiles its sources in batches of eight, one
# unit a batch, so Qt's headers are parsed once a batch instead of once a file. GCC's precompiled
# header saves nothing over that (and loading it in a batch has crashed cc1plus), so such a library
# does without. A source whose file-local names or macros clash with a neighbour's is compiled
# alone with vantrel_alone(). Clang's sanitized build stays file by file, where a missing #include
# still shows.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set(_unity_default ON)
else()
  set(_unity_default OFF)
endif()
option(VANTREL_UNITY "Compile the libraries in batches (unity builds)" ${_unity_default})

# vantrel_library_sources(<target>): a library's sources as batches, or from the precompiled headers.
function(vantrel_library_sources target)
  if(VANTREL_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  else()
    vantrel_use_pch(${target})
  endif()
endfunction()

# vantrel_alone(<sources...>): in a unity build, these sources of the current folder are compiled
# on their own (say why where it is called).
function(vantrel_alone)
  set_source_files_properties(${ARGN} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
endfunction()

# vantrel_test_code(<target>): <target> holds tests' own code: built without optimisation, from
# the tests' precompiled headers. Its moc unit (the test classes' moc output is included by their
# own sources, so it is all but empty) skips the precompiled headers, which cost more to load than
# the unit takes to compile. Tests stay file by file even in a unity build: their files define
# helpers of the same names, and a test class's members of file-local types are what GCC's
# -Wsubobject-linkage rejects outside the main file.
function(vantrel_test_code target)
  target_compile_options(${target} PRIVATE ${VANTREL_TEST_OPTIMIZE})
  if(TARGET vantrel_pch_tests)
    target_precompile_headers(${target} REUSE_FROM vantrel_pch_tests)
    get_target_property(_dir ${target} BINARY_DIR)
    set_source_files_properties(${_dir}/${target}_autogen/mocs_compilation.cpp PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
  endif()
endfunction()

# A header added to a globbed folder re-runs CMake, but not the target's moc step, whose stamp
# does not know the new file; dropping the stamp at configure time makes autogen look again.
function(vantrel_refresh_autogen target)
  file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
endfunction()

# vantrel_include_root(<name> <dir> <out-var>)
# A folder in the build tree that holds one link, <name> -> <dir>. Put on a target's include path,
# it makes "<name>/x.h" resolve and nothing else, so a library that exposes its root exposes only
# its own folder, never its neighbours.
function(vantrel_include_root name dir out)
  set(_root ${CMAKE_BINARY_DIR}/include/${name})
  file(MAKE_DIRECTORY ${_root})
  file(REMOVE ${_root}/${name})
  file(CREATE_LINK ${dir} ${_root}/${name} SYMBOLIC)
  set(${out} ${_root} PARENT_SCOPE)
endfunction()

# vantrel_expose(<target> <name> <dir>)
# Puts <dir>'s include root on <target>'s public include path, so "<name>/x.h" resolves for the
# target and whatever links it, and names the target <name> for the include check.
function(vantrel_expose target name dir)
  vantrel_include_root(${name} ${dir} _root)
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${_root})
  else()
    target_include_directories(${target} PUBLIC ${_root})
  endif()
  set_target_properties(${target} PROPERTIES VANTREL_NAME ${name})
endfunction()

# vantrel_layer(<folders...>)
# Adds the src/ folders of one layer, above every layer added before it. A folder may link the
# folders of lower layers, and those of its own layer as long as no cycle forms; never a higher one.
function(vantrel_layer)
  get_property(_layer GLOBAL PROPERTY VANTREL_LAYER_COUNT)
  if(NOT _layer)
    set(_layer 0)
  endif()
  foreach(_f ${ARGN})
    set_property(GLOBAL PROPERTY VANTREL_LAYER_${_f} ${_layer})
    add_subdirectory(${_f})
  endforeach()
  math(EXPR _layer "${_layer} + 1")
  set_property(GLOBAL PROPERTY VANTREL_LAYER_COUNT ${_layer})
endfunction()

# vantrel_never_links(<folder> <folder>...): folders that stand apart. None of them may reach
# another, directly or through the folders it links; what they share lives below them.
function(vantrel_never_links)
  foreach(_f ${ARGN})
    set(_others ${ARGN})
    list(REMOVE_ITEM _others ${_f})
    set_property(GLOBAL APPEND PROPERTY VANTREL_NEVER_${_f} ${_others})
  endforeach()
endfunction()

# vantrel_library(<folder>)
# One static library per src/ folder, vantrel_<folder>, made of every source file in it. Its include
# root exposes the folder alone. The folder's CMakeLists then names, with target_link_libraries
# (PUBLIC: the headers hand their types on), every folder it includes and no other; the include
# check (cmake/CheckIncludes.cmake) reads those links from the target, so they are the one list.
function(vantrel_library folder)
  if(ARGN)
    message(FATAL_ERROR "vantrel_library(${folder}): takes the folder alone; name its dependencies with "
                        "target_link_libraries(vantrel_${folder} PUBLIC ...)")
  endif()
  get_property(_layer GLOBAL PROPERTY VANTREL_LAYER_${folder})
  if(_layer STREQUAL "")
    message(FATAL_ERROR "src/${folder}: add it to a layer with vantrel_layer() in src/CMakeLists.txt")
  endif()
  set_property(GLOBAL APPEND PROPERTY VANTREL_FOLDERS ${folder})

  file(GLOB _sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  list(FILTER _sources EXCLUDE REGEX ".*/main\\.cpp$")
  set(_target vantrel_${folder})
  set(_cpp ${_sources})
  list(FILTER _cpp INCLUDE REGEX ".*\\.cpp$")
  if(_cpp)
    add_library(${_target} STATIC ${_sources})
    target_link_libraries(${_target} PUBLIC vantrel_options)
    vantrel_strict_strings(${_target})
    vantrel_library_sources(${_target})
  else()
    # A folder with nothing built yet still takes part in the dependency graph (link it INTERFACE).
    add_library(${_target} INTERFACE)
    target_link_libraries(${_target} INTERFACE vantrel_options)
  endif()
  vantrel_expose(${_target} ${folder} ${CMAKE_CURRENT_SOURCE_DIR})
  set_property(GLOBAL APPEND PROPERTY VANTREL_LIBRARIES ${_target})
  vantrel_refresh_autogen(${_target})
endfunction()

# The names (VANTREL_NAME) of the targets <target> links directly, and of the include roots put
# on its own include path (a fuzz target compiles a folder's sources instead of linking it).
function(_vantrel_direct_names target out)
  set(_names)
  get_target_property(_type ${target} TYPE)
  if(_type STREQUAL "INTERFACE_LIBRARY")
    get_target_property(_links ${target} INTERFACE_LINK_LIBRARIES)
    get_target_property(_dirs ${target} INTERFACE_INCLUDE_DIRECTORIES)
  else()
    get_target_property(_links ${target} LINK_LIBRARIES)
    get_target_property(_dirs ${target} INCLUDE_DIRECTORIES)
  endif()
  foreach(_l IN LISTS _links)
    if(TARGET "${_l}")
      get_target_property(_n ${_l} VANTREL_NAME)
      if(_n)
        list(APPEND _names ${_n})
      endif()
    endif()
  endforeach()
  foreach(_d IN LISTS _dirs)
    if(_d MATCHES "^${CMAKE_BINARY_DIR}/include/([^/]+)$")
      list(APPEND _names ${CMAKE_MATCH_1})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _names)
  set(${out} ${_names} PARENT_SCOPE)
endfunction()

function(_vantrel_targets_below dir out)
  get_property(_targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(_subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(_s ${_subdirs})
    _vantrel_targets_below(${_s} _more)
    list(APPEND _targets ${_more})
  endforeach()
  set(${out} ${_targets} PARENT_SCOPE)
endfunction()

# vantrel_write_layout(<file>)
# Written once every target exists (deferred to the end of the top directory): for each src/
# folder its layer and the folders its library links; for each target that builds files of this
# tree, those files and the names they may include. cmake/CheckIncludes.cmake reads it.
function(vantrel_write_layout file)
  get_property(_folders GLOBAL PROPERTY VANTREL_FOLDERS)
  set(_text "# Written by CMake at configure time from the targets' links; read by cmake/CheckIncludes.cmake.\n")
  string(APPEND _text "set(VANTREL_FOLDERS ${_folders})\n")
  foreach(_f ${_folders})
    get_property(_layer GLOBAL PROPERTY VANTREL_LAYER_${_f})
    _vantrel_direct_names(vantrel_${_f} _deps)
    list(REMOVE_ITEM _deps ${_f})
    set(_deps_${_f} ${_deps})
    get_property(_never GLOBAL PROPERTY VANTREL_NEVER_${_f})
    string(APPEND _text "set(VANTREL_LAYER_${_f} ${_layer})\nset(VANTREL_DEPS_${_f} ${_deps})\n")
    string(APPEND _text "set(VANTREL_NEVER_${_f} ${_never})\n")
  endforeach()

  _vantrel_targets_below(${PROJECT_SOURCE_DIR} _targets)
  set(_units)
  set(_trees)
  set(_names)
  foreach(_t ${_targets})
    get_target_property(_own ${_t} VANTREL_NAME)
    if(_own)
      list(APPEND _names ${_own})
    endif()
    get_target_property(_sources ${_t} SOURCES)
    get_target_property(_dir ${_t} SOURCE_DIR)
    set(_files)
    foreach(_s IN LISTS _sources)
      if(NOT _s MATCHES "\\.(h|cpp)$" OR _s MATCHES "^\\$<")
        continue()
      endif()
      cmake_path(ABSOLUTE_PATH _s BASE_DIRECTORY ${_dir} NORMALIZE)
      cmake_path(IS_PREFIX PROJECT_SOURCE_DIR "${_s}" NORMALIZE _inside)
      if(_inside)
        file(RELATIVE_PATH _rel ${PROJECT_SOURCE_DIR} ${_s})
        if(_rel MATCHES "^(src|standin|tests|bench|fuzz)/")
          list(APPEND _files ${_rel})
          list(APPEND _trees ${CMAKE_MATCH_1})
        endif()
      endif()
    endforeach()
    if(NOT _files)
      continue()
    endif()
    get_target_property(_folder_tests ${_t} VANTREL_TEST_NAMES)
    if(_folder_tests)
      # A folder's executable: each test is checked as if alone, against the links it asked for.
      _vantrel_direct_names(${_t} _base)
      foreach(_n ${_folder_tests})
        get_property(_extra GLOBAL PROPERTY VANTREL_TEST_EXTRA_${_n})
        if(_extra)
          list(REMOVE_ITEM _base ${_extra})
        endif()
      endforeach()
      get_target_property(_tested ${_t} VANTREL_TESTS_FOLDER)
      list(APPEND _base ${_deps_${_tested}} ${_tested})
      foreach(_n ${_folder_tests})
        get_property(_extra GLOBAL PROPERTY VANTREL_TEST_EXTRA_${_n})
        get_property(_file GLOBAL PROPERTY VANTREL_TEST_FILE_${_n})
        set(_allowed ${_base} ${_extra})
        list(REMOVE_DUPLICATES _allowed)
        list(APPEND _units ${_n})
        string(APPEND _text "set(VANTREL_FILES_${_n} ${_file})\nset(VANTREL_ALLOWED_${_n} ${_allowed})\n")
      endforeach()
      continue()
    endif()
    _vantrel_direct_names(${_t} _allowed)
    # A test sees the folder under test as its library's headers hand it over.
    get_target_property(_tested ${_t} VANTREL_TESTS_FOLDER)
    if(_tested)
      list(APPEND _allowed ${_deps_${_tested}})
    endif()
    if(_own)
      list(APPEND _allowed ${_own})
    endif()
    list(REMOVE_DUPLICATES _allowed)
    list(APPEND _units ${_t})
    string(APPEND _text "set(VANTREL_FILES_${_t} ${_files})\nset(VANTREL_ALLOWED_${_t} ${_allowed})\n")
  endforeach()
  list(REMOVE_DUPLICATES _trees)
  list(REMOVE_DUPLICATES _names)
  string(APPEND _text "set(VANTREL_NAMES ${_names})\nset(VANTREL_UNITS ${_units})\nset(VANTREL_TREES ${_trees})\n")
  file(WRITE ${file} "${_text}")
endfunction()
cmake_language(DEFER DIRECTORY ${PROJECT_SOURCE_DIR} CALL vantrel_write_layout ${CMAKE_BINARY_DIR}/layout.cmake)

# vantrel_test(<file>): a QtTest executable of its own for tests/<folder>/tst_<name>.cpp, linked
# against the library of its folder (tests/e2e against the whole app), the stand-in and the test
# support: for a test with a main() of its own.
function(vantrel_test file)
  get_filename_component(_name ${file} NAME_WE)
  get_filename_component(_dir ${file} DIRECTORY)
  get_filename_component(_folder ${_dir} NAME)
  if(_folder STREQUAL "e2e")
    set(_lib vantrel_app)
  else()
    set(_lib vantrel_${_folder})
  endif()
  if(NOT TARGET ${_lib})
    message(FATAL_ERROR "${file}: tests/${_folder} mirrors no library (${_lib})")
  endif()
  add_executable(${_name} ${file})
  target_link_libraries(${_name} PRIVATE ${_lib} vantrel_testsupport vantrel_standin Qt6::Test)
  string(REGEX REPLACE "^vantrel_" "" _tested ${_lib})
  set_target_properties(${_name} PROPERTIES VANTREL_TESTS_FOLDER ${_tested})
  vantrel_test_code(${_name})
  vantrel_refresh_autogen(${_name})
  set_property(GLOBAL PROPERTY VANTREL_TEST_TARGET_${_name} ${_name})
  add_test(NAME ${_folder}/${_name} COMMAND ${_name})
  set_tests_properties(${_folder}/${_name} PROPERTIES
    ENVIRONMENT "${VANTREL_TEST_ENVIRONMENT}"
    TIMEOUT 300)
endfunction()

# vantrel_test_folder(<folder> <files...>): the QtTest classes of tests/<folder>, one per file, in
# one executable, tests_<folder>, linked like vantrel_test's. Each keeps its own CTest entry,
# <folder>/tst_<name>, which runs `tests_<folder> tst_<name>` (tests/support/testregistry.h): one
# process per test class, with its own timeout and environment, as if it were built alone. Each
# file's main() is renamed in its object (cmake/test-main-rename.sh) and called from a main()
# written here.
function(vantrel_test_folder folder)
  if(folder STREQUAL "e2e")
    set(_lib vantrel_app)
  else()
    set(_lib vantrel_${folder})
  endif()
  if(NOT TARGET ${_lib})
    message(FATAL_ERROR "tests/${folder}: mirrors no library (${_lib})")
  endif()
  set(_target tests_${folder})
  string(REGEX REPLACE "^vantrel_" "" _tested ${_lib})
  set(_names)
  set(_declarations)
  set(_table)
  foreach(_file ${ARGN})
    get_filename_component(_name ${_file} NAME_WE)
    list(APPEND _names ${_name})
    string(APPEND _declarations "extern \"C\" int vantrel_test_main_${_name}(int argc, char **argv);\n")
    string(APPEND _table "        {\"${_name}\", &vantrel_test_main_${_name}},\n")
    set_property(GLOBAL PROPERTY VANTREL_TEST_TARGET_${_name} ${_target})
    set_property(GLOBAL PROPERTY VANTREL_TEST_FILE_${_name} tests/${folder}/${_name}.cpp)
    add_test(NAME ${folder}/${_name} COMMAND ${_target} ${_name})
    set_tests_properties(${folder}/${_name} PROPERTIES
      ENVIRONMENT "${VANTREL_TEST_ENVIRONMENT}"
      TIMEOUT 300)
  endforeach()
  set(_main ${CMAKE_CURRENT_BINARY_DIR}/${_target}_main.cpp)
  file(CONFIGURE OUTPUT ${_main} @ONLY CONTENT "// Written by CMake (vantrel_test_folder).
#include \"support/testregistry.h\"

@_declarations@
int main(int argc, char **argv)
{
    static const testsupport::RegisteredTest tests[] = {
@_table@    };
    return testsupport::runRegisteredTest(tests, int(sizeof tests / sizeof *tests), argc, argv);
}
")
  add_executable(${_target} ${ARGN} ${_main})
  target_link_libraries(${_target} PRIVATE ${_lib} vantrel_testsupport vantrel_standin Qt6::Test)
  # Each test's main() is renamed in its object as it is compiled (behind ccache, if used).
  # An empty launcher (a plain configure, or -DCMAKE_CXX_COMPILER_LAUNCHER=) adds nothing.
  set(_launcher "${PROJECT_SOURCE_DIR}/cmake/test-main-rename.sh")
  foreach(_l IN LISTS CMAKE_CXX_COMPILER_LAUNCHER)
    if(NOT _l STREQUAL "")
      list(APPEND _launcher "${_l}")
    endif()
  endforeach()
  set_target_properties(${_target} PROPERTIES CXX_COMPILER_LAUNCHER "${_launcher}")
  set_target_properties(${_target} PROPERTIES VANTREL_TESTS_FOLDER ${_tested} VANTREL_TEST_NAMES "${_names}")
  vantrel_test_code(${_target})
  vantrel_refresh_autogen(${_target})
endfunction()

# vantrel_test_link(<test> <libraries...>): one test links more than its folder's library; its
# executable links them, and layout/includes lets that test alone include them.
function(vantrel_test_link test)
  get_property(_target GLOBAL PROPERTY VANTREL_TEST_TARGET_${test})
  if(NOT _target)
    return()
  endif()
  target_link_libraries(${_target} PRIVATE ${ARGN})
  foreach(_l ${ARGN})
    get_target_property(_n ${_l} VANTREL_NAME)
    if(_n)
      set_property(GLOBAL APPEND PROPERTY VANTREL_TEST_EXTRA_${test} ${_n})
    endif()
  endforeach()
endfunction()

# vantrel_test_command(<test> <out-var>): the command that runs <test> alone, empty if none.
function(vantrel_test_command test out)
  get_property(_target GLOBAL PROPERTY VANTREL_TEST_TARGET_${test})
  if(_target STREQUAL test)
    set(${out} $<TARGET_FILE:${test}> PARENT_SCOPE)
  elseif(_target)
    set(${out} $<TARGET_FILE:${_target}> ${test} PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# vantrel_fast_moc(): every target's automatic moc runs through cmake/moc-own-folders.sh.in, which
# leaves the system's include folders off moc's path. Call once, after the last target is made.
function(vantrel_fast_moc)
  get_target_property(VANTREL_MOC Qt6::moc IMPORTED_LOCATION)
  if(NOT VANTREL_MOC OR NOT UNIX)
    return()
  endif()
  set(VANTREL_MOC_KEEP)
  foreach(_module Qt6::Core Qt6::DBus)
    get_target_property(_dirs ${_module} INTERFACE_INCLUDE_DIRECTORIES)
    foreach(_d ${_dirs})
      string(APPEND VANTREL_MOC_KEEP "    \"-I${_d}\") set -- \"$@\" \"$arg\" ;;\n")
    endforeach()
  endforeach()
  set(_wrapper ${CMAKE_BINARY_DIR}/moc-own-folders)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/moc-own-folders.sh.in ${_wrapper} @ONLY
                 FILE_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
  set(_dirs ${PROJECT_SOURCE_DIR})
  while(_dirs)
    list(POP_FRONT _dirs _dir)
    get_property(_subdirs DIRECTORY ${_dir} PROPERTY SUBDIRECTORIES)
    list(APPEND _dirs ${_subdirs})
    get_property(_targets DIRECTORY ${_dir} PROPERTY BUILDSYSTEM_TARGETS)
    foreach(_t ${_targets})
      get_target_property(_automoc ${_t} AUTOMOC)
      if(_automoc)
        set_target_properties(${_t} PROPERTIES AUTOMOC_EXECUTABLE ${_wrapper})
      endif()
    endforeach()
  endwhile()
endfunction()
