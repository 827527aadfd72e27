# Failure injection: each script test run with the N-th of the engine's
# system blocks refused, N = 1, 2, ... until a run completes, then the M-th
# growth of its string heap; every run must end in a clean error or the
# right output, with a sound string heap. The test runs a sample of the
# scripts, among them the ones whose runs once ended otherwise:
# dialogs/accelerators.kor (an error handler was told the previous error
# when the record of the new one could not be made),
# errors/handler_assignment_value.kor (a handler that could not be called
# passed the error by), registry/errors.kor (no room for the table of open
# keys was reported as too many keys; a key left by a stopped run),
# session/settings.kor (the script named kor.exe as its own program),
# dllcall/windows.kor (a notepad of an earlier run held the report's file),
# pipes/one_process.kor (no room for a message read was reported as a
# failed system call), files/question_batch.kor (files a stopped run left in
# the system's temporary folder);
# the whole sweep is a longer command (docs/reliability.md).
add_executable(kor_failinject ${CMAKE_CURRENT_SOURCE_DIR}/failinject/failinject.cpp
  ${CMAKE_SOURCE_DIR}/engine/korengine.rc)
set_target_properties(kor_failinject PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_link_libraries(kor_failinject PRIVATE korcore ${KOR_STATIC_LINK})
target_link_options(kor_failinject PRIVATE -municode)
add_dependencies(kor_failinject kordlltest kortestext korfind)
add_test(NAME failinject COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/failinject/run.sh
  $<TARGET_FILE:kor_failinject> ${CMAKE_CURRENT_SOURCE_DIR}/scripts
  strings/chars.kor binary/records.kor com/dictionary.kor control/for_steps.kor
  dialogs/accelerators.kor fileio/lines.kor errors/handler_assignment_value.kor
  registry/errors.kor session/settings.kor dllcall/windows.kor pipes/one_process.kor
  files/question_batch.kor)
set_tests_properties(failinject PROPERTIES TIMEOUT 600)
