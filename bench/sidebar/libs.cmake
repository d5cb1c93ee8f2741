# The folders this benchmark includes.
target_link_libraries(bench_sidebar PRIVATE vantrel_app vantrel_session vantrel_ui)
