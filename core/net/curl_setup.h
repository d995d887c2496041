#pragma once

// For the other libcurl users inside core/net (the mail sender): the one global start-up and the shared
// trust store of the HTTP client. Not for use outside core/net.
namespace qv::net_detail {

// curl_global_init, once for the whole program.
void curl_start();
// Verifies the peer and host of a TLS connection of `curl` (a CURL*) against the system's trusted
// authorities, loaded once and shared with the HTTP client.
void use_shared_trust_store(void* curl);

}  // namespace qv::net_detail
