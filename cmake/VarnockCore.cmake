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
  # The backend modules link these too.
  set_target_properties(${name} PROPERTIES POSITION_INDEPENDENT_CODE ON)
endfunction()

# A module loaded on first use (src/base/module_loader.h): varnock_backend_module(target
# FILE name.so SOURCES a.cpp ... LIBS lib ...). Built into the build tree's module folder
# (lib/<triplet>/varnock) and installed there, so the programs find it by the same path from
# bin in both.
function(varnock_backend_module name)
  cmake_parse_arguments(ARG "" "FILE" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${ARG_SOURCES})
  get_filename_component(stem ${ARG_FILE} NAME_WE)
  set_target_properties(${name} PROPERTIES
    PREFIX "" OUTPUT_NAME ${stem}
    LIBRARY_OUTPUT_DIRECTORY ${VARNOCK_MODULE_OUTPUT_DIR})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(${name} PRIVATE ${ARG_LIBS})
  if(NOT VARNOCK_SANITIZE)
    # A symbol missing from the module shows when it is linked, not when it is loaded.
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
  install(TARGETS ${name} LIBRARY DESTINATION ${VARNOCK_MODULE_INSTALL_DIR}
          PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  set_property(GLOBAL APPEND PROPERTY VARNOCK_BACKEND_MODULES ${name})
endfunction()

# One GoogleTest executable per test folder, each test known to ctest:
# varnock_gtest(name SOURCES test_a.cpp ... LIBS lib ... [THREADS Suite.* Suite.Test ...])
# THREADS names (as --gtest_filter patterns) the tests that run the program's code on several
# threads; they get the ctest label "threads", which the ThreadSanitizer build runs.
function(varnock_gtest name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS;THREADS" ${ARGN})
  if(NOT ARG_SOURCES)
    message(FATAL_ERROR "varnock_gtest(${name}): no SOURCES given")
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} test_support GTest::gtest_main GTest::gmock)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/src ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE VARNOCK_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # GoogleTest's headers are the larger part of what each test file parses: once a folder.
  target_precompile_headers(${name} PRIVATE <gtest/gtest.h> <gmock/gmock.h> <string> <vector>)
  if(ARG_THREADS)
    list(JOIN ARG_THREADS ":" threads)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "${threads}"
      PROPERTIES TIMEOUT 600 LABELS threads)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_FILTER "-${threads}"
      PROPERTIES TIMEOUT 600)
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
  endif()
endfunction()
