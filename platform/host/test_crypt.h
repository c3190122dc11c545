// Test control of the host CryptoAPI: a system without the hash provider.
#pragma once

namespace host_test {

// While set, CryptAcquireContextA fails as on a system that lacks the provider.
void remove_crypt_provider(bool missing);

}  // namespace host_test
