# The folders this benchmark includes.
target_link_libraries(bench_sse_parse PRIVATE vantrel_session)
