# Self-update layer: signatures and digests (OpenSSL 3, EVP only), HTTPS (libcurl), staging, installation
# through pkexec and the relaunch. The release identity is not linked here: the program picks one at link time.
find_package(OpenSSL 3 REQUIRED)
find_package(CURL REQUIRED)
bwc_library(bwc_platform_update
            SOURCES ${CMAKE_CURRENT_LIST_DIR}/update_crypto.cpp ${CMAKE_CURRENT_LIST_DIR}/update_digest.cpp
                    ${CMAKE_CURRENT_LIST_DIR}/update_fetch.cpp
                    ${CMAKE_CURRENT_LIST_DIR}/update_install.cpp ${CMAKE_CURRENT_LIST_DIR}/linux_accounts.cpp
            DEPS bwc_platform_services OpenSSL::Crypto CURL::libcurl Threads::Threads
            VARIANTS asan)
foreach(t bwc_platform_update bwc_platform_update_asan)
  target_compile_definitions(${t} PRIVATE OPENSSL_NO_DEPRECATED OPENSSL_API_COMPAT=30000 BWC_EDITION="${BWC_EDITION}")
endforeach()
