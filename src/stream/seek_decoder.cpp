#include "stream/seek_decoder.hpp"

#include <algorithm>
#include <new>

#include "bitstream/header_facts.hpp"

namespace kavomad2::stream {
namespace {

constexpr std::size_t scan_bytes = piece_bytes + window;
// Frames between two checkpoints of the frame index.
constexpr std::uint64_t checkpoint_frames = 32;
// Headers read before a computed position to check the frames keep one length.
constexpr std::uint64_t probes = 64;
// The synthesis ring: 16 sets of 64 values per channel.
constexpr std::uint32_t ring_sets = 16;
// Synthesis sets a frame writes per channel (32 samples each).
constexpr std::uint32_t frame_sets(header_bits h) noexcept { return h.layer() == 1 ? 12 : 36; }
// Samples per channel of the longest frame.
constexpr std::uint64_t max_frame_samples = 1152;

// Whether the extended decoder takes a header with every tolerance (no
// header fault flag; free format aside).
constexpr bool header_accepted(header_bits h) noexcept {
    return (h.layer() == 1 || h.layer() == 2) && h.bitrate_index() != 15 && h.sampling_frequency() != 3;
}

}  // namespace

// Makes up to `want` bytes from pos_ available; returns how many are.
std::size_t frame_scanner::fill(std::size_t want) noexcept {
    const std::uint64_t left = end_ > pos_ ? end_ - pos_ : 0;
    want = static_cast<std::size_t>(std::min<std::uint64_t>(want, left));
    if (pos_ >= buf_at_ && pos_ + want <= buf_at_ + have_) return want;
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(scan_bytes, left));
    buf_at_ = pos_;
    have_ = src_.read_at(pos_, buf_, n);
    return std::min(want, have_);
}

bool frame_scanner::next(scanned_frame& f) noexcept {
    for (;;) {
        const std::size_t avail = fill(window);
        if (avail < 4) return false;
        const std::uint8_t* p = buf_ + (pos_ - buf_at_);
        const bool at_end = pos_ + avail == end_;
        std::size_t s = 0;
        while (s + 1 < avail && !is_sync(p + s)) ++s;
        if (s + 1 >= avail) {
            if (at_end) return false;
            pos_ += avail - 1;
            carry_.synced = false;
            continue;
        }
        if (s != 0) {
            pos_ += s;
            carry_.synced = false;
            continue;
        }
        const carry before = carry_;
        const frame_step st = next_step(p, avail, at_end, carry_, options_);
        if (st.kind == step_kind::truncated) return false;
        advance(carry_, st);
        if (st.kind != step_kind::frame) {
            pos_ += 1;
            continue;
        }
        f.offset = pos_;
        f.length = std::max<std::size_t>(st.length, 1);
        f.header = st.header;
        f.before = before;
        const auto free_bytes = static_cast<std::size_t>(st.free_format_bytes);
        f.lost = have_last_ ? lost_frames(last_, last_free_, st.header, free_bytes, pos_ - last_end_) : 0;
        have_last_ = true;
        last_ = st.header;
        last_free_ = st.header.bitrate_index() == 0 ? free_bytes : 0;
        pos_ += f.length;
        last_end_ = pos_;
        return true;
    }
}

seeker::seeker(const source& src, std::uint64_t begin, std::uint64_t end, std::int32_t positioning) noexcept
    : src_(src), positioning_(positioning) {
    end_ = std::min(end, src.size);
    begin_ = std::min(begin, end_);
    from_ = next_ = begin_;
    restore_stats_ = zero_stats();
}

seeker::~seeker() {
    decoder::destroy(dec_);
    std::free(piece_);
    std::free(scan_);
}

seeker* seeker::create(const kavomad2x_stream_options& options, const source& src, std::uint64_t begin,
                       std::uint64_t end, std::int32_t positioning) noexcept {
    void* block = std::malloc(sizeof(seeker));
    if (block == nullptr) return nullptr;
    seeker* s = new (block) seeker(src, begin, end, positioning);
    s->dec_ = decoder::create(options);
    s->piece_ = static_cast<std::uint8_t*>(std::malloc(piece_bytes));
    s->scan_ = static_cast<std::uint8_t*>(std::malloc(scan_bytes));
    if (s->dec_ == nullptr || s->piece_ == nullptr || s->scan_ == nullptr) {
        destroy(s);
        return nullptr;
    }
    return s;
}

void seeker::destroy(seeker* s) noexcept {
    if (s == nullptr) return;
    s->~seeker();
    std::free(s);
}

void seeker::place(kavomad2x_seek_place& p) const noexcept {
    std::memset(&p, 0, sizeof p);
    p.size = sizeof p;
    p.computed_last_seek = computed_ ? 1 : 0;
    p.begin = begin_;
    p.end = end_;
    p.position = std::max(sample_, target_);
    p.read_position = next_;
}

std::int32_t seeker::seek_to(std::uint64_t sample) noexcept {
    dec_->reset(false);
    range_open_ = false;
    restore_stats_ = zero_stats();
    finished_ = done_ = false;
    piece_fill_ = piece_at_ = 0;
    out_ = nullptr;
    target_ = sample;
    std::uint64_t at = 0, at_sample = 0;
    std::int32_t status = KAVOMAD2X_END;
    computed_ = false;
    judge_crc();
    if (positioning_ == KAVOMAD2X_POSITION_COMPUTED && computed_restart(sample, at, at_sample)) {
        status = KAVOMAD2X_OK;
    } else {
        status = indexed_restart(sample, at, at_sample);
    }
    if (status != KAVOMAD2X_OK) {
        from_ = next_ = end_;
        sample_ = target_ = index_samples_;
        return status;
    }
    from_ = next_ = at;
    sample_ = at_sample;
    return KAVOMAD2X_OK;
}

void seeker::judge_crc() noexcept {
    if (dec_->options().crc != KAVOMAD2X_CRC_ADAPTIVE) return;
    if (!crc_judged_) {
        // the first frames of the range, decoded until the decoder judges
        dec_->reset(false);
        std::uint64_t at = begin_;
        std::size_t fill = 0, used = 0;
        kavomad2x_stream_frame f;
        while (!dec_->crc_decided()) {
            const std::int32_t r = dec_->next(f);
            if (r == KAVOMAD2X_END) break;
            if (r == KAVOMAD2X_OK) continue;
            if (used == fill) {
                const std::uint64_t left = end_ > at ? end_ - at : 0;
                const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece_bytes, left));
                fill = want == 0 ? 0 : src_.read_at(at, piece_, want);
                used = 0;
                at += fill;
                if (fill == 0) {
                    dec_->finish();
                    continue;
                }
            }
            used += dec_->feed(piece_ + used, fill - used);
        }
        crc_stale_ = dec_->crc_stale();
        crc_judged_ = true;
        dec_->reset(false);
    }
    dec_->set_crc_stale(crc_stale_);
}

std::int32_t seeker::read_piece() noexcept {
    if (finished_) return KAVOMAD2X_END;
    const std::uint64_t left = end_ > next_ ? end_ - next_ : 0;
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece_bytes, left));
    const std::size_t n = want == 0 ? 0 : src_.read_at(next_, piece_, want);
    piece_at_ = 0;
    piece_fill_ = n;
    if (n == 0) {
        finished_ = true;
        dec_->finish();
        return KAVOMAD2X_END;
    }
    next_ += n;
    return KAVOMAD2X_OK;
}

std::int32_t seeker::step(kavomad2x_stream_frame& f) noexcept {
    if (done_) return KAVOMAD2X_END;
    for (;;) {
        const std::int32_t r = dec_->next(f);
        if (r == KAVOMAD2X_OK) return KAVOMAD2X_OK;
        if (r == KAVOMAD2X_END) {
            done_ = true;
            out_ = nullptr;
            return KAVOMAD2X_END;
        }
        if (piece_at_ == piece_fill_) return KAVOMAD2X_NEED_DATA;
        piece_at_ += dec_->feed(piece_ + piece_at_, piece_fill_ - piece_at_);
    }
}

std::int32_t seeker::pull(kavomad2x_stream_frame& f) noexcept {
    for (;;) {
        const std::int32_t r = step(f);
        if (r != KAVOMAD2X_NEED_DATA) return r;
        read_piece();  // (at the end: the decoder finishes, and the steps left follow)
    }
}

std::int32_t seeker::next(kavomad2x_stream_frame& f) noexcept {
    range_open_ = false;
    for (;;) {
        const std::int32_t r = step(f);
        if (r != KAVOMAD2X_OK || hand_out(f)) return r;
    }
}

// Whether the step goes to the host: offsets from the start of the range,
// nothing before the target, and the PCM of the frame holding it from the
// target on.
bool seeker::hand_out(kavomad2x_stream_frame& f) noexcept {
    f.offset += from_ - begin_;
    out_ = nullptr;
    if (f.kind != KAVOMAD2X_STEP_FRAME) {
        if (sample_ >= target_) return true;
        restore_stats_ = dec_->stats();
        return false;
    }
    const auto n = static_cast<std::uint64_t>(f.samples_per_channel);
    const std::uint64_t first = sample_;
    sample_ += n;
    if (sample_ <= target_) {  // before the target: restores the history only
        restore_stats_ = dec_->stats();
        return false;
    }
    const std::uint64_t skip = target_ > first ? target_ - first : 0;
    const std::size_t sample_bytes =
        static_cast<std::size_t>(f.pcm_channels) * static_cast<std::size_t>(KAVOMAD2X_FORMAT_BYTES(f.format));
    out_ = dec_->pcm() + static_cast<std::size_t>(skip) * sample_bytes;
    f.samples_per_channel = static_cast<std::int32_t>(n - skip);
    f.pcm_bytes = static_cast<std::uint32_t>((n - skip) * sample_bytes);
    return true;
}

// The frame the walk back from frame `t` of frames_ restarts at: 16 sets of
// each channel before t, or -1 when the frames before frames_[0] are needed
// too.
std::ptrdiff_t seeker::restart_frame(std::size_t t, std::uint64_t stereo_before_first,
                                     bool first_is_stream_start) const noexcept {
    std::uint64_t stereo_until = stereo_before_first;  // two-channel frames before frame j
    for (std::size_t i = 0; i < t; ++i) stereo_until += frames_[i].stereo ? 1 : 0;
    std::uint32_t sets0 = 0, sets1 = 0;
    for (std::size_t j = t; j-- > 0;) {
        if (frames_[j].stereo) --stereo_until;
        const std::uint32_t sets = frames_[j].samples / 32;
        sets0 += sets;
        if (frames_[j].stereo) sets1 += sets;
        if (sets0 >= ring_sets && (sets1 >= ring_sets || stereo_until == 0)) return static_cast<std::ptrdiff_t>(j);
    }
    return first_is_stream_start ? 0 : -1;
}

// Constant-length streams: the frame from its number, its header and the
// restart frames' headers checked against the first frame's.
bool seeker::computed_restart(std::uint64_t target, std::uint64_t& at, std::uint64_t& at_sample) noexcept {
    if (!constant_checked_) {
        constant_checked_ = true;
        std::uint8_t b[4];
        if (end_ - begin_ < 4 || !src_.read_exact(begin_, b, 4) || !is_sync(b)) return false;
        first_ = read_bits(b);
        if (!header_accepted(first_) || first_.bitrate_index() == 0 || first_.padding_bit() != 0 ||
            !bitstream::constant_frame_length(first_.layer(), first_.kbps(), first_.rate_hz())) {
            return false;
        }
        constant_length_ =
            static_cast<std::size_t>(facts::unpadded_frame_bytes(first_.layer(), first_.kbps(), first_.rate_hz()));
    }
    if (constant_length_ == 0) return false;
    const auto spf = static_cast<std::uint64_t>(first_.samples());
    const std::uint64_t k = target / spf;
    const std::uint64_t needed = (ring_sets + frame_sets(first_) - 1) / frame_sets(first_);
    const std::uint64_t j = k >= needed ? k - needed : 0;
    const std::uint64_t length = constant_length_;
    // the frame after the target must be whole too: the end is left to the index
    if (k + 2 > (end_ - begin_) / length) return false;
    auto same_format_at = [&](std::uint64_t i) {
        std::uint8_t b[4];
        if (!src_.read_exact(begin_ + i * length, b, 4) || !is_sync(b)) return false;
        const header_bits h = read_bits(b);
        return h.id() == first_.id() && h.layer() == first_.layer() && h.bitrate_index() == first_.bitrate_index() &&
               h.sampling_frequency() == first_.sampling_frequency() && h.padding_bit() == 0 &&
               (h.mode() == 3) == (first_.mode() == 3);
    };
    // the restart frames, and probes spread over the frames before them: a
    // stretch of another length longer than a 64th of the way moves some
    // probe off the frames (and the frame after the target's, whose header
    // confirms the frames before it as the stream decoder asks at its start)
    for (std::uint64_t i = j; i <= k + 1; ++i) {
        if (!same_format_at(i)) return false;
    }
    for (std::uint64_t p = 1; p < probes; ++p) {
        if (!same_format_at(j * p / probes)) return false;
    }
    at = begin_ + j * length;
    at_sample = j * spf;
    computed_ = true;
    // after the first frame, the frame before was handed out in a decode
    // from the start: no confirmation then either
    carry c = dec_->carried();
    c.synced = j != 0;
    dec_->set_carry(c);
    return true;
}

std::int32_t seeker::build_index() noexcept {
    if (indexed_) return KAVOMAD2X_OK;
    index_.clear();
    frame_scanner scan(src_, scan_, begin_, end_, {}, dec_->walk());
    scanned_frame f;
    std::uint64_t n = 0, sample = 0, stereo = 0;
    double seconds = 0;
    std::int32_t first_rate = 0;
    std::uint64_t taken = 0;  // frames of the source (checkpoints fall on them)
    while (scan.next(f)) {
        const std::int32_t spf = f.header.samples();
        // the lost frames before it are filled in: they count as the decode hands them out
        n += f.lost;
        seconds += static_cast<double>(f.lost) * spf / f.header.rate_hz();
        sample += f.lost * static_cast<std::uint64_t>(spf);
        if (taken++ % checkpoint_frames == 0 && !index_.push({f.offset, sample, stereo, f.before})) {
            index_.clear();
            return KAVOMAD2X_NO_MEMORY;
        }
        ++n;
        if (first_rate == 0) first_rate = f.header.rate_hz();
        seconds += static_cast<double>(spf) / f.header.rate_hz();
        sample += static_cast<std::uint64_t>(spf);
        if (f.header.mode() != 3) ++stereo;
    }
    indexed_ = true;
    index_frames_ = n;
    index_samples_ = sample;
    index_seconds_ = seconds;
    index_first_rate_ = first_rate;
    return KAVOMAD2X_OK;
}

std::int32_t seeker::indexed_restart(std::uint64_t target, std::uint64_t& at, std::uint64_t& at_sample) noexcept {
    const std::int32_t built = build_index();
    if (built != KAVOMAD2X_OK) return built;
    if (target >= index_samples_ || index_.empty()) return KAVOMAD2X_END;
    // the last checkpoint at or before the target
    const checkpoint* it = std::upper_bound(index_.begin(), index_.end(), target,
                                            [](std::uint64_t s, const checkpoint& c) { return s < c.sample; });
    const std::size_t ci = static_cast<std::size_t>(it - index_.begin()) - 1;
    std::size_t back = 1;
    for (;;) {
        const std::size_t c = ci >= back ? ci - back : 0;
        const checkpoint& cp = index_[c];
        frame_scanner scan(src_, scan_, cp.offset, end_, cp.free, dec_->walk());
        scanned_frame f;
        frames_.clear();
        std::uint64_t sample = cp.sample;
        std::size_t t = 0;
        bool found = false;
        while (scan.next(f)) {
            const auto n = static_cast<std::uint32_t>(f.header.samples());
            // (the first frame's lost ones are counted in the checkpoint; a
            // target among lost frames restarts before them, as t > 0 has it)
            if (!frames_.empty()) sample += f.lost * n;
            if (!frames_.push({f.offset, sample, n, f.header.mode() != 3, f.before})) return KAVOMAD2X_NO_MEMORY;
            if (target < sample + n) {
                t = frames_.size() - 1;
                found = true;
                break;
            }
            sample += n;
        }
        if (!found) return KAVOMAD2X_END;
        // a target among the lost frames before frame t repeats the frame
        // before them: its history is the one restored
        const bool among_lost = t > 0 && target < frames_[t].sample;
        const std::ptrdiff_t r = restart_frame(among_lost ? t - 1 : t, cp.stereo_before, c == 0);
        if (r >= 0) {
            // at the very first frame, the junk before it is read again too
            const local_frame& lf = frames_[static_cast<std::size_t>(r)];
            at = c == 0 && r == 0 ? begin_ : lf.offset;
            at_sample = lf.sample;
            dec_->set_carry(lf.free);
            return KAVOMAD2X_OK;
        }
        back *= 2;
    }
}

bool seeker::history_rebuilt(std::int32_t channels) const noexcept {
    std::uint32_t sets0 = 0, sets1 = 0;
    const std::size_t n = std::min(history_count_, history_frames);
    for (std::size_t i = 0; i < n; ++i) {
        const history_frame& h = history_[(history_count_ - 1 - i) % history_frames];
        if (!h.decoded) continue;  // a failed frame wrote nothing into the history
        sets0 += h.sets;
        if (h.stereo) sets1 += h.sets;
        if (sets0 >= ring_sets && (channels == 1 || sets1 >= ring_sets)) return true;
    }
    return false;
}

std::int32_t seeker::start_range(std::uint64_t first, std::int32_t& restarts) noexcept {
    // A frame concealed by repetition at `first` gives the last frame that
    // decoded before it, whose own history must then be rebuilt too: the
    // restart goes one frame further back than the seek's.
    const bool repeats = dec_->options().concealment == KAVOMAD2X_CONCEAL_REPEAT;
    std::uint64_t lead = repeats ? max_frame_samples : 0;  // samples decoded before `first` beyond the seek's
    for (;;) {
        const std::int32_t sought = seek_to(first - std::min(lead, first));
        if (sought != KAVOMAD2X_OK) return sought;
        // a restart at the range's first frame is the whole decode
        const bool from_start = sample_ == 0;
        bool previous_exact = from_start;  // the last frame decoded gave the whole decode's PCM
        history_count_ = 0;
        bool counting = false;
        for (;;) {
            const kavomad2x_stream_stats before = dec_->stats();
            kavomad2x_stream_frame f;
            if (pull(f) != KAVOMAD2X_OK) return KAVOMAD2X_END;
            if (f.kind != KAVOMAD2X_STEP_FRAME) {
                if (!counting && sample_ >= first) {
                    range_base_ = before;
                    counting = true;
                }
                continue;
            }
            const auto n = static_cast<std::uint64_t>(f.samples_per_channel);
            const std::uint64_t at = sample_;
            sample_ += n;
            const bool decoded = f.failure == 0;
            if (sample_ <= first) {
                if (decoded) previous_exact = from_start || history_rebuilt(f.channels);
                history_[history_count_++ % history_frames] =
                    history_frame{static_cast<std::uint8_t>(n / 32), decoded, f.channels == 2};
                continue;
            }
            if (!from_start && (!history_rebuilt(f.channels) || (repeats && !previous_exact))) {
                // a failed frame before `first`: restart further back
                lead = lead == 0 ? 8 * n : 8 * lead;
                ++restarts;
                break;
            }
            if (!counting) range_base_ = before;
            const std::uint64_t skip = first - at;
            range_rate_ = f.sample_rate;
            range_channels_ = f.channels;
            range_spf_ = f.samples_per_channel;
            range_bytes_ = f.length;
            range_sample_bytes_ =
                static_cast<std::size_t>(f.pcm_channels) * static_cast<std::size_t>(KAVOMAD2X_FORMAT_BYTES(f.format));
            pending_ = dec_->pcm() + static_cast<std::size_t>(skip) * range_sample_bytes_;
            pending_samples_ = n - skip;
            range_next_ = first;
            range_open_ = true;
            target_ = sample_;  // kavomad2x_seek_next goes on with the next frame
            return KAVOMAD2X_OK;
        }
    }
}

std::int32_t seeker::decode_range(std::uint64_t first, std::uint64_t last, std::uint8_t* pcm, std::size_t capacity,
                                  kavomad2x_range& r) noexcept {
    std::memset(&r, 0, sizeof r);
    r.size = sizeof r;
    r.stats = zero_stats();
    r.next = first;
    if (last <= first) return KAVOMAD2X_OK;  // (nothing to write: no seek either)
    if (!range_open_ || first != range_next_) {
        range_open_ = false;
        const std::int32_t started = start_range(first, r.restarts);
        if (started == KAVOMAD2X_NO_MEMORY) return started;
        if (started != KAVOMAD2X_OK) {
            r.stop = KAVOMAD2X_RANGE_END;
            return KAVOMAD2X_OK;
        }
    } else {
        range_bytes_ = 0;
    }
    const std::size_t step = range_sample_bytes_;
    const std::uint64_t room = capacity / step;
    std::uint64_t written = 0;
    kavomad2x_stream_stats end_stats;
    for (;;) {
        if (range_next_ >= last) {
            r.stop = KAVOMAD2X_RANGE_DONE;
            end_stats = dec_->stats();
            break;
        }
        if (pending_samples_ != 0) {
            const std::uint64_t n = std::min({pending_samples_, last - range_next_, room - written});
            if (n == 0) {
                r.stop = KAVOMAD2X_RANGE_FULL;
                end_stats = dec_->stats();
                break;
            }
            const std::size_t values = static_cast<std::size_t>(n) * step;
            std::memcpy(pcm + static_cast<std::size_t>(written) * step, pending_, values);
            pending_ += values;
            pending_samples_ -= n;
            written += n;
            range_next_ += n;
            continue;
        }
        const kavomad2x_stream_stats before = dec_->stats();
        kavomad2x_stream_frame f;
        if (pull(f) != KAVOMAD2X_OK) {
            r.stop = KAVOMAD2X_RANGE_END;
            end_stats = dec_->stats();
            range_open_ = false;
            break;
        }
        if (f.kind != KAVOMAD2X_STEP_FRAME) continue;
        if (f.sample_rate != range_rate_ || f.channels != range_channels_ || f.samples_per_channel != range_spf_) {
            // another format: this frame is the next range's (which seeks)
            r.stop = KAVOMAD2X_RANGE_FORMAT;
            end_stats = before;
            range_open_ = false;
            sample_ += static_cast<std::uint64_t>(f.samples_per_channel);
            target_ = sample_;
            break;
        }
        sample_ += static_cast<std::uint64_t>(f.samples_per_channel);
        target_ = sample_;
        range_bytes_ += f.length;
        pending_ = dec_->pcm();
        pending_samples_ = static_cast<std::uint64_t>(f.samples_per_channel);
    }
    if (written != 0) {
        r.sample_rate = range_rate_;
        r.channels =
            static_cast<std::int32_t>(step / static_cast<std::size_t>(KAVOMAD2X_FORMAT_BYTES(dec_->options().format)));
        r.samples_per_frame = range_spf_;
    }
    r.samples = written;
    r.next = range_next_;
    r.frame_bytes = range_bytes_;
    r.stats = difference(end_stats, range_base_);
    range_base_ = end_stats;
    return KAVOMAD2X_OK;
}

std::int32_t seeker::scan(kavomad2x_seek_scan_result& r) noexcept {
    const std::int32_t built = build_index();
    if (built != KAVOMAD2X_OK) return built;
    std::memset(&r, 0, sizeof r);
    r.size = sizeof r;
    r.first_rate = index_first_rate_;
    r.frames = index_frames_;
    r.samples = index_samples_;
    r.seconds = index_seconds_;
    return KAVOMAD2X_OK;
}

std::int32_t seeker::first_frame(kavomad2x_stream_frame& f) noexcept {
    frame_scanner scan(src_, scan_, begin_, end_, {}, dec_->walk());
    scanned_frame s;
    if (!scan.next(s)) return KAVOMAD2X_END;
    describe_scanned(s, begin_, f);
    return KAVOMAD2X_OK;
}

walker::walker(const kavomad2x_stream_options& options, const source& src, std::uint64_t begin,
               std::uint64_t end) noexcept
    : src_(src),
      options_{decoder_options(options)},
      begin_(std::min(begin, std::min(end, src.size))),
      scan_(src_, buf_, begin_, std::min(end, src.size), {}, options_) {}

walker* walker::create(const kavomad2x_stream_options& options, const source& src, std::uint64_t begin,
                       std::uint64_t end) noexcept {
    void* block = std::malloc(sizeof(walker));
    return block == nullptr ? nullptr : new (block) walker(options, src, begin, end);
}

void walker::destroy(walker* w) noexcept {
    if (w == nullptr) return;
    w->~walker();
    std::free(w);
}

std::int32_t walker::next(kavomad2x_stream_frame& f) noexcept {
    if (lost_left_ == 0) {
        if (!scan_.next(pending_)) return KAVOMAD2X_END;
        lost_left_ = pending_.lost;
    }
    describe_scanned(pending_, begin_, f);
    if (lost_left_ != 0) {
        // a lost frame before it, as the stream decoder fills it in (of the
        // frame's format: lost frames stand between frames of one format)
        --lost_left_;
        f.length = 0;
        f.failure = KAVOMAD2X_FAILURE_LOST;
        return KAVOMAD2X_OK;
    }
    return KAVOMAD2X_OK;
}

void describe_scanned(const scanned_frame& s, std::uint64_t begin, kavomad2x_stream_frame& f) noexcept {
    std::memset(&f, 0, sizeof f);
    f.size = sizeof f;
    f.kind = KAVOMAD2X_STEP_FRAME;
    f.offset = s.offset - begin;
    f.length = s.length;
    f.header = s.header.word;
    f.version = s.header.id() == 1 ? KAVOMAD2X_MPEG1 : KAVOMAD2X_MPEG2;
    f.layer = s.header.layer();
    f.sample_rate = s.header.rate_hz();
    f.channels = s.header.channels();
    f.bitrate = s.header.kbps() * 1000;
    f.samples_per_channel = s.header.samples();
}

}  // namespace kavomad2::stream
