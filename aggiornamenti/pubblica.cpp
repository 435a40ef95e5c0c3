// pentrafil-pubblica: writes the signed update manifest for one installer.
//
//   pentrafil-pubblica --chiave <private.pem> --installatore <file>
//       --versione <1.0.1> [--url <address or file name>] [--data <yyyy-mm-dd>]
//       [--novita <text>]... > aggiornamento.json
//
// The private key is the publisher's Ed25519 key in PEM form; it is kept
// outside the repository (only the test pair of test/aggiornamenti/ lives
// here). `url` defaults to the installer's file name, which the program
// resolves against the manifest's own address.
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <vector>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include "aggiornamenti_impostazioni.h"
#include "comune/comune.h"
#include "piattaforma/piattaforma.h"

namespace {

using comune::Json;

// Holds the parsed command line. `valori` is keyed by option name without the two dashes, so a
// repeated option keeps its last value, while `novita` collects its repeats in the order given.
struct Argomenti {
    std::map<std::string, std::string> valori;
    std::vector<std::string> novita;
};

std::optional<Argomenti> leggi_argomenti(int argc, char** argv)
{
    Argomenti a;
    // Arguments are read as name and value pairs. The bound i + 1 < argc keeps argv[i + 1] valid,
    // and a name left without a value is not visited here but caught by the parity test below.
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string const nome = argv[i];
        if (!nome.starts_with("--"))
            return std::nullopt;
        if (nome == "--novita")
            a.novita.emplace_back(argv[i + 1]);
        else
            a.valori[nome.substr(2)] = argv[i + 1];
    }
    // argc counts the program name, so complete pairs make it odd: the three required options give
    // 7, and an eighth argument is a name without its value. Option names that nobody reads are
    // accepted silently.
    if (argc % 2 == 0 || !a.valori.contains("chiave") || !a.valori.contains("installatore")
        || !a.valori.contains("versione"))
        return std::nullopt;
    return a;
}

std::string sha256(std::string const& dati)
{
    unsigned char d[32];
    unsigned int n = 0;
    EVP_Digest(dati.data(), dati.size(), d, &n, EVP_sha256(), nullptr);
    return piattaforma::in_esadecimale({ reinterpret_cast<char const*>(d), n });
}

// Answers the raw 64-byte signature. A missing file, an unreadable PEM and a key of another type
// give the same empty answer, which main reports with one message.
std::optional<std::string> firma(std::string const& pem_percorso, std::string const& messaggio)
{
    FILE* f = std::fopen(pem_percorso.c_str(), "rb");
    if (!f)
        return std::nullopt;
    EVP_PKEY* chiave = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    // The context is created even when the key could not be read: the chain below tests both
    // pointers, and the two free calls accept null, so there is a single clean-up path.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    std::string out(64, '\0');
    std::size_t n = out.size();
    // Ed25519 signs the message in one call and takes no separate digest, hence the null digest
    // type. The key type is tested first, because another kind of key could pass the later calls
    // with a signature of a different scheme.
    bool const ok = chiave && ctx && EVP_PKEY_get_base_id(chiave) == EVP_PKEY_ED25519
        && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, chiave) == 1
        && EVP_DigestSign(ctx, reinterpret_cast<unsigned char*>(out.data()), &n,
               reinterpret_cast<unsigned char const*>(messaggio.data()), messaggio.size())
            == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(chiave);
    if (!ok || n != 64)
        return std::nullopt;
    return out;
}

std::string oggi()
{
    std::time_t t = std::time(nullptr);
    char testo[16];
    std::strftime(testo, sizeof testo, "%Y-%m-%d", std::gmtime(&t));
    return testo;
}

} // namespace

int main(int argc, char** argv)
{
    auto a = leggi_argomenti(argc, argv);
    if (!a) {
        std::cerr << "uso: pentrafil-pubblica --chiave <privata.pem> --installatore <file> --versione <x.y.z>"
                     " [--url <indirizzo>] [--data <aaaa-mm-gg>] [--novita <testo>]...\n";
        return 2;
    }
    auto const installatore = comune::leggi_file(a->valori["installatore"]);
    if (!installatore) {
        std::cerr << "installatore non leggibile: " << a->valori["installatore"] << "\n";
        return 1;
    }
    // Keeps the last path component, so the publisher's local folders do not end up in the default
    // `url`: "out/setup.exe" becomes "setup.exe".
    auto const nome_file = std::filesystem::path(a->valori["installatore"]).filename().string();
    Json interno = {
        { "versione", a->valori["versione"] },
        { "url", a->valori.contains("url") ? a->valori["url"] : nome_file },
        { "sha256", sha256(*installatore) },
        { "dimensione", installatore->size() },
        { "data", a->valori.contains("data") ? a->valori["data"] : oggi() },
        { "novita", a->novita },
    };
    // Serialised once: the signature covers these exact bytes, and the same string is what gets
    // encoded below. A second dump after a change to `interno` would no longer match the
    // signature.
    auto const dati = interno.dump();
    auto const f = firma(a->valori["chiave"], std::string(PENTRAFIL_CONTESTO_FIRMA "\n") + dati);
    if (!f) {
        std::cerr << "chiave privata Ed25519 non leggibile: " << a->valori["chiave"] << "\n";
        return 1;
    }
    std::cout << Json { { "dati", comune::base64(dati) }, { "firma", comune::base64(*f) } }.dump(2) << "\n";
    return 0;
}
