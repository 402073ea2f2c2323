/*
 * Proves that the TLS libraries are usable before the embedded server depends on them. Constants
 * chosen per platform decide which files are loaded and from where. Each library is then compared
 * with its table of function names, and the TLS library is initialised last, through a function
 * that the comparison has already found. The first problem ends the check and travels upwards as
 * text, which RequireUsableTls reports and turns into an exception. The handles are dropped
 * without unloading, so the lasting effect is that the libraries stay in the process.
 */
#include "service/TlsLibraries.h"

#include <cstdint>
#include <iostream>

#include "logging/LogWriter.h"
#include "platform/DynamicLoader.h"
#include "platform/Paths.h"
#include "service/EventLog.h"
#include "service/StartupReport.h"

namespace QNM::Service {

using QNM::Logging::ServiceLog;

namespace {

#if defined(_WIN32)
// The OpenSSL 3 libraries under the names the embedded server loads (its OpenSSL 3 interface;
// the 64-bit libraries carry "-x64"), taken by their full path from beside the executable: the
// server's own load by name then finds them already loaded. No helper is needed.
constexpr bool kNeedsHelper = false;
constexpr bool kBesideExecutable = true;
// Not read on Windows, but it must exist: PrepareTlsLibraries is no template, so its discarded `if
// constexpr` block is still compiled.
constexpr const char* kHelperFile = "";
// The pointer size tells the builds apart: 8 bytes gives "libssl-3-x64.dll", 4 bytes
// "libssl-3.dll".
constexpr const char* kSslName = sizeof(void*) == 8 ? "libssl-3-x64.dll" : "libssl-3.dll";
constexpr const char* kCryptoName = sizeof(void*) == 8 ? "libcrypto-3-x64.dll" : "libcrypto-3.dll";
// OpenSSL 3 exports this name; the older SSL_get_peer_certificate is only a macro there, so
// looking that up would fail.
constexpr const char* kPeerCertificateFunction = "SSL_get1_peer_certificate";
#else
constexpr bool kNeedsHelper = true;
constexpr bool kBesideExecutable = false;  // the system's libraries
// Joined to the executable's folder, unlike the two bare names below, which are left to the
// loader's search.
constexpr const char* kHelperFile = "libtavrix_tls_shim.so";
constexpr const char* kSslName = "libssl.so";
constexpr const char* kCryptoName = "libcrypto.so";
constexpr const char* kPeerCertificateFunction = "SSL_get_peer_certificate";
#endif

// The functions the embedded server looks up in each library.
constexpr const char* kSslFunctions[] = {
    "OPENSSL_init_ssl",
    "SSL_CIPHER_get_name",
    "SSL_CTX_callback_ctrl",
    "SSL_CTX_check_private_key",
    "SSL_CTX_ctrl",
    "SSL_CTX_free",
    "SSL_CTX_load_verify_locations",
    "SSL_CTX_new",
    "SSL_CTX_set_alpn_protos",
    "SSL_CTX_set_alpn_select_cb",
    "SSL_CTX_set_cipher_list",
    "SSL_CTX_set_default_passwd_cb",
    "SSL_CTX_set_default_verify_paths",
    "SSL_CTX_set_info_callback",
    "SSL_CTX_set_next_protos_advertised_cb",
    "SSL_CTX_set_options",
    "SSL_CTX_set_session_id_context",
    "SSL_CTX_set_timeout",
    "SSL_CTX_set_verify",
    "SSL_CTX_set_verify_depth",
    "SSL_CTX_use_PrivateKey_file",
    "SSL_CTX_use_certificate_chain_file",
    "SSL_CTX_use_certificate_file",
    "SSL_accept",
    "SSL_connect",
    "SSL_ctrl",
    "SSL_free",
    "SSL_get_current_cipher",
    "SSL_get_error",
    "SSL_get_ex_data",
    kPeerCertificateFunction,
    "SSL_get_servername",
    "SSL_get_version",
    "SSL_new",
    "SSL_pending",
    "SSL_read",
    "SSL_set_SSL_CTX",
    "SSL_set_ex_data",
    "SSL_set_fd",
    "SSL_shutdown",
    "SSL_write",
    "TLS_client_method",
    "TLS_server_method",
};
// Checked against the crypto library's handle alone: a name moved between the tables is looked for
// in the other library and can be reported as lacking.
constexpr const char* kCryptoFunctions[] = {
    "ASN1_INTEGER_to_BN",
    "BN_bn2hex",
    "BN_free",
    "CONF_modules_unload",
    "CRYPTO_free",
    "ERR_clear_error",
    "ERR_error_string",
    "ERR_get_error",
    "EVP_Digest",
    "EVP_get_digestbyname",
    "X509_NAME_oneline",
    "X509_free",
    "X509_get_issuer_name",
    "X509_get_serialNumber",
    "X509_get_subject_name",
    "i2d_X509",
};

// Gives the absent names in table order, or an empty text when all are found. N is deduced from
// the array, so a table can grow without a count to maintain.
template <std::size_t N>
std::string MissingFunctions(Platform::LibraryHandle library, const char* const (&names)[N]) {
    std::string missing;
    for (const char* name : names) {
        if (Platform::LookupSymbol(library, name) != nullptr) continue;
        // The separator goes before every name but the first: without SSL_read and SSL_write the
        // result is "SSL_read, SSL_write".
        missing += missing.empty() ? "" : ", ";
        missing += name;
    }
    return missing;
}

// Where a TLS library is loaded from: its full path beside the executable, or its bare name.
std::string TlsLibraryFile(const char* name) {
    if constexpr (kBesideExecutable) {
        return Platform::ExecutableFolder() + Platform::kPathSeparator + name;
    } else {
        return name;
    }
}

}  // namespace

std::string PrepareTlsLibraries() {
    // The libraries stay loaded for the whole run: the server uses them until the process ends.
    std::string error;
    if constexpr (kNeedsHelper) {
        const std::string helper =
            Platform::ExecutableFolder() + Platform::kPathSeparator + kHelperFile;
        // Only the null test uses the handle; what matters is that the helper is in the process
        // before the TLS library is loaded.
        if (Platform::LoadLibraryFile(helper, error) == nullptr) {
            return "the TLS helper library " + helper + " cannot be loaded (" + error +
                   "); it belongs beside the executable";
        }
    }
    const std::string sslFile = TlsLibraryFile(kSslName);
    const Platform::LibraryHandle ssl = Platform::LoadLibraryFile(sslFile, error);
    if (ssl == nullptr) {
        return "the TLS library " + sslFile + " cannot be loaded (" + error + ")";
    }
    const std::string cryptoFile = TlsLibraryFile(kCryptoName);
    const Platform::LibraryHandle crypto = Platform::LoadLibraryFile(cryptoFile, error);
    if (crypto == nullptr) {
        return "the TLS library " + cryptoFile + " cannot be loaded (" + error + ")";
    }
    // Names all the functions this library lacks in one message; the crypto library's gaps show
    // only once this one is complete.
    if (const std::string missing = MissingFunctions(ssl, kSslFunctions); !missing.empty()) {
        return "the TLS library " + sslFile + " lacks " + missing;
    }
    if (const std::string missing = MissingFunctions(crypto, kCryptoFunctions); !missing.empty()) {
        return "the TLS library " + cryptoFile + " lacks " + missing;
    }
    using InitSsl = int (*)(std::uint64_t, const void*);
    // Needs no null check because "OPENSSL_init_ssl" is in kSslFunctions and its absence has
    // returned above. Taking it out of that table would allow a call through a null pointer here.
    const auto init = reinterpret_cast<InitSsl>(Platform::LookupSymbol(ssl, "OPENSSL_init_ssl"));
    // Zero options and no settings ask for OpenSSL's default initialisation, which returns 1 on
    // success.
    if (init(0, nullptr) != 1) {
        return "the TLS library " + sslFile + " does not initialise";
    }
    return std::string();
}

void RequireUsableTls() {
    const std::string problem = PrepareTlsLibraries();
    if (problem.empty()) return;
    const std::string line =
        "ERROR: TLS is configured (SslCertificatePath) but cannot be used: " + problem +
        ". Not starting.";
    // Reported before the throw because the handler in TavrixRemotePocoService::main prints
    // nothing and only returns the exit code.
    std::cerr << line << std::endl;
    ServiceLog().Write(line);
    CopyToEventLog(line);
    throw ServerStartFailure(line);
}

}  // namespace QNM::Service
