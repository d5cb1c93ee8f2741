# The folders this benchmark includes.
target_link_libraries(bench_idle PRIVATE vantrel_app vantrel_chat vantrel_session vantrel_client vantrel_platform vantrel_ui)
# Xlib unmaps the client's windows from a second connection, as a window manager does.
find_package(X11 REQUIRED)
target_link_libraries(bench_idle PRIVATE X11::X11)
