# The folders this benchmark includes.
target_link_libraries(bench_usage_pane PRIVATE vantrel_settings vantrel_ui)
