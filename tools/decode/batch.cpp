#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "cli.hpp"
#include "drivers.hpp"

namespace kavomad2::cli {

// Each worker takes the next input, reads it whole and decodes it; a file
// that fails (unreadable, undecodable, out of memory) is reported and the
// others go on.
int decode_batch(const decode_options& o, const std::vector<std::string>& outputs) {
    std::mutex print;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> any_failed{false};
    auto worker = [&] {
        std::vector<std::uint8_t> data;
        for (std::size_t k = next++; k < o.inputs.size(); k = next++) {
            const std::string& in = o.inputs[k];
            const reporter say = [&](const std::string& m) {
                std::lock_guard<std::mutex> lock(print);
                std::fprintf(stderr, "kavomad2: %s: %s\n", in.c_str(), m.c_str());
            };
            std::string error;
            bool read = false;
            try {
                read = read_input(in, data, error);
            } catch (const std::exception& e) {
                error = in + ": " + e.what();
                data = {};
            }
            if (!read) {
                {
                    std::lock_guard<std::mutex> lock(print);
                    std::fprintf(stderr, "kavomad2: %s\n", error.c_str());
                }
                any_failed = true;
                continue;
            }
            try {
                const job j{in, data, outputs[k]};
                if (decode_memory(j, o, false, say) != exit_ok) any_failed = true;
            } catch (const std::exception& e) {  // out of memory: this file fails, the others go on
                say(e.what());
                any_failed = true;
            }
        }
    };
    const unsigned n = std::min<unsigned>(o.jobs, static_cast<unsigned>(o.inputs.size()));
    std::vector<std::thread> threads;
    for (unsigned t = 1; t < n; ++t) threads.emplace_back(worker);
    worker();
    for (std::thread& t : threads) t.join();
    return any_failed ? exit_failure : exit_ok;
}

}  // namespace kavomad2::cli
