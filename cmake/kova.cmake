# Build speed. Test programs, and the modules listed in KOVA_UNITY_MODULES, are unity builds: their sources
# are compiled KOVA_UNITY_BATCH at a time in one translation unit, so file-local names (anonymous namespaces,
# statics) of the files of one batch meet. Give such helpers names unique in their directory, or a
# namespace named after the file. To switch unity off:
#   - for one test program:    kova_module(NAME NO_UNITY_TESTS) in the module's CMakeLists.txt;
#   - for one module's sources: leave the module out of KOVA_UNITY_MODULES (root CMakeLists.txt);
#   - for one file:            set_source_files_properties(FILE PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON);
#   - for the whole build:     cmake -DKOVA_UNITY=OFF.
# Every test program reuses one precompiled header of the test framework (kovatest_pch).
option(KOVA_UNITY "unity builds of the test programs and of KOVA_UNITY_MODULES" ON)
set(KOVA_UNITY_BATCH 8 CACHE STRING "source files in one unity translation unit")

function(kova_unity target)
  if(KOVA_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                          UNITY_BUILD_BATCH_SIZE ${KOVA_UNITY_BATCH})
    # A unity source includes the files of its batch, and GCC takes a fixture of an anonymous namespace that
    # a TEST_F outside it derives from for a header's type.
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# kova_module(NAME [NO_UNITY_TESTS] [PGCLUSTER]): the calling directory's src/*.cpp become object library
# NAME, part of libregion; its test/*.cpp become one GoogleTest program run by CTest. PGCLUSTER: the tests
# run against the private database cluster (fixture kova_pgcluster, test/support/pgcluster.h).
function(kova_module name)
  cmake_parse_arguments(PARSE_ARGV 1 arg "NO_UNITY_TESTS;PGCLUSTER" "" "")
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_library(${name} OBJECT ${srcs})
  file(RELATIVE_PATH dir ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  if(dir IN_LIST KOVA_UNITY_MODULES)
    kova_unity(${name})
  endif()
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC Ombrix pthreads_netcall)
  set_property(GLOBAL APPEND PROPERTY KOVA_REGION_OBJECTS $<TARGET_OBJECTS:${name}>)
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/*.cpp)
  if(tests)
    set(unity ON)
    if(arg_NO_UNITY_TESTS)
      set(unity OFF)
    endif()
    set(pg OFF)
    if(arg_PGCLUSTER)
      set(pg ON)
    endif()
    set_property(GLOBAL APPEND PROPERTY KOVA_MODULE_TESTS "${name}|${CMAKE_CURRENT_SOURCE_DIR}|${unity}|${pg}")
  endif()
endfunction()

# Test programs are made once libregion's objects are all known.
function(kova_add_module_tests)
  get_property(entries GLOBAL PROPERTY KOVA_MODULE_TESTS)
  foreach(e ${entries})
    string(REPLACE "|" ";" parts "${e}")
    list(GET parts 0 name)
    list(GET parts 1 dir)
    list(GET parts 2 unity)
    list(GET parts 3 pg)
    file(GLOB tests CONFIGURE_DEPENDS ${dir}/test/*.cpp)
    add_executable(test_${name} ${tests})
    target_link_libraries(test_${name} PRIVATE region_testlib kovatest GTest::gtest)
    target_precompile_headers(test_${name} REUSE_FROM kovatest_pch)
    if(unity)
      kova_unity(test_${name})
    endif()
    set_target_properties(test_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests
                          ENABLE_EXPORTS ON)
    if(pg)
      kova_pgcluster_tests(test_${name} "${name}.")
    else()
      gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${name}."
                           PROPERTIES ENVIRONMENT "KOVAPATH=${KOVA_STAGE}")
    endif()
  endforeach()
endfunction()

# kova_test_programs(NAME [DIR]): the module's test application programs, test/programs/*.c (DIR/*.c when
# given), as C shared objects with the entry "main" written against the staged kova_api.h, in
# <build>/tests/NAME_programs (target NAME_programs); test_NAME depends on them and finds them through
# KOVA_<NAME>_PROGRAMS.
function(kova_test_programs name)
  set(dir ${CMAKE_CURRENT_SOURCE_DIR}/test/programs)
  if(ARGC GREATER 1)
    set(dir ${ARGV1})
  endif()
  file(GLOB programs CONFIGURE_DEPENDS ${dir}/*.c)
  set(targets)
  foreach(src ${programs})
    get_filename_component(prog ${src} NAME_WE)
    add_library(${name}_prog_${prog} SHARED ${src})
    target_include_directories(${name}_prog_${prog} PRIVATE ${KOVA_STAGE}/include
                               ${PROJECT_SOURCE_DIR}/test/support/programs)
    target_compile_options(${name}_prog_${prog} PRIVATE -Wno-main)
    set_target_properties(${name}_prog_${prog} PROPERTIES PREFIX "" OUTPUT_NAME ${prog} C_VISIBILITY_PRESET default
                          LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests/${name}_programs)
    list(APPEND targets ${name}_prog_${prog})
  endforeach()
  add_custom_target(${name}_programs DEPENDS ${targets} kovaprC)
  string(TOUPPER ${name} upper)
  # The module's test program is made at the end of the top directory (kova_add_module_tests).
  # A deferred call reads its variables when it runs: the names are put in now.
  cmake_language(EVAL CODE "
    cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL add_dependencies test_${name} ${name}_programs)
    cmake_language(DEFER DIRECTORY [[${PROJECT_SOURCE_DIR}]] CALL target_compile_definitions test_${name} PRIVATE
                   [[KOVA_${upper}_PROGRAMS=\"${PROJECT_BINARY_DIR}/tests/${name}_programs\"]])")
endfunction()

# kova_platform_library(NAME): a platform layer as a shared library with its own tests.
function(kova_platform_library name)
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
  add_library(${name} SHARED ${srcs})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test/*.cpp)
  if(tests)
    add_executable(test_${name} ${tests})
    target_link_libraries(test_${name} PRIVATE ${name} GTest::gtest GTest::gtest_main Threads::Threads)
    kova_unity(test_${name})
    set_target_properties(test_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/tests)
    gtest_discover_tests(test_${name} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${name}.")
  endif()
endfunction()

# kova_pgcluster_tests(TARGET PREFIX): TARGET's GoogleTest cases run against the private database cluster:
# each requires the CTest fixture kova_pgcluster (test/support/CMakeLists.txt), which starts the cluster
# before the first of them and stops it after the last, and TARGET links the helper that finds it
# (test/support/pgcluster.h: kovatest::pgConnInfo()).
function(kova_pgcluster_tests target prefix)
  target_link_libraries(${target} PRIVATE kovatest_pg kovatest_pair)
  gtest_discover_tests(${target} DISCOVERY_TIMEOUT 60 TEST_PREFIX "${prefix}"
                       PROPERTIES ENVIRONMENT "KOVAPATH=${KOVA_STAGE}" FIXTURES_REQUIRED kova_pgcluster)
endfunction()
