target_sources(vb_base PRIVATE ${CMAKE_CURRENT_LIST_DIR}/startup.cpp)

# The built-in context in vb_base reads the verifying keys, which each program
# links as its own unit; put that unit after vb_base on the program's link
# line, where the static linker still looks for it.
target_link_libraries(vb_base INTERFACE
  "$<$<STREQUAL:$<TARGET_PROPERTY:NAME>,velbora>:vb_keys_release>"
  "$<$<STREQUAL:$<TARGET_PROPERTY:NAME>,velbora-test>:vb_keys_test>")
