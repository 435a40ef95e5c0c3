// Reading a drawing, seen from outside: the real server reading hand-written
// jobs through the fake provider. What each provider receives, how replies
// become dimensions, the fallback and the 502 texts, multi-sheet jobs, the
// standard choice and the edited-list merge.
#include <algorithm>
#include <chrono>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "test/server/lettura_prova.h"

namespace {

using prova_lettura::Banco;
using prova_lettura::Json;
using prova_lettura::risposta;
using prova_lettura::tipi_di;

// The three fixed pieces of the prompt, as the model must receive them.
const std::string PEZZO_A
    = R"~(Sei un tecnico di controllo qualità in un'impresa di lavorazioni meccaniche. Ti viene mostrata l'immagine di una pagina di un disegno tecnico (particolare meccanico). Individua TUTTI gli elementi dei tipi seguenti presenti nel disegno, e SOLO di questi tipi (ignora tutti gli altri):
)~";
const std::string PEZZO_B = "\n\n"
                            R"~(Rispondi SOLO con un array JSON (nessun testo prima o dopo). Ogni elemento:
- "zona": vista/zona del disegno (es. "vista frontale", "sezione A-A")
- "descrizione": breve descrizione di cosa misura/controlla
- "tipo": esattamente uno tra)~"
                            " ";
const std::string PEZZO_C = "\n"
                            R"~(- "nominale": valore numerico nominale (null se non applicabile)
- "tol_inf": tolleranza inferiore con segno (es. -0.2), null se non specificata
- "tol_sup": tolleranza superiore con segno (es. 0.2), null se non specificata
- "accoppiamento": sigla ISO 286 se la quota ne ha una (es. "H7", "g6", "js6"), altrimenti null
- "testo_originale": il testo così come scritto nel disegno
- "note": eventuali note utili
- "x_rel": posizione orizzontale del testo nell'immagine, come frazione da 0 (bordo sinistro) a 1 (bordo destro)
- "y_rel": posizione verticale del testo nell'immagine, come frazione da 0 (bordo superiore) a 1 (bordo inferiore)

Per rugosità e tolleranze geometriche: "nominale" = null, "tol_inf" = null, "tol_sup" = valore massimo ammesso (es. 0.05; per la rugosità il valore Ra/Rz, es. 3.2), e in "note" gli eventuali riferimenti (es. "rif. A", "Rz").

Attenzione al simbolo ± : è spesso scritto piccolo e si confonde con +. Una tolleranza con UN SOLO valore accanto alla quota (es. "±0,2") è quasi sempre ±: in quel caso tol_inf = -valore e tol_sup = +valore. Le tolleranze non simmetriche hanno DUE valori (es. "+0,2/0", "0/-0,2", "+0,1/-0,05"): riportali entrambi. Se non sei sicuro tra + e ±, scrivi "VERIFICARE ±" in note.

Quote con accoppiamento ISO 286 (es. "Ø20 H7"): scrivi la sigla in "accoppiamento" e lascia tol_inf/tol_sup null, a meno che gli scostamenti non siano scritti anche in numeri sul disegno.

Se nel cartiglio o nelle note del disegno è indicata una norma per le tolleranze generali (es. "ISO 2768-mK", "UNI EN 22768-m", "DIN 7168 mittel", "ISO 13920-BF"), aggiungi UN elemento in più con "tipo" = "TolleranzeGenerali" e il testo della norma in "testo_originale".
Se invece nel cartiglio c'è una TABELLA di tolleranze generali (fasce di misura con il loro ± valore, es. "da 0,5 a 6 ±0,1 / da 6 a 30 ±0,2 ..."), aggiungi UN elemento con "tipo" = "TolleranzeGenerali" e "tabella" = lista di [da, a, valore] in mm, es. [[0.5, 6, 0.1], [6, 30, 0.2]]. Leggi con attenzione ogni riga della tabella.

x_rel/y_rel devono puntare il più possibile al centro del testo (per le tolleranze geometriche, al centro del riquadro di tolleranza). Non inventare valori: se un elemento non è leggibile con certezza, scrivi "ILLEGGIBILE" in note e stima comunque la posizione.)~";

// The type list for all 19 types, line by line.
const std::string ELENCO_TUTTI = R"~(- "Lineare": quote lineari (lunghezze, larghezze, spessori, interassi)
- "Diametro": diametri (simbolo Ø)
- "Raggio": raggi (R)
- "Angolare": quote angolari
- "Filettatura": filettature (es. M10, M10x1,5, G1/4)
- "Smusso": smussi (es. 1x45°)
- "Rugosità": rugosità superficiale (Ra, Rz, simboli di finitura √)
- "Planarità": planarità (⏥)
- "Rettilineità": rettilineità (—)
- "Circolarità": circolarità / rotondità (○)
- "Cilindricità": cilindricità (⌭)
- "Profilo": profilo di linea o superficie (⌒, ⌓)
- "Parallelismo": parallelismo (∥)
- "Perpendicolarità": perpendicolarità (⟂)
- "Inclinazione": inclinazione (∠ nel riquadro di tolleranza)
- "Concentricità": concentricità / coassialità (◎)
- "Simmetria": simmetria (⌯)
- "Posizione": posizione (⌖)
- "Oscillazione": oscillazione / runout (↗, ⌰))~";
const std::string NOMI_TUTTI
    = R"~("Lineare", "Diametro", "Raggio", "Angolare", "Filettatura", "Smusso", "Rugosità", "Planarità", "Rettilineità", "Circolarità", "Cilindricità", "Profilo", "Parallelismo", "Perpendicolarità", "Inclinazione", "Concentricità", "Simmetria", "Posizione", "Oscillazione")~";

std::string prompt(std::string const& elenco, std::string const& nomi)
{
    return PEZZO_A + elenco + PEZZO_B + nomi + PEZZO_C;
}

const std::string ERRORE_401 = R"(Error code: 401 - {"type":"error","error":{"type":"authentication_error",)"
                               R"("message":"invalid x-api-key"}})";
const std::string ERRORE_400_GOOGLE = R"(Error code: 400 - {"error":{"code":400,"message":"API key not valid. )"
                                      R"(Please pass a valid API key.","status":"INVALID_ARGUMENT"}})";

std::string nessun_motore(std::string const& dettagli, bool unico)
{
    return "nessun motore configurato \u00E8 riuscito a leggere il disegno (" + dettagli + ")."
        + (unico ? " Configura anche un altro motore nelle impostazioni per un fallback automatico." : "")
        + " Riprova pi\u00F9 tardi.";
}

Json lineare(double x = 0.5, double y = 0.5)
{
    return { { "zona", "vista frontale" }, { "descrizione", "lunghezza" }, { "tipo", "Lineare" }, { "nominale", 25 },
        { "tol_inf", nullptr }, { "tol_sup", nullptr }, { "testo_originale", "25" }, { "x_rel", x }, { "y_rel", y } };
}

TEST(Lettura, TipiInTreGruppi)
{
    Banco b;
    auto r = b.srv->get("/api/tipi");
    EXPECT_EQ(r.stato, 200);
    Json const atteso = { { "gruppi",
        Json::array({
            { { "nome", "Dimensioni" },
                { "tipi", Json::array({ "Lineare", "Diametro", "Raggio", "Angolare", "Filettatura", "Smusso" }) } },
            { { "nome", "Finitura" }, { "tipi", Json::array({ "Rugosit\u00E0" }) } },
            { { "nome", "Tolleranze geometriche" },
                { "tipi",
                    Json::array({ "Planarit\u00E0", "Rettilineit\u00E0", "Circolarit\u00E0", "Cilindricit\u00E0",
                        "Profilo", "Parallelismo", "Perpendicolarit\u00E0", "Inclinazione", "Concentricit\u00E0",
                        "Simmetria", "Posizione", "Oscillazione" }) } },
        }) } };
    EXPECT_EQ(r.json, atteso);
}

TEST(Lettura, ConfigDelProviderELaSuaChiave)
{
    Banco b(std::vector<std::string> {});
    auto iniziale = b.srv->get("/api/config");
    EXPECT_EQ(iniziale.json, Json({ { "provider", "anthropic" }, { "has_key", false }, { "configurato", false } }));

    struct Caso {
        Json corpo;
        std::string errore;
    };
    const Caso casi[] = {
        { { { "provider", "openai" }, { "api_key", "k" } }, "provider sconosciuto" },
        { { { "provider", 5 }, { "api_key", "k" } }, "provider sconosciuto" },
        { { { "provider", "openai" } }, "provider sconosciuto" }, // the provider is checked first
        { { { "provider", "google" }, { "api_key", " \t " } }, "chiave vuota" },
        { Json::object(), "chiave vuota" },
        { { { "api_key", 42 } }, "chiave vuota" },
    };
    for (auto const& c : casi) {
        auto r = b.srv->post("/api/config", c.corpo);
        EXPECT_EQ(r.stato, 400) << c.corpo.dump();
        EXPECT_EQ(r.json, Json({ { "ok", false }, { "error", c.errore } })) << c.corpo.dump();
    }
    EXPECT_FALSE(std::filesystem::exists(b.srv->instance() / "config.json"));

    std::string const chiave = "sk-google-987654";
    auto salvata = b.srv->post("/api/config", { { "provider", "google" }, { "api_key", "  " + chiave + "\n" } });
    EXPECT_EQ(salvata.stato, 200);
    EXPECT_EQ(salvata.json, Json({ { "ok", true } }));
    auto dopo = b.srv->get("/api/config");
    EXPECT_EQ(dopo.json, Json({ { "provider", "google" }, { "has_key", true }, { "configurato", false } }));
    auto const file = prova::leggi(b.srv->instance() / "config.json");
    EXPECT_EQ(file.find(chiave), std::string::npos) << "the key is stored sealed";
    EXPECT_EQ(Json::parse(file)["provider"], "google");

    // The stored key (trimmed) is the one sent to the provider.
    auto id = b.lavoro({ { 40, 30 } });
    b.fp.predefinito(fake::risposta("[]"));
    EXPECT_EQ(b.rileva(id).stato, 200);
    ASSERT_EQ(b.fp.ricevute().size(), 1u);
    EXPECT_EQ(b.fp.ricevute()[0]["intestazioni"]["x-goog-api-key"], chiave);
}

TEST(Lettura, RichiestaAnthropicImmaginePoiTesto)
{
    Banco b;
    auto id = b.lavoro({ { 40, 30 } });
    b.fp.copione("anthropic", fake::risposta("[]"));
    auto r = b.rileva(id);
    ASSERT_EQ(r.stato, 200) << r.corpo;
    auto const ricevute = b.fp.ricevute();
    ASSERT_EQ(ricevute.size(), 1u);
    auto const& q = ricevute[0];
    EXPECT_EQ(q["percorso"], "/v1/messages");
    EXPECT_EQ(q["intestazioni"]["x-api-key"], Banco::CHIAVE + "anthropic");
    EXPECT_EQ(q["intestazioni"]["anthropic-version"], "2023-06-01");
    EXPECT_EQ(q["intestazioni"]["content-type"], "application/json");
    Json const immagine = { { "type", "image" },
        { "source",
            { { "type", "base64" }, { "media_type", "image/png" },
                { "data", prova::base64(prova::leggi(b.percorso_png(id))) } } } };
    Json const testo = { { "type", "text" }, { "text", prompt(ELENCO_TUTTI, NOMI_TUTTI) } };
    Json const atteso = { { "model", "claude-sonnet-4-6" }, { "max_tokens", 4000 },
        { "messages", Json::array({ { { "role", "user" }, { "content", Json::array({ immagine, testo }) } } }) } };
    EXPECT_EQ(q["corpo"], atteso);
}

TEST(Lettura, RichiestaGoogleTestoPoiImmagine)
{
    Banco b({ "google" });
    auto id = b.lavoro({ { 40, 30 } });
    b.fp.copione("google", fake::risposta("[]"));
    auto r = b.rileva(id);
    ASSERT_EQ(r.stato, 200) << r.corpo;
    auto const ricevute = b.fp.ricevute();
    ASSERT_EQ(ricevute.size(), 1u);
    auto const& q = ricevute[0];
    EXPECT_EQ(q["percorso"], "/v1beta/models/gemini-flash-latest:generateContent");
    EXPECT_EQ(q["intestazioni"]["x-goog-api-key"], Banco::CHIAVE + "google");
    Json const parti = Json::array({ { { "text", prompt(ELENCO_TUTTI, NOMI_TUTTI) } },
        { { "inlineData",
            { { "mimeType", "image/png" }, { "data", prova::base64(prova::leggi(b.percorso_png(id))) } } } } });
    Json const atteso = { { "contents", Json::array({ { { "role", "user" }, { "parts", parti } } }) } };
    EXPECT_EQ(q["corpo"], atteso); // no token limit nor any other parameter
    EXPECT_EQ(r.json["provider_usato"], "google");
    EXPECT_EQ(r.json["fallback"], false);
}

TEST(Lettura, PromptPerLaSceltaDeiTipi)
{
    std::string const lineare = R"(- "Lineare": quote lineari (lunghezze, larghezze, spessori, interassi))";
    std::string const diametro = R"(- "Diametro": diametri (simbolo Ø))";
    struct Caso {
        Json tipi;
        std::string elenco;
        std::string nomi;
    };
    const Caso casi[] = {
        { Json::array({ "Diametro" }), diametro, R"("Diametro")" },
        { Json::array({ "Diametro", "Lineare" }), lineare + "\n" + diametro, R"("Diametro", "Lineare")" },
        { Json::array({ "Lineare", "Diametro", "Lineare" }), lineare + "\n" + diametro,
            R"("Lineare", "Diametro", "Lineare")" },
        { Json::array({ "Lineare", "TolleranzeGenerali", "lineare", 7 }), lineare, R"("Lineare")" },
        { Json::array({ "Oscillazione", "Rugosità" }),
            "- \"Rugosità\": rugosità superficiale (Ra, Rz, simboli di finitura √)\n"
            "- \"Oscillazione\": oscillazione / runout (↗, ⌰)",
            R"("Oscillazione", "Rugosità")" },
    };
    Banco b;
    auto id = b.lavoro({ { 40, 30 } });
    for (auto const& c : casi) {
        b.fp.azzera();
        b.fp.predefinito(fake::risposta("[]"));
        auto r = b.rileva(id, { { "tipi", c.tipi } });
        ASSERT_EQ(r.stato, 200) << r.corpo;
        auto const ricevute = b.fp.ricevute();
        ASSERT_EQ(ricevute.size(), 1u);
        EXPECT_EQ(ricevute[0]["corpo"]["messages"][0]["content"][1]["text"], prompt(c.elenco, c.nomi)) << c.tipi;
    }

    b.fp.azzera();
    for (auto const& tipi : { Json::array({ "TolleranzeGenerali" }), Json::array(), Json("Lineare") }) {
        auto r = b.rileva(id, { { "tipi", tipi } });
        EXPECT_EQ(r.stato, 400) << tipi;
        EXPECT_EQ(r.json["error"], "seleziona almeno un tipo di elemento da rilevare") << tipi;
    }
    EXPECT_TRUE(b.fp.ricevute().empty());
}

TEST(Lettura, RispostaDelModelloInQuote)
{
    Json const tabella = Json::array({ Json::array({ 0.5, 6, 0.1 }), Json::array({ 6, 30, 0.2 }) });
    auto con = [](Json el, char const* chiave, Json valore) {
        el[chiave] = std::move(valore);
        return el;
    };
    std::string const un_lineare = risposta(Json::array({ lineare() }));
    struct Caso {
        std::string testo;
        Json tipi; // null: the body has no tipi
        int stato;
        std::vector<std::string> tipi_attesi;
        std::string norma;
        Json tabella;
        std::string errore;
    };
    const Caso casi[] = {
        { "```json\n" + un_lineare + "\n```", nullptr, 200, { "Lineare" }, "", nullptr, "" },
        { "```\n" + un_lineare + "\n```", nullptr, 200, { "Lineare" }, "", nullptr, "" },
        { "```JSON\n" + un_lineare + "\n```", nullptr, 502, {}, "", nullptr,
            nessun_motore("anthropic: risposta non in formato JSON valido", true) },
        { "Ecco le quote: " + un_lineare, nullptr, 502, {}, "", nullptr,
            nessun_motore("anthropic: risposta non in formato JSON valido", true) },
        { "", nullptr, 502, {}, "", nullptr, nessun_motore("anthropic: risposta non in formato JSON valido", true) },
        { risposta(Json::array({ con(lineare(), "tipo", "diametro") })), Json::array({ "Diametro" }), 200,
            { "Diametro" }, "", nullptr, "" },
        { risposta(Json::array({ con(lineare(), "tipo", " RAGGIO "), lineare() })), Json::array({ "Lineare" }), 200,
            { "Lineare" }, "", nullptr, "" },
        { risposta(Json::array({ con(lineare(), "tipo", "RUGOSITÀ") })), nullptr, 200, { "Rugosità" }, "", nullptr,
            "" },
        { risposta(Json::array(
              { con(lineare(), "tipo", nullptr), con(lineare(), "tipo", "Foro"), con(lineare(), "tipo", "Lineare") })),
            nullptr, 200, { "Lineare" }, "", nullptr, "" },
        { risposta(
              Json::array({ { { "tipo", "TolleranzeGenerali" }, { "testo_originale", "ISO 2768-mK" } }, lineare() })),
            nullptr, 200, { "Lineare" }, "ISO2768-m", nullptr, "" },
        { risposta(Json::array({ con(lineare(), "note", "ISO 2768-f") })), nullptr, 200, { "Lineare" }, "ISO2768-f",
            nullptr, "" },
        { risposta(Json::array({ con(lineare(), "note", "ISO 2768-f"),
              { { "tipo", "TolleranzeGenerali" }, { "testo_originale", "ISO 2768-mK" } } })),
            nullptr, 200, { "Lineare" }, "ISO2768-f", nullptr, "" }, // the first standard named wins
        { risposta(Json::array({ { { "tipo", "TolleranzeGenerali" }, { "tabella", tabella } } })), nullptr, 200, {},
            "CARTIGLIO", tabella, "" },
        { "[]", nullptr, 200, {}, "", nullptr, "" },
        { risposta(lineare()), nullptr, 502, {}, "", nullptr,
            "chiamata al modello fallita: la risposta del modello non \u00E8 un elenco di elementi" },
        { risposta(Json::array({ lineare(), 5 })), nullptr, 502, {}, "", nullptr,
            "chiamata al modello fallita: la risposta del modello non \u00E8 un elenco di elementi" },
    };
    Banco b;
    for (auto const& c : casi) {
        auto id = b.lavoro({ { 60, 40 } });
        b.fp.copione("anthropic", fake::risposta(c.testo));
        Json corpo = Json::object();
        if (!c.tipi.is_null())
            corpo["tipi"] = c.tipi;
        auto r = b.rileva(id, corpo);
        ASSERT_EQ(r.stato, c.stato) << c.testo << "\n" << r.corpo;
        if (c.stato != 200) {
            EXPECT_EQ(r.json["error"], c.errore) << c.testo;
            continue;
        }
        EXPECT_EQ(tipi_di(r.json["quote"]), c.tipi_attesi) << c.testo;
        EXPECT_EQ(r.json["norma_generale"], c.norma) << c.testo;
        EXPECT_EQ(r.json["norma_letta"], !c.norma.empty()) << c.testo;
        EXPECT_EQ(r.json["tabella_generale"], c.tabella) << c.testo;
        EXPECT_EQ(r.json["provider_usato"], "anthropic");
        EXPECT_EQ(r.json["fallback"], false);
        EXPECT_EQ(b.record(id)["quote"], r.json["quote"]) << c.testo;
        EXPECT_EQ(b.record(id)["aggiornato"], r.json["aggiornato"]) << c.testo;
    }
}

TEST(Lettura, CampiDelModelloConservatiEPallonePosato)
{
    Banco b;
    auto id = b.lavoro({ { 400, 300 } });
    Json el = lineare(0.3, 0.4);
    el["chiave_nuova"] = Json::array({ 1, 2 });
    b.fp.copione("anthropic", fake::risposta(risposta(Json::array({ el }))));
    auto r = b.rileva(id);
    ASSERT_EQ(r.stato, 200) << r.corpo;
    ASSERT_EQ(r.json["quote"].size(), 1u);
    auto const& q = r.json["quote"][0];
    for (auto const* chiave : { "zona", "descrizione", "nominale", "testo_originale", "chiave_nuova" })
        EXPECT_EQ(q[chiave], el[chiave]) << chiave;
    EXPECT_EQ(q["x_rel"], 0.3); // a white sheet has no lettering to move onto
    EXPECT_EQ(q["y_rel"], 0.4);
    EXPECT_EQ(q["id"].get<std::string>().size(), 10u);
    for (auto const* chiave : { "b_x_rel", "b_y_rel", "a_x_rel", "a_y_rel" })
        EXPECT_TRUE(q[chiave].is_number()) << chiave;
    EXPECT_EQ(q["palloni_v"], 4);
}

TEST(Lettura, GuastoDelProviderSenzaRiprova)
{
    fake::Voce senza_testo = fake::errore(200);
    senza_testo.corpo = Json { { "candidates", Json::array({ { { "finishReason", "SAFETY" } } }) } };
    struct Caso {
        std::string provider;
        fake::Voce voce;
        std::string errore;
    };
    const Caso casi[] = {
        { "anthropic", fake::errore(401), "chiamata al modello fallita: " + ERRORE_401 },
        { "google", fake::errore(400), "chiamata al modello fallita: " + ERRORE_400_GOOGLE },
        { "google", senza_testo, "chiamata al modello fallita: la risposta del modello Google non contiene testo" },
    };
    for (auto const& c : casi) {
        Banco b({ c.provider });
        auto id = b.lavoro({ { 40, 30 } });
        auto const prima = prova::leggi(b.percorso(id));
        b.fp.copione(c.provider, c.voce);
        auto r = b.rileva(id);
        EXPECT_EQ(r.stato, 502) << c.provider;
        EXPECT_EQ(r.json["error"], c.errore);
        EXPECT_EQ(b.fp.ricevute().size(), 1u) << "no retry: " << c.errore;
        EXPECT_EQ(r.corpo.find(Banco::CHIAVE), std::string::npos);
        EXPECT_EQ(prova::leggi(b.percorso(id)), prima) << "a failed reading leaves the job untouched";
    }
}

TEST(Lettura, RicadutaSullAltroProvider)
{
    struct Caso {
        std::vector<std::string> chiavi; // the last is the chosen one
        std::vector<std::pair<std::string, fake::Voce>> copione;
        int stato;
        std::string usato;
        std::string errore;
    };
    auto const ok = fake::risposta(risposta(Json::array({ lineare() })));
    const Caso casi[] = {
        { { "google", "anthropic" }, { { "anthropic", fake::risposta("non è JSON") }, { "google", ok } }, 200, "google",
            "" },
        { { "google", "anthropic" }, { { "anthropic", fake::errore(401) }, { "google", ok } }, 200, "google", "" },
        { { "google", "anthropic" }, { { "anthropic", ok } }, 200, "anthropic", "" },
        { { "anthropic", "google" }, { { "google", fake::risposta("```JSON []```") }, { "anthropic", ok } }, 200,
            "anthropic", "" },
        { { "google", "anthropic" }, { { "anthropic", fake::errore(401) }, { "google", fake::errore(400) } }, 502, "",
            nessun_motore("anthropic: " + ERRORE_401 + "; google: " + ERRORE_400_GOOGLE, false) },
        { { "google", "anthropic" },
            { { "anthropic", fake::risposta("[") }, { "google", fake::risposta("{\"tipo\":") } }, 502, "",
            nessun_motore(
                "anthropic: risposta non in formato JSON valido; google: risposta non in formato JSON valido", false) },
    };
    for (auto const& c : casi) {
        Banco b(c.chiavi);
        auto id = b.lavoro({ { 40, 30 } });
        for (auto const& [provider, voce] : c.copione)
            b.fp.copione(provider, voce);
        auto r = b.rileva(id);
        ASSERT_EQ(r.stato, c.stato) << r.corpo;
        EXPECT_EQ(b.fp.ricevute().size(), c.copione.size());
        if (c.stato != 200) {
            EXPECT_EQ(r.json["error"], c.errore);
            continue;
        }
        EXPECT_EQ(r.json["provider_usato"], c.usato);
        EXPECT_EQ(r.json["fallback"], c.usato != c.chiavi.back());
        EXPECT_EQ(tipi_di(r.json["quote"]), std::vector<std::string> { "Lineare" });
    }
}

TEST(Lettura, FogliRiportatiSullImmagineIntera)
{
    Banco b;
    auto id = b.lavoro({ { 600, 400 }, { 300, 200 } }); // image 600 × 663, second sheet at y 463
    Json raggio = lineare();
    raggio["tipo"] = "Raggio";
    raggio["x_rel"] = "abc";
    b.fp.copione("anthropic", fake::risposta(risposta(Json::array({ lineare() })), 0, 600));
    b.fp.copione("anthropic",
        fake::risposta(
            risposta(Json::array({ { { "tipo", "Diametro" }, { "x_rel", "0.5" }, { "y_rel", 0.5 } }, raggio })), 0,
            300));
    auto r = b.rileva(id);
    ASSERT_EQ(r.stato, 200) << r.corpo;
    auto const& quote = r.json["quote"];
    ASSERT_EQ(tipi_di(quote), (std::vector<std::string> { "Lineare", "Diametro", "Raggio" }));
    EXPECT_DOUBLE_EQ(quote[0]["x_rel"].get<double>(), 0.5);
    EXPECT_DOUBLE_EQ(quote[0]["y_rel"].get<double>(), 200.0 / 663);
    EXPECT_DOUBLE_EQ(quote[1]["x_rel"].get<double>(), 0.25);
    EXPECT_DOUBLE_EQ(quote[1]["y_rel"].get<double>(), 563.0 / 663);
    EXPECT_TRUE(quote[2]["x_rel"].is_null());
    EXPECT_TRUE(quote[2]["y_rel"].is_null());
    EXPECT_FALSE(quote[2].contains("b_x_rel")) << "a dimension without a position gets no balloon";
    EXPECT_TRUE(quote[1].contains("b_x_rel"));

    std::set<std::pair<int, int>> immagini;
    for (auto const& q : b.fp.ricevute())
        immagini.emplace(q["immagine"]["larghezza"], q["immagine"]["altezza"]);
    EXPECT_EQ(immagini, (std::set<std::pair<int, int>> { { 600, 400 }, { 300, 200 } }));
}

std::vector<prova_lettura::Foglio> sei_fogli()
{
    std::vector<prova_lettura::Foglio> fogli;
    for (int k = 0; k < 6; ++k)
        fogli.push_back({ 100 + k, 80 });
    return fogli;
}

TEST(Lettura, FogliLettiQuattroAllaVoltaInOrdine)
{
    Banco b;
    auto id = b.lavoro(sei_fogli());
    for (int k = 0; k < 6; ++k) {
        Json el = lineare();
        el["testo_originale"] = "foglio " + std::to_string(k + 1);
        // Replies held long enough that the first four are still out when
        // the fourth sheet leaves, even on a loaded machine.
        b.fp.copione("anthropic", fake::risposta(risposta(Json::array({ el })), 1500, 100 + k));
    }
    auto r = b.rileva(id);
    ASSERT_EQ(r.stato, 200) << r.corpo;
    EXPECT_EQ(b.fp.ricevute().size(), 6u);
    EXPECT_EQ(b.fp.massimo_in_corso(), 4) << "four sheets at once, never more";
    std::vector<std::string> testi;
    for (auto const& q : r.json["quote"])
        testi.push_back(q["testo_originale"]);
    EXPECT_EQ(
        testi, (std::vector<std::string> { "foglio 1", "foglio 2", "foglio 3", "foglio 4", "foglio 5", "foglio 6" }));
}

TEST(Lettura, PrimoGuastoInOrdineDiFoglioEFogliNonIniziatiAbbandonati)
{
    Banco b;
    auto id = b.lavoro(sei_fogli());
    auto const prima = prova::leggi(b.percorso(id));
    // The first four sheets' replies wait until all four are out, so that
    // none fails before the others have started; then the second fails
    // first, the first last.
    auto insieme = [](fake::Voce v) {
        v.attendi_in_corso = 4;
        return v;
    };
    b.fp.copione("anthropic", insieme(fake::errore(401, 1200, 100))); // first sheet, fails last
    b.fp.copione("anthropic", insieme(fake::errore(400, 800, 101)));  // second sheet, fails first
    for (int k = 2; k < 6; ++k)
        b.fp.copione(
            "anthropic", k < 4 ? insieme(fake::risposta("[]", 1500, 100 + k)) : fake::risposta("[]", 0, 100 + k));
    auto r = b.rileva(id);
    EXPECT_EQ(r.stato, 502);
    EXPECT_EQ(r.json["error"], "chiamata al modello fallita: " + ERRORE_401);
    EXPECT_EQ(b.fp.ricevute().size(), 4u) << "no sheet is started after a failure";
    EXPECT_EQ(prova::leggi(b.percorso(id)), prima);
}

TEST(Lettura, SceltaDellaNorma)
{
    Json const con_norma
        = Json::array({ { { "tipo", "TolleranzeGenerali" }, { "testo_originale", "ISO 2768-mK" } }, lineare() });
    Json const senza_norma = Json::array({ lineare() });
    Json const tabella = Json::array({ Json::array({ 0.5, 6, 0.1 }), Json::array({ 6, 30, 0.25 }) });
    struct Caso {
        Json norma; // null: absent from the body
        bool letta_sul_disegno;
        bool tabella_nel_lavoro;
        std::string norma_attesa;
        bool letta_attesa;
        Json origine; // tol_origine of the 25 mm dimension, null for none
    };
    const Caso casi[] = {
        { nullptr, false, false, "DIN7168-m", false, "DIN 7168-m" }, // the earlier standard stays
        { "__auto", true, false, "ISO2768-m", true, "ISO 2768-m" },
        { "", true, false, "", false, nullptr },
        { "CARTIGLIO", false, false, "DIN7168-m", false, "DIN 7168-m" }, // no table: as __auto
        { "CARTIGLIO", true, false, "ISO2768-m", true, "ISO 2768-m" },
        { "CARTIGLIO", true, true, "CARTIGLIO", false, "Tabella a cartiglio" },
        { "ISO2768-f", true, false, "ISO2768-f", false, "ISO 2768-f" },
    };
    Banco b;
    for (auto const& c : casi) {
        Json extra = { { "norma_generale", "DIN7168-m" }, { "norma_letta", false } };
        if (c.tabella_nel_lavoro)
            extra["tabella_generale"] = tabella;
        auto id = b.lavoro({ { 60, 40 } }, extra);
        b.fp.copione("anthropic", fake::risposta(risposta(c.letta_sul_disegno ? con_norma : senza_norma)));
        Json corpo = Json::object();
        if (!c.norma.is_null())
            corpo["norma"] = c.norma;
        auto r = b.rileva(id, corpo);
        ASSERT_EQ(r.stato, 200) << r.corpo;
        EXPECT_EQ(r.json["norma_generale"], c.norma_attesa) << corpo;
        EXPECT_EQ(r.json["norma_letta"], c.letta_attesa) << corpo;
        EXPECT_EQ(r.json["tabella_generale"], c.tabella_nel_lavoro ? tabella : Json()) << corpo;
        ASSERT_EQ(r.json["quote"].size(), 1u);
        EXPECT_EQ(r.json["quote"][0].value("tol_origine", Json()), c.origine) << corpo;
        auto const record = b.record(id);
        EXPECT_EQ(record["norma_generale"], c.norma_attesa) << corpo;
    }

    auto id = b.lavoro({ { 60, 40 } });
    b.fp.azzera();
    for (auto const& norma : { Json("ISO2768-x"), Json("__AUTO"), Json(nullptr) }) {
        auto r = b.rileva(id, { { "norma", norma } });
        EXPECT_EQ(r.stato, 400) << norma;
        EXPECT_EQ(
            r.json["error"], "norma sconosciuta: " + (norma.is_string() ? norma.get<std::string>() : norma.dump()));
    }
    EXPECT_TRUE(b.fp.ricevute().empty());
}

TEST(Lettura, RichiesteRifiutate)
{
    Banco b(std::vector<std::string> {});
    auto id = b.lavoro({ { 40, 30 } });
    auto senza_chiave = b.rileva(id);
    EXPECT_EQ(senza_chiave.stato, 400);
    EXPECT_EQ(senza_chiave.json["error"], "chiave API non impostata per il provider selezionato");

    b.srv->post("/api/config", { { "provider", "anthropic" }, { "api_key", "k" } });
    for (auto const* assente : { "0123456789abcdef0123456789abcdef", "ABC" }) {
        auto r = b.rileva(assente);
        EXPECT_EQ(r.stato, 404) << assente;
        EXPECT_EQ(r.json["error"], "lavoro non trovato, ricarica il PDF") << assente;
    }
    std::filesystem::remove(b.percorso_png(id));
    EXPECT_EQ(b.rileva(id).stato, 500);
    EXPECT_TRUE(b.fp.ricevute().empty());
}

// ---- the edited list ----

TEST(Lettura, ElencoModificatoUnitoAlSalvato)
{
    Json const misure_salvate = { { "1", { { "rilevato", "25,01" }, { "esito_manuale", nullptr } } } };
    Json salvata = lineare(0.3, 0.3);
    salvata.update({ { "id", "a1a1a1a1a1" }, { "misure", misure_salvate }, { "b_x_rel", 0.1 }, { "b_y_rel", 0.1 },
        { "a_x_rel", 0.2 }, { "a_y_rel", 0.2 }, { "palloni_v", 4 } });
    Json cancellata = lineare(0.7, 0.7);
    cancellata.update({ { "id", "b2b2b2b2b2" }, { "b_x_rel", 0.8 }, { "b_y_rel", 0.8 }, { "a_x_rel", 0.75 },
        { "a_y_rel", 0.75 }, { "palloni_v", 4 } });
    Banco b;
    auto id = b.lavoro({ { 400, 300 } }, { { "quote", Json::array({ salvata, cancellata }) } });

    Json modificata = salvata;
    modificata.update({ { "nominale", 26 }, { "misure", { { "1", { { "rilevato", "99" } } } } }, { "b_x_rel", 0.9 },
        { "pallone_manuale", true }, { "rilevato", "3" } });
    Json nuova = lineare(0.5, 0.5);
    nuova.update({ { "id", "c3c3c3c3c3" }, { "tipo", "Raggio" }, { "misure", { { "1", { { "rilevato", "1" } } } } },
        { "chiave_del_browser", "resta" }, { "esito_manuale", "OK" } });
    Json senza_id = { { "tipo", "Smusso" }, { "nominale", 1 }, { "x_rel", nullptr }, { "y_rel", nullptr } };
    auto r = b.srv->post("/api/quote/" + id, { { "quote", Json::array({ modificata, nuova, senza_id }) } });
    ASSERT_EQ(r.stato, 200) << r.corpo;
    EXPECT_EQ(r.json["ok"], true);
    auto const& quote = r.json["quote"];
    ASSERT_EQ(quote.size(), 3u) << "without logins a dimension left out is deleted";

    EXPECT_EQ(quote[0]["nominale"], 26);
    EXPECT_EQ(quote[0]["misure"], misure_salvate);
    for (auto const* campo : { "b_x_rel", "b_y_rel", "a_x_rel", "a_y_rel", "palloni_v" })
        EXPECT_EQ(quote[0][campo], salvata[campo]) << campo;
    EXPECT_FALSE(quote[0].contains("pallone_manuale"));
    EXPECT_FALSE(quote[0].contains("rilevato"));

    EXPECT_EQ(quote[1]["id"], "c3c3c3c3c3");
    EXPECT_FALSE(quote[1].contains("misure"));
    EXPECT_FALSE(quote[1].contains("esito_manuale"));
    EXPECT_EQ(quote[1]["chiave_del_browser"], "resta");
    EXPECT_EQ(quote[1]["palloni_v"], 4) << "a new dimension with a position gets its balloon";
    EXPECT_TRUE(quote[1]["b_x_rel"].is_number());

    EXPECT_EQ(quote[2]["id"].get<std::string>().size(), 10u);
    EXPECT_FALSE(quote[2].contains("b_x_rel"));

    auto const record = b.record(id);
    EXPECT_EQ(record["quote"], quote);
    EXPECT_EQ(record["aggiornato"], r.json["aggiornato"]);
}

TEST(Lettura, ElencoModificatoRifiutato)
{
    Banco b;
    Json salvata = lineare();
    salvata["id"] = "a1a1a1a1a1";
    auto id = b.lavoro({ { 40, 30 } }, { { "quote", Json::array({ salvata }) } });
    auto const prima = prova::leggi(b.percorso(id));
    auto assente = b.srv->post("/api/quote/0123456789abcdef0123456789abcdef", { { "quote", Json::array() } });
    EXPECT_EQ(assente.stato, 404);
    EXPECT_EQ(assente.json["error"], "lavoro non trovato");
    for (auto const& quote : { Json("tutte"), Json::object(), Json::array({ 1 }) }) {
        auto r = b.srv->post("/api/quote/" + id, { { "quote", quote } });
        EXPECT_EQ(r.stato, 400) << quote;
        EXPECT_EQ(r.json["error"], "elenco delle quote non valido") << quote;
    }
    EXPECT_EQ(prova::leggi(b.percorso(id)), prima);
}

} // namespace

namespace {

// A reading in progress is known to every device that asks, refuses a
// second start on the same job, and ends with its request.
TEST(Lettura, UnaLetturaAllaVoltaPerLavoro)
{
    Banco b;
    auto const id = b.lavoro({ { 400, 300 } });
    auto const altro = b.lavoro({ { 400, 300 } });
    EXPECT_EQ(b.srv->get("/api/lavori/" + id + "/lettura").json, Json({ { "in_corso", false } }));
    EXPECT_EQ(b.srv->get("/api/lavori/00000000000000000000000000000000/lettura").stato, 404);

    b.fp.copione("anthropic", fake::risposta("[]", 600000));
    prova::Risposta finita;
    // the first reading runs on its own thread; whatever happens below, the
    // provider's delay is cut short and the thread joined
    struct Attesa {
        Banco& b;
        std::thread t;
        ~Attesa()
        {
            b.fp.azzera();
            if (t.joinable())
                t.join();
        }
    } prima { b, std::thread([&] { finita = b.srv->post("/api/rileva/" + id); }) };
    Json stato = Json::object();
    for (int i = 0; i < 400 && !stato.value("in_corso", false); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        stato = b.srv->get("/api/lavori/" + id + "/lettura").json;
    }
    ASSERT_TRUE(stato.value("in_corso", false)) << stato.dump() << finita.corpo;
    EXPECT_GE(stato["secondi"].get<double>(), 0.0);
    EXPECT_EQ(stato["utente"], ""); // no logins yet
    auto seconda = b.srv->post("/api/rileva/" + id);
    EXPECT_EQ(seconda.stato, 409);
    EXPECT_EQ(seconda.json["error"], "lettura gi\u00E0 in corso su questo lavoro: attendi che finisca");
    // another job reads meanwhile
    b.fp.copione("anthropic", fake::risposta("[]"));
    EXPECT_EQ(b.srv->post("/api/rileva/" + altro).stato, 200);

    b.fp.azzera(); // the delay is cut short: the first reading ends
    prima.t.join();
    EXPECT_EQ(finita.stato, 200) << finita.corpo;
    EXPECT_EQ(b.srv->get("/api/lavori/" + id + "/lettura").json, Json({ { "in_corso", false } }));
}

} // namespace

namespace {

// "Prova la chiave": one request to the chosen provider, with the key typed
// or the stored one, and the answer in Italian words.
TEST(Lettura, ProvaDellaChiave)
{
    Banco b({ "anthropic" });
    struct Caso {
        char const* descrizione;
        Json corpo;
        fake::Voce voce;
        bool ok;
        char const* frase;
        std::string chiave;
    };
    Caso const casi[] = {
        { "stored key, answered", { { "provider", "anthropic" } }, fake::risposta("ok"), true,
            "La chiave funziona: Anthropic (Claude) ha risposto.", Banco::CHIAVE + "anthropic" },
        { "typed key, refused", { { "provider", "anthropic" }, { "api_key", " sk-sbagliata " } }, fake::errore(401),
            false, "La chiave non è valida o non dà accesso al servizio (risposta 401)", "sk-sbagliata" },
        { "google, busy", { { "provider", "google" }, { "api_key", "g-chiave" } }, fake::errore(503), false,
            "Il servizio è sovraccarico o non disponibile (risposta 503)", "g-chiave" },
        { "rate limited", { { "provider", "anthropic" }, { "api_key", "sk-altra" } }, fake::errore(429), false,
            "la chiave è riconosciuta", "sk-altra" },
    };
    for (auto const& c : casi) {
        b.fp.azzera();
        b.fp.copione(c.corpo["provider"].get<std::string>(), c.voce);
        auto r = b.srv->post("/api/config/prova", c.corpo);
        ASSERT_EQ(r.stato, 200) << c.descrizione << r.corpo;
        EXPECT_EQ(r.json["ok"], c.ok) << c.descrizione;
        EXPECT_NE(r.json["messaggio"].get<std::string>().find(c.frase), std::string::npos)
            << c.descrizione << ": " << r.json["messaggio"];
        auto const ricevute = b.fp.ricevute();
        ASSERT_EQ(ricevute.size(), 1u) << c.descrizione;
        auto const intestazioni = ricevute[0]["intestazioni"];
        auto const usata
            = intestazioni.contains("x-api-key") ? intestazioni["x-api-key"] : intestazioni["x-goog-api-key"];
        EXPECT_EQ(usata, c.chiave) << c.descrizione << intestazioni.dump();
        EXPECT_EQ(r.corpo.find(c.chiave), std::string::npos) << "the key never comes back";
    }
    b.fp.azzera();
    for (auto const& [corpo, errore] : { std::pair { Json { { "provider", "google" } }, "nessuna chiave da provare" },
             std::pair { Json { { "provider", "altro" }, { "api_key", "x" } }, "servizio sconosciuto: altro" } }) {
        auto r = b.srv->post("/api/config/prova", corpo);
        EXPECT_EQ(r.stato, 400);
        EXPECT_NE(r.json["error"].get<std::string>().find(errore), std::string::npos) << r.corpo;
    }
    EXPECT_EQ(b.fp.ricevute().size(), 0u);
}

} // namespace
