// The optical character recogniser behind one small class: the only file
// that includes the recogniser's headers. Its neural line reader is used
// alone, without dictionaries (callouts are not words of a language), on
// one line per image, with the characters callouts and notes are written with.
#include <omp.h>

#include <memory>
#include <string>
#include <vector>

#include <tesseract/baseapi.h>

#include "server/riconoscimento/interno.h"

namespace riconoscimento::interno {

namespace {

// Digits, the signs of callouts and the letters of fits, threads, standards
// and notes.
constexpr char const* CARATTERI = "0123456789.,+-\u00B1\u00D8\u00B0*/()x:=%"
                                  "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz ";

// The recogniser's dictionaries and language model are set at loading time.
std::vector<std::string> const VARIABILI_INIZIALI = { "load_system_dawg", "load_freq_dawg", "load_punc_dawg",
    "load_number_dawg", "load_unambig_dawg", "load_bigram_dawg" };
std::vector<std::string> const VALORI_INIZIALI = { "0", "0", "0", "0", "0", "0" };

std::string testo_di(char* t)
{
    std::string s = t ? t : "";
    delete[] t;
    return s;
}

} // namespace

struct Motore::Stato {
    tesseract::TessBaseAPI api;
    bool pronto = false;
};

Motore::Motore()
    : stato_(std::make_unique<Stato>())
{
    // The line reader would start a team of threads of its own for every
    // line; the recognition already runs one recogniser per thread, so the
    // library's parallel sections run on the calling thread alone.
    omp_set_max_active_levels(0);
    auto& api = stato_->api;
    if (api.Init(nullptr, "eng", tesseract::OEM_LSTM_ONLY, nullptr, 0, &VARIABILI_INIZIALI, &VALORI_INIZIALI, false)
        != 0)
        return;
    api.SetVariable("tessedit_char_whitelist", CARATTERI);
    api.SetPageSegMode(tesseract::PSM_SINGLE_LINE);
    stato_->pronto = true;
}

Motore::~Motore()
{
    stato_->api.End();
}

bool Motore::pronto() const
{
    return stato_->pronto;
}

std::vector<ParolaLetta> Motore::leggi(Immagine const& grigio)
{
    std::vector<ParolaLetta> out;
    if (!stato_->pronto || grigio.vuota() || grigio.canali != 1)
        return out;
    auto& api = stato_->api;
    api.SetImage(grigio.pixel.data(), grigio.larghezza, grigio.altezza, 1, int(grigio.passo()));
    api.SetSourceResolution(300);
    if (api.Recognize(nullptr) != 0) {
        api.Clear();
        return out;
    }
    std::unique_ptr<tesseract::ResultIterator> it(api.GetIterator());
    if (it) {
        do {
            if (it->Empty(tesseract::RIL_SYMBOL))
                continue;
            if (out.empty() || it->IsAtBeginningOf(tesseract::RIL_WORD)) {
                ParolaLetta p;
                it->BoundingBox(tesseract::RIL_WORD, &p.riquadro.x0, &p.riquadro.y0, &p.riquadro.x1, &p.riquadro.y1);
                p.fiducia = it->Confidence(tesseract::RIL_WORD);
                out.push_back(std::move(p));
            }
            Casella c;
            it->BoundingBox(tesseract::RIL_SYMBOL, &c.x0, &c.y0, &c.x1, &c.y1);
            std::string simbolo = testo_di(it->GetUTF8Text(tesseract::RIL_SYMBOL));
            out.back().testo += simbolo;
            out.back().simboli.push_back(std::move(simbolo));
            out.back().caratteri.push_back(c);
        } while (it->Next(tesseract::RIL_SYMBOL));
    }
    api.Clear();
    return out;
}

} // namespace riconoscimento::interno
