// libFuzzer target over a job record as read from disk: the bytes parsed as
// the store reads them, then a record that is an object brought to the
// current format, its payload built and the sheet of every dimension found.
#include <cstdint>
#include <string_view>

#include "server/lavori/lavori.h"

// The entry point libFuzzer (or test/fuzz/ripeti.cpp) calls with each input.
extern "C" int LLVMFuzzerTestOneInput(uint8_t const* dati, std::size_t n);

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* dati, std::size_t n)
{
    auto record = comune::Json::parse(std::string_view(reinterpret_cast<char const*>(dati), n), nullptr, false);
    if (record.is_discarded() || !record.is_object())
        return 0;
    lavori::aggiorna_formato(record);
    (void)lavori::dati_lavoro_testo(record, "");
    auto const fogli = record.value("fogli", comune::Json());
    if (auto q = record.find("quote"); q != record.end() && q->is_array())
        for (auto const& quota : *q) {
            (void)lavori::numero_foglio(record, quota);
            if (quota.is_object() && quota.value("y_rel", comune::Json()).is_number())
                (void)lavori::foglio_di(fogli, quota["y_rel"].get<double>());
        }
    return 0;
}
