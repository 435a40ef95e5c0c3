// The customer register on the start screen: the list with a search, a
// form to add or edit a customer, delete for administrators.
import { post, elimina, ErroreApi } from "./api.js";
import { el, avviso, plurale } from "./dom.js";
import { conferma, segnala_archivio, al_cambio_archivio } from "./archivio.js";
import { elenco_cercabile } from "./elenco_cercabile.js";

// The fields a customer has, in the register's order; "nome" is required.
const CAMPI = [
    ["nome", "Ragione sociale", "text"],
    ["codice", "Codice", "text"],
    ["referente", "Referente", "text"],
    ["email", "Email", "email"],
    ["telefono", "Telefono", "tel"],
    ["indirizzo", "Indirizzo", "text"],
    ["note", "Note", "text"],
];

// The form of one customer (`cliente` null for a new one) in a dialog;
// answers true once saved.
function modulo_cliente(cliente) {
    return new Promise((risolvi) => {
        const campi = {};
        const errore = el("p.stato-riga.errore", { role: "alert" });
        const chiudi = (v) => {
            finestra.remove();
            risolvi(v);
        };
        // A new name may go to the customer's jobs too; the certificates
        // already filed stay in the old name's folder.
        const porta_lavori = el("input", { type: "checkbox", name: "rinomina_lavori", checked: true });
        const rinomina = el(
            "div.rinomina-cliente",
            { hidden: true },
            el(
                "label.spunta",
                {},
                porta_lavori,
                el("span", {}, `Porta il nuovo nome anche nei lavori di «${cliente?.nome || ""}»`),
            ),
            el(
                "p.nota",
                {},
                `I certificati già archiviati restano nella cartella «${cliente?.nome || ""}»; i nuovi andranno nella cartella del nuovo nome.`,
            ),
        );
        const modulo = el(
            "form.finestra.modulo-cliente",
            {},
            el("h2", {}, cliente ? "Modifica cliente" : "Nuovo cliente"),
            el(
                "div.campi-cliente",
                {},
                ...CAMPI.map(([k, etichetta, tipo]) => {
                    campi[k] = el("input", {
                        type: tipo,
                        name: k,
                        value: cliente?.[k] || "",
                        autocomplete: "off",
                        required: k === "nome",
                    });
                    return el("label.campo-rapporto", {}, el("span", {}, etichetta), campi[k]);
                }),
            ),
            rinomina,
            errore,
            el(
                "div.azioni",
                {},
                el("button.annulla", { type: "button", onclick: () => chiudi(false) }, "Annulla"),
                el("button.primario", { type: "submit" }, "Salva"),
            ),
        );
        modulo.noValidate = true;
        const rinominato = () => !!cliente && campi.nome.value.trim().replace(/\s+/g, " ") !== cliente.nome;
        campi.nome.addEventListener("input", () => (rinomina.hidden = !rinominato()));
        // a field marked wrong is no longer red once it is typed in
        for (const campo of Object.values(campi))
            campo.addEventListener("input", () => {
                campo.classList.remove("non-valido");
                if (errore.textContent && campo === campi.nome) errore.textContent = "";
            });
        modulo.addEventListener("submit", async (e) => {
            e.preventDefault();
            const dati = cliente?.id ? { id: cliente.id } : {};
            for (const [k] of CAMPI) dati[k] = campi[k].value;
            if (rinominato() && porta_lavori.checked) dati.rinomina_lavori = true;
            const bottone = modulo.querySelector("button.primario");
            bottone.disabled = true;
            errore.textContent = "Salvataggio…";
            try {
                const r = await post("/api/clienti", dati);
                if (r.nome_precedente)
                    avviso(
                        `${plurale(r.lavori_rinominati, "lavoro passa", "lavori passano")} a «${r.cliente.nome}». I certificati già archiviati restano nella cartella «${r.nome_precedente}».`,
                        "info",
                        { resta: true },
                    );
                else if (rinominato())
                    avviso(
                        `I lavori restano a nome di «${cliente.nome}» e i loro certificati nella sua cartella.`,
                        "info",
                        { resta: true },
                    );
                chiudi(true);
            } catch (err) {
                if (!(err instanceof ErroreApi)) throw err;
                errore.textContent = err.message;
                bottone.disabled = false;
                campi.nome.classList.add("non-valido");
                campi.nome.focus();
            }
        });
        const finestra = el(
            "div.finestra-sfondo",
            { role: "dialog", "aria-modal": "true", "aria-label": cliente ? "Modifica cliente" : "Nuovo cliente" },
            modulo,
        );
        finestra.addEventListener("keydown", (e) => e.key === "Escape" && chiudi(false));
        document.body.append(finestra);
        campi.nome.focus();
    });
}

export function sezione_clienti() {
    const { cerca, elenco, nota, aggiorna } = elenco_cercabile({
        segnaposto: "Cerca un cliente…",
        etichetta: "Cerca nei clienti",
        elenco: "ul.elenco-file.elenco-clienti",
        voce: "li.voce-cliente",
        bottone: "button.voce-file.modifica-cliente",
        indirizzo: "/api/clienti",
        membro: "clienti",
        massimo: 200,
        testo: (c) => CAMPI.map(([k]) => c[k] || "").join(" "),
        dettaglio: (c) => [c.codice, c.referente, c.telefono, c.email].filter(Boolean).join(" · "),
        apri: (c) => modifica(c),
        cancella: (c) => cancella(c),
        vuoto: "Nessun cliente nel registro.",
        nomi: ["cliente", "clienti"],
    });

    async function modifica(c) {
        if (await modulo_cliente(c)) {
            avviso(c ? "Cliente salvato." : "Cliente aggiunto.");
            segnala_archivio();
        }
    }

    async function cancella(c) {
        if (
            !(await conferma(
                "Eliminare il cliente?",
                `«${c.nome}» sarà tolto dal registro; i lavori restano.`,
                "Elimina",
            ))
        )
            return;
        try {
            await elimina(`/api/clienti/${encodeURIComponent(c.id)}`);
            avviso("Cliente eliminato.");
            segnala_archivio();
        } catch (e) {
            avviso(e.message, "errore");
        }
    }

    const nuovo = el("button.nuovo-cliente", { type: "button", onclick: () => modifica(null) }, "Nuovo cliente");
    const sezione = el(
        "section.scheda",
        { id: "clienti" },
        el("div.titolo-riga", {}, el("h2", {}, "Clienti"), nuovo),
        cerca,
        elenco,
        nota,
    );
    al_cambio_archivio(sezione, aggiorna);
    return sezione;
}
