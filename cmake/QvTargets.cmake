# Build modes and the three kinds of helper targets: tests, fuzzers and benchmarks.
#
#   normal build             : libraries, programs, tests
#   QV_SANITIZE build        : the same under AddressSanitizer and UndefinedBehaviorSanitizer; with
#                              clang the libraries also carry libFuzzer's coverage, and the fuzz
#                              targets link the same objects as the tests. Each fuzzer is a CTest
#                              test labelled "fuzz" that runs for QV_FUZZ_SECONDS
#   QV_BENCH build (Release) : libraries, programs and benchmarks
#   QV_TSAN build            : the tests labelled "threads" (target thread_tests) under
#                              ThreadSanitizer

set(QV_COMMON_WARNINGS -Wall -Wextra -Wno-unused-parameter)
add_compile_options(${QV_COMMON_WARNINGS})
if(QV_WARNINGS_AS_ERRORS)
  add_compile_options(-Werror)
endif()

# lld links the sanitized programs several times faster than the default linker. The build runs a
# link on every core already: lld's own threads would only add their cost.
find_program(QV_LLD ld.lld)
if(QV_LLD)
  add_link_options(-fuse-ld=lld -Wl,--threads=1)
endif()

if(QV_SANITIZE)
  # vptr checks give false reports across shared libraries built with hidden visibility.
  set(QV_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize=vptr -fno-sanitize-recover=undefined
                   -fno-omit-frame-pointer)
  add_compile_options(${QV_SAN_FLAGS})
  add_link_options(${QV_SAN_FLAGS})
  # With clang the same objects serve the fuzz targets: they carry libFuzzer's coverage, whose
  # hooks the sanitizers' runtime answers with nothing in the programs that do not fuzz.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    set(QV_FUZZ ON)
    add_compile_options(-fsanitize=fuzzer-no-link)
    # Instrumented at -O1, clang cannot always honour the image kernels' simd requests, and says so.
    add_compile_options(-Wno-pass-failed)
  endif()
endif()

# ThreadSanitizer build of the tests labelled "threads" (target thread_tests), the programs that
# run threads of their own.
if(QV_TSAN)
  set(QV_TSAN_FLAGS -fsanitize=thread -fno-omit-frame-pointer)
  add_compile_options(${QV_TSAN_FLAGS})
  # The USB server's shared section orders its header for other processes with fences, which the
  # checker does not model (nor does it see the other processes): GCC's note of them is no fault.
  add_compile_options(-Wno-tsan)
  add_link_options(${QV_TSAN_FLAGS})
  add_library(qv_tsan_clock_lock OBJECT ${PROJECT_SOURCE_DIR}/testing/TsanClockLock.cpp)
  # Every target links it, the precompiled headers' too.
  set_target_properties(qv_tsan_clock_lock PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
  link_libraries(qv_tsan_clock_lock)
endif()

# CTest's time-out of a test, there to end one that hangs: its own waits end sooner. A long test
# sets its own, at least three times what it takes on a machine whose every core is busy, where it
# runs at half its speed.
set(QV_TEST_TIMEOUT 600)

# Test environment shared by every test: forms render off screen, and nothing may hang on a
# display that is not there. OpenMP's idle threads sleep at once instead of spinning for the next
# parallel loop, leaving the processors to the tests that run beside them.
set(QV_TEST_ENVIRONMENT "QT_QPA_PLATFORM=offscreen;OMP_WAIT_POLICY=passive")
# Clang 14's leak check misreads the dynamic thread-local blocks of this C library (a block of a
# loaded library's thread shows a range far outside memory) and its stopped-world tracer dies on
# them at exit: the check leaves those blocks to the threads' own stacks and static blocks.
if(QV_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  list(APPEND QV_TEST_ENVIRONMENT "ASAN_OPTIONS=intercept_tls_get_addr=0")
endif()
# Under ThreadSanitizer a race ends the test. The OpenMP runtime is not instrumented, so its team
# would show as races of its own: its parallel loops run on the calling thread, and the checker
# does not see their iterations (the segmentation's and sequence check's fingers) run at once
# (OpenCV's pool is kept out by the scanner kernels themselves).
set(QV_TSAN_OPTIONS "halt_on_error=1 second_deadlock_stack=1")
if(QV_TSAN)
  list(APPEND QV_TEST_ENVIRONMENT "OMP_NUM_THREADS=1" "TSAN_OPTIONS=${QV_TSAN_OPTIONS}")
endif()

# Options of all test code. Test code itself does little work; unoptimised under the sanitizers
# it compiles three times faster, while the libraries under test keep the build's optimisation.
function(qv_test_code_options target)
  if(QV_SANITIZE OR QV_TSAN)
    target_compile_options(${target} PRIVATE -O0)
  endif()
endfunction()

# qv_compile_in_batches(<target>)
# The target's sources compile together in batches, so that the headers of Qt, of the test
# frameworks and of the standard library are read, and their inline code generated, once a batch
# rather than once a source. The names a source keeps to itself (in an anonymous namespace) must
# then differ from the other sources' of its target; a source whose names cannot is compiled apart
# (source property SKIP_UNITY_BUILD_INCLUSION).
function(qv_compile_in_batches target)
  set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE 8)
  # In a batch the sources are included files, and GCC would warn of every class holding a type of
  # an anonymous namespace as if a header defined it.
  if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
  endif()
endfunction()

# qv_pixel_kernels(<target> [READERS <sources>...])
# The target's loops run over pixels (or minutiae), comparing indices and values that say nothing
# of the structure of a fuzzer's input. In the clang sanitized build it is compiled without
# libFuzzer's tracing of comparisons, which there turns every comparison of the sanitizers' own
# checks into a call and doubles the time of the tests that run it; its branches stay counted and
# every check stays. READERS, its sources that read outside input, keep the tracing. Under the
# sanitizers it is optimised as far as the release build (-O2: the loops are widened), which cuts
# the time of the tests that run it by a fifth to a third for a tenth more compile time (the
# undefined-behaviour checks go in before the optimiser runs, the address checks after it, at
# either level).
function(qv_pixel_kernels target)
  cmake_parse_arguments(K "" "" "READERS" ${ARGN})
  if(QV_SANITIZE)
    target_compile_options(${target} PRIVATE -O2)
  endif()
  if(QV_FUZZ)
    target_compile_options(${target} PRIVATE -fno-sanitize-coverage=trace-cmp)
    set_source_files_properties(${K_READERS} PROPERTIES COMPILE_OPTIONS -fsanitize-coverage=trace-cmp)
  endif()
endfunction()

# qv_sources_of(<variable> <targets...>)
# The sources of <targets>, for a second library compiled from them with other options. The batch
# files of the targets are left out: the second library makes batches of its own.
function(qv_sources_of variable)
  set(sources)
  foreach(target IN LISTS ARGN)
    list(APPEND sources "$<FILTER:$<TARGET_PROPERTY:${target},SOURCES>,EXCLUDE,/Unity/unity_>")
  endforeach()
  set(${variable} ${sources} PARENT_SCOPE)
endfunction()

# qv_use_test_headers(<target> [OPENMP])
# The headers that nearly every test reads (testing/PrecompiledTestHeaders.h) are compiled once,
# into the precompiled header of the target qv_test_headers, which the target's sources read
# first; OPENMP, for a target compiled with OpenMP, into that of qv_test_headers_openmp. Every
# test target has the options of its header's target: the compiler refuses a precompiled header
# made with other options or definitions, and -Winvalid-pch makes that an error.
function(qv_use_test_headers target)
  cmake_parse_arguments(H "OPENMP" "" "" ${ARGN})
  set(headers qv_test_headers)
  set(openmp)
  if(H_OPENMP)
    set(headers qv_test_headers_openmp)
    set(openmp OPENMP)
  endif()
  qv_reuse_precompiled_headers(${target} ${headers} ${PROJECT_SOURCE_DIR}/testing/PrecompiledTestHeaders.h ${openmp}
                               LIBS GTest::gtest GTest::gmock)
  qv_test_code_options(${headers})
  # Position-independent code in every test target, as in Qt's own.
  target_compile_options(${headers} PRIVATE -fPIC)
  target_compile_options(${target} PRIVATE -fPIC)
endfunction()

# qv_reuse_precompiled_headers(<target> <headers> <header> [OPENMP] [LIBS <targets...>])
# <target>'s sources read <header> first, compiled once into the precompiled header of the object
# library <headers> (made at the first call) for every target that names it. Qt's headers go in
# without the definitions of its modules, which differ between those targets: the compiler takes a
# precompiled header only where each definition it was made with holds. Qt's definition for builds
# other than Debug goes to each of them, as Qt's own targets give it their users, so that the one
# header serves the targets without Qt too.
function(qv_reuse_precompiled_headers target headers header)
  cmake_parse_arguments(P "OPENMP" "" "LIBS" ${ARGN})
  if(NOT TARGET ${headers})
    file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/${headers}.cpp CONTENT "")
    add_library(${headers} OBJECT ${CMAKE_BINARY_DIR}/${headers}.cpp)
    target_link_libraries(${headers} PRIVATE ${P_LIBS})
    if(P_OPENMP)
      find_package(OpenMP REQUIRED COMPONENTS CXX)
      target_link_libraries(${headers} PRIVATE OpenMP::OpenMP_CXX)
    endif()
    foreach(module Platform Core Gui Widgets)
      target_include_directories(${headers} SYSTEM PRIVATE
                                 $<TARGET_PROPERTY:Qt6::${module},INTERFACE_INCLUDE_DIRECTORIES>)
    endforeach()
    target_compile_definitions(${headers} PRIVATE $<$<NOT:$<CONFIG:Debug>>:QT_NO_DEBUG>)
    target_precompile_headers(${headers} PRIVATE ${header})
  endif()
  # Set as a property, so that a second call chooses another header.
  set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM ${headers})
  add_dependencies(${target} ${headers})
  target_compile_definitions(${target} PRIVATE $<$<NOT:$<CONFIG:Debug>>:QT_NO_DEBUG>)
endfunction()

# qv_precompile_library_headers()
# With clang, the headers that most sources read (cmake/PrecompiledLibraryHeaders.h) are compiled
# once, into the precompiled header of the target qv_library_headers, which every library's sources
# read first; the libraries compiled with OpenMP read that of qv_library_headers_openmp. The
# compiler takes a precompiled header only where it was made with the same options: the libraries
# whose own options differ keep reading the headers themselves (test code unoptimised, the copies
# left uninstrumented, pixel kernels optimised in a build that is not). GCC 12, given the header so, warns of the standard library's own inline
# code as of the tree's (false bounds warnings of std::string): its builds read the headers as
# they are. Called once, after every folder has been added; the tests have headers of their own
# (qv_use_test_headers).
function(qv_precompile_library_headers)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    return()
  endif()
  # Whether the header is compiled optimised: the last -O of the build's own flags decides, as
  # for the compiler. A target of its own -O level on the other side of that line is refused the
  # header (the compiler compares the __OPTIMIZE__ it was made with).
  string(TOUPPER "${CMAKE_BUILD_TYPE}" build_type)
  string(REGEX MATCHALL "-O[^ ]*" levels "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${build_type}}")
  set(header_optimised OFF)
  if(levels)
    list(POP_BACK levels level)
    if(NOT level STREQUAL "-O0")
      set(header_optimised ON)
    endif()
  endif()
  qv_targets_below(targets ${PROJECT_SOURCE_DIR})
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    get_target_property(imported ${target} IMPORTED)
    get_target_property(reused ${target} PRECOMPILE_HEADERS_REUSE_FROM)
    get_target_property(options ${target} COMPILE_OPTIONS)
    get_target_property(disabled ${target} DISABLE_PRECOMPILE_HEADERS)
    if(NOT type MATCHES "^(STATIC|SHARED|MODULE|OBJECT)_LIBRARY$" OR imported OR reused OR disabled
       OR target MATCHES "^qv_(library|test)_headers" OR "-fno-sanitize=all" IN_LIST options)
      continue()
    endif()
    set(own_levels "${options}")
    list(FILTER own_levels INCLUDE REGEX "^-O")
    if(own_levels)
      list(POP_BACK own_levels own_level)
      set(own_optimised ON)
      if(own_level STREQUAL "-O0")
        set(own_optimised OFF)
      endif()
      if(NOT own_optimised STREQUAL header_optimised)
        continue()
      endif()
    endif()
    get_target_property(linked ${target} LINK_LIBRARIES)
    qv_passes_openmp_on(openmp ${linked})
    if(openmp)
      qv_reuse_precompiled_headers(${target} qv_library_headers_openmp
                                   ${PROJECT_SOURCE_DIR}/cmake/PrecompiledLibraryHeaders.h OPENMP)
    else()
      qv_reuse_precompiled_headers(${target} qv_library_headers ${PROJECT_SOURCE_DIR}/cmake/PrecompiledLibraryHeaders.h)
    endif()
  endforeach()
endfunction()

# qv_targets_below(<variable> <folder>): the targets defined in <folder> and the folders below it.
function(qv_targets_below variable folder)
  get_property(targets DIRECTORY ${folder} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(folders DIRECTORY ${folder} PROPERTY SUBDIRECTORIES)
  foreach(below IN LISTS folders)
    qv_targets_below(more ${below})
    list(APPEND targets ${more})
  endforeach()
  set(${variable} ${targets} PARENT_SCOPE)
endfunction()

# qv_passes_openmp_on(<variable> <libraries...>): whether linking <libraries> compiles with OpenMP:
# one of them is OpenMP, or passes one on to its users that does (a property that is not set, a
# name that is no target, passes nothing).
function(qv_passes_openmp_on variable)
  set(found OFF)
  foreach(library IN LISTS ARGN)
    if(library STREQUAL "OpenMP::OpenMP_CXX")
      set(found ON)
    elseif(TARGET ${library})
      get_property(known GLOBAL PROPERTY QV_PASSES_OPENMP_ON_${library} SET)
      if(NOT known)
        get_target_property(passed ${library} INTERFACE_LINK_LIBRARIES)
        qv_passes_openmp_on(below ${passed})
        set_property(GLOBAL PROPERTY QV_PASSES_OPENMP_ON_${library} ${below})
      endif()
      get_property(passes GLOBAL PROPERTY QV_PASSES_OPENMP_ON_${library})
      if(passes)
        set(found ON)
      endif()
    endif()
  endforeach()
  set(${variable} ${found} PARENT_SCOPE)
endfunction()

# qv_add_test_main(<source> [LIBS <targets...>] [DEFINITIONS <definitions...>])
# A main that many test programs share, compiled once into an object library: every qv_add_test
# that lists <source> among its SOURCES links that object instead of compiling the source again.
function(qv_add_test_main source)
  cmake_parse_arguments(M "" "" "LIBS;DEFINITIONS" ${ARGN})
  get_filename_component(path ${source} ABSOLUTE)
  file(RELATIVE_PATH relative ${PROJECT_SOURCE_DIR} ${path})
  string(REGEX REPLACE "\\.cpp$" "" relative ${relative})
  string(MAKE_C_IDENTIFIER ${relative} target)
  add_library(${target} OBJECT ${path})
  target_link_libraries(${target} PUBLIC ${M_LIBS} GTest::gtest Qt6::Widgets)
  target_compile_definitions(${target} PRIVATE ${M_DEFINITIONS})
  qv_test_code_options(${target})
  qv_use_test_headers(${target})
  set_property(GLOBAL PROPERTY QV_TEST_MAIN_${path} ${target})
endfunction()

# qv_add_test(<name> SOURCES <files...> LIBS <targets...> [ENVIRONMENT <k=v...>] [LABELS <l...>]
#             [TIMEOUT <s>] [COST <s>] [SHARDS <n>] [THREAD_CASES <gtest filter> [THREAD_SOURCES <files...>]])
# COST, for the longest tests: about the seconds the test takes under the sanitizers. CTest
# starts the costliest tests first, so that a long one does not run alone at the end.
# SHARDS, for a program whose cases take longer together than the rest of the suite on one core:
# CTest runs it as <n> tests <name>-shard-<k>, each with every n-th case (GoogleTest's sharding),
# side by side; COST is then the whole program's.
# TIMEOUT: QV_TEST_TIMEOUT unless given.
# THREAD_CASES, for a test labelled "threads": the cases that the ThreadSanitizer build runs;
# THREAD_SOURCES, the sources that hold them: that build compiles these of the program and no
# other, not those added to it later either.
function(qv_add_test name)
  cmake_parse_arguments(T "" "TIMEOUT;COST;SHARDS;THREAD_CASES" "SOURCES;LIBS;ENVIRONMENT;LABELS;THREAD_SOURCES" ${ARGN})
  set(sources)
  set(mains)
  foreach(source IN LISTS T_SOURCES)
    get_filename_component(path ${source} ABSOLUTE)
    get_property(main GLOBAL PROPERTY QV_TEST_MAIN_${path})
    if(main)
      list(APPEND mains ${main})
    else()
      list(APPEND sources ${source})
    endif()
  endforeach()
  add_executable(${name} ${sources})
  target_link_libraries(${name} PRIVATE ${mains} ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  qv_test_code_options(${name})
  qv_use_test_headers(${name})
  qv_compile_in_batches(${name})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT ${QV_TEST_TIMEOUT})
  endif()
  set(environment "${QV_TEST_ENVIRONMENT};${T_ENVIRONMENT}")
  if(QV_TSAN AND T_THREAD_CASES)
    add_test(NAME ${name} COMMAND ${name} --gtest_filter=${T_THREAD_CASES})
    set(tests ${name})
  elseif(T_SHARDS AND NOT QV_TSAN)
    set(tests)
    math(EXPR last "${T_SHARDS} - 1")
    foreach(shard RANGE ${last})
      add_test(NAME ${name}-shard-${shard} COMMAND ${name})
      set_tests_properties(${name}-shard-${shard} PROPERTIES
        ENVIRONMENT "${environment};GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${shard}")
      list(APPEND tests ${name}-shard-${shard})
    endforeach()
    if(T_COST)
      math(EXPR T_COST "${T_COST} / ${T_SHARDS}")
    endif()
  else()
    add_test(NAME ${name} COMMAND ${name})
    set(tests ${name})
  endif()
  foreach(test IN LISTS tests)
    if(NOT test MATCHES "-shard-")
      set_tests_properties(${test} PROPERTIES ENVIRONMENT "${environment}")
    endif()
    set_tests_properties(${test} PROPERTIES TIMEOUT ${T_TIMEOUT} LABELS "unit;${T_LABELS}")
    if(T_COST)
      set_tests_properties(${test} PROPERTIES COST ${T_COST})
    endif()
  endforeach()
  set_property(GLOBAL PROPERTY QV_TESTS_OF_${name} ${tests})
  if("threads" IN_LIST T_LABELS)
    set_property(GLOBAL APPEND PROPERTY QV_THREAD_TESTS ${name})
  endif()
  if(QV_TSAN AND T_THREAD_SOURCES)
    list(TRANSFORM T_THREAD_SOURCES PREPEND ${CMAKE_CURRENT_SOURCE_DIR}/)
    set_property(GLOBAL PROPERTY QV_THREAD_SOURCES_${name} ${T_THREAD_SOURCES})
  endif()
endfunction()

# qv_tests_of(<variable> <program>): the CTest tests that run a program of qv_add_test, one, or
# one a shard.
function(qv_tests_of variable program)
  get_property(tests GLOBAL PROPERTY QV_TESTS_OF_${program})
  set(${variable} ${tests} PARENT_SCOPE)
endfunction()

# qv_add_fuzzer(<name> SOURCES <files...> LIBS <targets...> [SEEDS <folder>])
# SEEDS: a folder of real inputs from the tests that the run starts from; it is only read, new
# inputs go to the build's corpus folder.
function(qv_add_fuzzer name)
  if(NOT QV_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set(corpus ${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus)
  file(MAKE_DIRECTORY ${corpus})
  set(seeds)
  if(F_SEEDS)
    get_filename_component(seeds ${F_SEEDS} ABSOLUTE)
  endif()
  # libFuzzer stops once more whole seconds than its limit have passed: a limit of one second less
  # runs for QV_FUZZ_SECONDS (a limit of 0 would be none).
  math(EXPR limit "${QV_FUZZ_SECONDS} - 1")
  if(limit LESS 1)
    set(limit 1)
  endif()
  add_test(NAME ${name}
           COMMAND ${name} -max_total_time=${limit} -rss_limit_mb=2048
                   -print_final_stats=1 ${corpus} ${seeds})
  set_tests_properties(${name} PROPERTIES
    ENVIRONMENT "${QV_TEST_ENVIRONMENT}"
    TIMEOUT 600
    LABELS "fuzz")
endfunction()

# qv_add_benchmark(<name> SOURCES <files...> LIBS <targets...>)
function(qv_add_benchmark name)
  if(NOT QV_BENCH)
    return()
  endif()
  cmake_parse_arguments(B "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${B_SOURCES})
  target_link_libraries(${name} PRIVATE ${B_LIBS} benchmark::benchmark)
  set_property(GLOBAL APPEND PROPERTY QV_BENCHMARKS ${name})
endfunction()

# The targets "benchmarks" and "thread_tests" build only what their build mode runs, so the
# benchmark and ThreadSanitizer builds skip the libraries and programs nothing of theirs needs.
# Called once, after every folder has been added.
function(qv_add_mode_targets)
  get_property(benchmarks GLOBAL PROPERTY QV_BENCHMARKS)
  if(QV_BENCH)
    add_custom_target(benchmarks DEPENDS ${benchmarks})
  endif()
  get_property(thread_tests GLOBAL PROPERTY QV_THREAD_TESTS)
  if(QV_TSAN)
    add_custom_target(thread_tests DEPENDS ${thread_tests})
    foreach(test IN LISTS thread_tests)
      get_property(sources GLOBAL PROPERTY QV_THREAD_SOURCES_${test})
      if(sources)
        set_property(TARGET ${test} PROPERTY SOURCES ${sources})
      endif()
    endforeach()
  endif()
endfunction()
