# Build helpers shared by every folder.

set(NE_WARNINGS -Wall -Wextra)

# g++ 12 at -O2 drops the call to an inline constructor that fills __m128 members from a local table
# in a loop beside a scalar array (its mod-ref and pure/const analyses take the constructor for one
# without side effects): the object is left zero. These two analyses off, the constructor runs; they
# change no floating-point rule, so results keep their bits. tests/physics/base/math/test_static_init.cpp
# holds the cases.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    add_compile_options(-fno-ipa-modref -fno-ipa-pure-const)
endif()

if(NE_SANITIZE)
    add_compile_options(-fsanitize=${NE_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
    add_link_options(-fsanitize=${NE_SANITIZE})
endif()

if(NE_BUILD_FUZZ)
    # Coverage for the libraries under test; only the fuzz programs link the fuzzer's main.
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Test sources are most of what the build compiles; optimising them lightly and without debug
# information (assertions report their own file and line) builds them in less than half the time.
# The code under test keeps the build type's flags.
option(NE_FAST_TEST_BUILD "Compile test sources with -O1 -g0" ON)
if(NE_FAST_TEST_BUILD)
    set(NE_TEST_COMPILE_OPTIONS -O1 -g0)
endif()

# ne_add_library(<name> <sources...> [DEPS <libs...>])
# A static library for one subsystem folder, warnings on.
function(ne_add_library name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    add_library(${name} STATIC ${ARG_UNPARSED_ARGUMENTS})
    target_compile_options(${name} PRIVATE ${NE_WARNINGS})
    if(ARG_DEPS)
        target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    endif()
endfunction()

# ne_add_test(<name> <sources...> [DEPS <libs...>] [LABELS <labels...>])
# One GoogleTest program, its cases registered with CTest one by one.
# The label "threads" marks programs that CI also runs under ThreadSanitizer.
function(ne_add_test name)
    cmake_parse_arguments(ARG "" "" "DEPS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
    target_compile_options(${name} PRIVATE ${NE_WARNINGS} ${NE_TEST_COMPILE_OPTIONS})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gtest GTest::gtest_main Threads::Threads)
    set(labels unit ${ARG_LABELS})
    gtest_discover_tests(${name}
        WORKING_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}
        DISCOVERY_TIMEOUT 120
        PROPERTIES TIMEOUT 300)
    # The labels are set by a script of our own that runs after the discovered list is read:
    # a list passed through gtest_discover_tests loses its separators, so a second label would
    # never reach CTest.
    set(label_script ${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake)
    file(WRITE ${label_script}
        "if(DEFINED ${name}_TESTS)\n"
        "    set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${label_script})
    if("threads" IN_LIST ARG_LABELS)
        set_property(GLOBAL APPEND PROPERTY NE_THREAD_TESTS ${name})
    endif()
endfunction()

# ne_add_bench(<name> <sources...> [DEPS <libs...>])
function(ne_add_bench name)
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
    target_compile_options(${name} PRIVATE ${NE_WARNINGS})
    target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
    set_property(GLOBAL APPEND PROPERTY NE_BENCHES ${name})
endfunction()

# ne_add_fuzzer(<name> <sources...> [DEPS <libs...>])
# A libFuzzer target; only built when NE_BUILD_FUZZ is on (clang).
function(ne_add_fuzzer name)
    if(NOT NE_BUILD_FUZZ)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "DEPS" ${ARGN})
    add_executable(${name} ${ARG_UNPARSED_ARGUMENTS})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ${ARG_DEPS})
    set_property(GLOBAL APPEND PROPERTY NE_FUZZERS ${name})
endfunction()

# Writes the names of the thread tests, benchmarks and fuzzers into the build folder,
# so that scripts can build and run exactly those.
function(ne_write_target_lists)
    foreach(kind THREAD_TESTS BENCHES FUZZERS)
        get_property(names GLOBAL PROPERTY NE_${kind})
        string(TOLOWER ${kind} file)
        string(REPLACE ";" "\n" text "${names}")
        file(WRITE ${PROJECT_BINARY_DIR}/${file}.txt "${text}\n")
    endforeach()
endfunction()
