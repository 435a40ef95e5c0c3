// The web view on Microsoft Edge WebView2: every call into WebView2 lives
// here (its SDK header, WebView2.h, comes with the NuGet package
// Microsoft.Web.WebView2 and WebView2Loader).
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <shlobj.h>
#include <wrl.h>

#include <WebView2.h>

#include <string>

#include "app_desktop/interno.h"
#include "piattaforma/piattaforma.h"

namespace app_desktop::interno {

namespace {

using Microsoft::WRL::Callback;
using Microsoft::WRL::ComPtr;

// Puts the WebView2 control inside the window and keeps it in these two pointers. crea_vista
// starts a chain of two asynchronous callbacks, environment first and controller second; the
// second fills the pointers, hooks downloads, fits the view and loads the content. adatta_vista
// works on the stored controller and does nothing until it exists. The callbacks arrive through
// the window thread's message loop, so that loop has to run before anything appears.
ComPtr<ICoreWebView2Controller> controllore;
ComPtr<ICoreWebView2> vista;

using piattaforma::largo;

// Returns an empty string when Windows cannot give the folder; the download handler then leaves
// WebView2's own path in place.
std::wstring cartella_download()
{
    PWSTR p = nullptr;
    std::wstring out;
    if (SHGetKnownFolderPath(FOLDERID_Downloads, 0, nullptr, &p) == S_OK)
        out = p;
    // The shell's buffer has to be freed whether or not the call succeeded; null is accepted.
    CoTaskMemFree(p);
    return out;
}

// Downloads are allowed and go into the Downloads folder under the name the
// page offers, without WebView2's own prompt.
void permetti_download(ICoreWebView2* v)
{
    // DownloadStarting belongs to this later interface; a runtime without it fails the query and
    // keeps its default download behaviour.
    ComPtr<ICoreWebView2_4> v4;
    if (FAILED(v->QueryInterface(IID_PPV_ARGS(&v4))))
        return;
    EventRegistrationToken token;
    v4->add_DownloadStarting(Callback<ICoreWebView2DownloadStartingEventHandler>(
                                 [](ICoreWebView2*, ICoreWebView2DownloadStartingEventArgs* args) -> HRESULT {
                                     ComPtr<ICoreWebView2DownloadOperation> op;
                                     args->get_DownloadOperation(&op);
                                     LPWSTR proposto = nullptr;
                                     args->get_ResultFilePath(&proposto);
                                     std::wstring nome = proposto ? proposto : L"download";
                                     CoTaskMemFree(proposto);
                                     // Keeps only the last path component: C:\Temp\a.pdf gives
                                     // a.pdf, and a name with no separator stays whole.
                                     auto const barra = nome.find_last_of(L"\\/");
                                     if (barra != std::wstring::npos)
                                         nome = nome.substr(barra + 1);
                                     auto const cartella = cartella_download();
                                     if (!cartella.empty())
                                         args->put_ResultFilePath((cartella + L"\\" + nome).c_str());
                                     // Hides the download dialog only; the download itself goes
                                     // on, as it is not cancelled.
                                     args->put_Handled(TRUE);
                                     return S_OK;
                                 })
                                 .Get(),
        &token);
}

} // namespace

void crea_vista(void* hwnd, Finestra const& f)
{
    auto* w = static_cast<HWND>(hwnd);
    // Captured by value below, since the callbacks run after this function has returned and its
    // locals are gone.
    std::wstring const url = largo(f.url), html = largo(f.html);
    CreateCoreWebView2EnvironmentWithOptions(nullptr, nullptr, nullptr,
        Callback<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            [w, url, html](HRESULT esito, ICoreWebView2Environment* ambiente) -> HRESULT {
                if (FAILED(esito))
                    return esito;
                return ambiente->CreateCoreWebView2Controller(w,
                    Callback<ICoreWebView2CreateCoreWebView2ControllerCompletedHandler>(
                        [w, url, html](HRESULT esito_c, ICoreWebView2Controller* c) -> HRESULT {
                            if (FAILED(esito_c) || !c)
                                return esito_c;
                            controllore = c;
                            controllore->get_CoreWebView2(&vista);
                            permetti_download(vista.Get());
                            // The window is shown maximized before the view exists, so that
                            // WM_SIZE found no controller; without this call the view would wait
                            // for the next resize to be fitted.
                            adatta_vista(w);
                            // The URL wins; the HTML text serves only when the URL is empty, as
                            // with main's error page.
                            if (!url.empty())
                                vista->Navigate(url.c_str());
                            else
                                vista->NavigateToString(html.c_str());
                            return S_OK;
                        })
                        .Get());
            })
            .Get());
}

void adatta_vista(void* hwnd)
{
    if (!controllore)
        return;
    RECT r;
    GetClientRect(static_cast<HWND>(hwnd), &r);
    controllore->put_Bounds(r);
}

} // namespace app_desktop::interno
