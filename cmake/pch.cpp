// The donor of the shared precompiled headers (cmake/Vantrel.cmake) needs one source to build.
