#include "options.hpp"

#include <cstdlib>
#include <filesystem>

namespace kavomad2::cli {

void print_decode_usage(std::FILE* to) {
    std::fputs(
        "usage: kavomad2 decode [IN] [-o OUT] [options]\n"
        "       kavomad2 decode [-j N] IN... -d DIR [options]\n"
        "\n"
        "Decodes an MPEG-1 Audio Layer I/II stream to 16-bit PCM.  IN is a file or - for\n"
        "standard input; without IN the built-in sample is decoded to sample.wav.  ID3v2\n"
        "tags at the start, APEv2 and ID3v1 tags at the end are skipped; a RIFF/WAVE file\n"
        "with MPEG audio (format 0x0050) is read from its data chunk.  Standard input is\n"
        "decoded as it arrives (up to 16 KiB is held back for tags at its end).\n"
        "\n"
        "  -o OUT               output file, or - for standard output (default: NAME.wav\n"
        "                       in the current folder, NAME being IN without its extension;\n"
        "                       standard output when IN is -)\n"
        "  --raw                raw 16-bit little-endian interleaved PCM instead of WAV\n"
        "                       (default name NAME.pcm)\n"
        "  -d DIR               write each input to DIR/NAME.wav (several inputs allowed)\n"
        "  -j N                 decode up to N inputs in parallel (with -d)\n"
        "  --conceal=repeat     a frame whose CRC does not match repeats the previous\n"
        "                       frame (default)\n"
        "  --conceal=silence    ... or is replaced by silence\n"
        "  -q, --quiet          no progress line and no summary\n"
        "  -h, --help           this text\n"
        "\n"
        "The output keeps the first frame's sampling rate and channel count; later frames\n"
        "of another channel count are converted (mono duplicated, stereo averaged), other\n"
        "rates are written as they are, with a warning.  Files are written under a\n"
        "temporary name and renamed when complete.  A WAV file whose data exceeds 4 GiB\n"
        "is written as RF64; written to a pipe, the WAV header gives no sizes (they read\n"
        "as \"until the end\"), at any length.\n"
        "Exit status: 0 decoded, 1 I/O error or no decodable frame, 2 usage error.\n",
        to);
}

bool parse_decode_options(int argc, char** argv, decode_options& o, bool& help) {
    auto fail = [](const std::string& msg) {
        std::fprintf(stderr, "kavomad2 decode: %s (try kavomad2 decode --help)\n", msg.c_str());
        return false;
    };
    bool have_output = false, have_jobs = false;
    for (int i = 0; i < argc; ++i) {
        const std::string a = argv[i];
        auto value = [&](std::string& v) {
            if (i + 1 >= argc) return false;
            v = argv[++i];
            return true;
        };
        if (a == "-h" || a == "--help") {
            help = true;
            return true;
        } else if (a == "-o") {
            if (!value(o.output)) return fail("-o needs a file name");
            have_output = true;
        } else if (a == "-d") {
            if (!value(o.directory) || o.directory.empty()) return fail("-d needs a folder");
        } else if (a == "-j" || (a.size() > 2 && a.compare(0, 2, "-j") == 0)) {
            std::string v;
            if (a == "-j") {
                if (!value(v)) return fail("-j needs a number");
            } else {
                v = a.substr(2);
            }
            char* end = nullptr;
            const long n = std::strtol(v.c_str(), &end, 10);
            if (v.empty() || *end != '\0' || n < 1 || n > 256) return fail("-j needs a number from 1 to 256");
            o.jobs = static_cast<unsigned>(n);
            have_jobs = true;
        } else if (a == "--raw") {
            o.raw = true;
        } else if (a == "-q" || a == "--quiet") {
            o.quiet = true;
        } else if (a == "--conceal=repeat") {
            o.concealment = Concealment::repeat;
        } else if (a == "--conceal=silence") {
            o.concealment = Concealment::silence;
        } else if (a == "--") {
            for (++i; i < argc; ++i) o.inputs.emplace_back(argv[i]);
        } else if (a.size() > 1 && a[0] == '-') {
            return fail("unknown option " + a);
        } else {
            o.inputs.push_back(a);
        }
    }
    if (have_output && !o.directory.empty()) return fail("-o and -d exclude each other");
    if (o.inputs.size() > 1 && o.directory.empty()) return fail("several inputs need -d DIR");
    if (have_jobs && o.directory.empty()) return fail("-j needs -d DIR");
    if (have_output && o.output.empty()) return fail("-o needs a file name");
    return true;
}

std::string default_output(const std::string& input, const decode_options& o) {
    namespace fs = std::filesystem;
    const std::string ext = o.raw ? ".pcm" : ".wav";
    const std::string stem = fs::path(input).stem().string();
    const std::string name = (stem.empty() ? std::string("output") : stem) + ext;
    return o.directory.empty() ? name : (fs::path(o.directory) / name).string();
}

}  // namespace kavomad2::cli
