// The HTTP transfers of the update service over libcurl, and SHA-256.
#include <cctype>
#include <fstream>
#include <mutex>

#include <curl/curl.h>
#include <openssl/evp.h>

#include "aggiornamenti/interno.h"
#include "piattaforma/piattaforma.h"

namespace aggiornamenti::interno {

namespace {

// libcurl's global set-up is not thread-safe: done once, before the first use.
void prepara_curl()
{
    // Threads that arrive while the set-up is running wait for it to finish, so no handle is
    // created halfway through it.
    static std::once_flag una_volta;
    std::call_once(una_volta, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns one transfer handle and its header list. `h` stays null when libcurl cannot create a
// handle, and both transfer functions test it before setting options.
struct Curl {
    CURL* h = nullptr;
    curl_slist* intestazioni = nullptr;
    Curl()
    {
        prepara_curl();
        h = curl_easy_init();
    }
    ~Curl()
    {
        // libcurl does not copy the header list, so it has to live until the transfer is over.
        // Freeing it in the destructor guarantees that on early returns too; both calls accept
        // null.
        curl_slist_free_all(intestazioni);
        curl_easy_cleanup(h);
    }
    // A copy would free the same handle and list twice.
    Curl(Curl const&) = delete;
    Curl& operator=(Curl const&) = delete;
};

// What every transfer shares: web schemes only (redirects included),
// redirects followed, no signals from the resolver, the connect time-out.
void imposta_comuni(Curl& c, std::string const& url, int timeout_s)
{
    curl_easy_setopt(c.h, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c.h, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c.h, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c.h, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c.h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c.h, CURLOPT_NOSIGNAL, 1L);
    // Limits the connection phase. The limits on the transfer itself differ and are set by the two
    // callers.
    curl_easy_setopt(c.h, CURLOPT_CONNECTTIMEOUT, static_cast<long>(timeout_s));
    // The append returns the head of the list, which has to be stored so that the destructor can
    // free it.
    c.intestazioni = curl_slist_append(c.intestazioni, "Cache-Control: no-cache");
    curl_easy_setopt(c.h, CURLOPT_HTTPHEADER, c.intestazioni);
}

struct Raccolta {
    Risposta* risposta;
    std::size_t massimo;
};

// Write callback of scarica_testo. libcurl passes an element size of 1, so `n` is the byte count.
// An answer other than `n` makes curl_easy_perform fail.
std::size_t accoda(char* dati, std::size_t, std::size_t n, void* utente)
{
    auto& r = *static_cast<Raccolta*>(utente);
    // Tested before appending, so the body does not grow past `massimo`: with a limit of 1048576
    // and 1048000 bytes held, a chunk of 1000 is refused whole.
    if (r.risposta->corpo.size() + n > r.massimo) {
        r.risposta->troppo_lunga = true;
        return 0; // stops the transfer
    }
    r.risposta->corpo.append(dati, n);
    return n;
}

// What passa_blocco needs at each call: the caller's function, by pointer, and the handle, from
// which it reads the status and length of the reply in progress.
struct Flusso {
    std::function<bool(std::string_view, unsigned long long)> const* blocco;
    CURL* h;
    unsigned long long totale = 0;
};

std::size_t passa_blocco(char* dati, std::size_t, std::size_t n, void* utente)
{
    auto& f = *static_cast<Flusso*>(utente);
    long stato = 0;
    curl_easy_getinfo(f.h, CURLINFO_RESPONSE_CODE, &stato);
    if (stato >= 400)
        return n; // the body of an error reply is not the installer
    // libcurl answers -1 when the length is unknown. It becomes 0, which the receiving function
    // takes as "no length".
    curl_off_t lunghezza = -1;
    curl_easy_getinfo(f.h, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &lunghezza);
    f.totale = lunghezza > 0 ? static_cast<unsigned long long>(lunghezza) : 0;
    // Cuts what libcurl delivers so that no piece exceeds BLOCCO_SCARICAMENTO: two and a half
    // blocks become three calls, the last one shorter. A false answer from the caller's function
    // ends the transfer.
    for (std::size_t fatto = 0; fatto < n; fatto += BLOCCO_SCARICAMENTO) {
        auto const pezzo = std::string_view(dati + fatto, std::min(BLOCCO_SCARICAMENTO, n - fatto));
        if (!(*f.blocco)(pezzo, f.totale))
            return 0;
    }
    return n;
}

} // namespace

// An empty answer means that the transfer itself failed. An HTTP error such as 404 is a normal
// result, with its code in `stato`.
std::optional<Risposta> scarica_testo(std::string const& url, int timeout_s, std::size_t massimo)
{
    Curl c;
    if (!c.h)
        return std::nullopt;
    Risposta r;
    Raccolta raccolta { &r, massimo };
    imposta_comuni(c, url, timeout_s);
    // Bounds the whole transfer, connection included, which suits a short text; the block download
    // uses a stall limit instead.
    curl_easy_setopt(c.h, CURLOPT_TIMEOUT, static_cast<long>(timeout_s));
    curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, accoda);
    curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &raccolta);
    auto const esito = curl_easy_perform(c.h);
    // Comes before the test of `esito`: accoda stopped the transfer on purpose, so
    // curl_easy_perform reports an error that would otherwise pass for an unreachable site. The
    // partial body is dropped and `url_finale` is left unset.
    if (r.troppo_lunga) {
        r.corpo.clear();
        curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &r.stato);
        return r;
    }
    if (esito != CURLE_OK)
        return std::nullopt;
    // The address after redirects belongs to the handle, so it is copied into the result before
    // `c` is destroyed.
    char* finale = nullptr;
    curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &r.stato);
    curl_easy_getinfo(c.h, CURLINFO_EFFECTIVE_URL, &finale);
    r.url_finale = finale ? finale : url;
    return r;
}

// Answers the HTTP status, with `blocco` not called for the body of an error reply. The answer is
// also empty when `blocco` refuses a piece, so a caller that must tell a refusal from a network
// failure has to record it itself.
std::optional<long> scarica_a_blocchi(
    std::string const& url, int timeout_s, std::function<bool(std::string_view, unsigned long long)> const& blocco)
{
    Curl c;
    if (!c.h)
        return std::nullopt;
    imposta_comuni(c, url, timeout_s);
    // Each wait for bytes may last the time-out: less than one byte a second
    // for that long is a stalled transfer.
    curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c.h, CURLOPT_LOW_SPEED_TIME, static_cast<long>(timeout_s));
    curl_easy_setopt(c.h, CURLOPT_BUFFERSIZE, static_cast<long>(BLOCCO_SCARICAMENTO));
    Flusso f { &blocco, c.h };
    curl_easy_setopt(c.h, CURLOPT_WRITEFUNCTION, passa_blocco);
    curl_easy_setopt(c.h, CURLOPT_WRITEDATA, &f);
    if (curl_easy_perform(c.h) != CURLE_OK)
        return std::nullopt;
    long stato = 0;
    curl_easy_getinfo(c.h, CURLINFO_RESPONSE_CODE, &stato);
    return stato;
}

Sha256::Sha256()
    : ctx_(EVP_MD_CTX_new())
{
    EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr);
}

Sha256::~Sha256()
{
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

void Sha256::aggiungi(std::string_view dati)
{
    EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), dati.data(), dati.size());
}

// Finalises the context, so it is called once per object, after the last aggiungi; another digest
// needs a new object.
std::string Sha256::esadecimale()
{
    unsigned char d[32];
    unsigned int n = 0;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), d, &n);
    return piattaforma::in_esadecimale({ reinterpret_cast<char const*>(d), n });
}

std::optional<std::string> sha256_file(std::filesystem::path const& percorso)
{
    std::ifstream in(percorso, std::ios::binary);
    if (!in)
        return std::nullopt;
    Sha256 h;
    std::string buf(1048576, '\0');
    // The last read usually comes up short and sets the fail state, yet its bytes count. With
    // 1500000 bytes the first read gives 1048576 and the second fails with 451424 in gcount, which
    // still have to be hashed; the third gives 0 and ends the loop.
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0)
        h.aggiungi(std::string_view(buf.data(), static_cast<std::size_t>(in.gcount())));
    // Reaching the end also sets the fail state, so `bad` is what tells a real read error from a
    // normal finish.
    if (in.bad())
        return std::nullopt;
    return h.esadecimale();
}

// The installation scope follows from where the program runs: a folder whose path begins with one
// of the system folders, ignoring ASCII case, gives /ALLUSERS, and anything else /CURRENTUSER.
std::vector<std::string> argomenti_installatore(
    std::string const& cartella_programma, std::vector<std::string> const& cartelle_sistema)
{
    auto minuscolo = [](std::string s) {
        for (auto& c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    auto const programma = minuscolo(cartella_programma);
    bool tutti = false;
    // Empty entries are skipped because every path starts with the empty string, which would
    // select /ALLUSERS everywhere.
    for (auto const& c : cartelle_sistema)
        tutti = tutti || (!c.empty() && programma.starts_with(minuscolo(c)));
    return { "/SILENT", "/SUPPRESSMSGBOXES", "/NORESTART", "/CLOSEAPPLICATIONS", "/AGGIORNAMENTO",
        tutti ? "/ALLUSERS" : "/CURRENTUSER" };
}

std::optional<std::string> da_base64_tollerante(std::string_view testo)
{
    // Drops line breaks, blanks and other characters outside the alphabet before the length test,
    // so "QUJD", a line break and "RA==" count as 8 characters and pass.
    std::string pulito;
    for (char c : testo)
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/' || c == '=')
            pulito += c;
    if (pulito.size() % 4 != 0)
        return std::nullopt;
    return comune::da_base64(pulito);
}

} // namespace aggiornamenti::interno
