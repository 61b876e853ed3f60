/*
 * Decodes an input that is already held in memory. The audio payload is located in its container
 * first, then fed to one decode_run in 64 KiB pieces, and what the run's finish returns becomes
 * the exit status.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>

#include "cli.hpp"
#include "container.hpp"
#include "drivers.hpp"

namespace kavomad2::cli {

int decode_memory(const job& j, const decode_options& o, bool progress, const reporter& say) {
    const container::payload pl = container::find_audio_payload(j.data);
    // An empty payload with a reported problem ends here, while an empty one without a problem
    // goes on, skips the loop and reaches finish(false).
    if (pl.fatal() || (pl.length == 0 && pl.issue != container::problem::none)) {
        say(container::describe(pl.issue));
        return exit_failure;
    }
    if (pl.issue != container::problem::none) say(std::string("warning: ") + container::describe(pl.issue));
    const std::span<const std::uint8_t> audio = j.data.subspan(pl.offset, pl.length);

    decode_run run(o, j.output, say);
    run.set_base(pl.offset);
    // in pieces, so that a progress line can follow
    const auto start = std::chrono::steady_clock::now();
    auto last_shown = start;
    bool shown = false;
    constexpr std::size_t piece = 1 << 16;
    for (std::size_t at = 0; at < audio.size(); at += piece) {
        const std::size_t n = std::min(piece, audio.size() - at);
        // A refused piece only ends the loop, so finish still runs and gives the status.
        if (!run.feed(audio.subspan(at, n))) break;
        if (!progress) continue;
        const auto now = std::chrono::steady_clock::now();
        const double elapsed = std::chrono::duration<double>(now - start).count();
        // Nothing is drawn in the first half second, so a short decode shows no line; after that,
        // updates are at least 200 ms apart.
        if (elapsed < 0.5 || now - last_shown < std::chrono::milliseconds(200)) continue;
        last_shown = now;
        const double decoded = run.seconds();
        std::fprintf(stderr, "\r%5.1f%%  %8.1f s decoded  %7.1fx realtime ",
                     100.0 * static_cast<double>(at + n) / static_cast<double>(audio.size()), decoded,
                     elapsed > 0 ? decoded / elapsed : 0.0);
        shown = true;
    }
    if (shown) std::fputs("\r\033[K", stderr);
    return run.finish(!audio.empty());
}

}  // namespace kavomad2::cli
