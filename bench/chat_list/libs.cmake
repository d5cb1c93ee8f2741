# The folders this benchmark includes.
target_link_libraries(bench_chat_list PRIVATE vantrel_chat vantrel_conversation vantrel_ui)
