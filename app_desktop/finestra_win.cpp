// The window on Win32: the frame, its size limits, the close confirmation
// and the event loop. The web view inside it is vista_webview2.cpp.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <objbase.h>

#include "app_desktop/finestra.h"
#include "app_desktop/interno.h"
#include "piattaforma/piattaforma.h"

namespace app_desktop {

namespace {

constexpr UINT CHIUDI_SENZA_CHIEDERE = WM_APP + 1;
constexpr UINT_PTR COMANDO_ESCI = 1;

struct Stato {
    HWND finestra = nullptr;
    Finestra impostazioni;
    bool conferma = false;
};

Stato& stato()
{
    static Stato s;
    return s;
}

using piattaforma::largo;

// The question with the window's own button texts ("Chiudi", "Annulla"):
// a task dialog would need a manifest, so a message box whose OK and
// Cancel buttons are renamed while it opens.
HHOOK gancio = nullptr;

LRESULT CALLBACK rinomina_pulsanti(int codice, WPARAM w, LPARAM l)
{
    if (codice == HCBT_ACTIVATE) {
        auto const& t = stato().impostazioni.testi;
        auto* dialogo = reinterpret_cast<HWND>(w);
        SetDlgItemTextW(dialogo, IDOK, largo(t.conferma).c_str());
        SetDlgItemTextW(dialogo, IDCANCEL, largo(t.annulla).c_str());
        UnhookWindowsHookEx(gancio);
        gancio = nullptr;
    }
    return CallNextHookEx(nullptr, codice, w, l);
}

bool chiede_e_conferma(HWND w)
{
    auto const& s = stato();
    gancio = SetWindowsHookExW(WH_CBT, rinomina_pulsanti, nullptr, GetCurrentThreadId());
    int const r = MessageBoxW(w, largo(s.impostazioni.testi.domanda).c_str(), largo(s.impostazioni.titolo).c_str(),
        MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2);
    return r == IDOK;
}

LRESULT CALLBACK procedura(HWND w, UINT messaggio, WPARAM wp, LPARAM lp)
{
    auto& s = stato();
    switch (messaggio) {
    case WM_GETMINMAXINFO: {
        auto* mm = reinterpret_cast<MINMAXINFO*>(lp);
        mm->ptMinTrackSize.x = s.impostazioni.larghezza_minima;
        mm->ptMinTrackSize.y = s.impostazioni.altezza_minima;
        return 0;
    }
    case WM_SIZE:
        interno::adatta_vista(w);
        return 0;
    case WM_SYSCOMMAND:
        if ((wp & 0xFFF0) == COMANDO_ESCI << 4) {
            PostMessageW(w, WM_CLOSE, 0, 0);
            return 0;
        }
        break;
    case WM_CLOSE:
        if (s.conferma && !chiede_e_conferma(w))
            return 0;
        DestroyWindow(w);
        return 0;
    case CHIUDI_SENZA_CHIEDERE:
        s.conferma = false;
        DestroyWindow(w);
        return 0;
    case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcW(w, messaggio, wp, lp);
}

// The quit command in the window's system menu, with the window's label.
void aggiungi_comando_esci(HWND w, std::string const& etichetta)
{
    HMENU menu = GetSystemMenu(w, FALSE);
    AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(menu, MF_STRING, COMANDO_ESCI << 4, largo(etichetta).c_str());
}

} // namespace

int esegui_finestra(Finestra const& f)
{
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    auto& s = stato();
    s.impostazioni = f;
    s.conferma = f.conferma_chiusura;
    HINSTANCE istanza = GetModuleHandleW(nullptr);
    WNDCLASSEXW classe {};
    classe.cbSize = sizeof classe;
    classe.lpfnWndProc = procedura;
    classe.hInstance = istanza;
    classe.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512)); // IDC_ARROW
    classe.lpszClassName = L"PentrafilFinestra";
    RegisterClassExW(&classe);
    HWND w = CreateWindowExW(0, classe.lpszClassName, largo(f.titolo).c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
        CW_USEDEFAULT, f.larghezza_minima, f.altezza_minima, nullptr, nullptr, istanza, nullptr);
    if (!w)
        return 1;
    s.finestra = w;
    aggiungi_comando_esci(w, f.testi.esci);
    ShowWindow(w, SW_SHOWMAXIMIZED);
    interno::crea_vista(w, f);
    MSG m;
    while (GetMessageW(&m, nullptr, 0, 0) > 0) {
        TranslateMessage(&m);
        DispatchMessageW(&m);
    }
    s.finestra = nullptr;
    CoUninitialize();
    return 0;
}

void chiudi_finestra()
{
    // Posted, so that the closing runs on the window's own thread.
    if (HWND w = stato().finestra)
        PostMessageW(w, CHIUDI_SENZA_CHIEDERE, 0, 0);
}

} // namespace app_desktop
