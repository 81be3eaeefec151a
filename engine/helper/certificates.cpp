/*
 * Passes each certificate that parses to the web context at once and keeps it in a list, which the
 * load handler replays before loading HTML.
 */
#include "certificates.h"

#include <utility>
#include <vector>

#include "views.h"

namespace helper {
namespace {

// Owns one reference to each certificate; entries are added but never removed.
std::vector<std::pair<std::string, GTlsCertificate*>> trusted;

}  // namespace

void allowCertificate(const std::string& host, const std::string& pem) {
  GError* error = nullptr;
  GTlsCertificate* certificate = g_tls_certificate_new_from_pem(pem.c_str(), static_cast<gssize>(pem.size()), &error);
  if (certificate == nullptr) {
    if (error) g_error_free(error);
    return;
  }
  webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
  // The same pair twice is kept once.
  for (const auto& [known, kept] : trusted) {
    // Both must match, so one certificate allowed for two hosts makes two entries.
    if (known == host && g_tls_certificate_is_same(kept, certificate)) {
      g_object_unref(certificate);
      return;
    }
  }
  trusted.emplace_back(host, certificate);
}

void reassertCertificates() {
  for (const auto& [host, certificate] : trusted)
    webkit_web_context_allow_tls_certificate_for_host(context, certificate, host.c_str());
}

}  // namespace helper
