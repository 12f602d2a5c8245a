# Build helpers shared by every component folder.

# Install layout (packaging/ holds the rules). Libraries go below lib/<multiarch> whatever the
# prefix, as Debian's own do, so that a hand install and the packages have one layout: the Host
# library, the token and the library of interfaces in KSEAL_INSTALL_HOST_DIR, the plug-ins in its
# plugins folder. The configuration rule (kConfigFile) knows an installed Host by this layout.
if(CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CMAKE_INSTALL_LIBDIR)
    set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH "Object code libraries (LIBDIR)")
endif()
include(GNUInstallDirs)
foreach(var CMAKE_INSTALL_BINDIR CMAKE_INSTALL_LIBDIR)
    if(IS_ABSOLUTE "${${var}}")
        message(FATAL_ERROR "${var} must be relative to the prefix: the installed files find each other by it")
    endif()
endforeach()
set(KSEAL_INSTALL_HOST_DIR ${CMAKE_INSTALL_LIBDIR}/kseal)
set(KSEAL_INSTALL_PLUGIN_DIR ${KSEAL_INSTALL_HOST_DIR}/plugins)

set(KSEAL_WARNING_FLAGS -Wall -Wextra -Wshadow -Wnon-virtual-dtor -Wimplicit-fallthrough)

# __FILE__ (trace lines, OpenSSL's allocation macros) names a file relative to the source tree, so
# that no installed file carries the folder it was built in.
add_compile_options(-fmacro-prefix-map=${PROJECT_SOURCE_DIR}/=)

if(KSEAL_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()
if(KSEAL_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "KSEAL_FUZZ needs clang (CXX=clang++)")
    endif()
    # Coverage for libFuzzer in every object; the fuzzer main links only into fuzz targets.
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()

# Warnings for the project's own targets only.
function(kseal_warnings target)
    target_compile_options(${target} PRIVATE ${KSEAL_WARNING_FLAGS})
    if(KSEAL_WERROR)
        target_compile_options(${target} PRIVATE -Werror)
    endif()
endfunction()

# Targets that read bytes from outside: implicit narrowing and sign changes are errors too.
function(kseal_parser_warnings target)
    kseal_warnings(${target})
    target_compile_options(${target} PRIVATE -Wconversion -Wsign-conversion)
endfunction()

# A loadable plug-in: shared library in bin/plugins.
function(kseal_plugin target)
    set_target_properties(${target} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${KSEAL_PLUGIN_DIR})
endfunction()

# kseal_add_test(NAME n LABEL l [ENGINES] SOURCES ... LIBS ...)
# One GoogleTest executable; each test case becomes a ctest entry carrying the label and a time
# limit, so that a test that waits forever (a peer without a time-out) fails instead of hanging
# the run. The limit is generous: the sanitizer build runs several times slower.
# ENGINES: the executable does SM2 or SM4 through the crypto toolkit; every case runs once as
# configured (our engine unless a test sets CryptoEngine) and once more, as "openssl.<case>"
# (ctest -R '^openssl[.]' picks them), under KSEAL_CRYPTO_ENGINE=openssl, which puts every module
# of the test and of the programs it starts on OpenSSL's engine (kGmEngine.h).
set(KSEAL_TEST_TIMEOUT 300 CACHE STRING "Seconds each test case may take under ctest")
function(kseal_add_test)
    cmake_parse_arguments(T "ENGINES" "NAME;LABEL" "SOURCES;LIBS" ${ARGN})
    if(NOT KSEAL_TESTS)
        return()
    endif()
    add_executable(${T_NAME} ${T_SOURCES})
    target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main GTest::gmock)
    set_target_properties(${T_NAME} PROPERTIES AUTOMOC ON)
    target_compile_definitions(${T_NAME} PRIVATE
        KSEAL_SOURCE_DIR="${CMAKE_SOURCE_DIR}" KSEAL_BIN_DIR="${KSEAL_BIN_DIR}"
        KSEAL_PLUGIN_DIR="${KSEAL_PLUGIN_DIR}")
    kseal_warnings(${T_NAME})
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST
        PROPERTIES LABELS ${T_LABEL} ENVIRONMENT "QT_QPA_PLATFORM=offscreen" TIMEOUT ${KSEAL_TEST_TIMEOUT})
    if(T_ENGINES)
        # One variable per property: the module flattens nested lists.
        gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST TEST_PREFIX "openssl."
            PROPERTIES LABELS ${T_LABEL} ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
                ENVIRONMENT_MODIFICATION "KSEAL_CRYPTO_ENGINE=set:openssl" TIMEOUT ${KSEAL_TEST_TIMEOUT})
    endif()
endfunction()

# kseal_add_fuzzer(NAME n LABEL l SOURCES ... LIBS ... CORPUS dir)
# Built only with KSEAL_FUZZ. ctest replays the seed corpus, then explores new inputs (written to
# the build tree, never to the committed corpus) for a fixed number of runs from a fixed seed, so
# a CI run is repeatable; longer, unseeded exploration is `./run fuzz`.
set(KSEAL_FUZZ_SECONDS 20 CACHE STRING "Upper bound in seconds of each fuzz target's run under ctest")
set(KSEAL_FUZZ_SEED 1 CACHE STRING "libFuzzer seed of the exploration under ctest")
set(KSEAL_FUZZ_RUNS 20000 CACHE STRING "Inputs each fuzz target explores under ctest")
set(KSEAL_FUZZ_TIMEOUT 900 CACHE STRING "Seconds a fuzz target's replay or run may take under ctest")
set(KSEAL_FUZZ_RUN_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/KSealFuzzRun.cmake)
function(kseal_add_fuzzer)
    cmake_parse_arguments(F "" "NAME;LABEL;CORPUS" "SOURCES;LIBS" ${ARGN})
    if(NOT KSEAL_FUZZ)
        return()
    endif()
    add_executable(${F_NAME} ${F_SOURCES})
    target_link_libraries(${F_NAME} PRIVATE ${F_LIBS})
    target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
    kseal_warnings(${F_NAME})
    set(work ${CMAKE_BINARY_DIR}/fuzz-work/${F_NAME})
    file(MAKE_DIRECTORY ${work})
    add_test(NAME ${F_NAME}.replay COMMAND ${F_NAME} -runs=0 ${F_CORPUS})
    # The work folder starts empty on every run: inputs found last time would change what a
    # seeded run explores.
    add_test(NAME ${F_NAME}.run COMMAND ${CMAKE_COMMAND} -DFUZZER=$<TARGET_FILE:${F_NAME}>
        -DWORK=${work} -DCORPUS=${F_CORPUS} -DSEED=${KSEAL_FUZZ_SEED} -DRUNS=${KSEAL_FUZZ_RUNS}
        -DSECONDS=${KSEAL_FUZZ_SECONDS} -P ${KSEAL_FUZZ_RUN_SCRIPT})
    set_tests_properties(${F_NAME}.replay ${F_NAME}.run PROPERTIES LABELS "fuzz;${F_LABEL}"
        TIMEOUT ${KSEAL_FUZZ_TIMEOUT})
endfunction()

# kseal_add_bench(NAME n SOURCES ... LIBS ...)
function(kseal_add_bench)
    cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
    if(NOT KSEAL_BENCH)
        return()
    endif()
    add_executable(${B_NAME} ${B_SOURCES})
    target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} benchmark::benchmark)
    target_compile_definitions(${B_NAME} PRIVATE KSEAL_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
        KSEAL_BIN_DIR="${KSEAL_BIN_DIR}" KSEAL_PLUGIN_DIR="${KSEAL_PLUGIN_DIR}")
    kseal_warnings(${B_NAME})
endfunction()
