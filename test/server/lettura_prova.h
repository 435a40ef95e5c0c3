// Fixtures for the reading tests: a data folder holding jobs written by
// hand (record and PNG), the fake provider, and the real server pointed at
// the fake with the keys of the chosen providers set through /api/config.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "server/immagine/immagine.h"
#include "test/fake/fake_provider.h"
#include "test/server/server_di_prova.h"

namespace prova_lettura {

namespace fs = std::filesystem;
using Json = prova::Json;

inline void scrivi(fs::path const& p, std::string const& dati)
{
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out << dati;
}

// A sheet of a stacked job image.
struct Foglio {
    int w, h;
};

// The real server, the fake and a data folder of hand-written jobs.
class Banco {
public:
    // `chiavi`: providers with a key, the last one being the chosen provider.
    explicit Banco(std::vector<std::string> const& chiavi = { "anthropic" })
        : dati_(prova::cartella_temporanea("pentrafil-lettura-"))
    {
        prova::Opzioni o;
        o.cartella_dati = dati_;
        o.ambiente = { { "ANTHROPIC_BASE_URL", fp.url() }, { "GOOGLE_GEMINI_BASE_URL", fp.url() } };
        srv = std::make_unique<prova::ServerDiProva>(o);
        for (auto const& p : chiavi) {
            auto r = srv->post("/api/config", { { "provider", p }, { "api_key", CHIAVE + p } });
            EXPECT_EQ(r.stato, 200) << r.corpo;
        }
    }
    ~Banco()
    {
        srv.reset();
        std::error_code ec;
        fs::remove_all(dati_, ec);
    }

    static inline std::string const CHIAVE = "sk-prova-segreta-";

    // A white job image of one w × h sheet, or of several sheets stacked with
    // a 63-pixel gap (with `fogli`); `extra` members are merged into the record.
    std::string lavoro(std::vector<Foglio> const& fogli, Json const& extra = Json::object())
    {
        int larghezza = 0, altezza = 0;
        Json elenco = Json::array();
        for (auto const& f : fogli) {
            if (!elenco.empty())
                altezza += 63;
            elenco.push_back({ { "y", altezza }, { "w", f.w }, { "h", f.h } });
            altezza += f.h;
            larghezza = std::max(larghezza, f.w);
        }
        std::string const id = nuovo_id();
        scrivi(dati_ / "instance" / "uploads" / (id + ".png"),
            immagine::codifica_png(immagine::Immagine(larghezza, altezza, 3)));
        Json record = {
            { "id", id }, { "nome", "prova.pdf" }, { "creato", 1.0 }, { "aggiornato", 1.0 },
            { "width", larghezza }, { "height", altezza }, { "n_pezzi", 1 }, { "quote", Json::array() },
            { "meta", Json::object() }, { "stato", "in_corso" },
        };
        if (fogli.size() > 1)
            record["fogli"] = elenco;
        record.update(extra);
        scrivi(percorso(id), record.dump());
        return id;
    }

    fs::path percorso(std::string const& id) const { return dati_ / "instance" / "lavori" / (id + ".json"); }
    fs::path percorso_png(std::string const& id) const { return dati_ / "instance" / "uploads" / (id + ".png"); }
    Json record(std::string const& id) const { return Json::parse(prova::leggi(percorso(id))); }

    prova::Esito rileva(std::string const& id, Json const& corpo = Json::object()) const
    {
        return srv->post("/api/rileva/" + id, corpo);
    }

    fake::FakeProvider fp;
    std::unique_ptr<prova::ServerDiProva> srv;

private:
    std::string nuovo_id()
    {
        char testo[33];
        std::snprintf(testo, sizeof testo, "%032x", ++contatore_);
        return testo;
    }

    fs::path dati_;
    unsigned contatore_ = 0xabc000;
};

// Standard Base64 with padding.
inline std::string base64(std::string const& dati)
{
    static char const alfabeto[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < dati.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(dati[i]) << 16 | static_cast<unsigned char>(dati[i + 1]) << 8
            | static_cast<unsigned char>(dati[i + 2]);
        for (int k = 18; k >= 0; k -= 6)
            out += alfabeto[(v >> k) & 63];
    }
    if (i < dati.size()) {
        unsigned v = static_cast<unsigned char>(dati[i]) << 16;
        if (i + 1 < dati.size())
            v |= static_cast<unsigned char>(dati[i + 1]) << 8;
        out += alfabeto[(v >> 18) & 63];
        out += alfabeto[(v >> 12) & 63];
        out += i + 1 < dati.size() ? alfabeto[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// A model reply holding the given elements.
inline std::string risposta(Json const& elementi)
{
    return elementi.dump();
}

// The `tipo` of every dimension of a reply, in order.
inline std::vector<std::string> tipi_di(Json const& quote)
{
    std::vector<std::string> t;
    for (auto const& q : quote)
        t.push_back(q.value("tipo", std::string()));
    return t;
}

} // namespace prova_lettura
