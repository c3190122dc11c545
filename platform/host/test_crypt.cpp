// Test control of the host CryptoAPI.
#include "test_crypt.h"

#include "host_state.h"

namespace host_test {

void remove_crypt_provider(bool missing) { host::crypt_provider_missing = missing; }

}  // namespace host_test
