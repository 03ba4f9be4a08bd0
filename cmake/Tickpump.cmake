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

# tp_add_tests(NAME <name> LABEL <label> [GUI] [DEPS <targets...>])
# Builds every .cpp of the calling folder's tests/ into one GoogleTest program <name>,
# registered test by test with CTest and labelled <label>.
function(tp_add_tests)
  if(NOT TICKPUMP_TESTS)
    return()
  endif()
  cmake_parse_arguments(TP "GUI" "NAME;LABEL" "DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
  if(NOT sources)
    return()
  endif()
  add_executable(${TP_NAME} ${sources})
  if(TP_GUI)
    target_link_libraries(${TP_NAME} PRIVATE tp_testmain_gui)
  else()
    target_link_libraries(${TP_NAME} PRIVATE tp_testmain)
  endif()
  target_link_libraries(${TP_NAME} PRIVATE ${TP_DEPS} GTest::gtest GTest::gmock)
  gtest_discover_tests(${TP_NAME}
    DISCOVERY_TIMEOUT 120
    DISCOVERY_MODE PRE_TEST
    PROPERTIES LABELS ${TP_LABEL}
               # One variable only: the properties reach the tests as a flat list, so
               # a second one would be read as a property name and lost. The test
               # main() sets QT_QPA_PLATFORM=offscreen itself.
               ENVIRONMENT "TZ=Asia/Shanghai"
               TIMEOUT 120)
endfunction()
