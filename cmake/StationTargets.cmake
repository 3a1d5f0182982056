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

# station_test(NAME DIR [GUI] [PREFIX p] [SHARDS n] [DEPS ...]): one GoogleTest program of every .cpp
# below DIR; GUI gives it a QApplication on the offscreen platform; PREFIX tells apart the tests of one
# source built for several programs. CTest runs the program as SHARDS processes (2 unless given), each
# running its share of the cases in one process, so a case pays no program start of its own; with
# STATION_TEST_PER_CASE=ON every case is a CTest test of its own (ctest -R picks single cases).
function(station_test name dir)
  cmake_parse_arguments(ARG "GUI" "PREFIX;SHARDS" "DEPS" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${dir}/*.cpp ${dir}/*.h)
  if(NOT srcs)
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
  if(ARG_GUI)
    station_pch(${name} WIDGETS TEST)
  else()
    station_pch(${name} TEST)
  endif()
  # NO_PRETTY_VALUES: a parameterised test is named by its index, not by a print of its value (which
  # can hold addresses that change from build to build).
  if(STATION_TEST_PER_CASE)
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${ARG_PREFIX}" NO_PRETTY_VALUES
                         PROPERTIES ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    return()
  endif()
  if(NOT ARG_SHARDS)
    set(ARG_SHARDS 2)
  endif()
  math(EXPR last "${ARG_SHARDS} - 1")
  foreach(i RANGE ${last})
    set(test "${ARG_PREFIX}${name}:${i}")
    add_test(NAME ${test} COMMAND ${name})
    # A shard holds many cases, so its limit is a multiple of one case's.
    set_tests_properties(${test} PROPERTIES TIMEOUT 1800 ENVIRONMENT
      "QT_QPA_PLATFORM=offscreen;GTEST_TOTAL_SHARDS=${ARG_SHARDS};GTEST_SHARD_INDEX=${i}")
  endforeach()
endfunction()
