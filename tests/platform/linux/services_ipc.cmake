# The command and peer sockets between real processes (copies of this binary, python3, another user).
bwc_desktop_gtest(platform_ipc_test
                  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipc_test.cpp
                  DEPS bwc_platform_ipc bwc_fake_platform VARIANTS tsan TIMEOUT 180)
