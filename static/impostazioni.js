// The settings screen (#impostazioni) and the sections it shares with the
// guided first run: company and logo, the reading service and its key, the
// drawing folder, the certificate folder. A section is { nodo, corpo(),
// campi }: corpo() gives its part of the body of POST /api/impostazioni, and
// campi maps the server's `campo` of a refusal to the field it names, where
// the message is shown. Stored keys never come back from the server: the key
// field is only ever what is being typed.
import { get, post, elimina, carica_file } from "./api.js";
import { el, svuota, avviso } from "./dom.js";
import { scegli_cartella } from "./scegli_cartella.js";
import { NOMI_PROVIDER } from "./lettura.js";
import { qr_svg } from "./qr.js";

export function schermo_impostazioni(radice) {
    return { radice, mostra: () => mostra_impostazioni(radice) };
}

function campo(etichetta, input, nota = null) {
    const errore = el("p.stato-riga.errore.errore-campo", { role: "alert" });
    input.errore_campo = errore;
    // typing again takes the mark and the message away
    input.addEventListener("input", () => {
        input.classList.remove("non-valido");
        errore.textContent = "";
    });
    return el("label.campo", {}, el("span", {}, etichetta), input, nota ? el("span.nota", {}, nota) : null, errore);
}

// A folder field: the path typed by hand, or chosen with "Sfoglia…" among
// the server's folders.
function campo_cartella(etichetta, input, nota = null) {
    const sfoglia = el(
        "button.sfoglia-cartella",
        {
            type: "button",
            onclick: async () => {
                const scelta = await scegli_cartella(input.value.trim());
                if (scelta === null) return;
                input.value = scelta;
                input.dispatchEvent(new Event("input", { bubbles: true }));
                input.focus();
            },
        },
        "Sfoglia…",
    );
    const nodo = campo(etichetta, input, nota);
    nodo.classList.add("con-sfoglia");
    input.after(sfoglia);
    return nodo;
}

// Opens a screen of settings: the job bar hidden, the root emptied, the
// settings read. Null, with the error shown, when they cannot be read.
export async function apri_schermo_impostazioni(radice) {
    document.getElementById("barra-lavoro").hidden = true;
    svuota(radice);
    try {
        return await get("/api/impostazioni");
    } catch (e) {
        radice.append(el("p.errore", {}, e.message));
        return null;
    }
}

// Clears the messages of the fields, then shows `messaggio` on the field
// named by `campo` (or answers false when no field of `campi` has it).
export function mostra_errore_campo(campi, nome, messaggio) {
    for (const input of Object.values(campi)) {
        input.classList.remove("non-valido");
        if (input.errore_campo) input.errore_campo.textContent = "";
    }
    const input = campi[nome];
    if (!input) return false;
    input.classList.add("non-valido");
    input.errore_campo.textContent = messaggio;
    input.focus();
    return true;
}

export function sezione_azienda(imp) {
    const nome = el("input", {
        type: "text",
        name: "azienda_nome",
        value: imp.azienda?.nome || "",
        autocomplete: "organization",
    });
    const dettagli = el("textarea", { name: "azienda_dettagli", rows: 3 }, imp.azienda?.dettagli || "");
    const anteprima = el("img.anteprima-logo", { alt: "Logo dell'azienda", hidden: !imp.logo });
    const nessun_logo = el("p.nota", { hidden: imp.logo }, "Nessun logo.");
    const mostra_logo = (c) => {
        anteprima.hidden = !c;
        nessun_logo.hidden = c;
        togli.hidden = !c;
        if (c) anteprima.src = `/api/logo?v=${Date.now()}`;
    };
    const file = el("input", { type: "file", name: "logo", accept: "image/*" });
    const stato = el("p.stato-riga", { role: "status" });
    file.addEventListener("change", async () => {
        if (!file.files.length) return;
        stato.className = "stato-riga";
        stato.textContent = "Invio del logo…";
        try {
            await carica_file("/api/logo", { logo: file.files[0] }, () => {});
            stato.textContent = "Logo salvato.";
            mostra_logo(true);
        } catch (e) {
            stato.className = "stato-riga errore";
            stato.textContent = e.message;
        }
        file.value = "";
    });
    const togli = el(
        "button.pericolo",
        {
            type: "button",
            hidden: !imp.logo,
            onclick: async () => {
                try {
                    await elimina("/api/logo");
                    stato.textContent = "Logo tolto.";
                    mostra_logo(false);
                } catch (e) {
                    stato.className = "stato-riga errore";
                    stato.textContent = e.message;
                }
            },
        },
        "Togli il logo",
    );
    if (imp.logo) mostra_logo(true);
    return {
        nodo: el(
            "section.scheda.sezione-impostazioni",
            { dataset: { sezione: "azienda" } },
            el("h2", {}, "Azienda"),
            campo("Nome dell'azienda", nome),
            campo("Dati per i rapporti (indirizzo, telefono…)", dettagli),
            el(
                "div.campo",
                {},
                el("span", {}, "Logo"),
                el("div.riga-logo", {}, anteprima, nessun_logo),
                el("div.azioni", {}, el("label.bottone-file", {}, "Scegli un'immagine…", file), togli),
                stato,
            ),
        ),
        corpo: () => ({ azienda: { nome: nome.value, dettagli: dettagli.value } }),
        campi: { azienda: nome },
    };
}

export function sezione_motore(imp, { facoltativa = false } = {}) {
    const provider = el(
        "select",
        { name: "provider" },
        Object.entries(NOMI_PROVIDER).map(([k, v]) => el("option", { value: k }, v)),
    );
    provider.value = imp.provider in NOMI_PROVIDER ? imp.provider : "anthropic";
    const chiave = el("input", { type: "password", name: "api_key", autocomplete: "off" });
    const segnaposto = () =>
        (chiave.placeholder = imp.chiavi?.[provider.value]
            ? "chiave salvata: lascia vuoto per tenerla"
            : "incolla qui la chiave API");
    provider.addEventListener("change", segnaposto);
    segnaposto();
    // One small request to the service with the key typed (or the saved one).
    const esito_prova = el("p.stato-riga.esito-prova", { role: "status" });
    const prova = el(
        "button.prova-chiave",
        {
            type: "button",
            onclick: async () => {
                prova.disabled = true;
                esito_prova.className = "stato-riga esito-prova";
                esito_prova.textContent = "Provo la chiave…";
                try {
                    const r = await post("/api/config/prova", { provider: provider.value, api_key: chiave.value });
                    esito_prova.textContent = r.messaggio;
                    esito_prova.className = `stato-riga esito-prova ${r.ok ? "riuscita-prova" : "errore"}`;
                } catch (e) {
                    esito_prova.textContent = e.message;
                    esito_prova.className = "stato-riga esito-prova errore";
                }
                prova.disabled = false;
            },
        },
        "Prova la chiave",
    );
    return {
        nodo: el(
            "section.scheda.sezione-impostazioni",
            { dataset: { sezione: "motore" } },
            el("h2", {}, "Motore di lettura"),
            el(
                "p.nota",
                {},
                "Per leggere i disegni Pentrafil usa un servizio esterno: scegli il servizio e incolla la chiave API del tuo account. I disegni PDF con il testo si possono leggere anche senza chiave.",
            ),
            campo("Servizio", provider),
            campo("Chiave API", chiave),
            el("div.prova-chiave", {}, prova, esito_prova),
        ),
        corpo: () => ({
            provider: provider.value,
            api_key: chiave.value,
            ...(facoltativa ? { chiave_facoltativa: true } : {}),
        }),
        campi: { provider, chiave },
        dopo: () => (chiave.value = ""),
    };
}

export function sezione_cartella_disegni(imp) {
    const c = el("input", {
        type: "text",
        name: "cartella_disegni",
        value: imp.cartella_disegni || "",
        placeholder: "es. \\\\server\\disegni oppure /srv/disegni",
    });
    return {
        nodo: el(
            "section.scheda.sezione-impostazioni",
            { dataset: { sezione: "cartella_disegni" } },
            el("h2", {}, "Cartella dei disegni"),
            campo_cartella(
                "Cartella condivisa dei disegni",
                c,
                "Facoltativa: i disegni di questa cartella si aprono dalla pagina iniziale.",
            ),
        ),
        corpo: () => ({ cartella_disegni: c.value }),
        campi: { cartella_disegni: c },
    };
}

export function sezione_cartella_certificati(imp) {
    const c = el("input", {
        type: "text",
        name: "cartella_certificati",
        value: imp.cartella_certificati || "",
        placeholder: imp.cartella_certificati_suggerita || "",
    });
    return {
        nodo: el(
            "section.scheda.sezione-impostazioni",
            { dataset: { sezione: "cartella_certificati" } },
            el("h2", {}, "Cartella dei certificati"),
            campo_cartella(
                "Dove salvare i certificati PDF",
                c,
                imp.cartella_certificati_suggerita ? `Vuota: ${imp.cartella_certificati_suggerita}` : null,
            ),
        ),
        corpo: () => ({ cartella_certificati: c.value }),
        campi: { cartella_certificati: c },
    };
}

// Sends the sections' bodies together; a refusal goes to its field, or under
// the button when no field of these sections has its `campo`.
export async function salva_sezioni(sezioni, stato, extra = {}) {
    const corpo = Object.assign({}, ...sezioni.map((s) => s.corpo()), extra);
    const campi = Object.assign({}, ...sezioni.map((s) => s.campi));
    stato.className = "stato-riga";
    stato.textContent = "";
    try {
        await post("/api/impostazioni", corpo);
    } catch (e) {
        const nome = e.dati?.campo;
        if (!nome || !mostra_errore_campo(campi, nome, e.message)) {
            mostra_errore_campo(campi, null, "");
            stato.className = "stato-riga errore";
            stato.textContent = e.message;
        }
        return false;
    }
    mostra_errore_campo(campi, null, "");
    for (const s of sezioni) s.dopo?.();
    return true;
}

function sezione_programma(imp) {
    const righe = [];
    righe.push(el("p", {}, "Versione ", el("strong.versione-programma", {}, imp.versione || "")));
    if (imp.indirizzo_rete) {
        righe.push(
            el("p", {}, "Dagli altri PC e dai tablet della rete apri questo indirizzo:"),
            el("p.indirizzo-rete", {}, el("a", { href: imp.indirizzo_rete }, imp.indirizzo_rete)),
            el("p.nota", {}, "Sui tablet basta inquadrare il codice con la fotocamera:"),
            qr_svg(imp.indirizzo_rete),
        );
    } else {
        righe.push(
            el("p.nota", {}, "Nessun indirizzo di rete trovato: questo PC non sembra collegato a una rete locale."),
        );
    }
    if (imp.installatore)
        righe.push(
            el(
                "p",
                {},
                el(
                    "a.bottone",
                    { href: "/api/installatore", download: "" },
                    "Scarica il programma di installazione per gli altri PC",
                ),
            ),
        );
    return el(
        "section.scheda.sezione-impostazioni",
        { dataset: { sezione: "programma" } },
        el("h2", {}, "Programma e rete"),
        ...righe,
    );
}

// Updates, when switched on: the last check, a new version with its notes,
// and its installation with progress (from the main PC of an installed
// program; the server says why not otherwise).
function sezione_aggiornamenti() {
    const zona = el("div.stato-aggiornamento", { role: "status" });
    const controlla = el("button", { type: "button" }, "Cerca aggiornamenti");
    let attesa = null;
    const disegna = (st) => {
        svuota(zona);
        clearTimeout(attesa);
        if (st.errore) zona.append(el("p.errore", {}, st.errore));
        if (st.errore_installazione) zona.append(el("p.errore", {}, st.errore_installazione));
        if (st.fase) {
            zona.append(
                el("p", {}, `${st.fase}… ${st.percentuale || 0}%`),
                el("progress", { max: 100, value: st.percentuale || 0 }),
            );
            attesa = setTimeout(() => carica(false), 1000);
            return;
        }
        if (st.nuova) {
            const installa = el(
                "button.primario.solo-admin",
                { type: "button", hidden: !st.installabile },
                `Installa la versione ${st.nuova.versione}`,
            );
            installa.addEventListener("click", async () => {
                installa.disabled = true;
                try {
                    await post("/api/aggiornamento/installa", {});
                    carica(false);
                } catch (e) {
                    zona.append(el("p.errore", {}, e.message));
                    installa.disabled = false;
                }
            });
            zona.append(
                el(
                    "div",
                    {},
                    el(
                        "p",
                        {},
                        el("strong", {}, `È disponibile la versione ${st.nuova.versione}`),
                        ` (questa è la ${st.attuale}).`,
                    ),
                    st.nuova.novita ? el("p.novita", {}, String(st.nuova.novita)) : null,
                    installa,
                    st.installabile
                        ? null
                        : el(
                              "p.nota",
                              {},
                              "L'aggiornamento si installa dal PC principale, dove è installato Pentrafil.",
                          ),
                ),
            );
        } else if (st.controllato && !st.errore) {
            zona.append(el("p", {}, `Pentrafil ${st.attuale} è aggiornato.`));
        }
    };
    const carica = async (controlla_ora) => {
        try {
            disegna(await get(`/api/aggiornamento${controlla_ora ? "?controlla=1" : ""}`));
        } catch (e) {
            svuota(zona).append(el("p.errore", {}, e.message));
        }
    };
    controlla.addEventListener("click", async () => {
        controlla.disabled = true;
        svuota(zona).append(el("p", {}, "Controllo in corso…"));
        await carica(true);
        controlla.disabled = false;
    });
    carica(false);
    return el(
        "section.scheda.sezione-impostazioni",
        { dataset: { sezione: "aggiornamenti" } },
        el("h2", {}, "Aggiornamenti"),
        zona,
        el("div.azioni", {}, controlla),
    );
}

// Updates switched on but unable to run in this build: the server's reason.
function sezione_aggiornamenti_spenti(motivo) {
    return el(
        "section.scheda.sezione-impostazioni",
        { dataset: { sezione: "aggiornamenti" } },
        el("h2", {}, "Aggiornamenti"),
        el("p.errore", { role: "status" }, motivo),
    );
}

// Support, when switched on: a package with the description of the problem,
// to send by e-mail to the address the server gives.
function sezione_assistenza() {
    const descrizione = el("textarea", { name: "descrizione", rows: 3 });
    const contatto = el("input", { type: "text", name: "contatto", autocomplete: "email" });
    const stato = el("div.stato-riga", { role: "status" });
    const prepara = el("button", { type: "submit" }, "Prepara il pacchetto per l'assistenza");
    return el(
        "form.scheda.sezione-impostazioni",
        {
            dataset: { sezione: "assistenza" },
            onsubmit: async (e) => {
                e.preventDefault();
                prepara.disabled = true;
                svuota(stato).className = "stato-riga";
                stato.append("Preparazione del pacchetto…");
                try {
                    const r = await post("/api/assistenza", {
                        descrizione: descrizione.value,
                        contatto: contatto.value,
                    });
                    const posta = `mailto:${encodeURIComponent(r.mail.a)}?subject=${encodeURIComponent(r.mail.oggetto)}&body=${encodeURIComponent(r.mail.testo)}`;
                    svuota(stato).append(
                        el("p", {}, "Pacchetto pronto: ", el("strong", {}, r.file), ` nella cartella ${r.cartella}.`),
                        el(
                            "div.azioni",
                            {},
                            el(
                                "a.bottone",
                                { href: `/api/assistenza/${encodeURIComponent(r.file)}`, download: r.file },
                                "Scarica il pacchetto",
                            ),
                            el("a.bottone", { href: posta }, "Scrivi all'assistenza"),
                        ),
                    );
                } catch (err) {
                    svuota(stato).className = "stato-riga errore";
                    stato.append(err.message);
                }
                prepara.disabled = false;
            },
        },
        el("h2", {}, "Assistenza"),
        campo("Che cosa non va?", descrizione),
        campo("Come ricontattarti (facoltativo)", contatto),
        stato,
        el("div.azioni", {}, prepara),
    );
}

async function mostra_impostazioni(radice) {
    let imp = await apri_schermo_impostazioni(radice);
    if (!imp) return;
    const sezioni = [
        sezione_azienda(imp),
        sezione_motore(imp, { facoltativa: true }),
        sezione_cartella_disegni(imp),
        sezione_cartella_certificati(imp),
    ];
    const stato = el("p.stato-riga", { role: "status" });
    const salva = el("button.primario.grande", { type: "submit" }, "Salva le impostazioni");
    const modulo = el(
        "form.impostazioni-modulo",
        {
            onsubmit: async (e) => {
                e.preventDefault();
                salva.disabled = true;
                const ok = await salva_sezioni(sezioni, stato);
                salva.disabled = false;
                if (ok) {
                    avviso("Impostazioni salvate.");
                    imp = await get("/api/impostazioni").catch(() => imp);
                }
            },
        },
        el("h1", {}, "Impostazioni"),
        ...sezioni.map((s) => s.nodo),
        el("div.piede-impostazioni", {}, salva, stato),
    );
    radice.append(
        ...[
            modulo,
            sezione_programma(imp),
            imp.aggiornamenti ? sezione_aggiornamenti() : null,
            imp.aggiornamenti_spenti ? sezione_aggiornamenti_spenti(imp.aggiornamenti_spenti) : null,
            imp.assistenza ? sezione_assistenza() : null,
        ].filter(Boolean),
    );
}
