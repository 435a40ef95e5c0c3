// Logging in and out: the login screen (#accesso) with the list of names,
// the user's name and actions in the bar, and the page's answer to a refusal
// of the access check (event "pentrafil:accesso" from api.js): "entra" opens
// the login screen and, once logged in, goes back to where the user was;
// "admin" shows a notice. The role is kept on <body> as data-ruolo
// ("admin", "operatore", or none while logins are off), by which elements
// of class "solo-admin" are hidden from operators.
import { get, post, elimina } from "./api.js";
import { el, svuota, avviso } from "./dom.js";
import { vai_a } from "./navigazione.js";
import { valori_in_attesa } from "./coda.js";

const CHIAVE_RITORNO = "pentrafil:dopo-accesso";
export const TESTO_RISERVATO = "Operazione riservata agli amministratori: chiedi a un amministratore.";

// What GET /api/accesso said last: { attivi, utente, nomi }.
export const stato_accesso = { attivi: false, utente: null, nomi: [] };

export function e_admin() {
    return !stato_accesso.attivi || stato_accesso.utente?.ruolo === "admin";
}

function applica(stato) {
    Object.assign(stato_accesso, stato);
    const ruolo = stato.attivi && stato.utente ? stato.utente.ruolo : "";
    if (ruolo) document.body.dataset.ruolo = ruolo;
    else delete document.body.dataset.ruolo;
    disegna_barra();
}

// Reads the session state; answers it.
export async function aggiorna_accesso() {
    applica(await get("/api/accesso"));
    return stato_accesso;
}

// Whether the page must log in before showing anything.
export function serve_accesso() {
    return stato_accesso.attivi && !stato_accesso.utente;
}

// Remembers the address to go back to and opens the login screen.
export function chiedi_accesso() {
    if (location.hash !== "#accesso") sessionStorage.setItem(CHIAVE_RITORNO, location.hash);
    vai_a("accesso");
}

function torna_indietro() {
    const dove = sessionStorage.getItem(CHIAVE_RITORNO) || "";
    sessionStorage.removeItem(CHIAVE_RITORNO);
    history.replaceState(null, "", dove && dove !== "#accesso" ? dove : location.pathname);
    window.dispatchEvent(new PopStateEvent("popstate"));
}

let ultimo_riservato = 0;
window.addEventListener("pentrafil:accesso", (e) => {
    if (e.detail.tipo === "entra") {
        stato_accesso.utente = null;
        if (location.hash !== "#accesso") chiedi_accesso();
        return;
    }
    // Several refused calls of one action give one notice.
    const ora = Date.now();
    if (ora - ultimo_riservato < 1500) return;
    ultimo_riservato = ora;
    avviso(TESTO_RISERVATO, "errore");
});

// The bar's right end: the user's name, "Impostazioni" and "Utenti"
// (administrators, or anyone while logins are off, to create the first
// user), "Password" and "Esci".
function disegna_barra() {
    const zona = document.getElementById("barra-utente");
    if (!zona) return;
    svuota(zona);
    const { attivi, utente } = stato_accesso;
    if (attivi && !utente) return;
    if (attivi) zona.append(el("span.nome-utente", { title: "Utente collegato" }, utente.nome));
    if (e_admin()) {
        zona.append(
            el(
                "button.piccolo.barra-bottone",
                { type: "button", dataset: { azione: "impostazioni" }, onclick: () => vai_a("impostazioni") },
                "Impostazioni",
            ),
            el(
                "button.piccolo.barra-bottone",
                { type: "button", dataset: { azione: "utenti" }, onclick: () => vai_a("utenti") },
                "Utenti",
            ),
        );
    }
    if (attivi) {
        zona.append(
            el(
                "button.piccolo.barra-bottone",
                { type: "button", dataset: { azione: "password" }, onclick: vai_alla_password },
                "Password",
            ),
            el("button.piccolo.barra-bottone", { type: "button", dataset: { azione: "esci" }, onclick: esci }, "Esci"),
        );
    }
}

function vai_alla_password() {
    const campo = location.hash === "#utenti" && document.querySelector(".sezione-password input");
    if (campo) campo.focus();
    else vai_a("utenti");
}

async function esci() {
    try {
        await elimina("/api/accesso");
    } catch (e) {
        avviso(e.message, "errore");
        return;
    }
    sessionStorage.removeItem(CHIAVE_RITORNO);
    history.replaceState(null, "", location.pathname);
    await aggiorna_accesso();
    if (serve_accesso()) vai_a("accesso");
}

// The lock after too many wrong passwords: the server's message counts its
// seconds down on screen and "Entra" waits for the end. Answers whether the
// message was the lock.
let conto_blocco = null;
function attendi_blocco(testo, messaggio, entra) {
    const m = /^(.*riprova tra )(\d+)( secondi.*)$/.exec(testo);
    if (!m) return false;
    clearInterval(conto_blocco);
    let resto = Number(m[2]);
    entra.disabled = true;
    conto_blocco = setInterval(() => {
        resto -= 1;
        if (resto > 0 && messaggio.isConnected) {
            messaggio.textContent = m[1] + resto + m[3];
            return;
        }
        clearInterval(conto_blocco);
        entra.disabled = false;
        if (messaggio.isConnected) messaggio.textContent = "Puoi riprovare.";
    }, 1000);
    return true;
}

// The login screen for the navigation.
export function schermo_accesso(radice) {
    return { radice, mostra: () => mostra_accesso(radice) };
}

async function mostra_accesso(radice) {
    document.getElementById("barra-lavoro").hidden = true;
    svuota(radice);
    try {
        await aggiorna_accesso();
    } catch (e) {
        radice.append(el("p.errore", {}, e.message));
        return;
    }
    if (!serve_accesso()) {
        torna_indietro();
        return;
    }
    const nome = el("select", { id: "accesso-nome", name: "nome", required: true });
    for (const n of stato_accesso.nomi) nome.append(el("option", { value: n.id }, n.nome));
    // The lock is of one name: another name may try at once.
    nome.addEventListener("change", () => {
        clearInterval(conto_blocco);
        entra.disabled = false;
        messaggio.textContent = "";
    });
    const password = el("input", {
        type: "password",
        id: "accesso-password",
        name: "password",
        autocomplete: "current-password",
    });
    const messaggio = el("p.stato-riga.errore", { role: "alert" });
    const entra = el("button.primario.grande", { type: "submit" }, "Entra");
    const modulo = el(
        "form.scheda.modulo-accesso",
        {
            onsubmit: async (e) => {
                e.preventDefault();
                messaggio.textContent = "";
                entra.disabled = true;
                try {
                    const r = await post("/api/accesso", { id: nome.value, password: password.value });
                    password.value = "";
                    applica({ attivi: true, utente: r.utente, nomi: [] });
                    torna_indietro();
                } catch (err) {
                    // A wrong password and the lock ("riprova tra N secondi")
                    // are the server's own words.
                    messaggio.textContent = err.message;
                    password.select();
                    if (attendi_blocco(err.message, messaggio, entra)) return;
                }
                entra.disabled = false;
            },
        },
        el("h2", {}, "Accesso"),
        el("label.campo", { for: "accesso-nome" }, "Nome"),
        nome,
        el("label.campo", { for: "accesso-password" }, "Password"),
        password,
        messaggio,
        entra,
    );
    // Values typed when the session lapsed wait on this device: say so.
    const in_attesa = valori_in_attesa();
    if (in_attesa)
        modulo.insertBefore(
            el(
                "p.nota.valori-in-attesa",
                { role: "status" },
                `${in_attesa === 1 ? "1 valore non ancora salvato è rimasto" : `${in_attesa} valori non ancora salvati sono rimasti`} su questo dispositivo: ${in_attesa === 1 ? "sarà inviato" : "saranno inviati"} appena entri e riapri il lavoro.`,
            ),
            messaggio,
        );
    radice.append(modulo);
    (stato_accesso.nomi.length > 1 ? nome : password).focus();
}
