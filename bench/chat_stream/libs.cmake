# The folders this benchmark includes.
target_link_libraries(bench_chat_stream PRIVATE vantrel_chat vantrel_conversation vantrel_session vantrel_client vantrel_ui)
