// Shared between the Win32 window (finestra_win.cpp) and its WebView2 view
// (vista_webview2.cpp), which holds every call into WebView2.
#pragma once

#include "app_desktop/finestra.h"

namespace app_desktop::interno {

// Creates the web view filling the window `hwnd` (an HWND), allows
// downloads into the user's Downloads folder under the offered name, and
// loads the content. The view is created asynchronously on the window's thread.
void crea_vista(void* hwnd, Finestra const& finestra);
// Fits the view to the window's client area after a resize.
void adatta_vista(void* hwnd);

} // namespace app_desktop::interno
