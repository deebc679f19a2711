// The one source of bwc_test_pch_<variant>, the targets that build the test programs' shared precompiled header
// (cmake/Bwc.cmake). It has no code of its own.
