# One static library per layer, from every .cpp under src/<layer>, and one GoogleTest
# binary per layer, from every .cpp under tests/<layer>.

# PCH lists the headers that most files of the layer read: they are parsed once per
# target instead of once per file (the standard library alone takes a second or more
# per file at -std=gnu++23).
function(tarnivel_layer name)
  cmake_parse_arguments(L "" "" "LIBS;PCH" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/src/${name}/*.cpp)
  if(srcs)
    add_library(tarnivel_${name} STATIC ${srcs})
    target_include_directories(tarnivel_${name} PUBLIC ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tarnivel_${name} PUBLIC ${L_LIBS})
    if(L_PCH)
      target_precompile_headers(tarnivel_${name} PRIVATE ${L_PCH})
    endif()
    # Sources are compiled in batches of 32: the precompiled header, and every inline and
    # template function the files share, is loaded and optimised once per batch. Going
    # from 8 to 32 halved the library's compile time. Names in one file's anonymous
    # namespace must therefore not repeat in another file of the layer.
    set_target_properties(tarnivel_${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 32)
    # A batch includes its .cpp files, so GCC takes each for a header and warns when a
    # class holds a type of the file's own anonymous namespace; each is one file's.
    target_compile_options(tarnivel_${name} PRIVATE -Wno-subobject-linkage)
  else()
    add_library(tarnivel_${name} INTERFACE)
    target_include_directories(tarnivel_${name} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(tarnivel_${name} INTERFACE ${L_LIBS})
  endif()
endfunction()

function(tarnivel_tests name)
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/tests/${name}/*.cpp)
  if(NOT srcs)
    return()
  endif()
  add_executable(${name}_tests ${srcs})
  target_include_directories(${name}_tests PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name}_tests PRIVATE tarnivel_${name} GTest::gtest GTest::gtest_main)
  # Test code is compiled for the build's speed more than its own: a third less time per
  # file. The code under test keeps the libraries' optimisation and line tables.
  if(NOT CMAKE_BUILD_TYPE STREQUAL "Debug")
    target_compile_options(${name}_tests PRIVATE -O1 -g0)
  endif()
  # Test files are compiled in batches: the fixtures and GoogleTest are read once per
  # batch instead of once per file. Each test file keeps its helpers in a namespace named
  # after the file, so files of one batch cannot clash.
  set_target_properties(${name}_tests PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 32)
  target_compile_definitions(${name}_tests PRIVATE
    TARNIVEL_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    TARNIVEL_BINARY_DIR="${PROJECT_BINARY_DIR}")
  # The tests' directories go under $TARNIVEL_TEST_TMP as the caller sets it (scripts/test:
  # a root of the run's own, removed when the run passes), else under a root each test
  # process makes in $TMPDIR and removes when its tests pass; a value fixed here would win
  # over the caller's and keep every run's files in the build tree.
  gtest_discover_tests(${name}_tests DISCOVERY_MODE PRE_TEST
    WORKING_DIRECTORY ${PROJECT_BINARY_DIR})
endfunction()
