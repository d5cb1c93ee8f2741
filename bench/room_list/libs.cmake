# The folders this benchmark includes.
target_link_libraries(bench_room_list PRIVATE vantrel_rooms vantrel_ui)
