# The folders this benchmark includes.
target_link_libraries(bench_startup PRIVATE vantrel_app vantrel_session vantrel_client vantrel_platform)
