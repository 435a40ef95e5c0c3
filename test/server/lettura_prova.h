// Fixtures for the reading tests: a data folder holding jobs written by
// hand (record and PNG), the fake provider, and the real server pointed at
// the fake with the keys of the chosen providers set through /api/config.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test/fake/fake_provider.h"
#include "test/server/server_di_prova.h"

namespace prova_lettura {

namespace fs = std::filesystem;
using Json = prova::Json;

// A sheet of a stacked job image.
struct Foglio {
    int w, h;
};

// The real server, the fake and a data folder of hand-written jobs.
class Banco {
public:
    // `chiavi`: providers with a key, the last one being the chosen provider.
    explicit Banco(std::vector<std::string> const& chiavi = { "anthropic" })
    {
        prova::Opzioni o = dati_.opzioni();
        o.ambiente = { { "ANTHROPIC_BASE_URL", fp.url() }, { "GOOGLE_GEMINI_BASE_URL", fp.url() } };
        srv = std::make_unique<prova::ServerDiProva>(o);
        for (auto const& p : chiavi) {
            auto r = srv->post("/api/config", { { "provider", p }, { "api_key", CHIAVE + p } });
            EXPECT_EQ(r.stato, 200) << r.corpo;
        }
    }
    // The server stops before its data folder goes.
    ~Banco() { srv.reset(); }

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
        Json record = {
            { "id", id },
            { "nome", "prova.pdf" },
            { "creato", 1.0 },
            { "aggiornato", 1.0 },
            { "width", larghezza },
            { "height", altezza },
            { "n_pezzi", 1 },
            { "quote", Json::array() },
            { "meta", Json::object() },
            { "stato", "in_corso" },
        };
        if (fogli.size() > 1)
            record["fogli"] = elenco;
        record.update(extra);
        dati_.scrivi_lavoro(record);
        return id;
    }

    fs::path percorso(std::string const& id) const { return dati_.percorso_lavoro(id); }
    fs::path percorso_png(std::string const& id) const { return dati_.percorso_immagine(id); }
    Json record(std::string const& id) const { return dati_.lavoro(id); }

    prova::Risposta rileva(std::string const& id, Json const& corpo = Json::object()) const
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

    prova::DatiDiProva dati_ { "pentrafil-lettura-" };
    unsigned contatore_ = 0xabc000;
};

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
