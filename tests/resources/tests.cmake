# Resource balance: the families that own system resources, each repeating
# open/use/close (and open/fail) in one context while the handle, GDI and
# USER counts and the string heap's free total must stay where they were.
# balance.exe links the engine in, so that it can read the string heap.
file(GLOB KOR_BALANCE_SCRIPTS CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/resources/*.kor)
list(SORT KOR_BALANCE_SCRIPTS)
set(KOR_BALANCE_ARGS)
foreach(script ${KOR_BALANCE_SCRIPTS})
  string(REPLACE "/" "\\" winpath "Z:${script}")
  list(APPEND KOR_BALANCE_ARGS ${winpath})
endforeach()
add_executable(kor_balance ${CMAKE_CURRENT_SOURCE_DIR}/resources/balance.cpp
  ${CMAKE_SOURCE_DIR}/engine/korengine.rc)
# Beside kor.exe, where the scripts' libraries and extenders are.
set_target_properties(kor_balance PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
target_link_libraries(kor_balance PRIVATE korcore ${KOR_STATIC_LINK})
target_link_options(kor_balance PRIVATE -municode)
add_dependencies(kor_balance kordlltest kortestext korfind)
# The test runs 5 per cent of each family's count (a leak of one handle per
# pass shows as plainly); the full counts: docs/reliability.md.
add_test(NAME resources COMMAND ${CMAKE_SOURCE_DIR}/cmake/wine-run
  $<TARGET_FILE:kor_balance> --percent 5 ${KOR_BALANCE_ARGS})
set_tests_properties(resources PROPERTIES TIMEOUT 600)
