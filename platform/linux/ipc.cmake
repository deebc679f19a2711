# The command and peer sockets. A library of its own below every role: the transport takes its command and
find_package(Threads REQUIRED)
# request handlers from its callers, so it links only the data directory of the platform services.
bwc_library(bwc_platform_ipc SOURCES ${CMAKE_CURRENT_LIST_DIR}/os_ipc.cpp
            DEPS bwc_platform_services Threads::Threads VARIANTS tsan asan)
