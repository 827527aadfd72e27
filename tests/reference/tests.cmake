# The function reference: every function of the keyword table has a text
# (tools/refgen.py names the ones that have none, and the pending families).
find_package(Python3 COMPONENTS Interpreter REQUIRED)
add_test(NAME reference COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/refgen.py --check)
set_tests_properties(reference PROPERTIES TIMEOUT 120)

# The editor grammar, run by the editor's own TextMate tokenizer (from npm;
# skipped with a message when node or the registry is not there).
add_test(NAME grammar COMMAND ${CMAKE_SOURCE_DIR}/editors/vscode/test/run.sh
  ${CMAKE_BINARY_DIR}/grammar-test ${CMAKE_SOURCE_DIR})
set_tests_properties(grammar PROPERTIES TIMEOUT 400 SKIP_RETURN_CODE 77)

# The Windows package, unpacked into an empty folder and run under a fresh
# Wine prefix.
add_test(NAME package COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/reference/package_test.sh
  ${CMAKE_BINARY_DIR} ${CMAKE_SOURCE_DIR})
set_tests_properties(package PROPERTIES TIMEOUT 900)
