// Host face of the CryptoAPI hashes, over nettle's MD5 and SHA-1.
#include "host_state.h"

#include <nettle/md5.h>
#include <nettle/sha1.h>

#include <cstring>

using namespace host;

namespace {

// The one provider there is; its handle only has to be non-zero.
constexpr HCRYPTPROV the_provider = 1;

struct hash_object {
  ALG_ID algorithm;
  bool finished;  // the value was read into value; no more data
  BYTE value[SHA1_DIGEST_SIZE];
  md5_ctx md5;
  sha1_ctx sha1;
};

hash_object* object_of(HCRYPTHASH hash) { return reinterpret_cast<hash_object*>(hash); }

BOOL fail(DWORD error) {
  last_error = error;
  return FALSE;
}

}  // namespace

BOOL CryptAcquireContextA(HCRYPTPROV* provider, LPCSTR, LPCSTR, DWORD provider_type, DWORD) {
  if (crypt_provider_missing || provider_type != PROV_RSA_AES) return fail(NTE_PROV_TYPE_NOT_DEF);
  *provider = the_provider;
  return TRUE;
}

BOOL CryptReleaseContext(HCRYPTPROV provider, DWORD) {
  return provider == the_provider ? TRUE : fail(ERROR_INVALID_PARAMETER);
}

BOOL CryptCreateHash(HCRYPTPROV provider, ALG_ID algorithm, HCRYPTKEY, DWORD, HCRYPTHASH* hash) {
  if (provider != the_provider) return fail(ERROR_INVALID_PARAMETER);
  if (algorithm != CALG_MD5 && algorithm != CALG_SHA1) return fail(NTE_BAD_ALGID);
  auto* h = new hash_object{};
  h->algorithm = algorithm;
  if (algorithm == CALG_MD5)
    md5_init(&h->md5);
  else
    sha1_init(&h->sha1);
  *hash = reinterpret_cast<HCRYPTHASH>(h);
  return TRUE;
}

BOOL CryptHashData(HCRYPTHASH hash, const BYTE* data, DWORD length, DWORD) {
  hash_object* h = object_of(hash);
  if (h == nullptr) return fail(ERROR_INVALID_HANDLE);
  if (h->finished) return fail(NTE_BAD_HASH_STATE);
  if (h->algorithm == CALG_MD5)
    md5_update(&h->md5, length, data);
  else
    sha1_update(&h->sha1, length, data);
  return TRUE;
}

BOOL CryptGetHashParam(HCRYPTHASH hash, DWORD param, BYTE* data, DWORD* length, DWORD) {
  hash_object* h = object_of(hash);
  if (h == nullptr) return fail(ERROR_INVALID_HANDLE);
  if (param != HP_HASHVAL) return fail(ERROR_INVALID_PARAMETER);
  DWORD size = h->algorithm == CALG_MD5 ? MD5_DIGEST_SIZE : SHA1_DIGEST_SIZE;
  if (data == nullptr || *length < size) {
    *length = size;
    return data == nullptr ? TRUE : fail(ERROR_MORE_DATA);
  }
  if (!h->finished) {
    if (h->algorithm == CALG_MD5)
      md5_digest(&h->md5, MD5_DIGEST_SIZE, h->value);
    else
      sha1_digest(&h->sha1, SHA1_DIGEST_SIZE, h->value);
    h->finished = true;
  }
  std::memcpy(data, h->value, size);
  *length = size;
  return TRUE;
}

BOOL CryptDestroyHash(HCRYPTHASH hash) {
  hash_object* h = object_of(hash);
  if (h == nullptr) return fail(ERROR_INVALID_HANDLE);
  delete h;
  return TRUE;
}
