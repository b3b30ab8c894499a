// The endpoint's TLS identity: a self-signed certificate on its Ed25519 key, and the peer's key
// taken from the certificate it presents (checked against the dialed id by a dialer).
#include <fmt/format.h>
#include <gnutls/abstract.h>
#include <gnutls/crypto.h>
#include <gnutls/x509.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>

#include "platform/p2p/quic_state.h"

namespace zelto::p2p::quic {

namespace {

// QUIC runs on TLS 1.3 alone, so the other versions are taken out. The compatibility mode is
// turned off because QUIC does not allow the middlebox session id that TLS 1.3 may send over TCP.
constexpr const char* kPriority =
    "NORMAL:-VERS-ALL:+VERS-TLS1.3:-CIPHER-ALL:+AES-128-GCM:+AES-256-GCM:+CHACHA20-POLY1305:"
    "-GROUP-ALL:+GROUP-X25519:+GROUP-SECP256R1:%DISABLE_TLS13_COMPAT_MODE";

}  // namespace

Result<std::unique_ptr<TlsIdentity>> make_identity(const SecretKey& secret, const EndpointId& id,
                                                   bool with_certificate) {
  auto fail = [](const char* what, int rv) {
    return std::unexpected(
        make_error(ErrorCode::invalid_input, fmt::format("{}: {}", what, gnutls_strerror(rv))));
  };
  auto identity = std::make_unique<TlsIdentity>();
  int rv = gnutls_priority_init(&identity->priority, kPriority, nullptr);
  if (rv != 0) return fail("TLS priorities", rv);
  rv = gnutls_certificate_allocate_credentials(&identity->cred);
  if (rv != 0) return fail("TLS credentials", rv);
  if (!with_certificate) return identity;

  gnutls_x509_privkey_t key = nullptr;
  gnutls_x509_crt_t crt = nullptr;
  // Skips handles that are still null, so one lambda serves a failure at either init call as well
  // as the success path.
  auto cleanup = [&] {
    if (crt) gnutls_x509_crt_deinit(crt);
    if (key) gnutls_x509_privkey_deinit(key);
  };
  // For Ed25519 the id is the public key x and the secret is the private value k; there is no y,
  // hence the nullptr in the import. The const_casts only satisfy gnutls_datum_t, whose pointer is
  // not const.
  gnutls_datum_t x{const_cast<unsigned char*>(id.data()), static_cast<unsigned>(id.size())};
  gnutls_datum_t k{const_cast<unsigned char*>(secret.data()), static_cast<unsigned>(secret.size())};
  if ((rv = gnutls_x509_privkey_init(&key)) != 0 ||
      (rv = gnutls_x509_privkey_import_ecc_raw(key, GNUTLS_ECC_CURVE_ED25519, &x, nullptr, &k)) !=
          0) {
    cleanup();
    return fail("the endpoint key", rv);
  }
  std::array<unsigned char, 16> serial{};
  randombytes_buf(serial.data(), serial.size());
  // DER integers are signed, so a set top bit would read as negative. A first byte of 0xc3 becomes
  // 0x43.
  serial[0] &= 0x7f;  // a positive serial number
  std::string cn = endpoint_id_to_hex(id);
  time_t now = time(nullptr);
  // The signature covers the version, serial, dates, name and key, so sign2 must come after all
  // the setters. Passing crt as its own issuer makes it self-signed. The start lies a day back for
  // peers whose clocks run behind. The || chain stops at the first failure and leaves its code in
  // rv.
  if ((rv = gnutls_x509_crt_init(&crt)) != 0 || (rv = gnutls_x509_crt_set_version(crt, 3)) != 0 ||
      (rv = gnutls_x509_crt_set_serial(crt, serial.data(), serial.size())) != 0 ||
      (rv = gnutls_x509_crt_set_activation_time(crt, now - 24 * 3600)) != 0 ||
      (rv = gnutls_x509_crt_set_expiration_time(crt, now + 20L * 365 * 24 * 3600)) != 0 ||
      (rv = gnutls_x509_crt_set_dn_by_oid(crt, GNUTLS_OID_X520_COMMON_NAME, 0, cn.data(),
                                          static_cast<unsigned>(cn.size()))) != 0 ||
      (rv = gnutls_x509_crt_set_key(crt, key)) != 0 ||
      (rv = gnutls_x509_crt_sign2(crt, crt, key, GNUTLS_DIG_SHA512, 0)) != 0 ||
      (rv = gnutls_certificate_set_x509_key(identity->cred, &crt, 1, key)) != 0) {
    cleanup();
    return fail("the endpoint certificate", rv);
  }
  // The credentials keep their own copies of the certificate and key, so the local handles go on
  // success too.
  cleanup();
  return identity;
}

namespace {

// The Ed25519 key of the certificate the peer presented.
std::optional<EndpointId> peer_key(gnutls_session_t session) {
  unsigned count = 0;
  const gnutls_datum_t* certs = gnutls_certificate_get_peers(session, &count);
  // An identity made here presents exactly one certificate, so an empty list or a longer chain
  // gives no key.
  if (!certs || count != 1) return std::nullopt;
  gnutls_x509_crt_t crt = nullptr;
  if (gnutls_x509_crt_init(&crt) != 0) return std::nullopt;
  std::optional<EndpointId> out;
  gnutls_ecc_curve_t curve{};
  gnutls_datum_t x{}, y{};
  if (gnutls_x509_crt_import(crt, &certs[0], GNUTLS_X509_FMT_DER) == 0 &&
      gnutls_x509_crt_get_pk_algorithm(crt, nullptr) == GNUTLS_PK_EDDSA_ED25519 &&
      gnutls_x509_crt_get_pk_ecc_raw(crt, &curve, &x, &y) == 0) {
    // EndpointId is filled by a fixed copy of 32 bytes, so the size is checked first.
    if (curve == GNUTLS_ECC_CURVE_ED25519 && x.size == 32) {
      EndpointId id{};
      std::memcpy(id.data(), x.data, 32);
      out = id;
    }
  }
  // GnuTLS allocates x and y for the caller, and they are freed even when the curve or size was
  // refused. For an Ed25519 key y stays null.
  if (x.data) gnutls_free(x.data);
  if (y.data) gnutls_free(y.data);
  gnutls_x509_crt_deinit(crt);
  return out;
}

// ngtcp2's GnuTLS glue calls this to get from the session pointer to the connection; it relies on
// init_tls having put the ConnState in user_data.
ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref) {
  return static_cast<ConnState*>(ref->user_data)->conn;
}

// Takes the peer's key from its certificate; a dialer also checks it against the dialed id.
int verify_peer(gnutls_session_t session) {
  // The session pointer holds the address of the ref, not of the ConnState, so the connection is
  // reached in two steps. A nonzero return makes GnuTLS abort the handshake.
  auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
  auto* c = static_cast<ConnState*>(ref->user_data);
  auto key = peer_key(session);
  if (!key) return -1;
  // Without an expected id any well-formed key passes and is merely recorded. The wrong_peer flag
  // tells a mismatch apart from a missing or unusable certificate, since both return -1.
  if (c->expected && sodium_memcmp(key->data(), c->expected->data(), key->size()) != 0) {
    c->wrong_peer = true;
    return -1;
  }
  c->remote = *key;
  return 0;
}

}  // namespace

// Needs conn and core->tls to be set already. The session keeps pointers into this object, so the
// ConnState must stay at its address for as long as the session is in use.
Result<void> ConnState::init_tls(bool server) {
  int rv = gnutls_init(
      &session, server ? (GNUTLS_SERVER | GNUTLS_NO_AUTO_SEND_TICKET | GNUTLS_NO_END_OF_EARLY_DATA)
                       : (GNUTLS_CLIENT | GNUTLS_NO_END_OF_EARLY_DATA));
  if (rv != 0) return std::unexpected(make_error(ErrorCode::handshake_failed, gnutls_strerror(rv)));
  rv = server ? ngtcp2_crypto_gnutls_configure_server_session(session)
              : ngtcp2_crypto_gnutls_configure_client_session(session);
  if (rv != 0) return std::unexpected(make_error(ErrorCode::handshake_failed, "QUIC TLS setup"));
  if ((rv = gnutls_priority_set(session, core->tls->priority)) != 0 ||
      (rv = gnutls_credentials_set(session, GNUTLS_CRD_CERTIFICATE, core->tls->cred)) != 0)
    return std::unexpected(make_error(ErrorCode::handshake_failed, gnutls_strerror(rv)));
  // A GnuTLS server does not ask for a client certificate by default, and without one verify_peer
  // would have no key to take.
  if (server) gnutls_certificate_server_set_request(session, GNUTLS_CERT_REQUIRE);
  gnutls_session_set_verify_function(session, verify_peer);
  std::vector<gnutls_datum_t> protos;
  // protos points into these strings, so names must live until gnutls_alpn_set_protocols has
  // copied them, and the loop must take each name by reference.
  std::vector<std::string> names = server ? core->config.alpns : std::vector<std::string>{alpn};
  for (auto& n : names)
    protos.push_back({reinterpret_cast<unsigned char*>(n.data()), static_cast<unsigned>(n.size())});
  // With the mandatory flag the handshake fails when no protocol is shared. A server picks by its
  // own order: with pair before host in its list, a dialer offering host alone still gets host.
  rv = gnutls_alpn_set_protocols(
      session, protos.data(), static_cast<unsigned>(protos.size()),
      GNUTLS_ALPN_MANDATORY | (server ? GNUTLS_ALPN_SERVER_PRECEDENCE : 0));
  if (rv != 0) return std::unexpected(make_error(ErrorCode::handshake_failed, gnutls_strerror(rv)));
  ref.get_conn = get_conn;
  ref.user_data = this;
  // Both verify_peer and the ngtcp2 glue read this pointer as an ngtcp2_crypto_conn_ref, so it
  // must be set before the handshake starts.
  gnutls_session_set_ptr(session, &ref);
  ngtcp2_conn_set_tls_native_handle(conn, session);
  return {};
}

}  // namespace zelto::p2p::quic
