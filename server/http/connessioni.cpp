// The worker threads of the server.
#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

#include "server/http/interno.h"

namespace http::interno {

// Tells process_and_close_socket, reached through fn on the same thread, which step to take.
// Workers leave it at its default, so they serve.
thread_local Fase fase = Fase::servi;
thread_local bool ammessa = false;

namespace {

// Shared by the pool and each detached worker, so a worker that outlasts shutdown still finds its
// mutex; m guards the other fields.
struct Coda {
    std::mutex m;
    std::condition_variable cv;
    std::condition_variable finiti;
    std::deque<std::function<void()>> lavori;
    int thread = 0;
    int liberi = 0;
    bool fine = false;
};

void lavoratore(std::shared_ptr<Coda> c)
{
    std::unique_lock g(c->m);
    for (;;) {
        ++c->liberi;
        c->cv.wait(g, [&] { return c->fine || !c->lavori.empty(); });
        --c->liberi;
        // The queue can be empty here only when fine is set, so jobs still queued at shutdown are
        // run first.
        if (c->lavori.empty())
            break;
        auto lavoro = std::move(c->lavori.front());
        c->lavori.pop_front();
        g.unlock();
        lavoro();
        g.lock();
    }
    --c->thread;
    c->finiti.notify_all();
}

class Lavoratori : public httplib::TaskQueue {
public:
    Lavoratori(int massimo, int coda)
        : c_(std::make_shared<Coda>())
        , massimo_(std::max(1, massimo))
        , coda_(static_cast<std::size_t>(std::max(1, coda)))
    {
    }

    void enqueue(std::function<void()> fn) override
    {
        // This first call of fn only decides admission: the answer is left in ammessa and the
        // socket stays open.
        fase = Fase::ammetti;
        fn();
        fase = Fase::servi;
        if (ammessa) {
            std::lock_guard g(c_->m);
            if (c_->lavori.size() < coda_) {
                c_->lavori.push_back(std::move(fn));
                // A woken worker counts as free until it gets the lock, hence the comparison: with
                // one free worker, a second queued job asks for another thread.
                if (c_->lavori.size() > static_cast<std::size_t>(c_->liberi))
                    avvia_thread();
                if (c_->thread > 0) {
                    c_->cv.notify_one();
                    return;
                }
                // No worker exists and none could be started, so the job just pushed is taken back
                // and its connection closed below.
                fn = std::move(c_->lavori.back());
                c_->lavori.pop_back();
            }
        }
        // An admitted connection must also pass through conteggio.esce before closing; a refused
        // one is just closed.
        fase = ammessa ? Fase::chiudi_ammessa : Fase::chiudi;
        fn();
        fase = Fase::servi;
    }

    void shutdown() override
    {
        std::unique_lock g(c_->m);
        c_->fine = true;
        c_->cv.notify_all();
        // Workers still busy after three seconds are left running.
        c_->finiti.wait_for(g, std::chrono::seconds(3), [&] { return c_->thread == 0; });
    }

private:
    // Under the lock: one more worker, unless there are `massimo` already or
    // the system has no thread to give (the workers there are take the queue).
    void avvia_thread()
    {
        if (c_->thread >= massimo_)
            return;
        try {
            std::thread(lavoratore, c_).detach();
            ++c_->thread;
        } catch (std::system_error const&) {
        }
    }

    std::shared_ptr<Coda> c_;
    int const massimo_;
    std::size_t const coda_;
};

} // namespace

httplib::TaskQueue* nuovi_lavoratori(int massimo, int coda)
{
    return new Lavoratori(massimo, coda);
}

} // namespace http::interno
