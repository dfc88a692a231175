# Every source of a target is named in its folder's CMakeLists.txt: a file that is added,
# moved or removed shows up there, instead of a glob quietly building something else.

# A core library: varnock_core_library(name SOURCES a.cpp b.cpp ...)
function(varnock_core_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "varnock_core_library(${name}): no SOURCES given")
  endif()
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
endfunction()

# One GoogleTest executable per test folder, each test known to ctest:
# varnock_gtest(name SOURCES test_a.cpp ... LIBS lib ...)
function(varnock_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "varnock_gtest(${name}): no SOURCES given")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    VARNOCK_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    VARNOCK_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
endfunction()
