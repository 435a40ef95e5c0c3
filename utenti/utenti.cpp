// The user store: the users' register, validation of every change, login
// checks with the failed-login table, the cookie key.
#include "utenti/utenti.h"

#include <algorithm>
#include <cstdio>
#include <system_error>

#include "piattaforma/piattaforma.h"
#include "utenti/interno.h"

namespace utenti {

namespace fs = std::filesystem;

namespace {

// Refused logins use this 400 as well as invalid input.
comune::Errore non_valido(std::string messaggio)
{
    return { 400, std::move(messaggio) };
}

comune::Errore non_trovato()
{
    return { 404, "utente non trovato" };
}

// The length is counted in code points, not bytes: "èè" takes four bytes but counts as two and is
// refused. The number 1234 becomes a text of four characters and passes, while null becomes the
// empty text and fails.
std::optional<comune::Errore> _controlla_password(Json const& password)
{
    if (interno::n_caratteri(interno::come_testo(password)) < MIN_PASSWORD)
        return non_valido("la password deve avere almeno " + std::to_string(MIN_PASSWORD) + " caratteri");
    return std::nullopt;
}

bool ruolo_valido(Json const& ruolo)
{
    // The type test must come first, because get_ref throws on a value that is not a text. The
    // match is exact, so "Admin" is refused.
    return ruolo.is_string()
        && std::ranges::any_of(RUOLI, [&](Ruolo const& r) { return r.codice == ruolo.get_ref<std::string const&>(); });
}

// Only an explicit false disables a user; a record whose field is missing or not a boolean counts
// as active.
bool attivo(Json const& utente)
{
    auto it = utente.find("attivo");
    return it == utente.end() || !it->is_boolean() || it->get<bool>();
}

// A missing key or a value of another type reads as the empty text, so callers can go through
// records without checking each field first.
std::string testo_di(Json const& utente, char const* chiave)
{
    auto it = utente.find(chiave);
    return it != utente.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Whether a user other than `tranne` already has this name.
bool nome_preso(Json const& lista, std::string const& nome, std::string const& tranne)
{
    // Names are compared in lower case, so "Mario" and "MARIO" clash. Leaving out the user's own
    // id lets someone change just the capitals of their name.
    auto const chiave = interno::minuscole(nome);
    return std::ranges::any_of(lista, [&](Json const& u) {
        return testo_di(u, "id") != tranne && interno::minuscole(testo_di(u, "nome")) == chiave;
    });
}

// An empty list passes because it means login off. With an administrator and an operator stored,
// removing the administrator is refused; once the operator is gone, the administrator can be
// removed too.
std::optional<comune::Errore> _controlla_admin(Json const& lista)
{
    if (lista.empty())
        return std::nullopt;
    for (auto const& u : lista)
        if (testo_di(u, "ruolo") == "admin" && attivo(u))
            return std::nullopt;
    return non_valido("deve restare almeno un amministratore attivo");
}

// A truthy value as Python reads one: false, null, 0, "" and empty
// containers are false.
bool come_booleano(Json const& v)
{
    if (v.is_boolean())
        return v.get<bool>();
    if (v.is_null())
        return false;
    if (v.is_number())
        return v.get<double>() != 0;
    // For a JSON text empty() is false even when it holds "", so the text itself is tested as
    // well. Any other text is true, including "0" and "false".
    if (v.is_string() || v.is_array() || v.is_object())
        return !v.empty() && !(v.is_string() && v.get_ref<std::string const&>().empty());
    return true;
}

std::string nuovo_id()
{
    // The first 12 hex digits of a random UUID: all of them random.
    return comune::uuid4_hex().substr(0, 12);
}

std::string nuova_firma()
{
    return comune::esadecimale_casuale(6);
}

// Why a parsed file is not a users' file, or nothing when it is one.
std::optional<std::string> difetto(Json const& file)
{
    if (!file.is_object())
        return "non è un oggetto JSON";
    // A missing or null "utenti" is accepted here, and lista_del_file turns it into an empty list;
    // the two must keep agreeing.
    auto it = file.find("utenti");
    if (it != file.end() && !it->is_null() && !it->is_array())
        return "\"utenti\" non è un elenco";
    return std::nullopt;
}

Json vuoto()
{
    return Json::array();
}

Json lista_del_file(Json file)
{
    auto it = file.find("utenti");
    return it == file.end() || it->is_null() ? Json::array() : std::move(*it);
}

// The last user removes the file: login off.
std::optional<std::string> in_file(Json const& lista)
{
    if (lista.empty())
        return std::nullopt;
    Json const dati = { { "utenti", lista } };
    // Invalid UTF-8 is replaced with U+FFFD; the default handler would throw and make the change
    // fail.
    return dati.dump(1, ' ', false, Json::error_handler_t::replace);
}

// A damaged file must not switch login off nor be overwritten: every
// operation fails until it is mended.
comune::Errore errore(comune::Guaio guaio, fs::path const& file, std::string const& dettaglio)
{
    switch (guaio) {
    case comune::Guaio::illeggibile:
        return { 500, "impossibile leggere " + file.string() };
    case comune::Guaio::danneggiato:
    case comune::Guaio::non_messo_da_parte:
    case comune::Guaio::messo_da_parte:
        return { 500, "archivio degli utenti illeggibile: " + file.string() };
    case comune::Guaio::non_eliminato:
        return { 500, "impossibile eliminare " + file.string() };
    case comune::Guaio::non_scritto:
        // A failed write has no fixed message, so it falls out of the switch to the detail passed
        // in by the register.
        break;
    }
    return { 500, dettaglio };
}

std::unique_ptr<Utenti>& istanza()
{
    static std::unique_ptr<Utenti> u;
    return u;
}

} // namespace

// The path function captures a copy of `file_`, which is declared before `registro_` and so is
// already set when the register is built.
Utenti::Utenti(fs::path const& instance, Orologio ora)
    : file_(instance / "utenti.json")
    , file_segreto_(instance / "segreto_accessi.bin")
    , ora_(std::move(ora))
    , registro_(comune::Forma {
          .percorso = [file = file_] { return file; },
          .vuoto = vuoto,
          .difetto = difetto,
          .valore = lista_del_file,
          .in_file = in_file,
          .errore = errore,
          .se_danneggiato = comune::SeDanneggiato::blocca,
          .ricorda_ultimo = true,
      })
{
}

comune::Risultato<std::string> Utenti::segreto()
{
    // The lock keeps two threads of this process from both finding the file absent and creating a
    // key.
    std::lock_guard g(_lock);
    std::error_code ec;
    if (!fs::exists(file_segreto_, ec)) {
        std::string chiave(32, '\0');
        interno::byte_casuali(chiave.data(), chiave.size());
        // Another process may have created it meanwhile: its key wins.
        piattaforma::crea_file_privato(file_segreto_, chiave);
    }
    // The key is read back even when it was just generated, so the caller gets what the file holds
    // and not a key that lost the race. A file of any length other than 32 bytes is refused.
    auto dati = comune::leggi_file(file_segreto_);
    if (!dati || dati->size() != 32)
        return comune::Errore { 500, "chiave degli accessi illeggibile: " + file_segreto_.string() };
    return std::move(*dati);
}

bool Utenti::attivi() const
{
    auto const presenti = registro_.con([](Json const& lista) { return !lista.empty(); });
    // A failed read must answer true: answering false would switch login off just because the file
    // is damaged.
    return !presenti || *presenti;
}

comune::Risultato<Json> Utenti::elenco() const
{
    return registro_.con([](Json const& lista) {
        // The pointers refer to records inside `lista`, so they are used up before the callback
        // returns. Sorting follows the lower-case code points, which puts "Élan" after "Zeno";
        // equal keys keep the order of the file.
        std::vector<std::pair<std::string, Json const*>> ordinati;
        for (auto const& u : lista)
            ordinati.emplace_back(interno::minuscole(testo_di(u, "nome")), &u);
        std::ranges::stable_sort(ordinati, {}, &std::pair<std::string, Json const*>::first);
        Json out = Json::array();
        for (auto const& [chiave, u] : ordinati)
            out.push_back(pubblico(*u));
        return out;
    });
}

// This returns the whole record, hash and token included; use pubblico for what is shown to
// clients.
comune::Risultato<std::optional<Json>> Utenti::trova(std::string const& uid) const
{
    return registro_.con([&](Json const& lista) -> std::optional<Json> {
        for (auto const& u : lista)
            if (u.is_object() && testo_di(u, "id") == uid)
                return u;
        return std::nullopt;
    });
}

comune::Risultato<Json> Utenti::crea(Json const& nome_dato, Json const& ruolo, Json const& password)
{
    auto const nome = interno::nome_pulito(nome_dato);
    if (nome.empty())
        return non_valido("scrivi il nome");
    if (!ruolo_valido(ruolo))
        return non_valido("ruolo non valido");
    if (auto e = _controlla_password(password))
        return *e;
    // The checks that depend on other users run inside the change, on the same list that receives
    // the new record, so the name cannot be taken between check and insertion.
    return registro_.modifica([&](Json& lista) -> comune::Risultato<Json> {
        if (lista.empty() && ruolo != "admin")
            return non_valido("il primo utente deve essere un amministratore");
        if (nome_preso(lista, nome, {}))
            return non_valido("esiste già un utente «" + nome + "»");
        // The costly hash is computed only after every check has passed. The password goes through
        // come_testo here and in verifica, so one sent as a number matches its text form.
        Json utente = {
            { "id", nuovo_id() },
            { "nome", nome },
            { "ruolo", ruolo },
            { "attivo", true },
            { "hash", hash_password(interno::come_testo(password)) },
            { "firma", nuova_firma() },
            { "creato", ora_() },
        };
        lista.push_back(utente);
        return utente;
    });
}

namespace {

// The changes of `m` on the user `uid` of the list; the changed record, or
// the error that leaves the list to be dropped.
comune::Risultato<Json> cambia(Json& lista, std::string const& uid, Modifiche const& m)
{
    auto it = std::ranges::find_if(lista, [&](Json const& u) { return testo_di(u, "id") == uid; });
    if (it == lista.end())
        return non_trovato();
    // Edits go straight into the list, so an error further down can leave it half changed: a valid
    // new name may already be set when the role is refused. Callers must discard the list on
    // error.
    Json& utente = *it;
    bool rinnova = false;
    if (m.nome) {
        auto const nome = interno::nome_pulito(*m.nome);
        if (nome.empty())
            return non_valido("scrivi il nome");
        if (nome_preso(lista, nome, uid))
            return non_valido("esiste già un utente «" + nome + "»");
        utente["nome"] = nome;
    }
    if (m.ruolo) {
        if (!ruolo_valido(*m.ruolo))
            return non_valido("ruolo non valido");
        // The comparison must come before the assignment. Sending the role the user already has
        // keeps the token.
        rinnova = rinnova || testo_di(utente, "ruolo") != m.ruolo->get<std::string>();
        utente["ruolo"] = *m.ruolo;
    }
    if (m.attivo) {
        bool const nuovo = come_booleano(*m.attivo);
        rinnova = rinnova || nuovo != attivo(utente);
        utente["attivo"] = nuovo;
    }
    if (m.password) {
        if (auto e = _controlla_password(*m.password))
            return *e;
        utente["hash"] = hash_password(interno::come_testo(*m.password));
        // A new password renews the token even when it equals the old one.
        rinnova = true;
    }
    // The token changes once, after all fields, when the role, the active state or the password
    // called for it; a new name alone keeps it.
    if (rinnova)
        utente["firma"] = nuova_firma();
    // This runs last because it needs the list with the edits applied: it catches both demoting
    // and disabling the only active administrator.
    if (auto e = _controlla_admin(lista))
        return *e;
    return utente;
}

} // namespace

comune::Risultato<Json> Utenti::modifica(std::string const& uid, Modifiche const& m)
{
    auto cambiato = registro_.modifica([&](Json& lista) { return cambia(lista, uid, m); });
    // Only once the new hash is stored does the old count stop mattering.
    if (cambiato && m.password) {
        // The lock is taken after the register's change has ended. verifica takes `_lock` and then
        // goes to the register, so nesting them the other way round here could deadlock. The
        // counts are dropped for every address of the user.
        std::lock_guard g(_lock);
        std::erase_if(_errori, [&](auto const& voce) { return voce.first.first == uid; });
    }
    return cambiato;
}

std::optional<comune::Errore> Utenti::elimina(std::string const& uid)
{
    auto tolto = registro_.modifica([&](Json& lista) -> comune::Fatto {
        Json resto = Json::array();
        for (auto const& u : lista)
            if (testo_di(u, "id") != uid)
                resto.push_back(u);
        // An unchanged size means that no record had this id.
        if (resto.size() == lista.size())
            return non_trovato();
        // The check looks at the remaining users before `lista` is replaced, so a refusal leaves
        // the list untouched.
        if (auto e = _controlla_admin(resto))
            return *e;
        lista = std::move(resto);
        return std::monostate {};
    });
    if (!tolto)
        return tolto.errore();
    return std::nullopt;
}

comune::Risultato<Json> Utenti::verifica(std::string const& uid, Json const& password, std::string const& da)
{
    // Held through the hashing too, so simultaneous attempts cannot all read the same count and
    // slip past the limit.
    std::lock_guard g(_lock);
    auto trovato = trova(uid);
    if (!trovato)
        return trovato.errore();
    auto const& utente = *trovato;
    if (!utente || !attivo(*utente))
        return non_valido("utente non trovato o disattivato");
    // The person at the server PC itself can always log in.
    bool const locale = da == "127.0.0.1" || da == "::1";
    auto const chiave = std::pair(uid, da);
    // contains() comes first because operator[] alone would add an entry for every address that
    // tries.
    auto const [n, ultimo] = _errori.contains(chiave) ? _errori[chiave] : std::pair<int, double> { 0, 0.0 };
    double const ora = ora_();
    // With the last wrong password at 1000 and the clock at 1010, 50 seconds remain and the
    // message says 51; the added one keeps it from ever saying 0.
    double const attesa = ATTESA_BLOCCO - (ora - ultimo);
    if (!locale && n >= MAX_TENTATIVI && attesa > 0)
        return non_valido("troppi tentativi sbagliati: riprova tra "
            + std::to_string(static_cast<long long>(attesa) + 1) + " secondi");
    if (!password_giusta(testo_di(*utente, "hash"), interno::come_testo(password))) {
        // The fifth wrong password in a row still gets the ordinary answer, and the sixth attempt
        // is blocked. Blocked attempts return earlier, so they do not prolong the wait. After the
        // wait, another wrong password restarts the count at 1.
        if (!locale)
            _errori[chiave] = { n >= MAX_TENTATIVI ? 1 : n + 1, ora };
        return non_valido("password sbagliata");
    }
    // Success clears the count for this address only; those of other addresses stay.
    _errori.erase(chiave);
    return *utente;
}

Json Utenti::pubblico(Json const& utente)
{
    auto const ruolo = testo_di(utente, "ruolo");
    // Stays empty when the stored role is not in RUOLI.
    std::string ruolo_nome;
    for (auto const& r : RUOLI)
        if (r.codice == ruolo)
            ruolo_nome = r.nome;
    return {
        { "id", testo_di(utente, "id") },
        { "nome", testo_di(utente, "nome") },
        { "ruolo", ruolo },
        { "ruolo_nome", ruolo_nome },
        { "attivo", attivo(utente) },
    };
}

std::string Utenti::firma(Json const& utente)
{
    return testo_di(utente, "firma");
}

void apri(fs::path const& instance)
{
    // A second call would destroy the previous store and leave pointers obtained from UTENTI()
    // dangling.
    istanza() = std::make_unique<Utenti>(instance);
}

// The pointer is borrowed: the store stays owned by istanza(), and callers must not delete it.
Utenti* UTENTI()
{
    return istanza().get();
}

} // namespace utenti
