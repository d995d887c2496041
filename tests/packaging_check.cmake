# Verifies the systemd units with systemd-analyze, where it is installed, against the built monitor.
# Run: cmake -DUNITS=<packaging/systemd> -DMONITOR=<quorvane-monitor> -DWORK=<scratch dir> -P packaging_check.cmake
find_program(ANALYZE systemd-analyze)
if(NOT ANALYZE)
  message(STATUS "systemd-analyze not installed: nothing to verify")
  return()
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(GLOB units "${UNITS}/*.service")
foreach(unit ${units})
  get_filename_component(name "${unit}" NAME)
  file(READ "${unit}" text)
  string(REGEX REPLACE "ExecStart=[^ \n]*quorvane-monitor" "ExecStart=${MONITOR}" text "${text}")
  # The system unit is installed as a template; verify one instance of it.
  if(text MATCHES "User=%i")
    string(REPLACE ".service" "@test.service" name "${name}")
    string(REPLACE "%i" "root" text "${text}")
  endif()
  file(WRITE "${WORK}/${name}" "${text}")
  execute_process(COMMAND ${ANALYZE} verify "${WORK}/${name}" RESULT_VARIABLE rc OUTPUT_VARIABLE out
                  ERROR_VARIABLE out)
  # Complaints about other units of the machine are not ours; only lines naming this unit count.
  string(REGEX MATCHALL "[^\n]*${name}[^\n]*" ours "${out}")
  if(ours)
    message(FATAL_ERROR "${name}: ${ours}")
  endif()
  message(STATUS "${name}: verified")
endforeach()
