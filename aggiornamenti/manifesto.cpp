// The update manifest: its signature checked, its fields read, the
// installer's address resolved against the manifest's own.
#include <cctype>

#include <openssl/evp.h>

#include "aggiornamenti/aggiornamenti.h"
#include "aggiornamenti/interno.h"

namespace aggiornamenti {

namespace {

// Unreadable covers the JSON, the Base64 and members missing from the outer object; incomplete is
// kept for data whose signature is good but whose version, digest or address cannot be used.
constexpr char const* NON_LEGGIBILE = "file degli aggiornamenti non leggibile";
constexpr char const* FIRMA_NON_VALIDA = "file degli aggiornamenti con firma non valida: ignorato";
constexpr char const* INCOMPLETO = "file degli aggiornamenti incompleto";

// The five components of a URI reference (RFC 3986, appendix B).
struct Parti {
    std::optional<std::string> schema, autorita, query, frammento;
    std::string percorso;
};

Parti scomponi(std::string_view u)
{
    Parti p;
    if (auto h = u.find('#'); h != std::string_view::npos) {
        p.frammento = std::string(u.substr(h + 1));
        u = u.substr(0, h);
    }
    if (auto q = u.find('?'); q != std::string_view::npos) {
        p.query = std::string(u.substr(q + 1));
        u = u.substr(0, q);
    }
    // A colon ends a scheme only after a leading letter and with no slash before it: "a/b:c" is
    // all path. The test c > 0 also makes sure that u[0] exists.
    if (auto c = u.find(':'); c != std::string_view::npos && c > 0 && u.substr(0, c).find('/') == std::string_view::npos
        && std::isalpha(static_cast<unsigned char>(u[0]))) {
        p.schema = std::string(u.substr(0, c));
        u = u.substr(c + 1);
    }
    if (u.starts_with("//")) {
        auto const fine = u.find('/', 2);
        p.autorita = std::string(u.substr(2, fine == std::string_view::npos ? std::string_view::npos : fine - 2));
        u = fine == std::string_view::npos ? std::string_view() : u.substr(fine);
    }
    p.percorso = std::string(u);
    return p;
}

// RFC 3986, 5.2.4.
std::string senza_punti(std::string in)
{
    // Segments move from `in` to `out`, and ".." takes the last one back. For "/b/c/../g", `out`
    // grows to "/b/c", shrinks to "/b" and ends as "/b/g".
    std::string out;
    while (!in.empty()) {
        if (in.starts_with("../"))
            in.erase(0, 3);
        else if (in.starts_with("./"))
            in.erase(0, 2);
        else if (in.starts_with("/./"))
            in.erase(0, 2);
        else if (in == "/.")
            in = "/";
        else if (in.starts_with("/../") || in == "/..") {
            in = in == "/.." ? "/" : in.substr(3);
            // With `out` already empty nothing is removed, so steps above the root are dropped.
            auto const ultimo = out.rfind('/');
            out.erase(ultimo == std::string::npos ? 0 : ultimo);
        } else if (in == "." || in == "..")
            in.clear();
        else {
            // The search starts at 1 because a leading slash belongs to the segment being moved.
            // Without a further slash, `fine` is npos and both calls take all the rest, which ends
            // the loop.
            auto const fine = in.find('/', 1);
            out += in.substr(0, fine);
            in.erase(0, fine);
        }
    }
    return out;
}

// RFC 3986, 5.2.3.
std::string unisci(Parti const& base, std::string const& percorso)
{
    if (base.autorita && base.percorso.empty())
        return "/" + percorso;
    auto const ultimo = base.percorso.rfind('/');
    return ultimo == std::string::npos ? percorso : base.percorso.substr(0, ultimo + 1) + percorso;
}

std::string ricomponi(Parti const& p)
{
    std::string s;
    if (p.schema)
        s += *p.schema + ":";
    if (p.autorita)
        s += "//" + *p.autorita;
    s += p.percorso;
    if (p.query)
        s += "?" + *p.query;
    if (p.frammento)
        s += "#" + *p.frammento;
    return s;
}

bool firma_valida(std::string const& messaggio, std::string const& firma, std::string_view chiave)
{
    if (firma.size() != 64 || chiave.size() != 32)
        return false;
    EVP_PKEY* pkey = EVP_PKEY_new_raw_public_key(
        EVP_PKEY_ED25519, nullptr, reinterpret_cast<unsigned char const*>(chiave.data()), chiave.size());
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // A failed allocation or a key OpenSSL refuses ends the chain as false; both free functions
    // accept null, so one exit serves all cases. Ed25519 hashes internally, hence no digest is
    // named.
    bool const ok = pkey && ctx && EVP_DigestVerifyInit(ctx, nullptr, nullptr, nullptr, pkey) == 1
        && EVP_DigestVerify(ctx, reinterpret_cast<unsigned char const*>(firma.data()), firma.size(),
               reinterpret_cast<unsigned char const*>(messaggio.data()), messaggio.size())
            == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(pkey);
    return ok;
}

std::optional<std::string> membro_base64(Json const& m, char const* nome)
{
    auto it = m.find(nome);
    if (it == m.end() || !it->is_string())
        return std::nullopt;
    return interno::da_base64_tollerante(it->get_ref<std::string const&>());
}

// A missing field and one of another type both give the empty text, which the version and digest
// checks then refuse.
std::string testo_di(Json const& j, char const* nome)
{
    auto it = j.find(nome);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

bool digest_valido(std::string const& s)
{
    return s.size() == 64 && comune::solo_esadecimale_minuscolo(s);
}

// The version names the installer's file: a text that could name another
// folder is refused with the other incomplete manifests.
bool versione_come_nome(std::string const& v)
{
    // "1/../../../x" contains digits and so passes numero_versione; this is the check that refuses
    // it.
    return v.find_first_of("/\\:") == std::string::npos && v.find('\0') == std::string::npos && v != "." && v != "..";
}

bool http_o_https(std::string const& url)
{
    auto const schema = scomponi(url).schema.value_or("");
    std::string minuscolo;
    for (char c : schema)
        minuscolo += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return minuscolo == "http" || minuscolo == "https";
}

} // namespace

std::vector<long long> numero_versione(std::string_view testo)
{
    std::vector<long long> numeri;
    // The header has no increment: each turn skips one other character or consumes a whole run of
    // digits.
    for (std::size_t i = 0; i < testo.size() && numeri.size() < 4;) {
        if (!std::isdigit(static_cast<unsigned char>(testo[i]))) {
            ++i;
            continue;
        }
        long long n = 0;
        // Once n reaches 10^14 further digits are consumed but not added, so n stays below 10^15
        // and cannot overflow, and the rest of a long run does not become a second number.
        for (; i < testo.size() && std::isdigit(static_cast<unsigned char>(testo[i])); ++i)
            n = n < 100000000000000LL ? n * 10 + (testo[i] - '0') : n;
        numeri.push_back(n);
    }
    return numeri;
}

std::string risolvi_url(std::string_view base_testo, std::string_view riferimento)
{
    auto const r = scomponi(riferimento);
    auto const base = scomponi(base_testo);
    Parti t;
    // The fragment comes from the reference alone; the base's is dropped even when the reference
    // is empty.
    t.frammento = r.frammento;
    if (r.schema) {
        t = r;
        t.percorso = senza_punti(r.percorso);
    } else if (r.autorita) {
        t = r;
        t.schema = base.schema;
        t.percorso = senza_punti(r.percorso);
    } else {
        t.schema = base.schema;
        t.autorita = base.autorita;
        if (r.percorso.empty()) {
            t.percorso = base.percorso;
            t.query = r.query ? r.query : base.query;
        } else {
            t.percorso = senza_punti(r.percorso.starts_with('/') ? r.percorso : unisci(base, r.percorso));
            t.query = r.query;
        }
    }
    return ricomponi(t);
}

comune::Risultato<Json> leggi_manifesto(
    std::string_view contenuto, std::string_view url_manifesto, std::string_view chiave)
{
    // With false as third argument a syntax error gives a discarded value instead of an exception,
    // and is_object refuses it along with arrays and plain values.
    auto const manifesto = Json::parse(contenuto, nullptr, false);
    if (!manifesto.is_object())
        return comune::Errore { 400, NON_LEGGIBILE };
    auto const dati = membro_base64(manifesto, "dati");
    auto const firma = membro_base64(manifesto, "firma");
    if (!dati || !firma)
        return comune::Errore { 400, NON_LEGGIBILE };
    // Checked over the context line followed by the decoded bytes, before those bytes are parsed:
    // no field is read from data the key has not vouched for.
    if (!firma_valida(std::string(contesto_firma()) + *dati, *firma, chiave))
        return comune::Errore { 400, FIRMA_NON_VALIDA };
    auto interno = Json::parse(*dati, nullptr, false);
    if (!interno.is_object())
        return comune::Errore { 400, NON_LEGGIBILE };
    auto const versione = testo_di(interno, "versione");
    if (numero_versione(versione).empty() || !digest_valido(testo_di(interno, "sha256"))
        || !versione_come_nome(versione))
        return comune::Errore { 400, INCOMPLETO };
    // Resolved before the scheme is tested, since a bare file name has no scheme until it takes
    // the manifest's.
    auto const url = risolvi_url(url_manifesto, testo_di(interno, "url"));
    // Only a web address is ever fetched: a file: or other scheme would read
    // from this PC rather than from the publisher.
    if (!http_o_https(url))
        return comune::Errore { 400, INCOMPLETO };
    interno["url"] = url;
    return interno;
}

} // namespace aggiornamenti
