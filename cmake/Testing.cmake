include_guard(GLOBAL)

# rez_add_gtest(NAME SOURCES a.cpp b.cpp LIBS lib1 lib2 [LABELS l1 l2] [TIMEOUT seconds] [COST n])
# Builds one GoogleTest program and registers each of its tests with CTest.
# COST marks a program whose tests take a minute or more: CTest starts them
# first, so that a fresh build's parallel run does not end on one of them alone
# (later runs order by the times they measured).
function(rez_add_gtest name)
    cmake_parse_arguments(ARG "" "TIMEOUT;COST" "SOURCES;LIBS;LABELS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main)
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 120)
    endif()
    set(cost_property)
    if(ARG_COST)
        set(cost_property COST ${ARG_COST})
    endif()
    include(GoogleTest)
    gtest_discover_tests(${name}
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT ${ARG_TIMEOUT} ${cost_property} LABELS "${ARG_LABELS}")
endfunction()

# rez_add_gc_stress_run(NAME [FILTER gtest-filter] [TIMEOUT seconds])
# Registers the tests of a GoogleTest program a second time, as "GcStress.<test>",
# run with REZ_GC_STRESS=1: the host then collects fully at every native call,
# property hook, event dispatch and include, so a rooting fault shows at once.
# Labelled gcstress; tools/test runs the label in the normal build only.
function(rez_add_gc_stress_run name)
    cmake_parse_arguments(ARG "" "FILTER;TIMEOUT" "" ${ARGN})
    if(NOT ARG_TIMEOUT)
        set(ARG_TIMEOUT 300)
    endif()
    set(filter_arguments)
    if(ARG_FILTER)
        set(filter_arguments TEST_FILTER ${ARG_FILTER})
    endif()
    include(GoogleTest)
    gtest_discover_tests(${name}
        TEST_PREFIX "GcStress."
        ${filter_arguments}
        DISCOVERY_TIMEOUT 60
        PROPERTIES TIMEOUT ${ARG_TIMEOUT} LABELS "gcstress" ENVIRONMENT "REZ_GC_STRESS=1")
endfunction()

# rez_add_benchmark(NAME SOURCES a.cpp LIBS lib1)
function(rez_add_benchmark name)
    cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE ${ARG_LIBS} benchmark::benchmark benchmark::benchmark_main)
endfunction()
