// The login session: a cookie that holds the user's id and token, signed
// with HMAC-SHA256 under the store's key together with the time it was
// signed, and renewed by every reply to a request that carried a valid one.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "server/accesso/accesso.h"
#include "server/accesso/interno.h"
#include "utenti/utenti.h"

namespace accesso {

using comune::Json;

namespace {

constexpr long long DURATA_S = DURATA_ACCESSO * 3600LL;

// The signing key, read once at start-up.
std::string& chiave()
{
    static std::string k;
    return k;
}

// What the request learnt of its session, kept in the request's state slot.
struct Stato {
    bool letto = false;
    std::optional<Json> sessione; // from a valid cookie, or set by a login
    bool cambiata = false;        // the reply must store (or remove) it
    bool utente_calcolato = false;
    std::optional<Json> utente;
    std::optional<comune::Errore> errore_utente; // the store could not be read
};

// Sessions ended by a logout: their ids with the time until which a cookie
// carrying them could still be valid. Kept in instance/sessioni_chiuse.json
// beside the users, so that a copy of the cookie taken before the logout
// stays refused after a restart too.
class SessioniChiuse {
public:
    bool chiusa(std::string const& sid)
    {
        std::lock_guard g(m_);
        carica();
        return chiuse_.contains(sid);
    }

    // Ends the session id; the 500 of a write the disk refused (the id then
    // stays refused until a restart).
    comune::Fatto chiudi(std::string const& sid)
    {
        std::lock_guard g(m_);
        carica();
        double const ora = comune::adesso();
        std::erase_if(chiuse_, [&](auto const& voce) { return voce.second < ora; });
        chiuse_[sid] = ora + static_cast<double>(DURATA_S);
        if (file_.empty())
            return std::monostate {};
        Json dati = Json::object();
        for (auto const& [id, fino] : chiuse_)
            dati[id] = fino;
        return comune::scrivi_atomico(file_, comune::in_testo(dati));
    }

private:
    void carica()
    {
        auto* store = utenti::UTENTI();
        if (caricato_ || !store)
            return;
        caricato_ = true;
        file_ = store->file().parent_path() / "sessioni_chiuse.json";
        auto testo = comune::leggi_file(file_);
        if (!testo)
            return;
        Json const dati = comune::oggetto_da_testo(*testo);
        for (auto const& [id, fino] : dati.items())
            if (fino.is_number())
                chiuse_[id] = fino.get<double>();
    }

    std::mutex m_;
    bool caricato_ = false;
    std::filesystem::path file_;
    std::map<std::string, double> chiuse_;
};

SessioniChiuse& sessioni_chiuse()
{
    static SessioniChiuse s;
    return s;
}

// The id that tells this login apart from the user's other ones.
std::string id_sessione(Json const& sessione)
{
    auto it = sessione.find("sessione");
    return it != sessione.end() && it->is_string() ? it->get<std::string>() : std::string();
}

Stato& stato(http::Richiesta const& r)
{
    auto& slot = r.stato();
    if (!slot.has_value())
        slot = Stato {};
    auto& s = std::any_cast<Stato&>(slot);
    if (!s.letto) {
        s.letto = true;
        // The header is held here: the cookie's value is a view into it.
        std::string const intestazione = r.intestazione("Cookie");
        if (auto v = interno::valore_cookie(intestazione))
            s.sessione = interno::leggi_cookie(*v, static_cast<long long>(comune::adesso()), chiave());
        // A session without its id (made before logouts could end one) or
        // one ended by a logout counts as none.
        if (s.sessione) {
            auto const sid = id_sessione(*s.sessione);
            if (sid.empty() || sessioni_chiuse().chiusa(sid))
                s.sessione.reset();
        }
    }
    return s;
}

std::optional<std::string> da_base64url(std::string_view testo)
{
    std::string s(testo);
    for (char& c : s) {
        if (c == '+' || c == '/' || c == '=')
            return std::nullopt;
        c = c == '-' ? '+' : c == '_' ? '/' : c;
    }
    while (s.size() % 4 != 0)
        s.push_back('=');
    return comune::da_base64(s);
}

// HMAC-SHA256 on a context kept by each thread and keyed again only when
// the key changes: the check signs and verifies on every request, and
// fetching the algorithm each time would cost more than the hashing.
struct ContestoMac {
    EVP_MAC_CTX* ctx = nullptr;
    std::string chiave;
    ~ContestoMac() { EVP_MAC_CTX_free(ctx); }
};

std::string hmac(std::string_view chiave, std::string_view dati)
{
    static EVP_MAC* const algoritmo = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    thread_local ContestoMac c;
    if (!c.ctx && algoritmo)
        c.ctx = EVP_MAC_CTX_new(algoritmo);
    if (!c.ctx)
        // Library edge: OpenSSL without HMAC; no session can be signed.
        throw comune::Fallimento({ 500, "firma della sessione non riuscita" });
    bool ok = false;
    if (c.chiave != chiave || c.chiave.empty()) {
        char digest[] = "SHA256";
        OSSL_PARAM parametri[] = { OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end() };
        ok = EVP_MAC_init(c.ctx, reinterpret_cast<unsigned char const*>(chiave.data()), chiave.size(), parametri) == 1;
        c.chiave = ok ? std::string(chiave) : std::string();
    } else {
        ok = EVP_MAC_init(c.ctx, nullptr, 0, nullptr) == 1;
    }
    unsigned char mac[EVP_MAX_MD_SIZE];
    std::size_t n = 0;
    ok = ok && EVP_MAC_update(c.ctx, reinterpret_cast<unsigned char const*>(dati.data()), dati.size()) == 1
        && EVP_MAC_final(c.ctx, mac, &n, sizeof mac) == 1;
    if (!ok)
        // Library edge: OpenSSL failed to sign; no session can be signed.
        throw comune::Fallimento({ 500, "firma della sessione non riuscita" });
    return std::string(reinterpret_cast<char const*>(mac), n);
}

// What is signed: the cookie's name keeps a signature from serving
// elsewhere under the same key.
std::string da_firmare(std::string_view contenuto, std::string_view tempo)
{
    return std::string(COOKIE_ACCESSO) + "|" + std::string(contenuto) + "|" + std::string(tempo);
}

std::optional<long long> intero(std::string_view testo)
{
    if (testo.empty() || testo.size() > 18)
        return std::nullopt;
    long long v = 0;
    for (char c : testo) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

std::string data_http(long long secondi)
{
    using namespace std::chrono;
    sys_days const giorno { days { secondi / 86400 } };
    year_month_day const ymd { giorno };
    weekday const wd { giorno };
    long long const resto = secondi % 86400;
    static constexpr char const* GIORNI[] = { "Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat" };
    static constexpr char const* MESI[]
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    char testo[64];
    std::snprintf(testo, sizeof testo, "%s, %02u %s %04d %02lld:%02lld:%02lld GMT", GIORNI[wd.c_encoding()],
        static_cast<unsigned>(ymd.day()), MESI[static_cast<unsigned>(ymd.month()) - 1], static_cast<int>(ymd.year()),
        resto / 3600, resto / 60 % 60, resto % 60);
    return testo;
}

} // namespace

namespace interno {

std::string base64url(std::string_view dati)
{
    std::string s = comune::base64(dati);
    while (!s.empty() && s.back() == '=')
        s.pop_back();
    for (char& c : s)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    return s;
}

std::string cookie_firmato(Json const& sessione, long long ora, std::string_view chiave)
{
    auto const contenuto = base64url(comune::in_testo(sessione));
    auto const tempo = std::to_string(ora);
    return contenuto + "." + tempo + "." + base64url(hmac(chiave, da_firmare(contenuto, tempo)));
}

std::optional<Json> leggi_cookie(std::string_view valore, long long ora, std::string_view chiave)
{
    auto const p1 = valore.find('.');
    auto const p2 = p1 == std::string_view::npos ? p1 : valore.find('.', p1 + 1);
    if (p2 == std::string_view::npos || chiave.empty())
        return std::nullopt;
    auto const contenuto = valore.substr(0, p1);
    auto const tempo = valore.substr(p1 + 1, p2 - p1 - 1);
    auto const firma = da_base64url(valore.substr(p2 + 1));
    auto const attesa = hmac(chiave, da_firmare(contenuto, tempo));
    if (!firma || firma->size() != attesa.size() || CRYPTO_memcmp(firma->data(), attesa.data(), attesa.size()) != 0)
        return std::nullopt;
    auto const t = intero(tempo);
    if (!t || ora - *t > DURATA_S)
        return std::nullopt;
    auto const testo = da_base64url(contenuto);
    if (!testo)
        return std::nullopt;
    Json sessione = Json::parse(*testo, nullptr, false);
    if (!sessione.is_object())
        return std::nullopt;
    return sessione;
}

std::optional<std::string_view> valore_cookie(std::string_view intestazione)
{
    std::string_view const nome = COOKIE_ACCESSO;
    while (!intestazione.empty()) {
        auto const fine = intestazione.find(';');
        auto coppia = comune::senza_spazi(intestazione.substr(0, fine));
        if (coppia.starts_with(nome) && coppia.size() > nome.size() && coppia[nome.size()] == '=')
            return coppia.substr(nome.size() + 1);
        if (fine == std::string_view::npos)
            break;
        intestazione.remove_prefix(fine + 1);
    }
    return std::nullopt;
}

std::string intestazione_cookie(std::optional<std::string> const& valore, long long ora)
{
    std::string const attributi = "; HttpOnly; Path=/; SameSite=Lax";
    if (!valore)
        return std::string(COOKIE_ACCESSO) + "=; Expires=Thu, 01 Jan 1970 00:00:00 GMT; Max-Age=0" + attributi;
    return std::string(COOKIE_ACCESSO) + "=" + *valore + "; Expires=" + data_http(ora + DURATA_S)
        + "; Max-Age=" + std::to_string(DURATA_S) + attributi;
}

std::optional<Json> sessione(http::Richiesta const& r)
{
    return stato(r).sessione;
}

void accedi(http::Richiesta const& r, Json const& utente)
{
    auto& s = stato(r);
    // The same login keeps its id when the token is renewed in it (one's
    // own password change); a new login gets a new one.
    auto sid = s.sessione ? id_sessione(*s.sessione) : std::string();
    if (sid.empty() || s.sessione->value("utente", Json()) != utente.value("id", Json()))
        sid = comune::esadecimale_casuale(16);
    s.sessione = Json { { "utente", utente.value("id", "") }, { "firma", utenti::Utenti::firma(utente) },
        { "sessione", sid } };
    s.cambiata = true;
    s.utente_calcolato = false;
}

comune::Fatto esci(http::Richiesta const& r)
{
    auto& s = stato(r);
    // The cookie's copies end with it: the server refuses its id from now on.
    if (s.sessione)
        if (auto const sid = id_sessione(*s.sessione); !sid.empty())
            if (auto chiusa = sessioni_chiuse().chiudi(sid); !chiusa)
                return chiusa;
    s.sessione.reset();
    s.cambiata = true;
    s.utente_calcolato = false;
    return std::monostate {};
}

} // namespace interno

void imposta_chiave(std::string chiave_firma)
{
    chiave() = std::move(chiave_firma);
}

bool utenti_attivi()
{
    auto* store = utenti::UTENTI();
    return store && store->attivi();
}

comune::Risultato<std::optional<Json>> utente_della_richiesta(http::Richiesta const& r)
{
    auto& s = stato(r);
    if (s.utente_calcolato) {
        if (s.errore_utente)
            return *s.errore_utente;
        return s.utente;
    }
    s.utente_calcolato = true;
    s.utente.reset();
    s.errore_utente.reset();
    auto* store = utenti::UTENTI();
    if (!store || !s.sessione)
        return std::optional<Json>();
    auto const uid = s.sessione->value("utente", Json());
    auto const firma = s.sessione->value("firma", Json());
    if (!uid.is_string() || !firma.is_string())
        return std::optional<Json>();
    auto trovato = store->trova(uid.get<std::string>());
    if (!trovato) {
        s.errore_utente = trovato.errore();
        return trovato.errore();
    }
    auto& utente = *trovato;
    if (!utente || utente->value("attivo", Json(true)) == false
        || utenti::Utenti::firma(*utente) != firma.get<std::string>())
        return std::optional<Json>();
    s.utente = std::move(utente);
    return s.utente;
}

std::optional<Json> utente_corrente(http::Richiesta const& r)
{
    return utente_della_richiesta(r).value_or(std::nullopt);
}

std::optional<std::string> nome_utente(http::Richiesta const& r)
{
    auto u = utente_corrente(r);
    if (!u)
        return std::nullopt;
    return u->value("nome", std::string());
}

http::Risposta risposta_accesso(std::string testo, int codice)
{
    auto risposta = http::json({ { "error", std::move(testo) }, { "accesso", true } }, codice);
    risposta.intestazioni.emplace_back("X-Pentrafil-Accesso", codice == 401 ? "entra" : "admin");
    return risposta;
}

std::optional<http::Risposta> controlla_accesso(http::Richiesta const& r, std::span<http::Rotta const> rotte)
{
    auto const richiesto = accesso_richiesto(rotte, r.metodo(), r.percorso());
    if (richiesto == http::Accesso::libero)
        return std::nullopt;
    // A current user implies that logins are on: one reading of the store
    // serves both questions for a logged-in request.
    auto const letto = utente_della_richiesta(r);
    if (!letto)
        return http::errore(letto.errore());
    auto const& utente = *letto;
    if (!utente)
        return utenti_attivi() ? std::optional(risposta_accesso("accesso richiesto: inserisci nome e password", 401))
                               : std::nullopt;
    if (richiesto == http::Accesso::admin && utente->value("ruolo", "") != "admin")
        return risposta_accesso("questa operazione è riservata a un amministratore", 403);
    return std::nullopt;
}

void rinnova_sessione(http::Richiesta const& r, http::Risposta& risposta)
{
    auto const& s = stato(r);
    bool const scaduta = s.utente_calcolato && !s.utente;
    if (!s.cambiata && (!s.sessione || scaduta))
        return;
    auto const ora = static_cast<long long>(comune::adesso());
    std::optional<std::string> valore;
    if (s.sessione)
        valore = interno::cookie_firmato(*s.sessione, ora, chiave());
    risposta.intestazioni.emplace_back("Set-Cookie", interno::intestazione_cookie(valore, ora));
}

} // namespace accesso
