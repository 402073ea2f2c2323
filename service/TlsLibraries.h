// The TLS libraries of the embedded server. The server loads them by name ("libssl.so",
// "libcrypto.so"; on Windows the OpenSSL 3 DLLs "libssl-3.dll", "libcrypto-3.dll", with "-x64"
// in the 64-bit build) when it starts with a certificate and looks their functions up; a function
// it does not find is called as a null pointer at the first TLS connection. So the service makes
// sure, before the server starts, that every one is there and that the TLS library initialises.
#pragma once

#include <string>

namespace QNM::Service {

// Loads the helper library that stands in for "libssl.so" (beside the executable, see
// service/tls; Linux only), then the two libraries by the names the server uses (on Windows by
// their full paths beside the executable, where they ship), looks up every function
// the server calls and initialises the TLS library. Empty when TLS can be used; otherwise what
// is wrong, for the administrator.
std::string PrepareTlsLibraries();

// The same; a problem is said on standard error and in the log, then thrown as
// ServerStartFailure (service/StartupReport.h): the service does not start (exit code 70).
void RequireUsableTls();

}  // namespace QNM::Service
