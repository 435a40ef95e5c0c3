// The users screen (#utenti): one's own password for whoever is logged in,
// and for administrators (or anyone while logins are off, to create the
// first user, which switches logins on) the list of users with name, role,
// enabled, a new password, and deletion.
import { get, post, elimina } from "./api.js";
import { el, svuota, avviso } from "./dom.js";
import { aggiorna_accesso, stato_accesso, e_admin } from "./accesso.js";

export function schermo_utenti(radice) {
    return { radice, mostra: () => mostra_utenti(radice) };
}

// The new content is built aside and put in place at once: a field being
// typed in never belongs to a form about to be replaced.
async function mostra_utenti(radice) {
    document.getElementById("barra-lavoro").hidden = true;
    const parti = [];
    try {
        await aggiorna_accesso();
        if (stato_accesso.attivi && stato_accesso.utente) parti.push(sezione_password());
        if (e_admin()) {
            const zona = el("section.scheda.sezione-utenti", {}, el("h2", {}, "Utenti"));
            parti.push(zona);
            await carica_utenti(zona);
        }
    } catch (e) {
        parti.push(el("p.errore", {}, e.message));
    }
    svuota(radice).append(...parti);
}

function campo(etichetta, input) {
    return el("label.campo", {}, el("span", {}, etichetta), input);
}

function sezione_password() {
    const attuale = el("input", { type: "password", name: "attuale", autocomplete: "current-password" });
    const nuova = el("input", { type: "password", name: "nuova", autocomplete: "new-password" });
    const stato = el("p.stato-riga", { role: "status" });
    return el(
        "form.scheda.sezione-password",
        {
            onsubmit: async (e) => {
                e.preventDefault();
                stato.className = "stato-riga";
                stato.textContent = "";
                try {
                    await post("/api/accesso/password", { attuale: attuale.value, nuova: nuova.value });
                    attuale.value = nuova.value = "";
                    stato.textContent = "Password cambiata.";
                } catch (err) {
                    stato.className = "stato-riga errore";
                    stato.textContent = err.message;
                }
            },
        },
        el("h2", {}, "La mia password"),
        el("p.nota", {}, `Collegato come ${stato_accesso.utente.nome}.`),
        campo("Password attuale", attuale),
        campo("Nuova password", nuova),
        stato,
        el("button.primario", { type: "submit" }, "Cambia password"),
    );
}

async function carica_utenti(zona) {
    let dati;
    try {
        dati = await get("/api/utenti");
    } catch (e) {
        zona.append(el("p.errore", {}, e.message));
        return;
    }
    disegna_utenti(zona, dati);
}

function scelta_ruolo(ruoli, valore) {
    const s = el("select", { name: "ruolo" });
    for (const [codice, nome] of Object.entries(ruoli))
        s.append(el("option", { value: codice, selected: codice === valore }, nome));
    return s;
}

// After a change the session may have changed too (the first user logs in,
// one's own role or the last user gone): the bar and the whole screen follow.
async function dopo_modifica(zona) {
    const radice = zona.closest(".schermo");
    if (radice) await mostra_utenti(radice);
}

function disegna_utenti(zona, { utenti, ruoli, min_password }) {
    while (zona.children.length > 1) zona.lastChild.remove();
    if (!utenti.length) {
        zona.append(
            el(
                "p.invito",
                {},
                "Nessun utente: chiunque apre il programma può fare tutto. Il primo utente creato è un amministratore e da quel momento serve l'accesso.",
            ),
        );
    }
    const tabella = el(
        "table.tabella-utenti",
        {},
        el(
            "thead",
            {},
            el(
                "tr",
                {},
                el("th", {}, "Nome"),
                el("th", {}, "Ruolo"),
                el("th", {}, "Attivo"),
                el("th", {}, "Nuova password"),
                el("th", {}, ""),
            ),
        ),
    );
    const corpo = el("tbody");
    tabella.append(corpo);
    for (const u of utenti) {
        const nome = el("input", { type: "text", name: "nome", value: u.nome, "aria-label": "Nome" });
        const ruolo = scelta_ruolo(ruoli, u.ruolo);
        const attivo = el("input", { type: "checkbox", name: "attivo", checked: u.attivo, "aria-label": "Attivo" });
        const password = el("input", {
            type: "password",
            name: "password",
            autocomplete: "new-password",
            placeholder: `almeno ${min_password} caratteri`,
            "aria-label": "Nuova password",
        });
        const salva = async () => {
            try {
                // the password is sent only when a new one was typed: an
                // empty field keeps the user's password
                const dati = { nome: nome.value, ruolo: ruolo.value, attivo: attivo.checked };
                if (password.value) dati.password = password.value;
                await post(`/api/utenti/${encodeURIComponent(u.id)}`, dati);
                password.value = "";
                avviso("Utente salvato.");
                await dopo_modifica(zona);
            } catch (e) {
                avviso(e.message, "errore");
            }
        };
        const togli = async () => {
            if (!confirm(`Eliminare l'utente ${u.nome}?`)) return;
            try {
                await elimina(`/api/utenti/${encodeURIComponent(u.id)}`);
                await dopo_modifica(zona);
            } catch (e) {
                avviso(e.message, "errore");
            }
        };
        corpo.append(
            el(
                "tr",
                { dataset: { uid: u.id } },
                el("td", {}, nome),
                el("td", {}, ruolo),
                el("td", {}, attivo),
                el("td", {}, password),
                el(
                    "td.azioni",
                    {},
                    el("button.primario", { type: "button", onclick: salva }, "Salva"),
                    el("button.pericolo", { type: "button", onclick: togli }, "Elimina"),
                ),
            ),
        );
    }
    if (utenti.length) zona.append(el("div.scorrimento-utenti", {}, tabella));

    const nome = el("input", { type: "text", name: "nome", autocomplete: "off" });
    const ruolo = scelta_ruolo(ruoli, "operatore");
    const password = el("input", { type: "password", name: "password", autocomplete: "new-password" });
    const stato = el("p.stato-riga.errore", { role: "alert" });
    zona.append(
        el(
            "form.nuovo-utente",
            {
                onsubmit: async (e) => {
                    e.preventDefault();
                    stato.textContent = "";
                    try {
                        const r = await post("/api/utenti", {
                            nome: nome.value,
                            ruolo: ruolo.value,
                            password: password.value,
                        });
                        password.value = "";
                        avviso(`Utente ${r.utente.nome} creato.`);
                        await dopo_modifica(zona);
                    } catch (err) {
                        stato.textContent = err.message;
                    }
                },
            },
            el("h3", {}, utenti.length ? "Nuovo utente" : "Primo utente (amministratore)"),
            campo("Nome", nome),
            utenti.length ? campo("Ruolo", ruolo) : null,
            campo(`Password (almeno ${min_password} caratteri)`, password),
            stato,
            el("button.primario", { type: "submit" }, "Crea utente"),
        ),
    );
}
