/*
 * Sorts the bytes at a sync word into one step kind, returning at the first stage that fails. A
 * free-format header first needs a length, the decoder then judges the header and sizes the frame,
 * and a walk out of sync also wants confirmation from what follows. Nothing is kept here: the
 * caller folds each step into its carry with advance before the next call.
 */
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
            // With length 400 and pad 1, 405 bytes are needed to check the next header; at the end
            // of input, 400 suffice, even without the padding slot.
            if (end + 4 <= avail ? continues(h, p + end) : at_end && avail >= c.free_length) {
                free_bytes = c.free_length;
            }
        }
        if (free_bytes == 0) free_bytes = static_cast<std::size_t>(kavomad2x_measure_free_format(p, avail));
        if (free_bytes == 0 && at_end) {
            // Reached when a following header contradicted the carried length and measuring found
            // no other.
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
            // Refusals outside the judged bits are reported as a layer fault, keeping faults
            // nonzero.
            st.faults = (r.header_faults & judged) != 0 ? r.header_faults & judged : KAVOMAD2X_HDR_LAYER;
        }
        return st;
    }
    const std::size_t bytes = static_cast<std::size_t>(r.frame_bytes);
    // For 418 bytes with pad 1, 417 available still make a frame, 416 do not.
    if (avail + pad < bytes) {  // not even the frame without its padding slot
        st.kind = step_kind::truncated;
        st.length = avail;
        return st;
    }
    if (!c.synced) {
        // One to three stray bytes after the frame leave it unconfirmed, even at the end.
        const bool confirmed = bytes + 4 <= avail ? continues(h, p + bytes) : at_end && avail <= bytes;
        if (!confirmed) {
            st.kind = step_kind::unconfirmed;
            return st;
        }
    }
    st.kind = step_kind::frame;
    st.length = std::min(bytes, avail);
    // Zero for other frames, so advance keeps the carried length.
    st.free_format_bytes = static_cast<std::int32_t>(free_bytes);
    return st;
}

}  // namespace kavomad2::stream
