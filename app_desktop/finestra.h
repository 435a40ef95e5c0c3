// The desktop window that hosts the web view: one window per process, its
// texts, its size limits, downloads and the close confirmation. One
// implementation per system: WebKitGTK with GTK 3 here (finestra_gtk.cpp),
// Win32 with WebView2 on Windows (finestra_win.cpp, vista_webview2.cpp).
#pragma once

#include <string>

namespace app_desktop {

struct TestiFinestra {
    std::string domanda;  // asked before closing
    std::string conferma; // the button that closes
    std::string annulla;  // the button that keeps the window open
    std::string esci;     // the label of the quit command
};

struct Finestra {
    std::string titolo;
    std::string url;  // the content when not empty
    std::string html; // otherwise this page
    int larghezza_minima = 900;
    int altezza_minima = 600;
    bool conferma_chiusura = false;
    TestiFinestra testi;
};

// Creates the maximised window (downloads allowed, saved into the user's
// Downloads folder under the name the page offers) and runs its event loop
// on the calling thread until the window closes. Answers the exit status.
int esegui_finestra(Finestra const& finestra);

// From any thread: closes the window without asking (nothing before it
// exists). The closing itself runs on the window's thread.
void chiudi_finestra();

} // namespace app_desktop
