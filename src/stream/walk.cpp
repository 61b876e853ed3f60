#include "stream/walk.hpp"

#include <algorithm>

namespace kavomad2::stream {

frame_step next_step(const std::uint8_t* p, std::size_t avail, bool at_end, const carry& c,
                     const walk_options& options) noexcept {
    frame_step st;
    st.header = read_bits(p);
    const header_bits h = st.header;
    const std::size_t pad = h.padding();
    std::size_t free_bytes = 0;
    if (h.bitrate_index() == 0 && (h.layer() == 1 || h.layer() == 2) && h.sampling_frequency() != 3) {
        // (a carried length is at most the decoder's largest, so end cannot wrap)
        const bool known = c.free_length != 0 && c.free_length <= max_free_format_bytes && c.free_id == h.id() &&
                           c.free_layer == h.layer() && c.free_rate == h.sampling_frequency();
        if (known) {
            const std::size_t end = c.free_length + pad;
            if (end + 4 <= avail ? continues(h, p + end) : at_end && avail >= c.free_length) {
                free_bytes = c.free_length;
            }
        }
        if (free_bytes == 0) free_bytes = static_cast<std::size_t>(kavomad2x_measure_free_format(p, avail));
        if (free_bytes == 0 && at_end) {
            if (known && avail >= c.free_length) {
                free_bytes = c.free_length;
            } else if (known) {
                st.kind = step_kind::truncated;
                st.length = avail;
                return st;
            } else if (avail >= pad + min_free_format_bytes && avail - pad <= max_free_format_bytes) {
                free_bytes = avail - pad;  // the rest of the input is the frame
            }
        }
        if (free_bytes == 0) {
            st.kind = step_kind::free_format_unbounded;
            return st;
        }
    }
    kavomad2x_options o = options.decoder;
    o.free_format_bytes = static_cast<std::int32_t>(free_bytes);
    kavomad2x_result r;
    if (kavomad2x_read_header(&o, p, avail, &r) != KAVOMAD2X_OK) {
        if (r.header_faults & KAVOMAD2X_HDR_FREE_FORMAT) {
            st.kind = step_kind::free_format_unbounded;
        } else {
            st.kind = step_kind::header_fault;
            constexpr std::uint32_t judged = KAVOMAD2X_HDR_VERSION | KAVOMAD2X_HDR_LAYER | KAVOMAD2X_HDR_BITRATE |
                                             KAVOMAD2X_HDR_SAMPLE_RATE | KAVOMAD2X_HDR_MODE_BITRATE;
            st.faults = (r.header_faults & judged) != 0 ? r.header_faults & judged : KAVOMAD2X_HDR_LAYER;
        }
        return st;
    }
    const std::size_t bytes = static_cast<std::size_t>(r.frame_bytes);
    if (avail + pad < bytes) {  // not even the frame without its padding slot
        st.kind = step_kind::truncated;
        st.length = avail;
        return st;
    }
    if (!c.synced) {
        const bool confirmed = bytes + 4 <= avail ? continues(h, p + bytes) : at_end && avail <= bytes;
        if (!confirmed) {
            st.kind = step_kind::unconfirmed;
            return st;
        }
    }
    st.kind = step_kind::frame;
    st.length = std::min(bytes, avail);
    st.free_format_bytes = static_cast<std::int32_t>(free_bytes);
    return st;
}

std::uint64_t lost_frames(header_bits before, std::size_t free_before, header_bits after, std::size_t free_after,
                          std::uint64_t gap) noexcept {
    if (gap == 0 || before.id() != after.id() || before.layer() != after.layer() ||
        before.sampling_frequency() != after.sampling_frequency() || before.bitrate_index() != after.bitrate_index()) {
        return 0;
    }
    if ((before.layer() != 1 && before.layer() != 2) || before.sampling_frequency() == 3 ||
        before.bitrate_index() == 15) {
        return 0;
    }
    if (before.bitrate_index() == 0) {
        if (free_before == 0 || free_before != free_after) return 0;
        return gap % free_before == 0 ? gap / free_before : 0;
    }
    // (a gap beyond any stream's bytes is no lost frame; the bound keeps the
    // products below in range)
    constexpr std::uint64_t longest_gap = std::uint64_t{1} << 40;
    const auto slot = static_cast<std::uint64_t>(facts::slot_bytes(before.layer()));
    if (gap > longest_gap || gap % slot != 0) return 0;
    const std::uint64_t slots = gap / slot;
    // a frame is n / rate slots: base whole ones, and a padding slot in
    // rem of every rate frames
    const std::uint64_t n =
        std::uint64_t{before.layer() == 1 ? 12000u : 144000u} * static_cast<std::uint64_t>(before.kbps());
    const auto rate = static_cast<std::uint64_t>(before.rate_hz());
    const std::uint64_t base = n / rate, rem = n % rate;
    if (base == 0) return 0;
    const std::uint64_t near = slots * rate / n;
    for (std::uint64_t k = near; k <= near + 1; ++k) {
        if (k == 0 || k * base > slots) continue;
        const std::uint64_t padded = slots - k * base;
        const std::uint64_t low = k * rem / rate, high = (k * rem + rate - 1) / rate;
        if (padded >= low && padded <= high) return k;
    }
    return 0;
}

}  // namespace kavomad2::stream
