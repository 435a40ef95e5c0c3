// The desktop window's test bench: a virtual X display started by the test
// (Xvfb), processes with their output in files, the windows of a process
// found by _NET_WM_PID, the window manager's close, and screenshots.
#pragma once

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "test/server/server_di_prova.h"

// Xlib's macros (None, Bool, Status) would break the headers above: it comes last.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo-xlib.h>
#include <cairo.h>

namespace prova_finestra {

namespace fs = std::filesystem;

// A process started with extra environment, its output in a file.
struct Processo {
    pid_t pid = -1;
    fs::path uscita;
    Processo(std::vector<std::string> argv, std::map<std::string, std::string> const& ambiente, fs::path file)
        : uscita(std::move(file))
    {
        pid = ::fork();
        if (pid == 0) {
            int fd = ::open(uscita.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            ::dup2(fd, 1);
            ::dup2(fd, 2);
            for (auto const& [k, v] : ambiente)
                ::setenv(k.c_str(), v.c_str(), 1);
            std::vector<char*> a;
            for (auto& x : argv)
                a.push_back(x.data());
            a.push_back(nullptr);
            ::execvp(a[0], a.data());
            ::_exit(127);
        }
    }
    bool vivo()
    {
        int stato = 0;
        if (pid > 0 && ::waitpid(pid, &stato, WNOHANG) == pid)
            pid = -1;
        return pid > 0;
    }
    // Waits at most `limite` for the process to end by itself.
    bool finisce_entro(std::chrono::seconds limite)
    {
        auto const fine = std::chrono::steady_clock::now() + limite;
        while (vivo() && std::chrono::steady_clock::now() < fine)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return !vivo();
    }
    ~Processo()
    {
        if (vivo()) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
};

// The top-level windows of a process, found by the _NET_WM_PID that GTK sets.
inline std::vector<Window> finestre_di(Display* d, pid_t pid)
{
    std::vector<Window> out;
    Atom const atomo_pid = XInternAtom(d, "_NET_WM_PID", False);
    Window radice, genitore, *figli = nullptr;
    unsigned n = 0;
    XQueryTree(d, DefaultRootWindow(d), &radice, &genitore, &figli, &n);
    for (unsigned i = 0; i < n; ++i) {
        Atom tipo;
        int formato;
        unsigned long quanti, resto;
        unsigned char* dati = nullptr;
        XWindowAttributes attributi;
        if (XGetWindowAttributes(d, figli[i], &attributi) && attributi.map_state == IsViewable
            && XGetWindowProperty(
                   d, figli[i], atomo_pid, 0, 1, False, XA_CARDINAL, &tipo, &formato, &quanti, &resto, &dati)
                == Success
            && dati && quanti == 1 && static_cast<pid_t>(*reinterpret_cast<unsigned long*>(dati)) == pid)
            out.push_back(figli[i]);
        if (dati)
            XFree(dati);
    }
    if (figli)
        XFree(figli);
    return out;
}

inline std::string titolo(Display* d, Window w)
{
    char* nome = nullptr;
    XFetchName(d, w, &nome);
    std::string t = nome ? nome : "";
    if (nome)
        XFree(nome);
    return t;
}

// The window manager's close button: WM_DELETE_WINDOW.
inline void chiudi(Display* d, Window w)
{
    XEvent e {};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d, w, False, NoEventMask, &e);
    XFlush(d);
}

// The screen as a PNG; answers how many distinct colours a coarse sample of
// it holds (a painted interface has many, an empty window one or two).
inline int schermata(Display* d, fs::path const& png)
{
    int const s = DefaultScreen(d);
    int const w = DisplayWidth(d, s), h = DisplayHeight(d, s);
    cairo_surface_t* schermo = cairo_xlib_surface_create(d, DefaultRootWindow(d), DefaultVisual(d, s), w, h);
    cairo_surface_t* copia = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(copia);
    cairo_set_source_surface(cr, schermo, 0, 0);
    cairo_paint(cr);
    cairo_destroy(cr);
    cairo_surface_flush(copia);
    cairo_surface_write_to_png(copia, png.c_str());
    std::set<uint32_t> colori;
    auto const* pixel = cairo_image_surface_get_data(copia);
    int const passo = cairo_image_surface_get_stride(copia);
    for (int y = 0; y < h; y += 8)
        for (int x = 0; x < w; x += 8)
            colori.insert(*reinterpret_cast<uint32_t const*>(pixel + y * passo + x * 4) & 0xffffff);
    cairo_surface_destroy(copia);
    cairo_surface_destroy(schermo);
    return static_cast<int>(colori.size());
}

template <typename F> bool entro(std::chrono::seconds limite, F condizione)
{
    auto const fine = std::chrono::steady_clock::now() + limite;
    while (std::chrono::steady_clock::now() < fine) {
        if (condizione())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condizione();
}

inline std::size_t conta(std::string const& testo, std::string const& cosa)
{
    std::size_t n = 0;
    for (auto at = testo.find(cosa); at != std::string::npos; at = testo.find(cosa, at + 1))
        ++n;
    return n;
}

// A virtual X display of the test's own, and a folder for its files.
struct Schermo {
    fs::path cartella = prova::cartella_temporanea("pentrafil-finestra-");
    // Xvfb picks a free display itself and writes its number on a line of
    // its own (-displayfd), so tests and other X servers never collide.
    Processo xvfb { { "Xvfb", "-displayfd", "1", "-screen", "0", "1280x800x24", "-nolisten", "tcp" }, {},
        cartella / "xvfb.txt" };
    std::string display;
    Display* d = nullptr;
    Schermo()
    {
        // Windows come and go while they are listed: a vanished one is no error.
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
        entro(std::chrono::seconds(20), [&] {
            std::istringstream righe(prova::leggi(xvfb.uscita));
            for (std::string riga; std::getline(righe, riga);)
                if (!riga.empty() && riga.find_first_not_of("0123456789") == std::string::npos)
                    display = ":" + riga;
            return !display.empty();
        });
        if (!display.empty())
            entro(std::chrono::seconds(20), [&] { return (d = XOpenDisplay(display.c_str())) != nullptr; });
    }
    ~Schermo()
    {
        if (d)
            XCloseDisplay(d);
        std::error_code ec;
        fs::remove_all(cartella, ec);
    }
};

} // namespace prova_finestra
