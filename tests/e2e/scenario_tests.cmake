# tavolune_scenario_tests(<prefix> <script> <timeout> LIST <args...> RUN <args...>)
# Registers one CTest test <prefix>.<name> per scenario that `<script> <LIST args> --list` names,
# each running `<script> <RUN args> <name>` on its own Xvfb display, so CTest runs them in parallel.
function(tavolune_scenario_tests prefix script timeout)
  cmake_parse_arguments(PARSE_ARGV 3 S "" "" "LIST;RUN")
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  get_filename_component(folder ${script} DIRECTORY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${script}
               ${folder}/scenarios.py ${folder}/../support/backends.py
               ${folder}/../support/sessions.py
               ${folder}/../support/wayland.py)
  execute_process(COMMAND ${Python3_EXECUTABLE} ${script} ${S_LIST} --list
                  OUTPUT_VARIABLE names RESULT_VARIABLE listed)
  if(NOT listed EQUAL 0)
    message(FATAL_ERROR "cannot list the end-to-end scenarios: ${script} ${S_LIST} --list failed")
  endif()
  string(REPLACE "\n" ";" names "${names}")
  foreach(name IN LISTS names)
    if(name STREQUAL "")
      continue()
    endif()
    add_test(NAME ${prefix}.${name} COMMAND ${Python3_EXECUTABLE} ${script} ${S_RUN} ${name})
    set_tests_properties(${prefix}.${name} PROPERTIES TIMEOUT ${timeout} LABELS e2e)
  endforeach()
endfunction()
