// The embedded server loads the TLS library by the name "libssl.so" and looks up
// SSL_get_peer_certificate, which the current TLS library no longer exports (it became a macro
// for SSL_get1_peer_certificate); the server then calls a null function for every TLS
// connection. This small library carries that name itself, forwards every other export to the
// real TLS library it depends on, and is loaded before the server starts, so the server's
// lookup of "libssl.so" finds it.
#include <openssl/ssl.h>

#undef SSL_get_peer_certificate

extern "C" {

__attribute__((visibility("default"))) X509* SSL_get_peer_certificate(const SSL* ssl) {
    return SSL_get1_peer_certificate(ssl);
}

}  // extern "C"
