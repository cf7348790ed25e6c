# tavolune_scenario_tests(<prefix> <script> <timeout> [LABEL <label>] [ENVIRONMENT <var=value...>]
#                         LIST <args...> RUN <args...>)
# Registers one CTest test <prefix>.<name> per scenario that `<script> <LIST args> --list` names,
# each running `<script> <RUN args> <name>` on its own Xvfb display, so CTest runs them in parallel;
# each is labelled <label> (e2e when not given). A scenario that lacks what it needs is skipped.
function(tavolune_scenario_tests prefix script timeout)
  cmake_parse_arguments(PARSE_ARGV 3 S "" "LABEL" "ENVIRONMENT;LIST;RUN")
  if(NOT S_LABEL)
    set(S_LABEL e2e)
  endif()
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  get_filename_component(folder ${script} DIRECTORY)
  # The list comes from the script and the tables it imports.
  file(GLOB listed_from ${folder}/*.py ${PROJECT_SOURCE_DIR}/tests/e2e/*.py
       ${PROJECT_SOURCE_DIR}/tests/support/*.py)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${listed_from})
  execute_process(COMMAND ${Python3_EXECUTABLE} ${script} ${S_LIST} --list
                  OUTPUT_VARIABLE names RESULT_VARIABLE listed)
  if(NOT listed EQUAL 0)
    message(FATAL_ERROR "cannot list the scenarios: ${script} ${S_LIST} --list failed")
  endif()
  string(REPLACE "\n" ";" names "${names}")
  foreach(name IN LISTS names)
    if(name STREQUAL "")
      continue()
    endif()
    # Unbuffered: what a scenario printed before CTest's timeout ended it stays in the log.
    add_test(NAME ${prefix}.${name} COMMAND ${Python3_EXECUTABLE} -u ${script} ${S_RUN} ${name})
    # 77: support.sessions.SKIPPED.
    set_tests_properties(${prefix}.${name} PROPERTIES TIMEOUT ${timeout} LABELS ${S_LABEL}
                         SKIP_RETURN_CODE 77 ENVIRONMENT "${S_ENVIRONMENT}")
  endforeach()
endfunction()
