# Helpers shared by every folder: one library per folder, one test program per folder.

# tp_add_library(NAME <name> [DEPS <targets...>] [PRIVATE_DEPS <targets...>] [EXCLUDE <files...>])
# Builds every .cpp of the calling folder (not its tests/) into the static library <name>.
# DEPS are linked PUBLIC (what its headers need), PRIVATE_DEPS PRIVATE (what only its
# sources need: a third-party library whose headers the library's own headers never include).
function(tp_add_library)
  cmake_parse_arguments(TP "" "NAME" "DEPS;PRIVATE_DEPS;EXCLUDE" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  foreach(ex IN LISTS TP_EXCLUDE)
    list(REMOVE_ITEM sources ${CMAKE_CURRENT_SOURCE_DIR}/${ex})
  endforeach()
  file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
  add_library(${TP_NAME} STATIC ${sources} ${headers})
  target_link_libraries(${TP_NAME} PUBLIC ${TP_DEPS})
  if(TP_PRIVATE_DEPS)
    target_link_libraries(${TP_NAME} PRIVATE ${TP_PRIVATE_DEPS})
  endif()
  set_target_properties(${TP_NAME} PROPERTIES POSITION_INDEPENDENT_CODE ON)
  set_property(GLOBAL APPEND PROPERTY TP_LIBRARIES ${TP_NAME})
endfunction()

# tp_add_tests(NAME <name> LABEL <label> [GUI] [DEPS <targets...>] [TWO_CORE_SUITES <suites...>])
# Builds every .cpp of the calling folder's tests/ into one GoogleTest program <name>,
# registered test by test with CTest and labelled <label>. Each test of TWO_CORE_SUITES
# takes two of CTest's processors (PROCESSORS 2): it runs programs that keep two cores
# busy at the rate it holds them to, so that on a two-core machine no other test runs
# beside it and takes the processor its programs' pace needs.
function(tp_add_tests)
  if(NOT TICKPUMP_TESTS)
    return()
  endif()
  cmake_parse_arguments(TP "GUI" "NAME;LABEL" "DEPS;TWO_CORE_SUITES" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${TP_NAME} ${sources})
  if(TICKPUMP_TEST_BATCH GREATER 0)
    set_target_properties(${TP_NAME} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${TICKPUMP_TEST_BATCH})
  endif()
  get_target_property(batched ${TP_NAME} UNITY_BUILD)
  if(batched AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    # A test file's fixture in its anonymous namespace is the base of the test
    # classes GoogleTest makes: in a batch the file is no longer the main
    # source, and GCC warns of every such test, which compiles and links as
    # when the file is compiled alone.
    target_compile_options(${TP_NAME} PRIVATE -Wno-subobject-linkage)
  endif()
  # Test objects carry line tables for the failure's stack, not the full debug
  # information, and are optimised less than the code they test: -O1 in the
  # plain tree (which keeps GCC's flow warnings), none in the sanitized tree,
  # where clang's instrumented -O1 took twice as long to compile.
  if(TICKPUMP_SANITIZE)
    target_compile_options(${TP_NAME} PRIVATE "$<$<CONFIG:RelWithDebInfo>:-O0;-g1>")
  else()
    target_compile_options(${TP_NAME} PRIVATE "$<$<CONFIG:RelWithDebInfo>:-O1;-g1>")
  endif()
  if(TP_GUI)
    target_link_libraries(${TP_NAME} PRIVATE tp_testmain_gui)
  else()
    target_link_libraries(${TP_NAME} PRIVATE tp_testmain)
  endif()
  target_link_libraries(${TP_NAME} PRIVATE ${TP_DEPS} GTest::gtest GTest::gmock)
  if(TICKPUMP_TEST_SUITES)
    # One CTest test per suite (cmake/TestSuites.cmake).
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${TP_NAME}_suites_include.cmake")
    file(GENERATE OUTPUT "${include_file}" CONTENT
      "set(TP_PROGRAM [=[$<TARGET_FILE:${TP_NAME}>]=])
set(TP_DIR [=[${CMAKE_CURRENT_BINARY_DIR}]=])
set(TP_LABEL [=[${TP_LABEL}]=])
set(TP_ENVIRONMENT [=[TZ=Asia/Shanghai]=])
set(TP_TWO_CORE_SUITES [=[${TP_TWO_CORE_SUITES}]=])
set(TP_KEPT [=[${CMAKE_CURRENT_BINARY_DIR}/${TP_NAME}_suites.cmake]=])
include([=[${CMAKE_SOURCE_DIR}/cmake/TestSuites.cmake]=])
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
    return()
  endif()
  # The two-core suites are asked for apart, with their property; the rest
  # without them.
  set(rest_filter "")
  set(two_core_filter "")
  if(TP_TWO_CORE_SUITES)
    list(TRANSFORM TP_TWO_CORE_SUITES APPEND ".*" OUTPUT_VARIABLE patterns)
    string(JOIN ":" two_core_filter ${patterns})
    set(rest_filter "-${two_core_filter}")
  endif()
  gtest_discover_tests(${TP_NAME}
    DISCOVERY_TIMEOUT 120
    DISCOVERY_MODE PRE_TEST
    TEST_FILTER "${rest_filter}"
    PROPERTIES LABELS ${TP_LABEL}
               # One variable only: the properties reach the tests as a flat list, so
               # a second one would be read as a property name and lost. The test
               # main() sets QT_QPA_PLATFORM=offscreen itself.
               ENVIRONMENT "TZ=Asia/Shanghai"
               TIMEOUT 120)
  if(two_core_filter)
    gtest_discover_tests(${TP_NAME}
      DISCOVERY_TIMEOUT 120
      DISCOVERY_MODE PRE_TEST
      TEST_FILTER "${two_core_filter}"
      PROPERTIES LABELS ${TP_LABEL}
                 ENVIRONMENT "TZ=Asia/Shanghai"
                 TIMEOUT 120
                 PROCESSORS 2)
  endif()
endfunction()

# tp_add_desktop_tests(NAME <program> LABEL <label>)
# Runs the suites of the test program <program> named Desktop* once more as one CTest test,
# <program>.desktop: on a desktop as a person's, under a virtual X server with a window
# manager (scripts/desktop: the run's one desktop that scripts/test started, or one of its
# own). Offscreen, as every other test runs, they skip themselves; the desktop run is
# skipped, saying why, where no desktop starts (Xvfb or openbox missing, or not started
# within TICKPUMP_DESKTOP_WAIT). Its time-out leaves room for scripts/desktop's waits for
# Xvfb and openbox (up to 90 s each on a loaded machine) before the tests' own 120 s.
function(tp_add_desktop_tests)
  cmake_parse_arguments(TP "" "NAME;LABEL" "" ${ARGN})
  if(NOT TARGET ${TP_NAME})
    return()
  endif()
  add_test(NAME ${TP_NAME}.desktop
           COMMAND ${CMAKE_SOURCE_DIR}/scripts/desktop $<TARGET_FILE:${TP_NAME}> --gtest_filter=Desktop*)
  set_tests_properties(${TP_NAME}.desktop PROPERTIES LABELS ${TP_LABEL} SKIP_RETURN_CODE 77
                       ENVIRONMENT "TZ=Asia/Shanghai" TIMEOUT 300)
endfunction()

# Precompiled headers: each library and program of five or more sources gets one
# header, compiled once, holding the standard library and those of GoogleTest, Qt
# Core and Qt Network that the target already links (test programs: GoogleTest;
# targets linking Qt Network: its sockets). The sources compile against it
# without parsing those headers again. No project header is in it, so no header
# of the tree is shared across the layer order.
set(TP_PCH_STD <algorithm> <array> <atomic> <chrono> <cstdint> <cstring> <deque> <filesystem> <fstream>
    <functional> <map> <memory> <mutex> <optional> <set> <span> <sstream> <string> <string_view> <thread>
    <unordered_map> <utility> <vector>)
set(TP_PCH_QT_CORE <QByteArray> <QCoreApplication> <QDateTime> <QDir> <QElapsedTimer> <QFile> <QJsonArray>
    <QJsonDocument> <QJsonObject> <QObject> <QProcess> <QString> <QStringList> <QThread> <QTimer>)
set(TP_PCH_QT_NETWORK <QHostAddress> <QTcpServer> <QTcpSocket>)
set(TP_PCH_GTEST <gtest/gtest.h>)

# The targets whose headers <target> may include: those it links, directly or
# through the public links of the libraries of the tree.
function(tp_link_closure target out)
  set(seen "")
  set(queue ${target})
  while(queue)
    list(POP_FRONT queue item)
    if(item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen ${item})
    if(NOT TARGET ${item})
      continue()
    endif()
    get_target_property(imported ${item} IMPORTED)
    if(imported)
      continue()
    endif()
    get_target_property(type ${item} TYPE)
    set(links "")
    if(item STREQUAL target AND NOT type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(links ${item} LINK_LIBRARIES)
    endif()
    get_target_property(interface ${item} INTERFACE_LINK_LIBRARIES)
    # A library's private links reach its users as $<LINK_ONLY:...>: linked, but
    # their headers are not on the users' include path, so they do not count.
    foreach(link IN LISTS links interface)
      if(link AND NOT link MATCHES "NOTFOUND$" AND NOT link MATCHES "^\\$<")
        list(APPEND queue ${link})
      endif()
    endforeach()
  endwhile()
  set(${out} ${seen} PARENT_SCOPE)
endfunction()

# The buildable targets defined in <dir> and the folders below it.
function(tp_targets_below dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    tp_targets_below(${sub} below)
    list(APPEND targets ${below})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The objects <target> compiles from its C++ <sources>: one a source, or in a
# unity build one a batch and one a source compiled alone (tp_unity_alone).
function(tp_object_count target sources out)
  list(LENGTH sources count)
  get_target_property(unity ${target} UNITY_BUILD)
  if(NOT unity)
    set(${out} ${count} PARENT_SCOPE)
    return()
  endif()
  get_target_property(folder ${target} SOURCE_DIR)
  set(alone 0)
  foreach(source IN LISTS sources)
    get_filename_component(path ${source} ABSOLUTE BASE_DIR ${folder})
    get_source_file_property(skip ${path} DIRECTORY ${folder} SKIP_UNITY_BUILD_INCLUSION)
    if(skip)
      math(EXPR alone "${alone} + 1")
    endif()
  endforeach()
  get_target_property(batch ${target} UNITY_BUILD_BATCH_SIZE)
  math(EXPR batched "${count} - ${alone}")
  if(batched EQUAL 0)
    set(batches 0)
  elseif(NOT batch OR batch EQUAL 0)
    set(batches 1)
  else()
    math(EXPR batches "(${batched} + ${batch} - 1) / ${batch}")
  endif()
  math(EXPR objects "${alone} + ${batches}")
  set(${out} ${objects} PARENT_SCOPE)
endfunction()

# Gives every library and program of the tree with five or more C++ sources
# its precompiled header, unless a unity build compiles them as one object,
# which the header would not spare a parse (called once, after every folder
# was added and tp_unity_alone marked the sources compiled alone). Under clang
# only: GCC 12 loses the system-header mark of code inlined from a precompiled
# header and warns about the standard library's own code (-Warray-bounds inside
# std::string), which the plain build must not.
function(tp_precompile_headers)
  if(NOT TICKPUMP_PCH OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    return()
  endif()
  tp_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    list(FILTER sources INCLUDE REGEX "\\.cpp$")
    list(LENGTH sources count)
    tp_object_count(${target} "${sources}" objects)
    if(count LESS 5 OR objects LESS 2)
      continue()
    endif()
    tp_link_closure(${target} links)
    set(headers ${TP_PCH_STD})
    if("Qt6::Core" IN_LIST links OR "Qt6::Network" IN_LIST links)
      list(APPEND headers ${TP_PCH_QT_CORE})
    endif()
    if("Qt6::Network" IN_LIST links)
      list(APPEND headers ${TP_PCH_QT_NETWORK})
    endif()
    if("GTest::gtest" IN_LIST links)
      list(APPEND headers ${TP_PCH_GTEST})
    endif()
    target_precompile_headers(${target} PRIVATE ${headers})
  endforeach()
endfunction()

# tp_add_fuzz_test(NAME <test> PROGRAM <program> LABEL <label> SCRIPT <run script>
#                  SOURCES <files...> [LIBS <targets...>])
# A libFuzzer target (libFuzzer, AddressSanitizer, UndefinedBehaviorSanitizer) built
# by the build, and the test <test> that runs it for a short, fixed time through
# <run script> (which seeds the corpus). A clang tree builds <program> from
# SOURCES like any program; another tree has the script compile it with clang++
# as a build step. The script reports the test skipped when no program could be
# built (no clang++ or no libFuzzer runtime).
include(CheckCXXSourceCompiles)
function(tp_add_fuzz_test)
  if(NOT TICKPUMP_TESTS)
    return()
  endif()
  cmake_parse_arguments(TP "" "NAME;PROGRAM;LABEL;SCRIPT" "SOURCES;LIBS" ${ARGN})
  set(work ${CMAKE_CURRENT_BINARY_DIR}/fuzz)
  set(fuzz_flags -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang" AND NOT TICKPUMP_SANITIZE MATCHES "thread")
    if(NOT DEFINED TP_HAVE_LIBFUZZER)
      set(CMAKE_REQUIRED_FLAGS "-fsanitize=fuzzer")
      check_cxx_source_compiles(
        "#include <cstddef>\n#include <cstdint>\nextern \"C\" int LLVMFuzzerTestOneInput(const uint8_t*, size_t) { return 0; }"
        TP_HAVE_LIBFUZZER)
    endif()
  endif()
  if(TP_HAVE_LIBFUZZER)
    add_executable(${TP_PROGRAM} ${TP_SOURCES})
    target_compile_options(${TP_PROGRAM} PRIVATE ${fuzz_flags} "$<$<CONFIG:RelWithDebInfo>:-O1;-g1>")
    target_link_options(${TP_PROGRAM} PRIVATE ${fuzz_flags})
    target_link_libraries(${TP_PROGRAM} PRIVATE ${TP_LIBS})
    set(binary $<TARGET_FILE:${TP_PROGRAM}>)
  else()
    set(binary ${work}/${TP_PROGRAM})
    add_custom_target(${TP_PROGRAM} ALL
                      COMMAND bash ${TP_SCRIPT} ${CMAKE_SOURCE_DIR} ${work} --build-only
                      COMMENT "Building the fuzz target ${TP_PROGRAM} with clang++" VERBATIM)
  endif()
  add_test(NAME ${TP_NAME} COMMAND bash ${TP_SCRIPT} ${CMAKE_SOURCE_DIR} ${work} --run ${binary})
  set_tests_properties(${TP_NAME} PROPERTIES LABELS ${TP_LABEL} SKIP_RETURN_CODE 77 TIMEOUT 240)
endfunction()

# Sources a unity build (CMAKE_UNITY_BUILD, which .ci/run's plain tree takes)
# compiles alone: a name each defines at file scope meets one of another
# source of its target. With them alone, every target builds as one unit
# (CMAKE_UNITY_BUILD_BATCH_SIZE=0), so the build is clean at any batch size and
# however a folder's sources fall into batches. A source added to a folder may
# need to join them (or take another name), which the plain tree's build in CI
# shows.
set(TP_UNITY_ALONE
  foundation/codec/CUnzipper.cpp
  foundation/codec/MarkupReader.cpp
  foundation/codec/ZeroCompress.cpp
  maintenance/CUpgradeInstaller.cpp
  platform/FolderHandle.cpp
  platform/SharedSection.cpp
  services/content/CKelvanorService.cpp
  services/content/CTJIndexService.cpp
  services/content/CTopServices.cpp
  services/content/CWTService.cpp
  services/content/CZTService.cpp
  services/mainland/CSHService.cpp
  services/mainland/CSHServiceSnapshots.cpp
  services/mainland/CSHStkSnapshot.cpp
  services/regional/CRegionalServiceBase.cpp
  services/regional/CTWService.cpp
  services/regional/CTWServiceFutures.cpp
  services/regional/CTWServicePages.cpp
  services/regional/CTWServiceSyncBlocks.cpp
  services/regional/CTWServiceSyncForL2.cpp
  services/regional/CTWServiceSyncOther.cpp
  services/regional/CTWServiceSyncRequests.cpp
  services/regional/CTWStkSnapshot.cpp
  session/CStkHistory.cpp
  settings/CIniFile.cpp
  settings/CSettingsManagerKelvanor.cpp
  settings/CSettingsManagerMktInfo.cpp
  settings/ServiceListDoc.cpp
  tools/hostsim/HostFrameDecoder.cpp
  tools/hostsim/LimitUpTextFrames.cpp
  tools/hostsim/ServerCalcFrames.cpp
  tools/httpfixture/HttpScript.cpp
  tools/quotesim/ContentFixture.cpp
  tools/quotesim/IndexRankMineFixture.cpp
  tools/quotesim/LimitUpTextFixture.cpp
  tools/quotesim/QuoteFlood.cpp
  tools/quotesim/RegionalMarket.cpp
  tools/quotesim/RegionalOlderFutures.cpp
  tools/quotesim/RegionalOlderPages.cpp
  tools/quotesim/RegionalSyncNodes.cpp
)

# Marks TP_UNITY_ALONE in the targets of the folders this tree added (called
# once, after every folder was added).
function(tp_unity_alone)
  tp_targets_below(${CMAKE_SOURCE_DIR} targets)
  foreach(target IN LISTS targets)
    get_target_property(folder ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${folder})
      file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${path})
      if(relative IN_LIST TP_UNITY_ALONE)
        set_source_files_properties(${path} DIRECTORY ${folder} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
      endif()
    endforeach()
  endforeach()
endfunction()

# Each header of the tree compiled alone, in a source of its own that includes
# only it: a header that does not include what it uses fails there, whatever a
# unity batch or a precompiled header compiled before it where it is used.
# The target headers_alone compiles them all (scripts/check builds the objects
# of those a change can have broken, scripts/changed_headers.py, or all of them;
# no other build does): a folder's headers with the flags of the target that compiles
# the folder's sources (its library, program or test program; a folder of
# headers only: its parent's), each alone, never batched, with no precompiled
# header, not optimised and without debug information (reading the headers is
# nearly all of the cost). Its objects are of no other use; ninja compiles a
# header again only when it or what it includes changed, and ccache keeps
# them for other folders. A header that uses what its including programs
# define is given placeholders in its owner's TP_ALONE_DEFINITIONS.
function(tp_headers_alone)
  tp_targets_below(${CMAKE_SOURCE_DIR} targets)
  set(folders "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(NOT type MATCHES "^(STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|EXECUTABLE)$")
      continue()
    endif()
    get_target_property(folder ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    foreach(source IN LISTS sources)
      if(NOT source MATCHES "\\.cpp$")
        continue()
      endif()
      get_filename_component(path ${source} ABSOLUTE BASE_DIR ${folder})
      get_filename_component(dir ${path} DIRECTORY)
      string(MD5 key "${dir}")
      if(NOT DEFINED tp_owner_${key} AND dir MATCHES "^${CMAKE_SOURCE_DIR}/")
        set(tp_owner_${key} ${target})
        list(APPEND folders ${dir})
      endif()
    endforeach()
  endforeach()
  # Folders of headers only (testsupport/wrenfnc): their parent's target.
  foreach(parent IN LISTS folders)
    string(MD5 parent_key "${parent}")
    file(GLOB children LIST_DIRECTORIES true ${parent}/*)
    foreach(dir IN LISTS children)
      string(MD5 key "${dir}")
      # (A tests/ folder whose tests are not built is left out.)
      if(IS_DIRECTORY ${dir} AND NOT DEFINED tp_owner_${key} AND NOT dir MATCHES "/tests$")
        set(tp_owner_${key} ${tp_owner_${parent_key}})
        list(APPEND folders ${dir})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES folders)
  set(checks "")
  foreach(dir IN LISTS folders)
    string(MD5 key "${dir}")
    set(owner ${tp_owner_${key}})
    file(GLOB headers CONFIGURE_DEPENDS ${dir}/*.h)
    if(NOT headers)
      continue()
    endif()
    file(RELATIVE_PATH relative ${CMAKE_SOURCE_DIR} ${dir})
    set(alone "")
    foreach(header IN LISTS headers)
      file(RELATIVE_PATH included ${CMAKE_SOURCE_DIR} ${header})
      file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/headers_alone/${included}.cpp CONTENT "#include \"${included}\"\n")
      list(APPEND alone ${CMAKE_BINARY_DIR}/headers_alone/${included}.cpp)
    endforeach()
    string(MAKE_C_IDENTIFIER "headers_alone_${relative}" name)
    add_library(${name} OBJECT EXCLUDE_FROM_ALL ${alone})
    set_target_properties(${name} PROPERTIES UNITY_BUILD OFF AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
    # The owner's flags as they reach its own sources, those its links give it
    # included (the imported targets of its folder are not seen from here).
    # Warnings are the build's business: an error is what this finds.
    target_include_directories(${name} PRIVATE $<TARGET_PROPERTY:${owner},INCLUDE_DIRECTORIES>)
    target_compile_definitions(${name} PRIVATE $<TARGET_PROPERTY:${owner},COMPILE_DEFINITIONS>
                                               $<TARGET_PROPERTY:${owner},TP_ALONE_DEFINITIONS>)
    target_compile_options(${name} PRIVATE $<TARGET_PROPERTY:${owner},COMPILE_OPTIONS> -O0 -g0 -w)
    list(APPEND checks ${name})
  endforeach()
  add_custom_target(headers_alone)
  if(checks)
    add_dependencies(headers_alone ${checks})
  endif()
endfunction()
