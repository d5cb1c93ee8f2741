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

# Precompiled headers. Every translation unit parses the same Qt and standard headers first; one
# precompiled copy of them, made once per build, serves every library, test and benchmark. One
# donor target makes it, and the rest reuse it, which a compiler allows only where the flags match:
# all targets build position-independent code with the same options, and the donor defines only the
# macros every target defines (GCC drops a header made with a macro the user lacks). So the donor
# sees the Qt modules' headers without linking them, and no header whose content depends on which
# Qt modules a target links (QtTest's main macro) is in the list.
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
if(VANTREL_PCH)
  add_library(vantrel_pch STATIC ${PROJECT_SOURCE_DIR}/cmake/pch.cpp)
  set_target_properties(vantrel_pch PROPERTIES AUTOMOC OFF)
  target_link_libraries(vantrel_pch PRIVATE vantrel_options Qt6::Core)
  foreach(_m Qt6::Gui Qt6::Widgets Qt6::Network QCoro6::Core)
    target_include_directories(vantrel_pch SYSTEM PRIVATE $<TARGET_PROPERTY:${_m},INTERFACE_INCLUDE_DIRECTORIES>)
  endforeach()
  target_precompile_headers(vantrel_pch PRIVATE ${VANTREL_PCH_HEADERS})
endif()

# vantrel_use_pch(<target>): the target's sources start from the shared precompiled headers.
function(vantrel_use_pch target)
  if(TARGET vantrel_pch)
    target_precompile_headers(${target} REUSE_FROM vantrel_pch)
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

# vantrel_library(<folder> DEPS <targets...>)
# One static library per src/ folder, made of every source file in it. Its include root exposes
# the folder alone; the folders it may use are the vantrel_ libraries in DEPS and what they use in
# turn, and each of those must be declared before it, so the order has no cycle. The include
# check (cmake/CheckIncludes.cmake) reads the same declarations.
function(vantrel_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  set(_uses ${folder})
  foreach(_dep ${ARG_DEPS})
    if(_dep MATCHES "^vantrel_(.+)$")
      get_property(_dep_uses GLOBAL PROPERTY VANTREL_USES_${CMAKE_MATCH_1})
      if(NOT _dep_uses)
        message(FATAL_ERROR "vantrel_${folder} uses ${_dep}, which is not declared below it")
      endif()
      list(APPEND _uses ${_dep_uses})
    endif()
  endforeach()
  list(REMOVE_DUPLICATES _uses)
  set_property(GLOBAL PROPERTY VANTREL_USES_${folder} ${_uses})
  set_property(GLOBAL APPEND PROPERTY VANTREL_FOLDERS ${folder})

  file(GLOB _sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  list(FILTER _sources EXCLUDE REGEX ".*/main\\.cpp$")
  set(_target vantrel_${folder})
  vantrel_include_root(${folder} ${CMAKE_CURRENT_SOURCE_DIR} _root)
  set(_cpp ${_sources})
  list(FILTER _cpp INCLUDE REGEX ".*\\.cpp$")
  if(_cpp)
    add_library(${_target} STATIC ${_sources})
    target_include_directories(${_target} PUBLIC ${_root})
    target_link_libraries(${_target} PUBLIC vantrel_options ${ARG_DEPS})
    vantrel_use_pch(${_target})
  else()
    # A folder with nothing built yet still takes part in the dependency graph.
    add_library(${_target} INTERFACE)
    target_include_directories(${_target} INTERFACE ${_root})
    target_link_libraries(${_target} INTERFACE vantrel_options ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY VANTREL_LIBRARIES ${_target})
  vantrel_refresh_autogen(${_target})
endfunction()

# Writes the folders and what each may use (itself included) for the include check.
function(vantrel_write_folder_uses file)
  get_property(_folders GLOBAL PROPERTY VANTREL_FOLDERS)
  set(_text "# Written by CMake from the vantrel_library() declarations.\nset(VANTREL_FOLDERS ${_folders})\n")
  foreach(_f ${_folders})
    get_property(_uses GLOBAL PROPERTY VANTREL_USES_${_f})
    string(APPEND _text "set(VANTREL_USES_${_f} ${_uses})\n")
  endforeach()
  file(WRITE ${file} "${_text}")
endfunction()

# vantrel_test(<file>): one QtTest executable per tests/<folder>/tst_<name>.cpp, linked against
# the library of its folder (tests/e2e against the whole app), the stand-in and the test support.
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
  vantrel_use_pch(${_name})
  vantrel_refresh_autogen(${_name})
  add_test(NAME ${_folder}/${_name} COMMAND ${_name})
  set_tests_properties(${_folder}/${_name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VANTREL_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data;VANTREL_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts"
    TIMEOUT 300)
endfunction()
