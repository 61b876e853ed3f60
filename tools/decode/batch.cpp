#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "cli.hpp"
#include "drivers.hpp"

namespace kavomad2::cli {

// Each worker takes the next input and decodes it, reading it in pieces; a
// file that fails (unreadable, undecodable, out of memory) is reported and
// the others go on.  Threads that cannot be started leave the work to fewer
// (down to this one), with one warning.
int decode_batch(const decode_options& o, const std::vector<std::string>& outputs) {
    std::mutex print;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> any_failed{false};
    auto worker = [&] {
        for (std::size_t k = next++; k < o.inputs.size(); k = next++) {
            const std::string& in = o.inputs[k];
            const std::string shown = printable(in);
            const reporter say = [&](const std::string& m) {
                if (o.verbosity < 0 && m.rfind("warning: ", 0) == 0) return;
                std::lock_guard<std::mutex> lock(print);
                std::fprintf(stderr, "kavomad2: %s: %s\n", shown.c_str(), m.c_str());
            };
            try {
                FileSource file;
                if (!file.open(in.c_str())) {
                    const int e = errno;
                    std::lock_guard<std::mutex> lock(print);
                    std::fprintf(stderr, "kavomad2: cannot open %s: %s\n", shown.c_str(), std::strerror(e));
                    any_failed = true;
                    continue;
                }
                job j;
                j.name = in;
                j.source = &file;
                if (o.inputs.size() == 1) j.path = in;  // (one input: -j splits the file)
                j.output = outputs[k];
                if (decode_source(j, o, false, say) != exit_ok) any_failed = true;
            } catch (const std::exception& e) {  // out of memory: this file fails, the others go on
                say(e.what());
                any_failed = true;
            }
        }
    };
    const unsigned n = std::min<unsigned>(o.jobs, static_cast<unsigned>(o.inputs.size()));
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < n; ++t) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error& e) {
            // no more threads to be had (a memory or process limit): the
            // inputs are shared among those that started, this one included
            std::lock_guard<std::mutex> lock(print);
            std::fprintf(stderr, "kavomad2: warning: %u of the %u threads asked for could be started (%s)\n", t, n,
                         e.code().message().c_str());
            break;
        }
    }
    worker();
    for (std::thread& t : threads) t.join();
    return any_failed ? exit_failure : exit_ok;
}

}  // namespace kavomad2::cli
