// Password hashes: scrypt (RFC 7914) through OpenSSL's KDF interface, with a
// salt of 16 letters and digits, written as "scrypt:N:r:p$<salt>$<hex key>".
#include <charconv>
#include <vector>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include "piattaforma/piattaforma.h"
#include "utenti/interno.h"
#include "utenti/utenti.h"

namespace utenti {

namespace {

constexpr std::uint64_t N_SCRYPT = 32768;
constexpr std::uint32_t R_SCRYPT = 8;
constexpr std::uint32_t P_SCRYPT = 1;
constexpr std::size_t LUNGHEZZA_CHIAVE = 64;
// A stored hash whose parameters would need more working memory than this
// is refused rather than computed: 1 GiB is 32 times the hashes this store
// writes, and the hashing runs one at a time under the store's lock.
constexpr std::uint64_t MEMORIA_MASSIMA = 1ull << 30;

EVP_KDF* algoritmo_scrypt()
{
    // Fetched once; a fetched algorithm may be shared by every thread.
    static EVP_KDF* const kdf = EVP_KDF_fetch(nullptr, "SCRYPT", nullptr);
    return kdf;
}

template <typename T> bool numero(std::string_view testo, T& out)
{
    auto const [fine, ec] = std::from_chars(testo.data(), testo.data() + testo.size(), out);
    return ec == std::errc() && fine == testo.data() + testo.size() && !testo.empty();
}

struct Parametri {
    std::uint64_t n = 0;
    std::uint32_t r = 0;
    std::uint32_t p = 0;
};

// "scrypt:N:r:p" -> its numbers; nothing for any other method field.
std::optional<Parametri> leggi_metodo(std::string_view metodo)
{
    std::string_view parti[4];
    for (int k = 0; k < 3; ++k) {
        auto const due_punti = metodo.find(':');
        if (due_punti == std::string_view::npos)
            return std::nullopt;
        parti[k] = metodo.substr(0, due_punti);
        metodo.remove_prefix(due_punti + 1);
    }
    parti[3] = metodo;
    Parametri p;
    if (parti[0] != "scrypt" || !numero(parti[1], p.n) || !numero(parti[2], p.r) || !numero(parti[3], p.p))
        return std::nullopt;
    return p;
}

} // namespace

namespace interno {

void byte_casuali(char* dove, std::size_t n)
{
    if (RAND_bytes(reinterpret_cast<unsigned char*>(dove), static_cast<int>(n)) != 1)
        // Library edge: OpenSSL without entropy; nothing above can go on safely.
        throw comune::Fallimento({ 500, "generatore casuale non disponibile" });
}

std::string sale()
{
    static constexpr std::string_view ALFABETO = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string out;
    while (out.size() < 16) {
        char grezzi[32];
        byte_casuali(grezzi, sizeof grezzi);
        // 248 = 4 * 62: bytes above it are dropped so every character is
        // equally likely.
        for (char b : grezzi)
            if (auto const v = static_cast<unsigned char>(b); v < 248 && out.size() < 16)
                out.push_back(ALFABETO[v % 62]);
    }
    return out;
}

std::string chiave_scrypt(
    std::string_view password, std::string_view sale, std::uint64_t n, std::uint32_t r, std::uint32_t p)
{
    // 128 * r * (N + p) + 256 * r is what scrypt allocates; the product
    // below is checked against the limit before any multiplication can
    // overflow.
    if (n < 2 || r == 0 || p == 0 || n > MEMORIA_MASSIMA || r > (1u << 16) || p > (1u << 16)
        || 132 * r * (n + p) > MEMORIA_MASSIMA)
        return {};
    EVP_KDF* kdf = algoritmo_scrypt();
    EVP_KDF_CTX* ctx = kdf ? EVP_KDF_CTX_new(kdf) : nullptr;
    if (!ctx)
        // Library edge: OpenSSL without its scrypt; nothing above can go on safely.
        throw comune::Fallimento({ 500, "scrypt non disponibile" });
    std::uint64_t memoria = MEMORIA_MASSIMA;
    OSSL_PARAM parametri[] = {
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_PASSWORD, const_cast<char*>(password.data()), password.size()),
        OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, const_cast<char*>(sale.data()), sale.size()),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_N, &n),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_R, &r),
        OSSL_PARAM_construct_uint32(OSSL_KDF_PARAM_SCRYPT_P, &p),
        OSSL_PARAM_construct_uint64(OSSL_KDF_PARAM_SCRYPT_MAXMEM, &memoria),
        OSSL_PARAM_construct_end(),
    };
    unsigned char chiave[LUNGHEZZA_CHIAVE];
    bool const ok = EVP_KDF_derive(ctx, chiave, sizeof chiave, parametri) == 1;
    EVP_KDF_CTX_free(ctx);
    std::string out
        = ok ? piattaforma::in_esadecimale({ reinterpret_cast<char const*>(chiave), sizeof chiave }) : std::string();
    OPENSSL_cleanse(chiave, sizeof chiave);
    return out;
}

} // namespace interno

std::string hash_password(std::string_view password)
{
    auto const s = interno::sale();
    auto const chiave = interno::chiave_scrypt(password, s, N_SCRYPT, R_SCRYPT, P_SCRYPT);
    if (chiave.empty())
        // Library edge: OpenSSL refused the fixed parameters; nothing above can go on safely.
        throw comune::Fallimento({ 500, "scrypt non riuscito" });
    return "scrypt:" + std::to_string(N_SCRYPT) + ":" + std::to_string(R_SCRYPT) + ":" + std::to_string(P_SCRYPT) + "$"
        + s + "$" + chiave;
}

bool password_giusta(std::string const& hash, std::string_view password)
{
    auto const primo = hash.find('$');
    auto const secondo = primo == std::string::npos ? primo : hash.find('$', primo + 1);
    if (secondo == std::string::npos)
        return false;
    auto const parametri = leggi_metodo(std::string_view(hash).substr(0, primo));
    if (!parametri)
        return false;
    auto const sale = std::string_view(hash).substr(primo + 1, secondo - primo - 1);
    auto const atteso = std::string_view(hash).substr(secondo + 1);
    auto const calcolato = interno::chiave_scrypt(password, sale, parametri->n, parametri->r, parametri->p);
    // The lengths are no secret; the contents are compared in constant time.
    return !calcolato.empty() && calcolato.size() == atteso.size()
        && CRYPTO_memcmp(calcolato.data(), atteso.data(), atteso.size()) == 0;
}

} // namespace utenti
