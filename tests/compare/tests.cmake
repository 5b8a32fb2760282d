# The developer tool's text-diff subcommands, checked against GNU patch.
add_test(NAME tdiff_formats COMMAND ${CMAKE_CURRENT_LIST_DIR}/tdiff_formats.sh $<TARGET_FILE:tdiff>)
set_tests_properties(tdiff_formats PROPERTIES LABELS compare SKIP_RETURN_CODE 77)

# tdiff's own commands are the engine's: the program must not load the document or web libraries
# at start-up (those belong to its companion programs tdiff-extract and tdiff-web).
find_program(TALMIR_READELF readelf)
if(TALMIR_READELF)
  add_test(NAME tdiff_loads_only_the_engine
           COMMAND ${CMAKE_COMMAND} -DREADELF=${TALMIR_READELF} -DPROGRAM=$<TARGET_FILE:tdiff>
                   -P ${CMAKE_CURRENT_LIST_DIR}/runtime_only.cmake)
  set_tests_properties(tdiff_loads_only_the_engine PROPERTIES LABELS compare)
endif()
