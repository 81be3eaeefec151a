// The certificates the host trusts for a host name. WebKit's network process
// holds them, and one that ends (a crash, a kill, memory) is replaced by a
// new one that knows none of them, with no signal of its own: so they are
// kept here and told again before every navigation, which comes before any
// connection it makes.
#pragma once

#include <string>

namespace helper {

// Trusts `pem` for `host` from now on; a PEM that does not parse is dropped.
void allowCertificate(const std::string& host, const std::string& pem);

// Tells the network process every certificate trusted so far.
void reassertCertificates();

}  // namespace helper
