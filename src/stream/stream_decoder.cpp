#include "stream/stream_decoder.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace kavomad2::stream {

kavomad2x_stream_stats zero_stats() noexcept {
    kavomad2x_stream_stats s;
    std::memset(&s, 0, sizeof s);
    s.size = sizeof s;
    return s;
}

kavomad2x_stream_stats difference(const kavomad2x_stream_stats& a, const kavomad2x_stream_stats& b) noexcept {
    std::uint64_t x[counter_count], y[counter_count];
    std::memcpy(x, reinterpret_cast<const unsigned char*>(&a) + counters_offset, sizeof x);
    std::memcpy(y, reinterpret_cast<const unsigned char*>(&b) + counters_offset, sizeof y);
    for (std::size_t i = 0; i < counter_count; ++i) x[i] -= y[i];
    kavomad2x_stream_stats d = zero_stats();
    std::memcpy(reinterpret_cast<unsigned char*>(&d) + counters_offset, x, sizeof x);
    return d;
}

bool options_valid(const kavomad2x_stream_options& o) noexcept {
    return (o.tolerate & ~std::uint32_t{KAVOMAD2X_TOLERATE_ALL}) == 0 &&
           (o.crc == KAVOMAD2X_CRC_CHECK || o.crc == KAVOMAD2X_CRC_IGNORE) &&
           (o.arithmetic == KAVOMAD2X_ARITHMETIC_PRECISE || o.arithmetic == KAVOMAD2X_ARITHMETIC_CONTRACT) &&
           (o.concealment == KAVOMAD2X_CONCEAL_REPEAT || o.concealment == KAVOMAD2X_CONCEAL_SILENCE) &&
           KAVOMAD2X_FORMAT_BYTES(o.format) != 0 && o.mono >= KAVOMAD2X_MONO_NONE && o.mono <= KAVOMAD2X_MONO_MIX &&
           (o.arithmetic == KAVOMAD2X_ARITHMETIC_PRECISE ||
            (o.format == KAVOMAD2X_FORMAT_S16 && o.mono == KAVOMAD2X_MONO_NONE));
}

// The first record ended at concealment; the second adds format and mono.
constexpr std::size_t kOptionsV1Size = 20;
static_assert(offsetof(kavomad2x_stream_options, format) == kOptionsV1Size);

bool read_options(const kavomad2x_stream_options* in, kavomad2x_stream_options& out) noexcept {
    kavomad2x_stream_default_options(&out);
    if (in == nullptr) return true;
    if (in->size < kOptionsV1Size) return false;
    std::memcpy(&out, in, in->size < sizeof out ? in->size : sizeof out);
    out.size = sizeof out;
    return options_valid(out);
}

kavomad2x_options decoder_options(const kavomad2x_stream_options& o) noexcept {
    kavomad2x_options d;
    kavomad2x_default_options(&d);
    d.tolerate = o.tolerate;
    d.crc = o.crc;
    d.free_format_bytes = 0;
    d.arithmetic = o.arithmetic;
    d.format = o.format;
    d.mono = o.mono;
    return d;
}

decoder::decoder(const kavomad2x_stream_options& options) noexcept : options_(options) {
    walk_.decoder = decoder_options(options);
    stats_ = zero_stats();
    kavomad2x_init(&state_);
}

decoder* decoder::create(const kavomad2x_stream_options& options) noexcept {
    void* block = std::malloc(sizeof(decoder));
    return block == nullptr ? nullptr : new (block) decoder(options);
}

void decoder::destroy(decoder* d) noexcept {
    if (d == nullptr) return;
    d->~decoder();
    std::free(d);
}

void decoder::reset(bool keep_stats) noexcept {
    kavomad2x_init(&state_);
    if (!keep_stats) stats_ = zero_stats();
    base_ = 0;
    pos_ = fill_ = 0;
    at_end_ = false;
    have_previous_ = false;
    out_ = nullptr;
    carry_ = {};
}

void decoder::skip(std::size_t n) noexcept {
    pos_ += n;
    stats_.bytes_skipped += n;
}

namespace {

// The fields of a step that the header gives.
void describe(kavomad2x_stream_frame& f, header_bits h) noexcept {
    f.header = h.word;
    if (h.word == 0) return;
    f.version = h.id() == 1 ? KAVOMAD2X_MPEG1 : KAVOMAD2X_MPEG2;
    f.layer = h.layer();
    f.sample_rate = h.rate_hz();
    f.channels = h.channels();
}

kavomad2x_stream_frame blank(std::uint64_t offset, std::int32_t kind) noexcept {
    kavomad2x_stream_frame f;
    std::memset(&f, 0, sizeof f);
    f.size = sizeof f;
    f.kind = kind;
    f.offset = offset;
    return f;
}

}  // namespace

void decoder::reject(kavomad2x_stream_frame& f, std::int32_t kind, header_bits h, std::size_t length,
                     std::uint32_t faults) noexcept {
    f = blank(base_ + pos_, kind);
    f.length = length;
    describe(f, h);
    f.header_faults = faults;
    switch (kind) {
        case KAVOMAD2X_STEP_HEADER_FAULT:
            if (faults & (KAVOMAD2X_HDR_VERSION | KAVOMAD2X_HDR_LAYER | KAVOMAD2X_HDR_BITRATE |
                          KAVOMAD2X_HDR_SAMPLE_RATE | KAVOMAD2X_HDR_MODE_BITRATE)) {
                ++stats_.header_faults;
                if (faults & KAVOMAD2X_HDR_VERSION) ++stats_.fault_id;
                if (faults & KAVOMAD2X_HDR_LAYER) ++stats_.fault_layer;
                if (faults & KAVOMAD2X_HDR_BITRATE) ++stats_.fault_bitrate;
                if (faults & KAVOMAD2X_HDR_SAMPLE_RATE) ++stats_.fault_samplerate;
                if (faults & KAVOMAD2X_HDR_MODE_BITRATE) ++stats_.fault_mode_bitrate;
            } else {
                ++stats_.free_format_unbounded;  // (framed: a free-format length the decoder cannot take)
            }
            break;
        case KAVOMAD2X_STEP_UNCONFIRMED: ++stats_.unconfirmed; break;
        case KAVOMAD2X_STEP_TRUNCATED: ++stats_.truncated; break;
        case KAVOMAD2X_STEP_FREE_FORMAT_UNBOUNDED: ++stats_.free_format_unbounded; break;
        default: break;
    }
    carry_.synced = false;
    out_ = nullptr;
    skip(length);
}

void decoder::decode(std::size_t length, std::int32_t free_bytes, header_bits h, kavomad2x_stream_frame& f,
                     std::int32_t status, const kavomad2x_result& r) noexcept {
    const std::int32_t channels = h.channels() == 1 || options_.mono != KAVOMAD2X_MONO_NONE ? 1 : 2;
    const std::size_t bytes = static_cast<std::size_t>(h.samples()) * static_cast<std::size_t>(channels) *
                              static_cast<std::size_t>(KAVOMAD2X_FORMAT_BYTES(options_.format));
    f = blank(base_ + pos_, KAVOMAD2X_STEP_FRAME);
    f.length = length;
    describe(f, h);
    f.version = r.version;
    f.bitrate = r.bitrate;
    f.samples_per_channel = h.samples();
    f.crc = r.crc;
    f.tolerated = r.tolerated;
    f.zero_padded = length < static_cast<std::size_t>(r.frame_bytes) ? 1 : 0;
    f.free_format_bytes = h.bitrate_index() == 0 ? free_bytes : 0;
    f.format = options_.format;
    f.pcm_channels = channels;
    f.pcm_bytes = static_cast<std::uint32_t>(bytes);
    std::uint8_t* out = pcm_[current_];
    if (status != KAVOMAD2X_OK) {
        f.failure = status;
        if (status == KAVOMAD2X_BAD_CRC) ++stats_.crc_concealed;
        else if (status == KAVOMAD2X_BAD_ALLOCATION) ++stats_.bad_alloc;
        else ++stats_.bad_scalefactor;
        if (options_.concealment == KAVOMAD2X_CONCEAL_REPEAT && have_previous_ && previous_bytes_ == bytes) {
            out_ = pcm_[current_ ^ 1];
            f.concealed = 1;
        } else {
            // (zero bytes are silence in every format)
            std::memset(out, 0, bytes);
            out_ = out;
            f.concealed = 2;
        }
    } else {
        out_ = out;
        have_previous_ = true;
        previous_bytes_ = bytes;
        current_ ^= 1;
    }
    if (h.layer() == 1) ++stats_.frames_layer1;
    else ++stats_.frames_layer2;
    if (h.bitrate_index() == 0) ++stats_.free_format_frames;
    if (f.version == KAVOMAD2X_MPEG2) ++stats_.lsf_frames;
    if (f.tolerated & KAVOMAD2X_TOLERATE_SCALEFACTOR_63) ++stats_.scalefactor63_frames;
    if (f.tolerated & KAVOMAD2X_TOLERATE_MODE_BITRATE) ++stats_.mode_bitrate_frames;
    if (f.zero_padded) ++stats_.zero_padded;
    pos_ += length;
}

std::int32_t decoder::next(kavomad2x_stream_frame& f) noexcept {
    for (;;) {
        const std::size_t avail = fill_ - pos_;
        if (avail == 0 || (!at_end_ && avail < window)) {
            if (!at_end_) return KAVOMAD2X_NEED_DATA;
            // the input has ended and is handed out: a new stream may follow
            base_ += fill_;
            pos_ = fill_ = 0;
            carry_.synced = false;
            at_end_ = false;
            return KAVOMAD2X_END;
        }
        const std::uint8_t* p = buf_ + pos_;

        // sync search, byte by byte (as the library searches)
        std::size_t s = 0;
        while (s + 1 < avail && !is_sync(p + s)) ++s;
        if (s + 1 >= avail) {
            // no sync word: keep a last 0xFF, which may begin one
            const std::size_t drop = !at_end_ && p[avail - 1] == 0xFF ? avail - 1 : avail;
            skip(drop);
            carry_.synced = false;
            if (drop == 0) return KAVOMAD2X_NEED_DATA;
            continue;
        }
        if (s != 0) {
            skip(s);
            carry_.synced = false;
            continue;
        }
        if (avail < 4) {
            reject(f, KAVOMAD2X_STEP_TRUNCATED, header_bits{0}, avail, 0);
            return KAVOMAD2X_OK;
        }
        const frame_step st = next_step(p, avail, at_end_, carry_, walk_);
        switch (st.kind) {
            case step_kind::frame: {
                kavomad2x_options o = walk_.decoder;
                o.free_format_bytes = st.free_format_bytes;
                kavomad2x_result r;
                const std::int32_t status =
                    kavomad2x_decode_pcm(&state_, &o, p, st.length, pcm_[current_], KAVOMAD2X_MAX_FRAME_BYTES, &r);
                if (status != KAVOMAD2X_OK && status != KAVOMAD2X_BAD_CRC && status != KAVOMAD2X_BAD_ALLOCATION &&
                    status != KAVOMAD2X_BAD_SCALEFACTOR) {
                    // (the step judged the header and the length: not expected)
                    if (status == KAVOMAD2X_NEED_DATA) {
                        reject(f, KAVOMAD2X_STEP_TRUNCATED, st.header, st.length, 0);
                    } else {
                        reject(f, KAVOMAD2X_STEP_HEADER_FAULT, st.header, 1, KAVOMAD2X_HDR_LAYER);
                    }
                    return KAVOMAD2X_OK;
                }
                decode(st.length, st.free_format_bytes, st.header, f, status, r);
                advance(carry_, st);
                return KAVOMAD2X_OK;
            }
            case step_kind::header_fault: reject(f, KAVOMAD2X_STEP_HEADER_FAULT, st.header, 1, st.faults); break;
            case step_kind::unconfirmed: reject(f, KAVOMAD2X_STEP_UNCONFIRMED, st.header, 1, 0); break;
            case step_kind::free_format_unbounded:
                reject(f, KAVOMAD2X_STEP_FREE_FORMAT_UNBOUNDED, st.header, 1, 0);
                break;
            case step_kind::truncated: reject(f, KAVOMAD2X_STEP_TRUNCATED, st.header, st.length, 0); break;
        }
        return KAVOMAD2X_OK;
    }
}

std::int32_t decoder::decode_whole(const std::uint8_t* data, std::size_t size, kavomad2x_stream_frame& f) noexcept {
    // the bytes are not held: the offsets count them as fed
    base_ += pos_;
    fill_ -= pos_;
    pos_ = 0;
    const std::uint64_t at = base_;
    if (size < 4 || !is_sync(data)) {
        // (a reject() of bytes not held: the place is moved by hand)
        const header_bits none{0};
        reject(f, size < 4 ? KAVOMAD2X_STEP_TRUNCATED : KAVOMAD2X_STEP_NO_SYNC, none, size, 0);
        pos_ = 0;
        base_ = at + size;
        return KAVOMAD2X_OK;
    }
    const header_bits h = read_bits(data);
    // a free-format frame's length is the buffer's: one frame per buffer
    kavomad2x_options o = walk_.decoder;
    std::int32_t free_bytes = 0;
    if (h.bitrate_index() == 0) {
        const std::size_t pad = static_cast<std::size_t>(facts::slot_bytes(h.layer())) * h.padding_bit();
        const std::size_t bytes = size > pad ? size - pad : 0;
        free_bytes = bytes <= max_free_format_bytes ? static_cast<std::int32_t>(bytes) : 0;
    }
    o.free_format_bytes = free_bytes;
    kavomad2x_result r;
    const std::int32_t status =
        kavomad2x_decode_pcm(&state_, &o, data, size, pcm_[current_], KAVOMAD2X_MAX_FRAME_BYTES, &r);
    const bool decodable =
        status == KAVOMAD2X_OK || status == KAVOMAD2X_BAD_CRC ||
        ((status == KAVOMAD2X_BAD_ALLOCATION || status == KAVOMAD2X_BAD_SCALEFACTOR) && r.header_faults == 0);
    if (decodable && r.sync == 0) {
        decode(size, free_bytes, h, f, status, r);
        advance(carry_, frame_step{step_kind::frame, 0, size, free_bytes, h});
    } else if (status == KAVOMAD2X_NEED_DATA) {
        reject(f, KAVOMAD2X_STEP_TRUNCATED, h, size, 0);
    } else {
        reject(f, KAVOMAD2X_STEP_HEADER_FAULT, h, size, r.header_faults != 0 ? r.header_faults : KAVOMAD2X_HDR_LAYER);
    }
    f.length = size;
    pos_ = 0;
    base_ = at + size;
    return KAVOMAD2X_OK;
}

}  // namespace kavomad2::stream
