// fake-provider --porta N: the fake AI provider on 127.0.0.1:N until killed.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "test/fake/fake_provider.h"

int main(int argc, char** argv)
{
    int porta = 0;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--porta")
            porta = std::atoi(argv[i + 1]);
    // atoi gives 0 for text that is not a number, so a missing and an unreadable port both end
    // here.
    if (porta <= 0 || porta > 65535) {
        std::fprintf(stderr, "uso: fake-provider --porta N\n");
        return 2;
    }
    try {
        fake::FakeProvider fp(porta);
        std::printf("fake-provider in ascolto su %s\n", fp.url().c_str());
        // Output to a pipe is buffered, so without the flush a script waiting for this line would
        // not see it.
        std::fflush(stdout);
        fp.attendi();
    } catch (std::exception const& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
