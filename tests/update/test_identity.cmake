# The test release identity, made at configure time in the build tree and never committed or installed: a P-256
# key pair whose public half the tests' programs trust, "localhost" as update and download host, the stub
# pkexec, and a test CA with server certificates for the loopback HTTPS server (trusted only through
# CURL_CA_BUNDLE). Existing files are kept, so a reconfigure changes nothing.
find_program(BWC_OPENSSL openssl REQUIRED)
set(BWC_TEST_IDENTITY_DIR ${CMAKE_BINARY_DIR}/test-identity)
file(MAKE_DIRECTORY ${BWC_TEST_IDENTITY_DIR})
set(_d ${BWC_TEST_IDENTITY_DIR})

function(_bwc_openssl)
  execute_process(COMMAND ${BWC_OPENSSL} ${ARGN} WORKING_DIRECTORY ${_d} RESULT_VARIABLE rc
                  OUTPUT_QUIET ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGN} failed: ${err}")
  endif()
endfunction()

if(NOT EXISTS ${_d}/release-test-key.pem)
  _bwc_openssl(ecparam -name prime256v1 -genkey -noout -out release-test-key.pem)
endif()
if(NOT EXISTS ${_d}/release-test-pub.der)
  _bwc_openssl(ec -in release-test-key.pem -pubout -outform DER -out release-test-pub.der)
endif()

# A certificate authority, a server certificate for localhost and 127.0.0.1, one for another name, and a
# second authority nobody trusts that signs a localhost certificate too.
function(_bwc_server_cert name ca subject san)
  if(EXISTS ${_d}/${name}.pem)
    return()
  endif()
  file(WRITE ${_d}/${name}.ext "subjectAltName=${san}\nbasicConstraints=CA:FALSE\n")
  _bwc_openssl(req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ${name}-key.pem
               -subj /CN=${subject} -out ${name}.csr)
  _bwc_openssl(x509 -req -in ${name}.csr -CA ${ca}.pem -CAkey ${ca}-key.pem -CAcreateserial -days 3650
               -extfile ${name}.ext -out ${name}.pem)
endfunction()
foreach(ca ca rogue-ca)
  if(NOT EXISTS ${_d}/${ca}.pem)
    _bwc_openssl(req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ${ca}-key.pem
                 -subj /CN=Brindlewoxcast-${ca} -days 3650 -out ${ca}.pem)
  endif()
endforeach()
_bwc_server_cert(server ca localhost "DNS:localhost,IP:127.0.0.1")
_bwc_server_cert(other-name ca other.invalid "DNS:other.invalid")
_bwc_server_cert(rogue-server rogue-ca localhost "DNS:localhost,IP:127.0.0.1")

# The public point is the last 64 bytes of the DER public key.
file(READ ${_d}/release-test-pub.der _pub HEX)
string(LENGTH "${_pub}" _len)
math(EXPR _start "${_len} - 128")
string(SUBSTRING "${_pub}" ${_start} 128 _point)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _point_bytes "${_point}")
set(BWC_TEST_KEY_BLOB "0x45,0x43,0x53,0x31,0x20,0x00,0x00,0x00,${_point_bytes}")
set(BWC_TEST_KEY_HEX "4543533120000000${_point}")
set(BWC_UPDATE_TOOLS_DIR ${PROJECT_SOURCE_DIR}/tests/fakes/update_tools)
file(WRITE ${_d}/test_identity.cpp.in [=[
// Generated at configure time: the test release identity. Never committed, never installed.
#include "platform/linux/release_identity.h"

namespace {
const unsigned char kTestKeyBlob[72] = {@BWC_TEST_KEY_BLOB@};
const UpdateIdentity kIdentity{kTestKeyBlob, sizeof kTestKeyBlob, "brindlewoxcast.test", "api.brindlewoxcast.test",
                               "localhost", "localhost", "tester.brindlewoxcast.test",
                               "@BWC_UPDATE_TOOLS_DIR@/pkexec"};
}  // namespace

const UpdateIdentity& ReleaseIdentity() { return kIdentity; }
]=])
configure_file(${_d}/test_identity.cpp.in ${_d}/test_identity.cpp @ONLY)

# An object library: linked ahead of the archives, its definition wins over bwc_release_identity's.
add_library(bwc_test_identity OBJECT ${_d}/test_identity.cpp)
target_include_directories(bwc_test_identity PRIVATE ${PROJECT_SOURCE_DIR})
