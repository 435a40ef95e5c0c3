// The catalogues the server serves (dimension types, standards), loaded
// once: they change only with a new program version. Loading them also
// gives the outcome rules their set of types without a nominal.
import { get } from "./api.js";
import { imposta_tipi } from "./esiti.js";

let cataloghi = null;

export async function catalogo() {
    if (!cataloghi) {
        const [tipi, norme] = await Promise.all([get("/api/tipi"), get("/api/norme")]);
        imposta_tipi(tipi.gruppi || []);
        cataloghi = { tipi: tipi.gruppi || [], norme };
    }
    return cataloghi;
}
