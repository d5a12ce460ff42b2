# What the tests and optional parts of the build need from outside: one way to look for it,
# and one way to say it is missing.
#
#   facegray_check_package(<result_var> WHAT <description> PACKAGE <debian package>
#                          FOUND <value> [TESTS <test>...] [LEAVES_OUT <what is not built>])
#
# Sets <result_var> to TRUE when FOUND is a true value (a path, ON, TRUE, 1) and to FALSE
# otherwise. When the package is missing:
#   - with FACEGRAY_ALL_TESTS on (tests/run, CI) configure stops with an error naming the
#     package, so no machine passes by leaving a test out;
#   - otherwise each of TESTS is registered as a placeholder that ctest shows as skipped and
#     whose output names the package, and configure says what is left out. The caller builds
#     its real tests, or the part named by LEAVES_OUT, only when <result_var> is true.

option(FACEGRAY_ALL_TESTS "Require every test: a missing tool or library is a configure error" OFF)

function(facegray_check_package result_var)
  cmake_parse_arguments(PARSE_ARGV 1 arg "" "WHAT;PACKAGE;FOUND;LEAVES_OUT" "TESTS")
  if(NOT arg_WHAT OR NOT arg_PACKAGE)
    message(FATAL_ERROR "facegray_check_package needs WHAT and PACKAGE")
  endif()
  if(arg_FOUND)
    set(${result_var} TRUE PARENT_SCOPE)
    return()
  endif()
  set(${result_var} FALSE PARENT_SCOPE)

  set(left_out "${arg_TESTS}")
  list(JOIN left_out ", " left_out)
  if(arg_LEAVES_OUT)
    if(left_out)
      string(APPEND left_out ", ")
    endif()
    string(APPEND left_out "${arg_LEAVES_OUT}")
  endif()
  set(install_line "apt-get install -y --no-install-recommends ${arg_PACKAGE}")
  if(FACEGRAY_ALL_TESTS)
    message(FATAL_ERROR "${arg_WHAT} is missing, and FACEGRAY_ALL_TESTS needs it for "
                        "${left_out}: install ${arg_PACKAGE} (${install_line}), or configure "
                        "with -DFACEGRAY_ALL_TESTS=OFF to skip them")
  endif()
  message(STATUS "${arg_WHAT} is missing (install ${arg_PACKAGE}): skipping ${left_out}")
  foreach(test IN LISTS arg_TESTS)
    add_test(NAME ${test}
             COMMAND ${CMAKE_COMMAND} -E echo
                     "skipped: ${arg_WHAT} is missing; install ${arg_PACKAGE} (${install_line})")
    set_tests_properties(${test} PROPERTIES SKIP_REGULAR_EXPRESSION "^skipped: ")
  endforeach()
endfunction()

# Under the sanitizers some tests ask for impossible sizes on purpose, and the allocation must
# fail and reach pm_error instead of aborting the run. Each test, and each program a test
# runs, gets this environment.
set(FACEGRAY_TEST_ENVIRONMENT "")
if(FACEGRAY_SANITIZE)
  list(APPEND FACEGRAY_TEST_ENVIRONMENT "ASAN_OPTIONS=allocator_may_return_null=1")
endif()

# add_test with the tests' environment: facegray_add_test(<name> <command> [<arg>...]).
function(facegray_add_test name)
  add_test(NAME ${name} COMMAND ${ARGN})
  if(FACEGRAY_TEST_ENVIRONMENT)
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${FACEGRAY_TEST_ENVIRONMENT}")
  endif()
endfunction()

# gtest_discover_tests with the tests' environment, for a GoogleTest executable.
function(facegray_discover_tests target)
  if(FACEGRAY_TEST_ENVIRONMENT)
    gtest_discover_tests(${target} PROPERTIES ENVIRONMENT "${FACEGRAY_TEST_ENVIRONMENT}")
  else()
    gtest_discover_tests(${target})
  endif()
endfunction()
