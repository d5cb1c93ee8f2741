# The folders this benchmark includes.
target_link_libraries(bench_summary_stream PRIVATE vantrel_chat vantrel_composer vantrel_markdown vantrel_client vantrel_ui)
