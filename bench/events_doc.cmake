# The events document behind the main page's event list with 10^5 and 10^6 events: the document built afresh
# and macroevents.txt written by its thread after an edit, and the GTK thread's steps (edit, rows in view, status
# poll) while that thread and the session autosave work beside it. Idle and with one busy thread per core, each
# beside the machine's floor. Runs without a display:
#   build/bench/events_doc_bench
add_executable(events_doc_bench ${CMAKE_CURRENT_LIST_DIR}/events_doc_bench.cpp)
target_link_libraries(events_doc_bench PRIVATE bwc_app bwc_warnings)
target_include_directories(events_doc_bench PRIVATE ${PROJECT_SOURCE_DIR})
