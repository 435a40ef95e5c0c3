// Reading values out of records.
#include "server/archivio/interno.h"

namespace archivio::interno {

std::string campo(Json const& record, char const* chiave)
{
    // The record must be a JSON object: value() throws on any other type.
    return testo_di(record.value(chiave, Json()));
}

bool concluso(Json const& record)
{
    return campo(record, "stato") == "concluso";
}

double numero_di(Json const& record, char const* chiave)
{
    auto const it = record.find(chiave);
    // A number stored as text, such as "12", counts as 0.
    return it != record.end() && it->is_number() ? it->get<double>() : 0.0;
}

} // namespace archivio::interno
