# Registers a GoogleTest program with CTest suite by suite: one CTest test per
# suite, named as the suite, that runs the program once with
# --gtest_filter=<suite>.*. The sanitized tree registers its programs so: a
# sanitized program's start costs more than most of its tests, and one start
# per suite instead of per test cuts the run by some thousands of starts.
#
# Included by CTest as a test include file of the program's folder, so the
# program is asked for its tests when CTest runs (as gtest_discover_tests'
# PRE_TEST mode does); what it registers is kept beside the program and made
# again only when the program is newer. The include file sets TP_PROGRAM,
# TP_DIR (the tests' working folder), TP_LABEL, TP_ENVIRONMENT,
# TP_TWO_CORE_SUITES (suites that take two of CTest's processors, as
# tp_add_tests says) and TP_KEPT (where the registration is kept). Each suite has 120 s for each of its
# tests, at most 900 s in all. The registration is made again when the program
# or this file is newer than it, or when the include file changed what it sets.

if(NOT EXISTS "${TP_PROGRAM}")
  message(WARNING "${TP_PROGRAM} is not built: its tests are not registered")
  return()
endif()

set(tp_asked "${TP_PROGRAM}|${TP_DIR}|${TP_LABEL}|${TP_ENVIRONMENT}|${TP_TWO_CORE_SUITES}")
set(tp_asked_before "")
if(EXISTS "${TP_KEPT}.asked")
  file(READ "${TP_KEPT}.asked" tp_asked_before)
endif()
if(NOT EXISTS "${TP_KEPT}" OR "${TP_PROGRAM}" IS_NEWER_THAN "${TP_KEPT}" OR
   "${CMAKE_CURRENT_LIST_FILE}" IS_NEWER_THAN "${TP_KEPT}" OR NOT tp_asked STREQUAL tp_asked_before)
  execute_process(COMMAND "${TP_PROGRAM}" --gtest_list_tests
                  WORKING_DIRECTORY "${TP_DIR}"
                  OUTPUT_VARIABLE listed
                  RESULT_VARIABLE listed_status
                  TIMEOUT 120)
  if(NOT listed_status EQUAL 0)
    message(FATAL_ERROR "${TP_PROGRAM} --gtest_list_tests failed (${listed_status}):\n${listed}")
  endif()
  string(REPLACE ";" "\\;" listed "${listed}")
  string(REPLACE "\n" ";" lines "${listed}")
  set(suites "")
  set(suite "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( |$)")
      # A suite's line: "Suite." or "Prefix/Suite/0.  # TypeParam = ...".
      set(suite "${CMAKE_MATCH_1}")
      list(APPEND suites "${suite}")
      set(count_${suite} 0)
    elseif(suite AND line MATCHES "^  [^ ]")
      math(EXPR count_${suite} "${count_${suite}} + 1")
    endif()
  endforeach()
  set(kept "")
  foreach(suite IN LISTS suites)
    if(count_${suite} EQUAL 0)
      continue()
    endif()
    math(EXPR timeout "120 * ${count_${suite}}")
    if(timeout GREATER 900)
      set(timeout 900)
    endif()
    # list(FIND), not IN_LIST: CTest reads this file under the old policies.
    set(processors 1)
    list(FIND TP_TWO_CORE_SUITES "${suite}" two_core)
    if(two_core GREATER -1)
      set(processors 2)
    endif()
    string(APPEND kept
      "add_test([=[${suite}]=] [=[${TP_PROGRAM}]=] [=[--gtest_filter=${suite}.*]=])\n"
      "set_tests_properties([=[${suite}]=] PROPERTIES WORKING_DIRECTORY [=[${TP_DIR}]=]"
      " LABELS [=[${TP_LABEL}]=] ENVIRONMENT [=[${TP_ENVIRONMENT}]=] TIMEOUT ${timeout}"
      " PROCESSORS ${processors})\n")
  endforeach()
  file(WRITE "${TP_KEPT}" "${kept}")
  file(WRITE "${TP_KEPT}.asked" "${tp_asked}")
endif()
include("${TP_KEPT}")
