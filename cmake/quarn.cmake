# Builds every unit-test executable (the sanitizer build of the test command uses it).
add_custom_target(unit_tests)

# quarn_library(NAME DEPS <targets...>)
#
# One library per subsystem folder: every .cpp of the folder except *_test.cpp and
# *_bench.cpp goes into the library quarn_NAME; every *_test.cpp into the GoogleTest
# executable NAME_test, registered with CTest under the label "unit".
function(quarn_library name)
  cmake_parse_arguments(ARG "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(GLOB all_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  file(GLOB test_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  set(lib_sources ${all_sources})
  foreach(f ${all_sources})
    if(f MATCHES "_(test|bench)\\.cpp$")
      list(REMOVE_ITEM lib_sources ${f})
    endif()
  endforeach()
  if(lib_sources)
    add_library(quarn_${name} STATIC ${lib_sources})
    target_include_directories(quarn_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(quarn_${name} PUBLIC ${ARG_DEPS})
  else()
    add_library(quarn_${name} INTERFACE)
    target_include_directories(quarn_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(quarn_${name} INTERFACE ${ARG_DEPS})
  endif()
  if(test_sources)
    add_executable(${name}_test ${test_sources})
    target_link_libraries(${name}_test PRIVATE quarn_${name} ${ARG_TEST_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
    add_dependencies(unit_tests ${name}_test)
    add_test(NAME unit.${name} COMMAND ${name}_test)
    set_tests_properties(unit.${name} PROPERTIES LABELS unit TIMEOUT 300
      ENVIRONMENT "QUARN_SOURCE_DIR=${PROJECT_SOURCE_DIR};QUARN_BINARY_DIR=${PROJECT_BINARY_DIR}")
  endif()
endfunction()
