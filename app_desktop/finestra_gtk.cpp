// The window on WebKitGTK 4.1 and GTK 3.
#include <atomic>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app_desktop/finestra.h"

namespace app_desktop {

namespace {

struct Stato {
    GtkWidget* finestra = nullptr;
    Finestra impostazioni;
    std::atomic<bool> conferma { false };
};

// Built at the first call, which C++ makes thread-safe. The GTK callbacks reach the window through
// it instead of through their user data pointer.
Stato& stato()
{
    static Stato s;
    return s;
}

// Blocks its caller while gtk_dialog_run runs a nested event loop, so other events of the window
// are still served while the question is open.
bool chiede_e_conferma()
{
    auto& s = stato();
    GtkWidget* d = gtk_message_dialog_new(GTK_WINDOW(s.finestra), GTK_DIALOG_MODAL, GTK_MESSAGE_QUESTION,
        GTK_BUTTONS_NONE, "%s", s.impostazioni.testi.domanda.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(d), s.impostazioni.testi.annulla.c_str(), GTK_RESPONSE_CANCEL,
        s.impostazioni.testi.conferma.c_str(), GTK_RESPONSE_ACCEPT, nullptr);
    // Enter picks the cancel button. Escape or closing the dialog gives a response other than
    // ACCEPT, so it also keeps the window open.
    gtk_dialog_set_default_response(GTK_DIALOG(d), GTK_RESPONSE_CANCEL);
    int const risposta = gtk_dialog_run(GTK_DIALOG(d));
    gtk_widget_destroy(d);
    return risposta == GTK_RESPONSE_ACCEPT;
}

// Without `conferma` the && stops at once and no dialog appears. FALSE lets GTK go on to its
// default action, which destroys the window.
gboolean alla_chiusura(GtkWidget*, GdkEvent*, gpointer)
{
    // TRUE keeps the window open.
    return stato().conferma && !chiede_e_conferma();
}

gboolean chiudi_senza_chiedere(gpointer)
{
    auto& s = stato();
    // Cleared first, because gtk_window_close raises the same "delete-event" as the close button
    // and alla_chiusura would otherwise ask.
    s.conferma = false;
    if (s.finestra)
        gtk_window_close(GTK_WINDOW(s.finestra));
    // Makes the idle callback run once; keeping the source would call it again on each idle turn.
    return G_SOURCE_REMOVE;
}

// A file the page offers goes into the user's Downloads folder under the
// offered name, like in a browser.
gboolean decidi_destinazione(WebKitDownload* download, gchar* nome_proposto, gpointer)
{
    // Null when the user has no Downloads folder configured; the home folder takes its place. The
    // string belongs to GLib and is not freed here.
    char const* cartella = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
    // Keeps the last component, so a proposed "a/b.pdf" is saved as "b.pdf" in the chosen folder;
    // a null or empty name becomes "download".
    gchar* base = g_path_get_basename(nome_proposto && *nome_proposto ? nome_proposto : "download");
    gchar* percorso = g_build_filename(cartella ? cartella : g_get_home_dir(), base, nullptr);
    g_mkdir_with_parents(cartella ? cartella : g_get_home_dir(), 0755);
    gchar* uri = g_filename_to_uri(percorso, nullptr, nullptr);
    webkit_download_set_allow_overwrite(download, TRUE);
    webkit_download_set_destination(download, uri);
    g_free(uri);
    g_free(percorso);
    g_free(base);
    return TRUE;
}

void scaricamento_iniziato(WebKitWebContext*, WebKitDownload* download, gpointer)
{
    g_signal_connect(download, "decide-destination", G_CALLBACK(decidi_destinazione), nullptr);
}

// Replies sent as attachments, or of a type the view cannot show, are downloads.
gboolean decidi_politica(WebKitWebView*, WebKitPolicyDecision* decisione, WebKitPolicyDecisionType tipo, gpointer)
{
    // FALSE leaves navigations and new windows to WebKit's default handling.
    if (tipo != WEBKIT_POLICY_DECISION_TYPE_RESPONSE)
        return FALSE;
    auto* r = WEBKIT_RESPONSE_POLICY_DECISION(decisione);
    WebKitURIResponse* risposta = webkit_response_policy_decision_get_response(r);
    SoupMessageHeaders* intestazioni = webkit_uri_response_get_http_headers(risposta);
    // A response that did not come over HTTP may have no headers, hence the null test.
    char const* disposizione
        = intestazioni ? soup_message_headers_get_one(intestazioni, "Content-Disposition") : nullptr;
    // Compares the 10 letters of "attachment" without regard to case, so a value with parameters,
    // such as "Attachment; filename=x.pdf", matches too.
    bool const allegato = disposizione && g_ascii_strncasecmp(disposizione, "attachment", 10) == 0;
    if (!allegato && webkit_response_policy_decision_is_mime_type_supported(r))
        return FALSE;
    webkit_policy_decision_download(decisione);
    return TRUE;
}

gboolean comando_esci(GtkAccelGroup*, GObject*, guint, GdkModifierType, gpointer)
{
    auto& s = stato();
    // The accelerator raises no "delete-event", so the handler is called directly and its answer
    // read the same way: FALSE means close, and the window is destroyed here.
    if (!alla_chiusura(s.finestra, nullptr, nullptr))
        gtk_widget_destroy(s.finestra);
    return TRUE;
}

GtkWidget* vista_web(Finestra const& f)
{
    WebKitWebContext* contesto = webkit_web_context_get_default();
    g_signal_connect(contesto, "download-started", G_CALLBACK(scaricamento_iniziato), nullptr);
    GtkWidget* vista = webkit_web_view_new_with_context(contesto);
    // Connected before the load begins, so that the first response already goes through
    // decidi_politica.
    g_signal_connect(vista, "decide-policy", G_CALLBACK(decidi_politica), nullptr);
    if (!f.url.empty())
        webkit_web_view_load_uri(WEBKIT_WEB_VIEW(vista), f.url.c_str());
    else
        webkit_web_view_load_html(WEBKIT_WEB_VIEW(vista), f.html.c_str(), nullptr);
    return vista;
}

} // namespace

int esegui_finestra(Finestra const& f)
{
    gtk_init(nullptr, nullptr);
    auto& s = stato();
    // Copied, because the close dialog reads its texts from here. This and `conferma` are set
    // before the window exists, so the callbacks find them ready.
    s.impostazioni = f;
    s.conferma = f.conferma_chiusura;
    GtkWidget* w = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(w), f.titolo.c_str());
    GdkGeometry minimo {};
    minimo.min_width = f.larghezza_minima;
    minimo.min_height = f.altezza_minima;
    gtk_window_set_geometry_hints(GTK_WINDOW(w), nullptr, &minimo, GDK_HINT_MIN_SIZE);
    // The window opens maximised; this is the size it returns to when the user restores it.
    gtk_window_set_default_size(GTK_WINDOW(w), f.larghezza_minima, f.altezza_minima);
    gtk_window_maximize(GTK_WINDOW(w));
    gtk_container_add(GTK_CONTAINER(w), vista_web(f));
    g_signal_connect(w, "delete-event", G_CALLBACK(alla_chiusura), nullptr);
    // Whichever way the window is destroyed, this ends gtk_main below and lets the function
    // return.
    g_signal_connect(w, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

    // The quit command (Ctrl+Q) asks like the close button.
    GtkAccelGroup* acceleratori = gtk_accel_group_new();
    gtk_window_add_accel_group(GTK_WINDOW(w), acceleratori);
    gtk_accel_group_connect(acceleratori, GDK_KEY_q, GDK_CONTROL_MASK, GTK_ACCEL_VISIBLE,
        g_cclosure_new(G_CALLBACK(comando_esci), nullptr, nullptr));

    // Set before the loop starts, since the dialog, the quit command and chiudi_senza_chiedere use
    // this pointer.
    s.finestra = w;
    gtk_widget_show_all(w);
    gtk_main();
    // The widget has been destroyed by now; the null keeps chiudi_senza_chiedere from using it.
    s.finestra = nullptr;
    return 0;
}

void chiudi_finestra()
{
    // The one call from another thread: GLib's idle queue is thread-safe and
    // runs the closing on the window's own loop.
    g_idle_add(chiudi_senza_chiedere, nullptr);
}

} // namespace app_desktop
