// The stream layer's C face (kavomad2x.h: kavomad2x_stream_*, kavomad2x_seek_*,
// the tag functions): thin shells over stream::decoder, stream::seeker and the
// payload search.  The handles are those objects (the C names stay
// incomplete types); every shell checks its arguments and the record sizes
// before it forwards.
#include <cstddef>
#include <cstring>

#include "kavomad2.h"
#include "kavomad2x.h"
#include "stream/payload.hpp"
#include "stream/seek_decoder.hpp"
#include "stream/stream_decoder.hpp"

namespace {

using namespace kavomad2;

// The handle conversions are plain casts that own and check nothing. A null handle stays null, so
// each function that calls a member through the result has to test the handle first; the const
// overloads keep a read-only handle read-only.
stream::decoder* of(kavomad2x_stream* s) noexcept { return reinterpret_cast<stream::decoder*>(s); }
const stream::decoder* of(const kavomad2x_stream* s) noexcept { return reinterpret_cast<const stream::decoder*>(s); }
stream::seeker* of(kavomad2x_seek* s) noexcept { return reinterpret_cast<stream::seeker*>(s); }
const stream::seeker* of(const kavomad2x_seek* s) noexcept { return reinterpret_cast<const stream::seeker*>(s); }

// StreamFrame::from (kavomad2/stream.hpp) maps KAVOMAD2X_HDR_* to HDR_ERR_*
// by moving the first four bits up two and the fifth three.
static_assert(KAVOMAD2X_HDR_VERSION << 2 == HDR_ERR_ID && KAVOMAD2X_HDR_LAYER << 2 == HDR_ERR_LAYER &&
              KAVOMAD2X_HDR_BITRATE << 2 == HDR_ERR_BITRATE && KAVOMAD2X_HDR_SAMPLE_RATE << 2 == HDR_ERR_SAMPLERATE &&
              KAVOMAD2X_HDR_MODE_BITRATE << 3 == HDR_ERR_MODE_BITRATE);

// The first frame record ended at free_format_bytes; it is taken too.
constexpr size_t kFrameV1Size = 80;
// Fails the build if a field is added or moved ahead of format, which would break callers that
// pass the 80-byte record.
static_assert(offsetof(kavomad2x_stream_frame, format) == kFrameV1Size);

// The caller sets size before the call; it says how much of the record may be written, so a null
// or shorter record is refused before the decoder moves.
bool frame_record_ok(const kavomad2x_stream_frame* f) noexcept { return f != nullptr && f->size >= kFrameV1Size; }
// A 16-bit buffer: only for a stream of 16-bit PCM.
bool pcm_ok(const stream::decoder& d, const int16_t* pcm, size_t capacity) noexcept {
    // A null buffer is valid and means that no PCM is copied. The capacity counts 16-bit values,
    // not bytes.
    return pcm == nullptr || (capacity >= KAVOMAD2X_MAX_FRAME_SAMPLES && d.options().format == KAVOMAD2X_FORMAT_S16);
}
// A buffer of bytes: a frame of the stream's format.
bool bytes_ok(const stream::decoder& d, const void* pcm, size_t bytes) noexcept {
    // Asks for room for the largest frame, not the coming one: the check runs before the decoder
    // steps, when the frame's length is not yet known, so a buffer that is too small costs no
    // frame.
    return pcm == nullptr || bytes >= static_cast<size_t>(KAVOMAD2X_MAX_FRAME_SAMPLES) *
                                          static_cast<size_t>(KAVOMAD2X_FORMAT_BYTES(d.options().format));
}
// The record to a caller's of either size.
void put_frame(const kavomad2x_stream_frame& step, kavomad2x_stream_frame* frame) noexcept {
    // The smaller of the two sizes. A caller with 80 bytes gets the fields before format; one with
    // a longer record keeps its tail unchanged.
    const uint32_t size = frame->size < sizeof step ? frame->size : static_cast<uint32_t>(sizeof step);
    std::memcpy(frame, &step, size);
    // The copy has just overwritten the caller's size with the one in step, so the number of bytes
    // really filled is put back.
    frame->size = size;
}
// A step to the caller: the record, and its PCM copied when asked.
void hand(const kavomad2x_stream_frame& step, const uint8_t* from, kavomad2x_stream_frame* frame, void* pcm) noexcept {
    put_frame(step, frame);
    // The length comes from step and not from the caller's record, which may be cut short.
    if (pcm != nullptr && from != nullptr) std::memcpy(pcm, from, step.pcm_bytes);
}

// Copies a record of the library's size into the caller's, which may be
// shorter (an older header) or longer (a newer one: the rest left alone).
template <class Record>
void copy_out(const Record& from, Record* to) noexcept {
    // Read before the copy, which overwrites to->size. Callers have already made sure that it is
    // at least 8, or the full record where they need all of it.
    const uint32_t size = to->size < sizeof(Record) ? to->size : static_cast<uint32_t>(sizeof(Record));
    std::memcpy(to, &from, size);
    to->size = size;
}

}  // namespace

extern "C" {

// Fills the whole structure without reading its size first, so the caller may pass it
// uninitialised; it must have the full length of this header's structure.
KAVOMAD2X_API void KAVOMAD2X_CALL kavomad2x_stream_default_options(kavomad2x_stream_options* options) {
    if (options == nullptr) return;
    options->size = sizeof(kavomad2x_stream_options);
    options->tolerate = KAVOMAD2X_TOLERATE_ALL;
    options->crc = KAVOMAD2X_CRC_ADAPTIVE;
    options->arithmetic = KAVOMAD2X_ARITHMETIC_PRECISE;
    options->concealment = KAVOMAD2X_CONCEAL_REPEAT;
    options->format = KAVOMAD2X_FORMAT_S16;
    options->mono = KAVOMAD2X_MONO_NONE;
}

KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_stream_create(const kavomad2x_stream_options* options,
                                                             kavomad2x_stream** stream) {
    // Without a place for the handle there is nothing to report through. Past this point the
    // handle is null on every failure, as it is cleared before the options are read.
    if (stream == nullptr) return KAVOMAD2X_BAD_ARGUMENT;
    *stream = nullptr;
    kavomad2x_stream_options o;
    // Checks the caller's options and produces the full set in o; the decoder is created from o,
    // never from the caller's structure.
    if (!stream::read_options(options, o)) return KAVOMAD2X_BAD_ARGUMENT;
    stream::decoder* d = stream::decoder::create(o);
    if (d == nullptr) return KAVOMAD2X_NO_MEMORY;
    *stream = reinterpret_cast<kavomad2x_stream*>(d);
    return KAVOMAD2X_OK;
}

KAVOMAD2X_API void KAVOMAD2X_CALL kavomad2x_stream_destroy(kavomad2x_stream* stream) {
    stream::decoder::destroy(of(stream));
}

// Hands bytes to the decoder and reports two separate things: taken is how many it accepted, the
// status whether a step can be fetched now. KAVOMAD2X_NEED_DATA can therefore come with bytes
// taken, and the caller should advance by taken whatever the status.
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_stream_feed(kavomad2x_stream* stream, const uint8_t* data, size_t size,
                                                           size_t* taken) {
    // Cleared first, so that the early returns below report no bytes taken.
    if (taken != nullptr) *taken = 0;
    if (stream == nullptr || (data == nullptr && size != 0)) return KAVOMAD2X_BAD_ARGUMENT;
    // Once the decoder is ending it accepts no more input.
    if (of(stream)->ending()) return KAVOMAD2X_END;
    const size_t n = of(stream)->feed(data, size);
    if (taken != nullptr) *taken = n;
    return of(stream)->ready() ? KAVOMAD2X_OK : KAVOMAD2X_NEED_DATA;
}

KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_stream_finish(kavomad2x_stream* stream) {
    if (stream == nullptr) return KAVOMAD2X_BAD_ARGUMENT;
    of(stream)->finish();
    return KAVOMAD2X_OK;
}

// The 16-bit form of kavomad2x_stream_next_pcm: it checks the format and the capacity in samples,
// then forwards; the frame record is checked there.
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_stream_next(kavomad2x_stream* stream, kavomad2x_stream_frame* frame,
                                                           int16_t* pcm, size_t pcm_capacity) {
    if (stream == nullptr || !pcm_ok(*of(stream), pcm, pcm_capacity)) return KAVOMAD2X_BAD_ARGUMENT;
    // The real capacity has already passed pcm_ok, so the constant only has to satisfy the byte
    // check; the copy itself is limited to the step's pcm_bytes.
    return kavomad2x_stream_next_pcm(stream, frame, pcm, pcm == nullptr ? 0 : KAVOMAD2X_MAX_FRAME_BYTES);
}

KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_stream_next_pcm(kavomad2x_stream* stream, kavomad2x_stream_frame* frame,
                                                               void* pcm, size_t pcm_bytes) {
    // The order matters: bytes_ok takes a reference to the decoder, so the null test has to come
    // first. All checks precede next(), so a bad argument leaves the stream where it was.
    if (stream == nullptr || !frame_record_ok(frame) || !bytes_ok(*of(stream), pcm, pcm_bytes)) {
        return KAVOMAD2X_BAD_ARGUMENT;
    }
    // The decoder fills a record of full size, which the caller's may not be, so it goes through a
    // local one. On any status but KAVOMAD2X_OK the caller's record and buffer stay untouched.
    kavomad2x_stream_frame step;
    const int32_t status = of(stream)->next(step);
    if (status == KAVOMAD2X_OK) hand(step, of(stream)->pcm(), frame, pcm);
    return status;
}

// Gives the decoder's own PCM without a copy. Null for other formats, whose bytes cannot be read
// as int16_t; kavomad2x_stream_pcm_data serves every format.
KAVOMAD2X_API const int16_t* KAVOMAD2X_CALL kavomad2x_stream_pcm(const kavomad2x_stream* stream) {
    if (stream == nullptr || of(stream)->options().format != KAVOMAD2X_FORMAT_S16) return nullptr;
    return reinterpret_cast<const int16_t*>(of(stream)->pcm());
}

KAVOMAD2X_API const void* KAVOMAD2X_CALL kavomad2x_stream_pcm_data(const kavomad2x_stream* stream) {
    return stream == nullptr ? nullptr : of(stream)->pcm();
}

// Same division of work as kavomad2x_stream_next: samples and format are checked here, the rest by
// the byte version.
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_stream_decode_frame(kavomad2x_stream* stream, const uint8_t* data,
                                                                   size_t size, kavomad2x_stream_frame* frame,
                                                                   int16_t* pcm, size_t pcm_capacity) {
    if (stream == nullptr || !pcm_ok(*of(stream), pcm, pcm_capacity)) return KAVOMAD2X_BAD_ARGUMENT;
    return kavomad2x_stream_decode_frame_pcm(stream, data, size, frame, pcm,
                                             pcm == nullptr ? 0 : KAVOMAD2X_MAX_FRAME_BYTES);
}

KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_stream_decode_frame_pcm(kavomad2x_stream* stream, const uint8_t* data,
                                                                       size_t size, kavomad2x_stream_frame* frame,
                                                                       void* pcm, size_t pcm_bytes) {
    // Whole-frame decoding does not mix with feeding: a stream that still holds fed input is
    // refused. Empty data may have a null pointer; it goes on to decode_whole, which decides the
    // status.
    if (stream == nullptr || (data == nullptr && size != 0) || !frame_record_ok(frame) ||
        !bytes_ok(*of(stream), pcm, pcm_bytes) || of(stream)->holds_input()) {
        return KAVOMAD2X_BAD_ARGUMENT;
    }
    kavomad2x_stream_frame step;
    const int32_t status = of(stream)->decode_whole(data, size, step);
    if (status == KAVOMAD2X_OK) hand(step, of(stream)->pcm(), frame, pcm);
    return status;
}

KAVOMAD2X_API uint64_t KAVOMAD2X_CALL kavomad2x_stream_bytes_fed(const kavomad2x_stream* stream) {
    return stream == nullptr ? 0 : of(stream)->bytes_fed();
}

KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_stream_get_stats(const kavomad2x_stream* stream,
                                                                kavomad2x_stream_stats* stats) {
    // Eight bytes is the shortest record accepted; copy_out fills as much as the caller's size
    // allows.
    if (stream == nullptr || stats == nullptr || stats->size < 8) return KAVOMAD2X_BAD_ARGUMENT;
    copy_out(of(stream)->stats(), stats);
    return KAVOMAD2X_OK;
}

KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_stream_set_concealment(kavomad2x_stream* stream, int32_t concealment) {
    // Checked here because the value reaches the decoder directly, without passing through
    // read_options as it does at creation.
    if (stream == nullptr || (concealment != KAVOMAD2X_CONCEAL_REPEAT && concealment != KAVOMAD2X_CONCEAL_SILENCE)) {
        return KAVOMAD2X_BAD_ARGUMENT;
    }
    of(stream)->set_concealment(concealment);
    return KAVOMAD2X_OK;
}

KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_stream_get_carry(const kavomad2x_stream* stream,
                                                                kavomad2x_stream_carry* carry) {
    // Unlike the statistics, a carry is taken only whole: a shortened one could not be given back
    // to kavomad2x_stream_set_carry, which needs every field.
    if (stream == nullptr || carry == nullptr || carry->size < sizeof(kavomad2x_stream_carry)) {
        return KAVOMAD2X_BAD_ARGUMENT;
    }
    const stream::carry& c = of(stream)->carried();
    kavomad2x_stream_carry out;
    // The record is not cleared beforehand, so a field added to it has to be assigned here as
    // well.
    out.size = sizeof out;
    out.synced = c.synced ? 1 : 0;
    out.free_format_bytes = static_cast<int32_t>(c.free_length);
    // The decoder keeps the ID bit of the MPEG header, 1 for MPEG-1; kavomad2x_stream_set_carry
    // does the reverse mapping, and the two have to agree.
    out.version = c.free_id == 1 ? KAVOMAD2X_MPEG1 : KAVOMAD2X_MPEG2;
    out.layer = c.free_layer;
    out.sampling_frequency = c.free_rate;
    copy_out(out, carry);
    return KAVOMAD2X_OK;
}

// Takes a state read by kavomad2x_stream_get_carry, or one built by the caller, and checks it in
// full before the decoder sees it, so a refused carry changes nothing.
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_stream_set_carry(kavomad2x_stream* stream,
                                                                const kavomad2x_stream_carry* carry) {
    if (stream == nullptr || carry == nullptr || carry->size < sizeof(kavomad2x_stream_carry)) {
        return KAVOMAD2X_BAD_ARGUMENT;
    }
    const int32_t n = carry->free_format_bytes;
    stream::carry c;
    c.synced = carry->synced != 0;
    // Zero means that no free-format length is known; version, layer and rate are then ignored and
    // c keeps its defaults for them.
    if (n != 0) {
        // what the decoder can hold: a length it takes, of a header it takes
        if (n < static_cast<int32_t>(stream::min_free_format_bytes) ||
            n > static_cast<int32_t>(stream::max_free_format_bytes) ||
            (carry->version != KAVOMAD2X_MPEG1 && carry->version != KAVOMAD2X_MPEG2) ||
            (carry->layer != 1 && carry->layer != 2) || carry->sampling_frequency < 0 ||
            carry->sampling_frequency > 2) {
            return KAVOMAD2X_BAD_ARGUMENT;
        }
        // The range check above has excluded negative lengths, which this cast would turn into
        // huge ones.
        c.free_length = static_cast<size_t>(n);
        c.free_id = carry->version == KAVOMAD2X_MPEG1 ? 1 : 0;
        c.free_layer = carry->layer;
        c.free_rate = carry->sampling_frequency;
    }
    of(stream)->set_carry(c);
    return KAVOMAD2X_OK;
}

KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_stream_reset(kavomad2x_stream* stream, uint32_t flags) {
    // Unknown flag bits are an error and not ignored, so a caller learns that this library does
    // not know a flag it asked for.
    if (stream == nullptr || (flags & ~uint32_t{KAVOMAD2X_RESET_KEEP_STATS}) != 0) return KAVOMAD2X_BAD_ARGUMENT;
    of(stream)->reset((flags & KAVOMAD2X_RESET_KEEP_STATS) != 0);
    return KAVOMAD2X_OK;
}

// ---- seeking ----

KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_seek_create(const kavomad2x_stream_options* options,
                                                           kavomad2x_read_fn read, void* user, uint64_t source_size,
                                                           uint64_t begin, uint64_t end, int32_t positioning,
                                                           kavomad2x_seek** seek) {
    // Follows kavomad2x_stream_create: the handle is cleared first and set only on success.
    if (seek == nullptr) return KAVOMAD2X_BAD_ARGUMENT;
    *seek = nullptr;
    kavomad2x_stream_options o;
    if (read == nullptr || !stream::read_options(options, o) ||
        (positioning != KAVOMAD2X_POSITION_COMPUTED && positioning != KAVOMAD2X_POSITION_INDEX)) {
        return KAVOMAD2X_BAD_ARGUMENT;
    }
    // The read function, its user pointer and the size travel together as one source. The bounds
    // begin and end are not checked here but passed on as given.
    stream::seeker* s = stream::seeker::create(o, stream::source{read, user, source_size}, begin, end, positioning);
    if (s == nullptr) return KAVOMAD2X_NO_MEMORY;
    *seek = reinterpret_cast<kavomad2x_seek*>(s);
    return KAVOMAD2X_OK;
}

KAVOMAD2X_API void KAVOMAD2X_CALL kavomad2x_seek_destroy(kavomad2x_seek* seek) { stream::seeker::destroy(of(seek)); }

// The status is the seeker's own; only the null handle is handled here.
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_seek_to(kavomad2x_seek* seek, uint64_t sample) {
    return seek == nullptr ? KAVOMAD2X_BAD_ARGUMENT : of(seek)->seek_to(sample);
}

KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_seek_read(kavomad2x_seek* seek) {
    return seek == nullptr ? KAVOMAD2X_BAD_ARGUMENT : of(seek)->read_piece();
}

KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_seek_next(kavomad2x_seek* seek, kavomad2x_stream_frame* frame,
                                                         int16_t* pcm, size_t pcm_capacity) {
    // The seeker has a decoder inside, reached by frames(), and its options give the PCM format
    // that the buffer is checked against.
    if (seek == nullptr || !pcm_ok(of(seek)->frames(), pcm, pcm_capacity)) return KAVOMAD2X_BAD_ARGUMENT;
    return kavomad2x_seek_next_pcm(seek, frame, pcm, pcm == nullptr ? 0 : KAVOMAD2X_MAX_FRAME_BYTES);
}

KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_seek_next_pcm(kavomad2x_seek* seek, kavomad2x_stream_frame* frame,
                                                             void* pcm, size_t pcm_bytes) {
    if (seek == nullptr || !frame_record_ok(frame) || !bytes_ok(of(seek)->frames(), pcm, pcm_bytes)) {
        return KAVOMAD2X_BAD_ARGUMENT;
    }
    // As in kavomad2x_stream_next_pcm, the caller's record and buffer are written only when the
    // status is KAVOMAD2X_OK.
    kavomad2x_stream_frame step;
    const int32_t status = of(seek)->next(step);
    if (status == KAVOMAD2X_OK) hand(step, of(seek)->pcm(), frame, pcm);
    return status;
}

KAVOMAD2X_API const int16_t* KAVOMAD2X_CALL kavomad2x_seek_pcm(const kavomad2x_seek* seek) {
    // The same rule as kavomad2x_stream_pcm: a typed pointer is given out for 16-bit output alone.
    if (seek == nullptr || of(seek)->frames().options().format != KAVOMAD2X_FORMAT_S16) return nullptr;
    return reinterpret_cast<const int16_t*>(of(seek)->pcm());
}

KAVOMAD2X_API const void* KAVOMAD2X_CALL kavomad2x_seek_pcm_data(const kavomad2x_seek* seek) {
    return seek == nullptr ? nullptr : of(seek)->pcm();
}

KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_seek_get_stats(const kavomad2x_seek* seek,
                                                              kavomad2x_stream_stats* stats) {
    if (seek == nullptr || stats == nullptr || stats->size < 8) return KAVOMAD2X_BAD_ARGUMENT;
    copy_out(of(seek)->stats(), stats);
    return KAVOMAD2X_OK;
}

KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_seek_get_place(const kavomad2x_seek* seek, kavomad2x_seek_place* place) {
    if (seek == nullptr || place == nullptr || place->size < 8) return KAVOMAD2X_BAD_ARGUMENT;
    // Filled at full size by the seeker, then cut to the caller's length by copy_out.
    kavomad2x_seek_place p;
    of(seek)->place(p);
    copy_out(p, place);
    return KAVOMAD2X_OK;
}

KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_seek_scan(kavomad2x_seek* seek, kavomad2x_seek_scan_result* result) {
    if (seek == nullptr || result == nullptr || result->size < 8) return KAVOMAD2X_BAD_ARGUMENT;
    kavomad2x_seek_scan_result r;
    const int32_t status = of(seek)->scan(r);
    // A scan that does not succeed leaves the caller's result as it was, its size included.
    if (status == KAVOMAD2X_OK) copy_out(r, result);
    return status;
}

KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_seek_decode_range(kavomad2x_seek* seek, uint64_t first, uint64_t last,
                                                                 int16_t* pcm, size_t pcm_capacity,
                                                                 kavomad2x_range* range) {
    // pcm and range are not tested here; the byte version does that before anything is decoded.
    if (seek == nullptr || of(seek)->frames().options().format != KAVOMAD2X_FORMAT_S16 || pcm_capacity < 2) {
        return KAVOMAD2X_BAD_ARGUMENT;
    }
    // The capacity counts 16-bit values and the byte version wants bytes: 1000 values become 2000
    // bytes.
    return kavomad2x_seek_decode_range_pcm(seek, first, last, pcm, 2 * pcm_capacity, range);
}

KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_seek_decode_range_pcm(kavomad2x_seek* seek, uint64_t first,
                                                                     uint64_t last, void* pcm, size_t pcm_bytes,
                                                                     kavomad2x_range* range) {
    // The smallest buffer depends on the format: with two bytes per sample it is 2 * 2 * 2 = 8
    // bytes. The format is read through the handle, so the null test must stay in front. Equal
    // first and last pass; only a reversed range is refused.
    if (seek == nullptr || range == nullptr || range->size < sizeof(kavomad2x_range) || pcm == nullptr ||
        pcm_bytes < 2u * 2u * static_cast<size_t>(KAVOMAD2X_FORMAT_BYTES(of(seek)->frames().options().format)) ||
        last < first) {
        return KAVOMAD2X_BAD_ARGUMENT;
    }
    kavomad2x_range r;
    const int32_t status = of(seek)->decode_range(first, last, static_cast<uint8_t*>(pcm), pcm_bytes, r);
    // range is written on success only, and in full, since its size was checked against the whole
    // record.
    if (status == KAVOMAD2X_OK) copy_out(r, range);
    return status;
}

KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_seek_first_frame(kavomad2x_seek* seek, kavomad2x_stream_frame* frame) {
    if (seek == nullptr || !frame_record_ok(frame)) return KAVOMAD2X_BAD_ARGUMENT;
    kavomad2x_stream_frame f;
    const int32_t status = of(seek)->first_frame(f);
    // Only the record is handed over; this call has no PCM buffer.
    if (status == KAVOMAD2X_OK) put_frame(f, frame);
    return status;
}

// Creates a walker over [begin, end) of a source, with the same order of checks as
// kavomad2x_seek_create but no positioning choice. A walker gives frame records without PCM.
KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_walk_create(const kavomad2x_stream_options* options,
                                                           kavomad2x_read_fn read, void* user, uint64_t source_size,
                                                           uint64_t begin, uint64_t end, kavomad2x_walk** walk) {
    if (walk == nullptr) return KAVOMAD2X_BAD_ARGUMENT;
    *walk = nullptr;
    kavomad2x_stream_options o;
    if (read == nullptr || !stream::read_options(options, o)) return KAVOMAD2X_BAD_ARGUMENT;
    stream::walker* w = stream::walker::create(o, stream::source{read, user, source_size}, begin, end);
    if (w == nullptr) return KAVOMAD2X_NO_MEMORY;
    *walk = reinterpret_cast<kavomad2x_walk*>(w);
    return KAVOMAD2X_OK;
}

KAVOMAD2X_API void KAVOMAD2X_CALL kavomad2x_walk_destroy(kavomad2x_walk* walk) {
    stream::walker::destroy(reinterpret_cast<stream::walker*>(walk));
}

KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_walk_next(kavomad2x_walk* walk, kavomad2x_stream_frame* frame) {
    if (walk == nullptr || !frame_record_ok(frame)) return KAVOMAD2X_BAD_ARGUMENT;
    kavomad2x_stream_frame f;
    // Walk handles have no of() overload, so the cast is written out here and in
    // kavomad2x_walk_destroy.
    const int32_t status = reinterpret_cast<stream::walker*>(walk)->next(f);
    if (status == KAVOMAD2X_OK) put_frame(f, frame);
    return status;
}

// ---- tags and wrappers ----

KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_find_payload(kavomad2x_read_fn read, void* user, uint64_t size,
                                                            kavomad2x_payload* payload) {
    // The full size is required because the result is assigned as a whole structure and not
    // through copy_out.
    if (read == nullptr || payload == nullptr || payload->size < sizeof(kavomad2x_payload)) {
        return KAVOMAD2X_BAD_ARGUMENT;
    }
    kavomad2x_payload r;
    // The search relies on zeros: it counts ID3v2 tags upward from here and sets flags and problem
    // only for what it finds.
    std::memset(&r, 0, sizeof r);
    r.size = sizeof r;
    // The search returns no status. Trouble is told in r.problem and r.fatal, so a caller has to
    // look at these even though the function returns KAVOMAD2X_OK.
    stream::find_payload(stream::source{read, user, size}, r);
    *payload = r;
    return KAVOMAD2X_OK;
}

KAVOMAD2X_API int32_t KAVOMAD2X_CALL kavomad2x_find_end_tags(kavomad2x_read_fn read, void* user, uint64_t begin,
                                                             uint64_t end, kavomad2x_payload* payload) {
    if (read == nullptr || payload == nullptr || payload->size < sizeof(kavomad2x_payload)) {
        return KAVOMAD2X_BAD_ARGUMENT;
    }
    kavomad2x_payload r;
    std::memset(&r, 0, sizeof r);
    r.size = sizeof r;
    // end_tags subtracts begin from end in unsigned arithmetic, which would wrap if begin were
    // larger. With begin 500 and end 300, begin becomes 300 and the length 0.
    if (begin > end) begin = end;
    r.offset = begin;
    // end_tags returns where the audio ends once the tags are taken off. For begin 0 and end 10000
    // with just an ID3v1 tag it returns 9872, which is also the length.
    r.length = stream::end_tags(stream::source{read, user, end}, begin, end, r) - begin;
    *payload = r;
    return KAVOMAD2X_OK;
}

KAVOMAD2X_API uint64_t KAVOMAD2X_CALL kavomad2x_id3v2_size(const uint8_t* data, size_t size) {
    // The tag header is 10 bytes and all of them are read, hence the minimum. The result is the
    // length of the whole tag and may exceed size: length bytes 0, 0, 2, 1 mean 2 * 128 + 1 = 257,
    // plus 10 for the header, 267.
    return data == nullptr || size < 10 ? 0 : stream::id3v2_size(data);
}

}  // extern "C"
