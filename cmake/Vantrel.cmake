# Shared build settings and the small helpers every folder uses.

add_library(vantrel_options INTERFACE)
target_compile_options(vantrel_options INTERFACE -Wall -Wextra -Wshadow=local -Wno-unknown-warning-option)
target_compile_definitions(vantrel_options INTERFACE
  QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  target_compile_options(vantrel_options INTERFACE -Wno-shadow-field-in-constructor)
elseif(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  # GCC 12 at -O2 and above reports `"literal" + std::string&&` from its own headers as an
  # overlapping copy (a known false positive of -Wrestrict), wherever a test builds a string so.
  target_compile_options(vantrel_options INTERFACE -Wno-restrict)
endif()
if(VANTREL_WERROR)
  target_compile_options(vantrel_options INTERFACE -Werror)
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

# A header added to a globbed folder re-runs CMake, but not the target's moc step, whose stamp
# does not know the new file; dropping the stamp at configure time makes autogen look again.
function(vantrel_refresh_autogen target)
  file(REMOVE ${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp)
endfunction()

# vantrel_library(<folder> DEPS <targets...>)
# One static library per src/ folder, made of every source file in it.
function(vantrel_library folder)
  cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
  file(GLOB _sources CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.qrc)
  list(FILTER _sources EXCLUDE REGEX ".*/main\\.cpp$")
  set(_target vantrel_${folder})
  set(_cpp ${_sources})
  list(FILTER _cpp INCLUDE REGEX ".*\\.cpp$")
  if(_cpp)
    add_library(${_target} STATIC ${_sources})
    target_include_directories(${_target} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${_target} PUBLIC vantrel_options ${ARG_DEPS})
  else()
    # A folder with nothing built yet still takes part in the dependency graph.
    add_library(${_target} INTERFACE)
    target_include_directories(${_target} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(${_target} INTERFACE vantrel_options ${ARG_DEPS})
  endif()
  set_property(GLOBAL APPEND PROPERTY VANTREL_LIBRARIES ${_target})
  vantrel_refresh_autogen(${_target})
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
  add_executable(${_name} ${file})
  target_link_libraries(${_name} PRIVATE ${_lib} vantrel_testsupport vantrel_standin Qt6::Test)
  vantrel_refresh_autogen(${_name})
  add_test(NAME ${_folder}/${_name} COMMAND ${_name})
  set_tests_properties(${_folder}/${_name} PROPERTIES
    ENVIRONMENT "QT_QPA_PLATFORM=offscreen;VANTREL_TEST_DATA=${PROJECT_SOURCE_DIR}/tests/data;VANTREL_ARTIFACTS=${CMAKE_BINARY_DIR}/artifacts"
    TIMEOUT 300)
endfunction()
