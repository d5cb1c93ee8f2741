# Xlib unmaps the client's windows from a second connection, as a window manager does.
find_package(X11 REQUIRED)
target_link_libraries(bench_idle PRIVATE X11::X11)
