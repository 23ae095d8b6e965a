// SPDX-License-Identifier: MIT
// The functions of libcrypto, libzip and Graphviz the host calls, each
// loading its library on its first call (lazy_libraries.h says why). A
// library that cannot be loaded fails the request that needed it, with its
// name and dlerror's reason; the host goes on.
#include "base/lazy_libraries.h"

#include <dlfcn.h>
#include <graphviz/cgraph.h>
#include <graphviz/gvc.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/rand.h>
#include <openssl/sha.h>
#include <zip.h>

#include <mutex>
#include <stdexcept>
#include <string>

namespace {

// One dlopened library and how its loading went. symbol_of fills handle and error inside the
// once_flag, and call_once makes them visible to every thread that passes it, so both are read
// without a lock. From then on there is either a handle, or a null handle with the reason in
// error.
struct Library {
    const char* soname;
    std::once_flag opened;
    void* handle = nullptr;
    std::string error;
};

// The sonames of the libraries the build compiled against (host/CMakeLists.txt).
Library g_crypto{QF_SONAME_CRYPTO, {}, nullptr, {}};
Library g_zip{QF_SONAME_ZIP, {}, nullptr, {}};
Library g_gvc{QF_SONAME_GVC, {}, nullptr, {}};
// libgvc links libcgraph itself, and the loader keeps one copy per soname, so a graph built
// through this handle is one gvLayout can work on.
Library g_cgraph{QF_SONAME_CGRAPH, {}, nullptr, {}};

// Loads the library if no call has done so yet, then looks the name up in it. Threads that arrive
// during the load wait in call_once. The handle is not closed again, so the addresses kept by the
// wrappers stay valid while the process runs.
void* symbol_of(Library& library, const char* name) {
    std::call_once(library.opened, [&] {
        // Local symbols: a library loaded later resolves nothing against it,
        // and dlsym on its handle finds its own definition, never these.
        library.handle = ::dlopen(library.soname, RTLD_NOW | RTLD_LOCAL);
        if (!library.handle) {
            // dlerror clears its message as it gives it, so it is asked once; it may answer null,
            // from which a std::string must not be built. The text is copied because a later dl
            // call can overwrite it.
            const char* why = ::dlerror();
            library.error = why ? why : "unknown reason";
        }
    });
    // A failed dlopen still counts as done for call_once, so it is not tried again: later calls
    // land here and throw the same stored reason.
    if (!library.handle) throw std::runtime_error("cannot load " + std::string(library.soname) + ": " + library.error);
    void* found = ::dlsym(library.handle, name);
    // The library loaded but has no such name. Unlike the load, this lookup runs afresh on the
    // next call.
    if (!found) throw std::runtime_error("cannot find " + std::string(name) + " in " + library.soname);
    return found;
}

template <class Fn>
Fn real(Library& library, const char* name) {
    // dlsym answers a void* even for code; POSIX requires that it can be turned into a function
    // pointer. Fn comes from the header's declaration through decltype, so the pointer has the
    // wrapper's own signature.
    return reinterpret_cast<Fn>(symbol_of(library, name));
}

}  // namespace

// The library's own function, looked up once (a lookup that throws is tried
// again by the next call).
#define QF_REAL(library, name)                                             \
    static const auto real_##name = real<decltype(&::name)>(library, #name); \
    return real_##name

extern "C" {

// ---- libcrypto ------------------------------------------------------------------------

int CRYPTO_memcmp(const void* a, const void* b, size_t len) { QF_REAL(g_crypto, CRYPTO_memcmp)(a, b, len); }
// A void function may return a void expression, so the macro's return serves here too. A failed
// load leaves through these C functions as an exception: callers get a throw, not an error code.
void CRYPTO_secure_clear_free(void* ptr, size_t num, const char* file, int line) {
    QF_REAL(g_crypto, CRYPTO_secure_clear_free)(ptr, num, file, line);
}
int CRYPTO_secure_malloc_init(size_t size, size_t minsize) {
    QF_REAL(g_crypto, CRYPTO_secure_malloc_init)(size, minsize);
}
void* CRYPTO_secure_zalloc(size_t num, const char* file, int line) {
    QF_REAL(g_crypto, CRYPTO_secure_zalloc)(num, file, line);
}
int EVP_CIPHER_CTX_ctrl(EVP_CIPHER_CTX* ctx, int type, int arg, void* ptr) {
    QF_REAL(g_crypto, EVP_CIPHER_CTX_ctrl)(ctx, type, arg, ptr);
}
void EVP_CIPHER_CTX_free(EVP_CIPHER_CTX* ctx) { QF_REAL(g_crypto, EVP_CIPHER_CTX_free)(ctx); }
EVP_CIPHER_CTX* EVP_CIPHER_CTX_new(void) { QF_REAL(g_crypto, EVP_CIPHER_CTX_new)(); }
// With GCM this is where the tag is checked: until it answers above 0, the bytes EVP_DecryptUpdate
// gave out are unverified.
int EVP_DecryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl) {
    QF_REAL(g_crypto, EVP_DecryptFinal_ex)(ctx, out, outl);
}
int EVP_DecryptInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                       const unsigned char* iv) {
    QF_REAL(g_crypto, EVP_DecryptInit_ex)(ctx, cipher, impl, key, iv);
}
// inl is an int, so one call takes at most 2,147,483,647 bytes. With GCM a null out feeds
// additional authenticated data instead of ciphertext.
int EVP_DecryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl) {
    QF_REAL(g_crypto, EVP_DecryptUpdate)(ctx, out, outl, in, inl);
}
int EVP_Digest(const void* data, size_t count, unsigned char* md, unsigned int* size, const EVP_MD* type,
               ENGINE* impl) {
    QF_REAL(g_crypto, EVP_Digest)(data, count, md, size, type, impl);
}
int EVP_EncryptFinal_ex(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl) {
    QF_REAL(g_crypto, EVP_EncryptFinal_ex)(ctx, out, outl);
}
int EVP_EncryptInit_ex(EVP_CIPHER_CTX* ctx, const EVP_CIPHER* cipher, ENGINE* impl, const unsigned char* key,
                       const unsigned char* iv) {
    QF_REAL(g_crypto, EVP_EncryptInit_ex)(ctx, cipher, impl, key, iv);
}
int EVP_EncryptUpdate(EVP_CIPHER_CTX* ctx, unsigned char* out, int* outl, const unsigned char* in, int inl) {
    QF_REAL(g_crypto, EVP_EncryptUpdate)(ctx, out, outl, in, inl);
}
// Needs about 128 * N * r bytes and fails when that passes maxmem: N = 32768 with r = 8 takes
// 33,554,432 bytes, 32 MiB, plus a little for working blocks.
int EVP_PBE_scrypt(const char* pass, size_t passlen, const unsigned char* salt, size_t saltlen, uint64_t N,
                   uint64_t r, uint64_t p, uint64_t maxmem, unsigned char* key, size_t keylen) {
    QF_REAL(g_crypto, EVP_PBE_scrypt)(pass, passlen, salt, saltlen, N, r, p, maxmem, key, keylen);
}
int EVP_PKEY_CTX_add1_hkdf_info(EVP_PKEY_CTX* ctx, const unsigned char* info, int infolen) {
    QF_REAL(g_crypto, EVP_PKEY_CTX_add1_hkdf_info)(ctx, info, infolen);
}
void EVP_PKEY_CTX_free(EVP_PKEY_CTX* ctx) { QF_REAL(g_crypto, EVP_PKEY_CTX_free)(ctx); }
EVP_PKEY_CTX* EVP_PKEY_CTX_new(EVP_PKEY* pkey, ENGINE* e) { QF_REAL(g_crypto, EVP_PKEY_CTX_new)(pkey, e); }
EVP_PKEY_CTX* EVP_PKEY_CTX_new_id(int id, ENGINE* e) { QF_REAL(g_crypto, EVP_PKEY_CTX_new_id)(id, e); }
int EVP_PKEY_CTX_set1_hkdf_key(EVP_PKEY_CTX* ctx, const unsigned char* key, int keylen) {
    QF_REAL(g_crypto, EVP_PKEY_CTX_set1_hkdf_key)(ctx, key, keylen);
}
int EVP_PKEY_CTX_set_hkdf_md(EVP_PKEY_CTX* ctx, const EVP_MD* md) {
    QF_REAL(g_crypto, EVP_PKEY_CTX_set_hkdf_md)(ctx, md);
}
// keylen goes both ways. For HKDF it says how many bytes are wanted; for a key exchange it is the
// room in key, and becomes the length written.
int EVP_PKEY_derive(EVP_PKEY_CTX* ctx, unsigned char* key, size_t* keylen) {
    QF_REAL(g_crypto, EVP_PKEY_derive)(ctx, key, keylen);
}
int EVP_PKEY_derive_init(EVP_PKEY_CTX* ctx) { QF_REAL(g_crypto, EVP_PKEY_derive_init)(ctx); }
int EVP_PKEY_derive_set_peer(EVP_PKEY_CTX* ctx, EVP_PKEY* peer) {
    QF_REAL(g_crypto, EVP_PKEY_derive_set_peer)(ctx, peer);
}
void EVP_PKEY_free(EVP_PKEY* pkey) { QF_REAL(g_crypto, EVP_PKEY_free)(pkey); }
int EVP_PKEY_get_raw_public_key(const EVP_PKEY* pkey, unsigned char* pub, size_t* len) {
    QF_REAL(g_crypto, EVP_PKEY_get_raw_public_key)(pkey, pub, len);
}
EVP_PKEY* EVP_PKEY_new_raw_private_key(int type, ENGINE* e, const unsigned char* priv, size_t len) {
    QF_REAL(g_crypto, EVP_PKEY_new_raw_private_key)(type, e, priv, len);
}
EVP_PKEY* EVP_PKEY_new_raw_public_key(int type, ENGINE* e, const unsigned char* pub, size_t len) {
    QF_REAL(g_crypto, EVP_PKEY_new_raw_public_key)(type, e, pub, len);
}
// This and the digest getters below answer objects that belong to the library and are not freed.
// Merely naming an algorithm can therefore be what loads libcrypto.
const EVP_CIPHER* EVP_aes_256_gcm(void) { QF_REAL(g_crypto, EVP_aes_256_gcm)(); }
const EVP_MD* EVP_md5(void) { QF_REAL(g_crypto, EVP_md5)(); }
const EVP_MD* EVP_sha1(void) { QF_REAL(g_crypto, EVP_sha1)(); }
const EVP_MD* EVP_sha256(void) { QF_REAL(g_crypto, EVP_sha256)(); }
const EVP_MD* EVP_sha512(void) { QF_REAL(g_crypto, EVP_sha512)(); }
// With a null md the result lands in a static buffer shared by all threads, so concurrent callers
// need a buffer of their own.
unsigned char* HMAC(const EVP_MD* evp_md, const void* key, int key_len, const unsigned char* data, size_t data_len,
                    unsigned char* md, unsigned int* md_len) {
    QF_REAL(g_crypto, HMAC)(evp_md, key, key_len, data, data_len, md, md_len);
}
void OPENSSL_cleanse(void* ptr, size_t len) { QF_REAL(g_crypto, OPENSSL_cleanse)(ptr, len); }
int RAND_bytes(unsigned char* buf, int num) { QF_REAL(g_crypto, RAND_bytes)(buf, num); }
int RAND_priv_bytes(unsigned char* buf, int num) { QF_REAL(g_crypto, RAND_priv_bytes)(buf, num); }
unsigned char* SHA256(const unsigned char* d, size_t n, unsigned char* md) { QF_REAL(g_crypto, SHA256)(d, n, md); }

// ---- libzip ---------------------------------------------------------------------------

int zip_close(zip_t* archive) { QF_REAL(g_zip, zip_close)(archive); }
// Drops the archive without writing it. A zip_close that fails leaves the archive open, so this is
// what then frees it.
void zip_discard(zip_t* archive) { QF_REAL(g_zip, zip_discard)(archive); }
void zip_error_fini(zip_error_t* error) { QF_REAL(g_zip, zip_error_fini)(error); }
void zip_error_init(zip_error_t* error) { QF_REAL(g_zip, zip_error_init)(error); }
int zip_fclose(zip_file_t* file) { QF_REAL(g_zip, zip_fclose)(file); }
// On success the archive owns source; on -1 the caller still does and frees it with
// zip_source_free.
zip_int64_t zip_file_add(zip_t* archive, const char* name, zip_source_t* source, zip_flags_t flags) {
    QF_REAL(g_zip, zip_file_add)(archive, name, source, flags);
}
zip_file_t* zip_fopen_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags) {
    QF_REAL(g_zip, zip_fopen_index)(archive, index, flags);
}
zip_int64_t zip_fread(zip_file_t* file, void* buf, zip_uint64_t nbytes) {
    QF_REAL(g_zip, zip_fread)(file, buf, nbytes);
}
zip_int64_t zip_get_num_entries(zip_t* archive, zip_flags_t flags) {
    QF_REAL(g_zip, zip_get_num_entries)(archive, flags);
}
zip_t* zip_open(const char* path, int flags, int* errorp) { QF_REAL(g_zip, zip_open)(path, flags, errorp); }
zip_t* zip_open_from_source(zip_source_t* source, int flags, zip_error_t* error) {
    QF_REAL(g_zip, zip_open_from_source)(source, flags, error);
}
int zip_set_file_compression(zip_t* archive, zip_uint64_t index, zip_int32_t method, zip_uint32_t level) {
    QF_REAL(g_zip, zip_set_file_compression)(archive, index, method, level);
}
// With freep 0 the data stays the caller's and must live until the archive is closed, since
// zip_close is what reads it.
zip_source_t* zip_source_buffer(zip_t* archive, const void* data, zip_uint64_t len, int freep) {
    QF_REAL(g_zip, zip_source_buffer)(archive, data, len, freep);
}
zip_source_t* zip_source_buffer_create(const void* data, zip_uint64_t len, int freep, zip_error_t* error) {
    QF_REAL(g_zip, zip_source_buffer_create)(data, len, freep, error);
}
zip_source_t* zip_source_file(zip_t* archive, const char* name, zip_uint64_t start, zip_int64_t len) {
    QF_REAL(g_zip, zip_source_file)(archive, name, start, len);
}
void zip_source_free(zip_source_t* source) { QF_REAL(g_zip, zip_source_free)(source); }
int zip_stat_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* st) {
    QF_REAL(g_zip, zip_stat_index)(archive, index, flags, st);
}
void zip_stat_init(zip_stat_t* st) { QF_REAL(g_zip, zip_stat_init)(st); }
// The text belongs to the archive: copy it before zip_close or zip_discard.
const char* zip_strerror(zip_t* archive) { QF_REAL(g_zip, zip_strerror)(archive); }

// ---- Graphviz -------------------------------------------------------------------------

GVC_t* gvContext(void) { QF_REAL(g_gvc, gvContext)(); }
int gvLayout(GVC_t* gvc, graph_t* g, const char* engine) { QF_REAL(g_gvc, gvLayout)(gvc, g, engine); }
int gvFreeLayout(GVC_t* gvc, graph_t* g) { QF_REAL(g_gvc, gvFreeLayout)(gvc, g); }
Agraph_t* agopen(char* name, Agdesc_t desc, Agdisc_t* disc) { QF_REAL(g_cgraph, agopen)(name, desc, disc); }
int agclose(Agraph_t* g) { QF_REAL(g_cgraph, agclose)(g); }
Agnode_t* agnode(Agraph_t* g, char* name, int createflag) { QF_REAL(g_cgraph, agnode)(g, name, createflag); }
Agedge_t* agedge(Agraph_t* g, Agnode_t* t, Agnode_t* h, char* name, int createflag) {
    QF_REAL(g_cgraph, agedge)(g, t, h, name, createflag);
}
// Declares the attribute with def first when the graph has none of that name, where plain agset
// would fail.
int agsafeset(void* obj, char* name, char* value, char* def) { QF_REAL(g_cgraph, agsafeset)(obj, name, value, def); }
agerrlevel_t agseterr(agerrlevel_t level) { QF_REAL(g_cgraph, agseterr)(level); }
// The handler is one for the whole process, not per graph, and must stay callable as long as it is
// set.
agusererrf agseterrf(agusererrf handler) { QF_REAL(g_cgraph, agseterrf)(handler); }

}  // extern "C"

namespace qf::host {

// dlsym gives the address of the variable itself, so the cast is to an object pointer and nothing
// is called. The static keeps that address after the first success; a throw leaves it unset and
// the next call looks again.
const Agdesc_s& graphviz_directed() {
    static const Agdesc_s* const directed = static_cast<const Agdesc_s*>(symbol_of(g_cgraph, "Agdirected"));
    return *directed;
}

}  // namespace qf::host
