// ISO 286 fits: the limit deviations of a designation at a nominal size,
// and the designation written in a dimension's text.
#include "norme/interno.h"

#include <cmath>

namespace norme {

// This folder's own tables and helpers.
using namespace interno;

namespace {

// Sizes above this (mm, strictly) are outside the tables.
constexpr double MASSIMO_ISO286 = 500.0;

struct Sigla {
    char lettera; // lower case
    bool foro;    // written in upper case
    bool js;      // js or JS
    int grado;
};

bool cifra(char c)
{
    return c >= '0' && c <= '9';
}

bool lettera_ascii(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The letters ("JS", "js" or one letter) and the one or two digits of a
// designation with nothing else but white space around; nothing otherwise
// (mixed-case "Js" included).
std::optional<Sigla> leggi_sigla(std::string_view testo)
{
    std::string_view s = senza_spazi(testo);
    Sigla sigla {};
    if (s.starts_with("JS") || s.starts_with("js")) {
        sigla = { 's', s.front() == 'J', true, 0 };
        s.remove_prefix(2);
    } else if (!s.empty() && lettera_ascii(s.front())) {
        bool const foro = s.front() >= 'A' && s.front() <= 'Z';
        sigla = { static_cast<char>(foro ? s.front() - 'A' + 'a' : s.front()), foro, false, 0 };
        s.remove_prefix(1);
    } else {
        return std::nullopt;
    }
    if (s.empty() || s.size() > 2 || !cifra(s[0]) || (s.size() == 2 && !cifra(s[1])))
        return std::nullopt;
    sigla.grado = s.size() == 1 ? s[0] - '0' : (s[0] - '0') * 10 + (s[1] - '0');
    return sigla;
}

// The fundamental deviation of a shaft letter at the size range `i` of
// FASCE_SC; h is 0 everywhere, an unknown letter or a dash gives nothing.
std::optional<double> scostamento(char lettera, std::size_t i)
{
    if (lettera == 'h')
        return 0.0;
    auto const colonna = LETTERE_SCOSTAMENTI.find(lettera);
    if (colonna == std::string_view::npos)
        return std::nullopt;
    return SCOSTAMENTI[i][colonna];
}

bool lettera_in(char lettera, std::string_view lettere)
{
    return lettere.find(lettera) != std::string_view::npos;
}

// The indices of a size in both range lists and its IT value in µm.
struct Fasce {
    std::size_t it;
    std::size_t sc;
    double it_um;
};

std::optional<Tolleranza> simmetrica(Sigla const& s, Fasce const& f)
{
    bool const dispari = std::floor(f.it_um) == f.it_um && std::fmod(f.it_um, 2.0) == 1.0;
    double const meta = s.grado >= 7 && s.grado <= 11 && dispari ? (f.it_um - 1) / 2 : f.it_um / 2;
    return Tolleranza { -meta, meta };
}

std::optional<Tolleranza> albero(Sigla const& s, Fasce const& f)
{
    if (lettera_in(s.lettera, "cdefgh")) {
        double const superiore = *scostamento(s.lettera, f.sc);
        return Tolleranza { superiore - f.it_um, superiore };
    }
    if (!lettera_in(s.lettera, "kmnprstu"))
        return std::nullopt;
    auto ei = scostamento(s.lettera, f.sc);
    if (s.lettera == 'k' && !(s.grado >= 4 && s.grado <= 7))
        ei = 0.0;
    if (!ei)
        return std::nullopt;
    return Tolleranza { *ei, *ei + f.it_um };
}

// The upper deviation ES of a hole K to U, or nothing.
std::optional<double> superiore_foro(Sigla const& s, double ei, double delta)
{
    switch (s.lettera) {
    case 'k':
        if (s.grado > 8)
            return std::nullopt;
        return s.grado >= 4 ? -ei + delta : delta;
    case 'm':
        return s.grado <= 8 ? -ei + delta : -ei;
    case 'n':
        return s.grado <= 8 ? -ei + delta : 0.0;
    default:
        return s.grado <= 7 ? -ei + delta : -ei;
    }
}

std::optional<Tolleranza> foro(Sigla const& s, Fasce const& f)
{
    if (lettera_in(s.lettera, "cdefgh")) {
        double const inferiore = -*scostamento(s.lettera, f.sc);
        return Tolleranza { inferiore, inferiore + f.it_um };
    }
    if (!lettera_in(s.lettera, "kmnprstu"))
        return std::nullopt;
    auto const ei = scostamento(s.lettera, f.sc);
    if (!ei)
        return std::nullopt;
    double const delta = s.grado >= 3 && s.grado <= 8 ? DELTA[f.it][static_cast<std::size_t>(s.grado - 3)] : 0.0;
    auto const es = superiore_foro(s, *ei, delta);
    if (!es)
        return std::nullopt;
    return Tolleranza { *es - f.it_um, *es };
}

Modello const& modello_accoppiamento()
{
    static Modello const m(RE_ACCOPPIAMENTO);
    return m;
}

// Thread sizes (M10), roughness marks (Ra, Rz) and radii (R5, R 5) at the
// start of a word; case-sensitive.
Modello const& modello_non_accoppiamenti()
{
    static Modello const m(R"((?<!\w)(?:M[0-9]|Ra|Rz|R\s*[0-9]))");
    return m;
}

} // namespace

std::optional<std::size_t> interno::indice(std::span<double const> fasce, double d)
{
    for (std::size_t i = 0; i < fasce.size(); ++i) {
        if (d <= fasce[i] + MARGINE)
            return i;
    }
    return std::nullopt;
}

std::optional<Tolleranza> tolleranza_iso286(std::optional<double> nominale, std::string_view sigla)
{
    auto const s = leggi_sigla(sigla);
    if (!s || !nominale)
        return std::nullopt;
    double const d = std::fabs(*nominale);
    if (!(d > 0) || d > MASSIMO_ISO286 || s->grado < 1 || s->grado > 16)
        return std::nullopt;
    auto const i_it = indice(FASCE_IT, d);
    auto const i_sc = indice(FASCE_SC, d);
    if (!i_it || !i_sc)
        return std::nullopt;
    Fasce const f { *i_it, *i_sc, IT[static_cast<std::size_t>(s->grado - 1)][*i_it] };
    auto const t = s->js ? simmetrica(*s, f) : s->foro ? foro(*s, f) : albero(*s, f);
    if (!t)
        return std::nullopt;
    return Tolleranza { arrotonda(t->tol_inf / 1000, 4), arrotonda(t->tol_sup / 1000, 4) };
}

std::optional<std::string> trova_accoppiamento(std::string_view testo)
{
    if (testo.empty())
        return std::nullopt;
    std::string const pulito = modello_non_accoppiamenti().sostituisci(testo, " ");
    auto const m = modello_accoppiamento().cerca(pulito);
    if (!m)
        return std::nullopt;
    return std::string(m->gruppi[1]) + std::string(m->gruppi[2]);
}

} // namespace norme
