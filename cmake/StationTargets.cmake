# The headers nearly every source of the tree includes, precompiled once per target.
set(STATION_PCH_CORE <QByteArray> <QDateTime> <QHash> <QList> <QMap> <QObject> <QString> <QStringList>
                     <QTimer> <QVariant> <functional> <memory> <optional> <vector>)
set(STATION_PCH_WIDGETS <QWidget>)

# station_pch(TARGET [WIDGETS] [TEST]): precompiles the common headers for TARGET.
function(station_pch target)
  cmake_parse_arguments(ARG "WIDGETS;TEST" "" "" ${ARGN})
  if(NOT STATION_PCH)
    return()
  endif()
  set(headers ${STATION_PCH_CORE})
  if(ARG_WIDGETS)
    list(APPEND headers ${STATION_PCH_WIDGETS})
  endif()
  if(ARG_TEST)
    list(APPEND headers <gtest/gtest.h> <gmock/gmock.h>)
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# The test programs share two precompiled headers (one with widgets, one without) instead of one
# each: every copy is about 180 MB in the sanitized build. The owner targets compile like a test
# program (same options and definitions) so that the header stays valid for all of them.
function(station_test_pch target gui)
  if(NOT STATION_PCH)
    return()
  endif()
  if(gui)
    set(owner station_test_pch_gui)
  else()
    set(owner station_test_pch_core)
  endif()
  if(NOT TARGET ${owner})
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${owner}.cpp)
    file(WRITE ${stub} "// owner of the test programs' precompiled header\n")
    add_library(${owner} OBJECT ${stub})
    target_include_directories(${owner} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
    target_link_libraries(${owner} PRIVATE Qt6::Core GTest::gtest GTest::gmock)
    target_compile_definitions(${owner} PRIVATE STATION_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
                                                STATION_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
    target_compile_options(${owner} PRIVATE -O0)
    if(gui)
      target_link_libraries(${owner} PRIVATE Qt6::Widgets)
      station_pch(${owner} WIDGETS TEST)
    else()
      station_pch(${owner} TEST)
    endif()
  endif()
  target_precompile_headers(${target} REUSE_FROM ${owner})
endfunction()

# station_library(NAME DIR [FILES ...] [EXCLUDE ...] [DEPS ...]): a static library of every .cpp below
# DIR, or of the FILES named (relative to DIR) only; EXCLUDE names files of DIR left out.
function(station_library name dir)
  cmake_parse_arguments(ARG "" "" "DEPS;FILES;EXCLUDE" ${ARGN})
  if(ARG_FILES)
    list(TRANSFORM ARG_FILES PREPEND ${dir}/ OUTPUT_VARIABLE srcs)
  else()
    file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  endif()
  if(ARG_EXCLUDE)
    list(TRANSFORM ARG_EXCLUDE PREPEND ${dir}/ OUTPUT_VARIABLE excluded)
    list(REMOVE_ITEM srcs ${excluded})
  endif()
  if(NOT srcs)
    set(stub ${CMAKE_CURRENT_BINARY_DIR}/${name}_empty.cpp)
    file(WRITE ${stub} "// nothing yet\n")
    set(srcs ${stub})
  endif()
  add_library(${name} STATIC ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
  if("Qt6::Widgets" IN_LIST ARG_DEPS)
    station_pch(${name} WIDGETS)
  else()
    station_pch(${name})
  endif()
endfunction()

# station_test(NAME DIR [GUI] [PROCESS] [PREFIX p] [SHARDS n] [PROCESS_SHARDS n] [DEPS ...]): the
# GoogleTest programs of the .cpp files below DIR. GUI gives them a QApplication on the offscreen
# platform; PREFIX tells apart the tests of one source built for several programs.
# Every CTest test carries one label: `process` when its cases start real programs (the server, the
# workstation, the configurator, the tools, the child programs of the tests) as processes, `unit` when
# they run in the test program alone (windows on the offscreen platform included); `ctest -L unit` is
# the quick loop. A test file whose name ends in ProcessTest.cpp holds process cases only and goes into
# NAME_process (label process, PROCESS_SHARDS processes, 2 unless given); the other test files go into
# NAME (label unit). The files that hold no tests (fixtures, helpers) go into both. PROCESS makes all
# of DIR the one program NAME, labelled process.
# CTest runs a program as SHARDS processes (2 unless given), each running its share of the cases in one
# process, so a case pays no program start of its own; with STATION_TEST_PER_CASE=ON every case is a
# CTest test of its own (ctest -R picks single cases).
function(station_test name dir)
  cmake_parse_arguments(ARG "GUI;PROCESS" "PREFIX;SHARDS;PROCESS_SHARDS" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  if(ARG_PROCESS)
    station_test_program(${name} process "${ARG_SHARDS}" "${srcs}" ${ARGN})
    return()
  endif()
  set(unit_srcs ${srcs})
  list(FILTER unit_srcs EXCLUDE REGEX "ProcessTest\\.cpp$")
  set(process_srcs ${srcs})
  list(FILTER process_srcs EXCLUDE REGEX "Test\\.cpp$")
  set(process_tests ${srcs})
  list(FILTER process_tests INCLUDE REGEX "ProcessTest\\.cpp$")
  station_test_program(${name} unit "${ARG_SHARDS}" "${unit_srcs}" ${ARGN})
  if(process_tests)
    station_test_program(${name}_process process "${ARG_PROCESS_SHARDS}" "${process_srcs};${process_tests}"
                         ${ARGN})
  endif()
endfunction()

# One test program of `srcs` and its CTest tests, labelled `label` (see station_test).
function(station_test_program name label shards srcs)
  cmake_parse_arguments(ARG "GUI;PROCESS" "PREFIX;SHARDS;PROCESS_SHARDS" "DEPS" ${ARGN})
  set(tests ${srcs})
  list(FILTER tests INCLUDE REGEX "Test\\.cpp$")
  if(NOT tests)
    return()
  endif()
  add_executable(${name} ${srcs})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_SOURCE_DIR}/tests)
  if(ARG_GUI)
    set(test_main test_main_gui)
  else()
    set(test_main test_main_core)
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} test_support ${test_main} GTest::gtest GTest::gmock)
  target_compile_definitions(${name} PRIVATE STATION_BIN_DIR="${CMAKE_RUNTIME_OUTPUT_DIRECTORY}"
                                             STATION_SOURCE_DIR="${PROJECT_SOURCE_DIR}")
  # The test code itself needs no optimisation; the modules it drives keep theirs.
  target_compile_options(${name} PRIVATE -O0)
  station_test_pch(${name} "${ARG_GUI}")
  # NO_PRETTY_VALUES: a parameterised test is named by its index, not by a print of its value (which
  # can hold addresses that change from build to build).
  if(STATION_TEST_PER_CASE)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${ARG_PREFIX}" NO_PRETTY_VALUES
                         PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen" LABELS ${label})
    return()
  endif()
  if(NOT shards)
    set(shards 2)
  endif()
  math(EXPR last "${shards} - 1")
  foreach(i RANGE ${last})
    set(test "${ARG_PREFIX}${name}:${i}")
    add_test(NAME ${test} COMMAND ${name})
    # A shard holds many cases, so its limit is a multiple of one case's.
    set_tests_properties(${test} PROPERTIES TIMEOUT 1800 LABELS ${label} ENVIRONMENT
      "QT_QPA_PLATFORM=offscreen;GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${i}")
  endforeach()
endfunction()
