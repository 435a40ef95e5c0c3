// A PDF file written by hand from its numbered objects (object i + 1 is
// oggetti[i], object 1 the catalogue): the header, the objects, the
// cross-reference table and the trailer. For the tests' small drawings.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace prova {

inline std::string pdf_da_oggetti(std::vector<std::string> const& oggetti)
{
    std::string out = "%PDF-1.4\n";
    std::vector<std::size_t> posizioni;
    for (std::size_t i = 0; i < oggetti.size(); ++i) {
        posizioni.push_back(out.size());
        out += std::to_string(i + 1) + " 0 obj\n" + oggetti[i] + "\nendobj\n";
    }
    std::size_t const xref = out.size();
    out += "xref\n0 " + std::to_string(oggetti.size() + 1) + "\n0000000000 65535 f \n";
    for (auto p : posizioni) {
        char riga[32];
        std::snprintf(riga, sizeof riga, "%010zu 00000 n \n", p);
        out += riga;
    }
    out += "trailer\n<< /Size " + std::to_string(oggetti.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + std::to_string(xref) + "\n%%EOF\n";
    return out;
}

} // namespace prova
